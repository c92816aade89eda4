// The Merge page's list of inputs, in merge order. The list lives in the window's
// `merge_file_list` and is the only store of the chosen files: the handlers read it back,
// change their copy and install the whole list again, never editing it in place.
#pragma once

#include <QStringList>

#include "bin/gui/core_context.hpp"
#include "bin/gui/main_window_state.hpp"

namespace ferlo::gui {

// The listed paths, in order; none while nothing was chosen.
QStringList merge_file_paths(const MainWindowState& window);

// Installs `paths` as the list, in their order.
void refresh_merge_list(MainWindowState& window, const QStringList& paths);

// "Add files...": a dialog for several clouds, opening in the first listed file's folder when
// that exists. The chosen files are appended in the dialog's order, each one the list already
// names (as a path, counting those this pick added) dropped and counted, with one log line for
// the count; an empty output is then named after the first listed file.
void add_merge_files(MainWindowState& window, const CoreContext& core);

// A row's removal; a row that names no entry changes nothing. The output stays.
void remove_merge_file(MainWindowState& window, int row);

// "Clear": an empty list. The output and the extra-bytes choice stay.
void clear_merge_files(MainWindowState& window);

}  // namespace ferlo::gui
