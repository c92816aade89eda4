// A pinhole camera for the overlay tests, looking along +z: clip = (x, y, 0, z), so a point
// lands at ((x / z + 1) W / 2, (1 - y / z) H / 2) and is behind the eye when z <= 0.
#pragma once

#include "viewer/text_overlay.hpp"

namespace ferlo::viewer::test {

inline ScreenProjection pinhole(double w, double h) {
  ScreenProjection p;
  p.vp = {};
  p.vp[0] = 1;
  p.vp[5] = 1;
  p.vp[2 * 4 + 3] = 1;
  p.width = w;
  p.height = h;
  return p;
}

// The view coordinates at z = `depth` of a pixel of the pinhole's picture.
inline Vec3 at_pixel(const ScreenProjection& p, double px, double py, double depth = 1) {
  return {(2 * px / p.width - 1) * depth, (1 - 2 * py / p.height) * depth, depth};
}

}  // namespace ferlo::viewer::test
