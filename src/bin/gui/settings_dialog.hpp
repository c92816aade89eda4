// The Settings dialog's fields.
#pragma once

#include "bin/gui/main_window_state.hpp"
#include "bin/gui/services.hpp"
#include "bin/gui/settings.hpp"

namespace ferlo::gui {

// Copies one set of settings into the dialog's fields, numbers as settings.tsv writes them.
void fill_settings_dialog(MainWindowState& window, const GuiSettings& settings,
                          const Environment& env);

}  // namespace ferlo::gui
