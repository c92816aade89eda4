// The fence tool on the UI thread: the outline drawn in picture pixels, its closing, the start
// of the selection's worker and the merge of its answer into the selection.
#pragma once

#include "viewer/viewer.hpp"

namespace ferlo::viewer {

// Closes the fence: with 3 or more vertices the selection's worker starts; fewer empty the
// outline.
void start_fence_selection(Viewer& v);

}  // namespace ferlo::viewer
