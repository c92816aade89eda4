// The 3D viewer's holder, shared by the rendering hook and the 3D View callbacks; the viewer
// fills it on first use.
#pragma once

#include "viewer/holder.hpp"

namespace ferlo::gui {

using viewer::loader_thread_count;
using viewer::ViewerHolder;

}  // namespace ferlo::gui
