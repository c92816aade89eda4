// The 3D View page's callbacks, as the viewer handles them: each works only on the UI thread
// while the window exists, borrows the viewer's holder for its call and asks for a redraw.
#pragma once

#include <memory>

#include "bin/gui/core_context.hpp"
#include "bin/gui/handler_frame.hpp"
#include "bin/gui/main_window_state.hpp"
#include "bin/gui/viewer_holder.hpp"
#include "viewer/panel_state.hpp"

namespace ferlo::gui {

// `view_tab_on_open` opens the cloud (or keeps it pending until the viewer exists) and shows
// the outcome in `view_status`; `view_tab_on_key`, `_wheel`, `_pointer`, `_focus_lost` and
// `_speed_test` drive the camera, the display settings and the tools; `view_tab_on_view_slot`
// keeps or recalls a view; `view_tab_on_view_size` keeps the picture area's size for the
// rendering hook.
void install_view_tab_handlers(MainWindowState& window, const UiAnchor& anchor,
                               const std::shared_ptr<ViewerHolder>& holder,
                               const std::shared_ptr<CoreContext>& core);

// Writes `edit_status`, `fence_tool_on`, `deleted_shown` and the rows of `view_slots_kept`
// from the viewer's panel state; a value that is already shown is not written again, so a
// repaint that changed nothing signals nothing.
void sync_view_tab_properties(MainWindowState& window, const viewer::PanelState& state);

}  // namespace ferlo::gui
