// The fence tool on the UI thread: the outline drawn in picture pixels, its closing, the start
// of the selection's worker and the merge of its answer into the selection.
#pragma once

#include <cstdint>

#include "viewer/viewer.hpp"

namespace ferlo::viewer {

inline constexpr uint8_t kFenceTool = 5;
inline constexpr double kFenceClosingDistance = 10;  // pixels, from the first vertex

// Closes the fence: with 3 or more vertices the outline is taken out of the viewer and the
// selection's worker starts (replacing and cancelling one still running); with fewer the
// outline is emptied. Shift held adds to the selection, else Control removes, else the answer
// replaces it.
void start_fence_selection(Viewer& v);

// The Edit points panel's "Fence tool" button: closes the measurement in progress as a change
// of tool does, empties the outline, and switches between the fence and no tool.
void switch_fence_tool(Viewer& v);

}  // namespace ferlo::viewer
