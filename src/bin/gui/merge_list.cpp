/*
 * Carries out the edits to the merge inputs: picking files, removing a row and clearing. Each edit
 * ends in refresh_merge_list, so a handler that returns early leaves the window as it was. Adding
 * files also reports skipped repeats and may fill in the output path.
 */
#include "bin/gui/merge_list.hpp"

#include <algorithm>

#include "bin/gui/file_picking.hpp"
#include "bin/gui/path_text.hpp"
#include "bin/gui/startup.hpp"

namespace ferlo::gui {

QStringList merge_file_paths(const MainWindowState& window) { return window.get_merge_files(); }

void refresh_merge_list(MainWindowState& window, const QStringList& paths) {
  window.set_merge_file_list(paths);
}

void add_merge_files(MainWindowState& window, const CoreContext& core) {
  QStringList paths = merge_file_paths(window);
  FileDialogRequest request;
  request.filters = file_filters(FilterSet::PointCloud);
  // front() needs a non-empty list, so the first pick sets no start folder.
  if (!paths.isEmpty()) {
    request.start_folder = start_folder(paths.front(), std::nullopt, *core.services.platform);
  }
  const std::optional<QStringList> chosen = core.services.file_dialogs->open_files(request);
  if (!chosen) return;
  qsizetype repeats = 0;
  for (const QString& path : *chosen) {
    // Compares path text, not files on disk: "D:\a\x.las" matches "d:/a//x.las", but "D:\a\X.las"
    // does not.
    const bool listed = std::any_of(paths.begin(), paths.end(),
                                    [&](const QString& p) { return same_path_text(p, path); });
    if (listed) {
      ++repeats;
    } else {
      paths.push_back(path);
    }
  }
  refresh_merge_list(window, paths);
  if (repeats > 0) {
    append_log_line(
        window, QStringLiteral("\n%1 file(s) were already in the list and were not added again.")
                    .arg(repeats));
  }
  // An output already set is kept. Otherwise "D:\a\x.las" with extension "laz" gives
  // "D:\a\x_merged.laz".
  if (window.merge_output().isEmpty() && !paths.isEmpty()) {
    window.set_merge_output(
        default_output_name(paths.front(), QStringLiteral("merged"),
                            QString::fromStdString(core.settings->snapshot().output_ext)));
  }
}

void remove_merge_file(MainWindowState& window, int row) {
  QStringList paths = merge_file_paths(window);
  // removeAt requires an index from 0 to size - 1.
  if (row < 0 || row >= paths.size()) return;
  paths.removeAt(row);
  refresh_merge_list(window, paths);
}

void clear_merge_files(MainWindowState& window) { refresh_merge_list(window, {}); }

}  // namespace ferlo::gui
