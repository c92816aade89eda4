// The 3D View page's callbacks, as the viewer handles them: each works only on the UI thread
// while the window exists, borrows the viewer's holder for its call and asks for a redraw.
#pragma once

#include <memory>

#include "bin/gui/core_context.hpp"
#include "bin/gui/handler_frame.hpp"
#include "bin/gui/main_window_state.hpp"
#include "bin/gui/viewer_holder.hpp"

namespace ferlo::gui {

// `view_tab_on_open` opens the cloud (or keeps it pending until the viewer exists) and shows
// the outcome in `view_status`; `view_tab_on_key`, `_wheel`, `_pointer`, `_focus_lost` and
// `_speed_test` drive the camera, the display settings and the tools; `view_tab_on_view_size`
// keeps the picture area's size for the rendering hook.
void install_view_tab_handlers(MainWindowState& window, const UiAnchor& anchor,
                               const std::shared_ptr<ViewerHolder>& holder,
                               const std::shared_ptr<CoreContext>& core);

}  // namespace ferlo::gui
