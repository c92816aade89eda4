#include "viewer/fence_tool.hpp"

#include "viewer/actions.hpp"

namespace ferlo::viewer {

void fence_click(Viewer&) {}
void start_fence_selection(Viewer&) {}

}  // namespace ferlo::viewer
