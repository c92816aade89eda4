// The steps of start-up that need no window system: the environment settings, the settings
// file and the worker pool, the start values of the window, the default geoid grid, a file
// named on the command line, the greeting, and the callbacks.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bin/gui/core_context.hpp"
#include "bin/gui/handler_frame.hpp"
#include "bin/gui/job_control.hpp"
#include "bin/gui/main_window_state.hpp"
#include "bin/gui/viewer_holder.hpp"

namespace ferlo::gui {

// A 32-bit signed decimal: one optional sign, then digits only.
std::optional<int32_t> parse_start_tab(const std::string& text);

// Appends a line to the log, after a line feed when the log is not empty; control characters
// other than line feeds are shown escaped (printable_text).
void append_log_line(MainWindowState& window, const QString& text);

// With the viewer's rendering hook accepted: the 3D View callbacks and their models, in
// their order.
void install_view_callbacks(MainWindowState& window, const UiAnchor& anchor,
                            const std::shared_ptr<ViewerHolder>& holder,
                            const std::shared_ptr<CoreContext>& core);

// FERLO_OPEN_VIEW, then FERLO_TAB. A view path too long for the page's field is told in the
// log and not opened.
void apply_start_environment(MainWindowState& window, const Environment& env);

// Reads settings.tsv, sizes the worker pool when the file gives a thread count above 0, and
// stores the settings for the run. What the file could not give is told in the log, and so is
// what presets.tsv could not give the catalogue (log_presets_file_warnings).
void load_start_settings(MainWindowState& window, CoreContext& core);

// One log line "Presets: {warning}" per warning of presets_file_warnings.
void log_presets_file_warnings(MainWindowState& window, const std::vector<std::string>& warnings);

// The start values that the core owns, from the stored settings: the Settings dialog, About,
// the default CRS, the class menu, the default geoid grid, a file given on the command line
// (`args` without the program's name), the greeting and the support details. The Thin page's
// CSV callback is installed among them, where start-up's order puts it.
void fill_start_values(MainWindowState& window, const UiAnchor& anchor, const CoreContext& core,
                       const QStringList& args);

// The default geoid grid: the saved one while it exists, else the first bundled grid found,
// with a log line when a saved grid has gone.
void find_default_geoid(MainWindowState& window, const GuiSettings& settings,
                        const CoreContext& core);

// What the callbacks installed last hold for the rest of the run.
struct InstalledCallbacks {
  std::shared_ptr<CancelFlag> cancel;
  // The pending-job slot, the running job's worker threads and a quit that waits for them.
  std::shared_ptr<JobControl> jobs;
};

// The callbacks that exist with or without the 3D view, in their order.
InstalledCallbacks install_callbacks(MainWindowState& window, const UiAnchor& anchor,
                                     const std::shared_ptr<CoreContext>& core);

}  // namespace ferlo::gui
