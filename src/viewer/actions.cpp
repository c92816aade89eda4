#include "viewer/actions.hpp"

namespace ferlo::viewer {

void pick_point(Viewer&) {}
void fence_click(Viewer&) {}
void next_tool(Viewer&) {}
void finish_tool(Viewer&) {}
void take_back_tool_step(Viewer&) {}
void escape_tool(Viewer&) {}
void delete_selection(Viewer&) {}
void undo_edit(Viewer&) {}
void redo_edit(Viewer&) {}
void toggle_ground_surface(Viewer&) {}

}  // namespace ferlo::viewer
