/*
 * Flips whether the ground surface shows and asks for a frame.
 */
#include "viewer/actions.hpp"

namespace ferlo::viewer {

void toggle_ground_surface(Viewer& v) {
  v.ground_shown = !v.ground_shown;
  v.redraw = true;
}

}  // namespace ferlo::viewer
