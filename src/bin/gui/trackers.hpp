// The main window's change trackers: each watches one value and acts only when a re-read value
// differs from the last one it saw, never for the value it found when it was installed.
//   sync_classify_preset  a change of classify_preset_match is copied into classify_preset
//   track_window_width    a change of width_less_margins sets tab_strip_width
//   sync_thin_preset      a change of thin_preset_match is copied into thin_preset
//   notify_tab_changed    a change of current_tab invokes the tab_changed callback
#pragma once

#include "bin/gui/main_window_state.hpp"

namespace ferlo::gui {

// Installs the four trackers in the order above. They live as long as the window state.
void install_change_trackers(MainWindowState& window);

}  // namespace ferlo::gui
