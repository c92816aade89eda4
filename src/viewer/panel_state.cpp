/*
 * Takes a plain snapshot of the viewer, summing the selection node by node but copying the edit
 * counts as last computed.
 */
#include "viewer/panel_state.hpp"

namespace ferlo::viewer {

PanelState panel_state(const Viewer& v) {
  PanelState s;
  for (const auto& [key, indices] : v.selection) s.selected += indices.size();
  s.edits = v.edit_counts;
  s.fence_tool_on = v.tool == 5;
  s.deleted_shown = v.show_deleted;
  for (size_t i = 0; i < s.views_kept.size(); ++i) s.views_kept[i] = v.views[i].set;
  return s;
}

}  // namespace ferlo::viewer
