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
void toggle_ground_surface(Viewer& v) {
  v.ground_shown = !v.ground_shown;
  v.redraw = true;
}
void restore_selection(Viewer&) {}
void clear_selection(Viewer&) {}
std::optional<std::string> reclassify_selection(Viewer&, uint8_t) { return std::nullopt; }

void switch_fence_tool(Viewer& v) {
  v.redraw = true;
  // The measurement still open closes here too, as at any change of tool, once the
  // measurement tools close theirs.
  v.fence_outline.clear();
  v.tool = v.tool == 5 ? 0 : 5;
}

}  // namespace ferlo::viewer
