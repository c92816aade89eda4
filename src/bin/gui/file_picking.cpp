/*
 * Drives the browse buttons from a table: a field's key selects a row that says how to read and
 * write the field, which dialog to show, where it opens and what follows a choice. pick_path first
 * hands CRS keys to their picker, then builds the request from the row, shows the dialog, proposes
 * an output name and writes the field. The folder helpers test candidates on disk and pass over
 * those that do not exist, so a dialog may get no start folder at all. Nothing is written when the
 * dialog is cancelled.
 */
#include "bin/gui/file_picking.hpp"

#include <array>
#include <system_error>

#include "bin/gui/crs_picker.hpp"
#include "bin/gui/form_fields.hpp"
#include "bin/gui/path_text.hpp"
#include "bin/gui/settings.hpp"

namespace ferlo::gui {
namespace {

namespace fs = std::filesystem;

using Getter = QString (MainWindowState::*)() const;
using Setter = void (MainWindowState::*)(const QString&);

// Where a dialog opens when its own field names no existing folder.
enum class Fallback { None, Grid, PairedInput, FirstMergeFile };

// What a choice proposes besides writing the field.
enum class After { Nothing, DefaultOutput, CopcOutput, ThinOutput, OpenInView };

// The optional members must suit the two enums. PairedInput needs other_read; CopcOutput needs
// other_read and other_write; DefaultOutput and ThinOutput need those two and suffix. They are
// used without a null check, so a new row that lacks one would crash when picked.
struct PickRow {
  const char16_t* key;
  Getter read;
  Setter write;
  // True shows the save dialog, false the open dialog.
  bool save;
  FilterSet filters;
  Fallback fallback;
  After after;
  // The page's output field for an input; the paired input for an output.
  Getter other_read = nullptr;
  Setter other_write = nullptr;
  // The word handed to default_output_name; CopcOutput rows leave it null because their name is
  // built without it.
  const char16_t* suffix = nullptr;
};

using S = MainWindowState;

// Each key appears once, and the lookup compares it exactly, letter case included. The array size
// is written out, so adding a row means raising 17 as well. The merge output has no paired field:
// its fallback reads the merge list instead.
const std::array<PickRow, 17> kPickRows{{
    {u"h-geoid", &S::adjust_geoid, &S::set_adjust_geoid, false, FilterSet::GeoidGrid,
     Fallback::Grid, After::Nothing},
    {u"s-geoid", &S::settings_geoid, &S::set_settings_geoid, false, FilterSet::GeoidGrid,
     Fallback::Grid, After::Nothing},
    {u"c-ortho", &S::colorize_ortho, &S::set_colorize_ortho, false, FilterSet::Orthomosaic,
     Fallback::None, After::Nothing},
    {u"h-input", &S::adjust_input, &S::set_adjust_input, false, FilterSet::PointCloud,
     Fallback::None, After::DefaultOutput, &S::adjust_output, &S::set_adjust_output, u"adjusted"},
    {u"r-input", &S::reproject_input, &S::set_reproject_input, false, FilterSet::PointCloud,
     Fallback::None, After::DefaultOutput, &S::reproject_output, &S::set_reproject_output,
     u"reprojected"},
    {u"c-input", &S::colorize_input, &S::set_colorize_input, false, FilterSet::PointCloud,
     Fallback::None, After::DefaultOutput, &S::colorize_output, &S::set_colorize_output,
     u"coloured"},
    {u"t-input", &S::thin_input, &S::set_thin_input, false, FilterSet::PointCloud, Fallback::None,
     After::ThinOutput, &S::thin_output, &S::set_thin_output, u"thinned"},
    {u"cl-input", &S::classify_input, &S::set_classify_input, false, FilterSet::PointCloud,
     Fallback::None, After::DefaultOutput, &S::classify_output, &S::set_classify_output,
     u"classified"},
    {u"i-input", &S::index_input, &S::set_index_input, false, FilterSet::PointCloud, Fallback::None,
     After::CopcOutput, &S::index_output, &S::set_index_output},
    {u"v-input", &S::view_file, &S::set_view_file, false, FilterSet::Copc, Fallback::None,
     After::OpenInView},
    {u"h-output", &S::adjust_output, &S::set_adjust_output, true, FilterSet::Output,
     Fallback::PairedInput, After::Nothing, &S::adjust_input},
    {u"r-output", &S::reproject_output, &S::set_reproject_output, true, FilterSet::Output,
     Fallback::PairedInput, After::Nothing, &S::reproject_input},
    {u"c-output", &S::colorize_output, &S::set_colorize_output, true, FilterSet::Output,
     Fallback::PairedInput, After::Nothing, &S::colorize_input},
    {u"t-output", &S::thin_output, &S::set_thin_output, true, FilterSet::ThinOutput,
     Fallback::PairedInput, After::Nothing, &S::thin_input},
    {u"cl-output", &S::classify_output, &S::set_classify_output, true, FilterSet::Output,
     Fallback::PairedInput, After::Nothing, &S::classify_input},
    {u"i-output", &S::index_output, &S::set_index_output, true, FilterSet::Output,
     Fallback::PairedInput, After::Nothing, &S::index_input},
    {u"m-output", &S::merge_output, &S::set_merge_output, true, FilterSet::Output,
     Fallback::FirstMergeFile, After::Nothing},
}};

// The pointer refers to the static table, so it stays valid after the call; null means the key has
// no row.
const PickRow* pick_row(const QString& key) {
  for (const PickRow& r : kPickRows) {
    if (key == QStringView(r.key)) return &r;
  }
  return nullptr;
}

fs::path from_text(const QString& s) { return fs::path(s.toStdString()); }

// A path as the file system sees it: relative ones from the working folder.
fs::path resolved(const fs::path& p, const PlatformFacts& platform) {
  // With a working folder of /work, the relative path data becomes /work/data.
  return p.is_absolute() ? p : platform.working_folder() / p;
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  // The error_code form does not throw on a file system error: a missing or unreadable path simply
  // counts as no folder.
  return fs::is_directory(p, ec);
}

bool has_entries(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // The error is tested first: a folder that cannot be opened counts as empty, just like one
  // without entries.
  return !ec && it != fs::directory_iterator();
}

// The start folder a save dialog falls back to: the one its paired input would open in.
std::optional<fs::path> folder_of(const QString& text, const PlatformFacts& platform) {
  // Passing no fallback keeps this to one step: if the paired text names no existing folder, the
  // dialog gets no start folder.
  if (auto f = start_folder(text, std::nullopt, platform)) return from_text(*f);
  return std::nullopt;
}

std::optional<fs::path> fallback_of(const PickRow& row, const MainWindowState& window,
                                    const CoreContext& core) {
  const PlatformFacts& platform = *core.services.platform;
  switch (row.fallback) {
    case Fallback::None:
      return std::nullopt;
    case Fallback::Grid:
      return grid_fallback_folder(*core.services.environment, platform);
    case Fallback::PairedInput:
      // Calls the getter stored in the row on this window, which yields the input field that
      // belongs to the output being picked.
      return folder_of((window.*(row.other_read))(), platform);
    case Fallback::FirstMergeFile: {
      const QStringList files = window.get_merge_files();
      // Checked before front(), which must not be called on an empty list.
      if (files.isEmpty()) return std::nullopt;
      return folder_of(files.front(), platform);
    }
  }
  return std::nullopt;
}

// The output an input proposes, written only into an output field that is still exactly empty.
void propose_output(const PickRow& row, MainWindowState& window, const CoreContext& core,
                    const QString& input) {
  if (row.after != After::DefaultOutput && row.after != After::CopcOutput &&
      row.after != After::ThinOutput) {
    return;
  }
  // The text is tested untrimmed, so a field holding a single space counts as filled and is left
  // alone.
  if (!(window.*(row.other_read))().isEmpty()) return;
  QString output;
  if (row.after == After::CopcOutput) {
    // A stem of site gives site.copc.laz beside the input; the extension from the settings plays
    // no part here.
    output = with_last_component(input, file_stem(input) + QStringLiteral(".copc.laz"));
  } else {
    // Preset 1 is the Civil3D surface entry, whose output is CSV. Other presets, and the other
    // pages, take the extension from the settings.
    const QString ext = row.after == After::ThinOutput && window.get_thin_preset() == 1
                            ? QStringLiteral("csv")
                            : QString::fromStdString(core.settings->snapshot().output_ext);
    output = default_output_name(input, QString::fromUtf16(row.suffix), ext);
  }
  (window.*(row.other_write))(output);
}

}  // namespace

std::vector<FileFilter> file_filters(FilterSet set) {
  const FileFilter all{QStringLiteral("All files"), {QStringLiteral("*")}};
  const FileFilter laz{QStringLiteral("LAZ - compressed (recommended)"), {QStringLiteral("laz")}};
  const FileFilter las{QStringLiteral("LAS - uncompressed"), {QStringLiteral("las")}};
  switch (set) {
    case FilterSet::PointCloud:
      return {{QStringLiteral("LAS / LAZ"), {QStringLiteral("las"), QStringLiteral("laz")}}, all};
    case FilterSet::Copc:
      return {{QStringLiteral("COPC (.copc.laz)"), {QStringLiteral("laz")}}, all};
    case FilterSet::GeoidGrid:
      return {{QStringLiteral("Geoid grid"),
               {QStringLiteral("gtx"), QStringLiteral("tif"), QStringLiteral("tiff"),
                QStringLiteral("ggf")}},
              all};
    case FilterSet::Orthomosaic:
      return {
          {QStringLiteral("GeoTIFF orthomosaic"), {QStringLiteral("tif"), QStringLiteral("tiff")}},
          all};
    case FilterSet::Output:
      // Save dialogs offer no "All files" entry, unlike the open dialogs above.
      return {laz, las};
    case FilterSet::ThinOutput:
      return {laz, las, {QStringLiteral("CSV - E,N,Z text"), {QStringLiteral("csv")}}};
  }
  return {};
}

std::optional<QString> start_folder(const QString& field, const std::optional<fs::path>& fallback,
                                    const PlatformFacts& platform) {
  const QString text = trim_white(field);
  if (!text.isEmpty()) {
    if (auto parent = parent_folder(text)) {
      // A parent that does not exist is not an error: control falls through to the fallback below.
      const fs::path p = resolved(from_text(*parent), platform);
      if (is_folder(p)) return path_text(p);
    }
  }
  if (fallback) {
    const fs::path p = resolved(*fallback, platform);
    if (is_folder(p)) return path_text(p);
  }
  return std::nullopt;
}

std::optional<fs::path> grid_fallback_folder(const Environment& env,
                                             const PlatformFacts& platform) {
  // The per-user folder must hold something, while the later candidates need only exist; an empty
  // one would otherwise hide grids kept beside the program. It is returned unresolved, and
  // start_folder makes it absolute.
  if (auto mine = geoid_folder_path(env); mine && has_entries(resolved(*mine, platform))) {
    return *mine;
  }
  if (auto exe = platform.executable_folder()) {
    // The order matters: when both folders exist, "geoid" wins.
    for (const char* name : {"geoid", "tgm2017"}) {
      if (is_folder(*exe / name)) return *exe / name;
    }
  }
  for (const char* name : {"geoid", "tgm2017"}) {
    const fs::path p = platform.working_folder() / name;
    if (!is_folder(p)) continue;
    // The working folder's grids are taken in their canonical form.
    std::error_code ec;
    fs::path canonical = fs::canonical(p, ec);
    // A failure here ends the search, so "tgm2017" is not tried after a "geoid" folder that has no
    // canonical form.
    if (ec) return std::nullopt;
    return canonical;
  }
  return std::nullopt;
}

void pick_path(MainWindowState& window, const CoreContext& core, const QString& key) {
  if (crs_picker_title(key)) {
    open_crs_picker(window, key);
    return;
  }
  const PickRow* row = pick_row(key);
  if (row == nullptr) return;
  FileDialogRequest request;
  request.filters = file_filters(row->filters);
  // The fallback is worked out before start_folder runs, even when the field's own folder ends up
  // being used.
  request.start_folder = start_folder((window.*(row->read))(), fallback_of(*row, window, core),
                                      *core.services.platform);
  FileDialogs& dialogs = *core.services.file_dialogs;
  const std::optional<QString> chosen =
      row->save ? dialogs.save_file(request) : dialogs.open_file(request);
  if (!chosen) return;
  // The proposal is built from the chosen path, not from the input field, so it does not depend on
  // the write below.
  propose_output(*row, window, core, *chosen);
  (window.*(row->write))(*chosen);
  // Comes after the field is written, so the field already shows the path when the view is asked
  // to open it.
  if (row->after == After::OpenInView) window.invoke_view_open(*chosen);
}

void use_csv_output(MainWindowState& window) {
  const QString output = trim_white(window.thin_output());
  // Nothing is lost by leaving an empty output: while preset 1 is set, propose_output gives the
  // next picked input a csv name.
  if (output.isEmpty()) return;
  window.set_thin_output(with_extension(output, QStringLiteral("csv")));
}

}  // namespace ferlo::gui
