// The edits of the selected points on the UI thread: delete, restore and set class with undo
// and redo, the selection cleared, deleted points shown or hidden, every change saved at once.
#pragma once

#include "viewer/viewer.hpp"

namespace ferlo::viewer {

// Empties the selection; its nodes' flags are built again.
void clear_selection(Viewer& v);

}  // namespace ferlo::viewer
