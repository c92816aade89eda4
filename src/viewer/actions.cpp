#include "viewer/actions.hpp"

namespace ferlo::viewer {

void save_view(Viewer&, int) {}
void recall_view(Viewer&, int) {}
void toggle_ground_surface(Viewer&) {}

}  // namespace ferlo::viewer
