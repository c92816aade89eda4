// What the 3D View page's panels show of the viewer: the selection and edit counts, the fence
// tool, whether deleted points are drawn and which view slots hold a view. The rendering hook
// takes it after each repaint, while it holds the viewer, and writes the page's properties
// once it has let the viewer go.
#pragma once

#include <array>
#include <cstdint>

#include "edits/edits.hpp"
#include "viewer/viewer.hpp"

namespace ferlo::viewer {

struct PanelState {
  uint64_t selected = 0;  // points, over every node of the selection
  EditCounts edits;
  bool fence_tool_on = false;
  bool deleted_shown = false;
  std::array<bool, 5> views_kept{};
  bool operator==(const PanelState&) const = default;
};

PanelState panel_state(const Viewer& viewer);

}  // namespace ferlo::viewer
