// Whether a point lies inside an outline drawn in the 3D view, by the even-odd rule in plan:
// the vertices in order, the last joined to the first, and only the first two coordinates of
// each count (picture pixels for the fence, world x and y for the stockpile).
#pragma once

#include <cstddef>
#include <vector>

namespace ferlo {

template <class Vertex>
bool inside_outline(const std::vector<Vertex>& outline, double x, double y) {
  bool inside = false;
  const size_t n = outline.size();
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    const double xi = outline[i][0], yi = outline[i][1], xj = outline[j][0], yj = outline[j][1];
    if ((y < yi) != (y < yj) && x < xi + (xj - xi) * (y - yi) / (yj - yi)) inside = !inside;
  }
  return inside;
}

}  // namespace ferlo
