#include "fixture_shapes.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace ferlo::fixture {
namespace {

struct Xyz {
  double x, y, z;
};

// Point j of m on a grid over a w x h rectangle, as close to square cells as m allows.
std::array<double, 2> grid_point(uint64_t j, uint64_t m, double w, double h) {
  const auto columns =
      static_cast<uint64_t>(std::max(1.0, std::round(std::sqrt(static_cast<double>(m) * w / h))));
  const uint64_t rows = std::max<uint64_t>(1, (m + columns - 1) / columns);
  return {(static_cast<double>(j % columns) + 0.5) / static_cast<double>(columns) * w,
          (static_cast<double>(j / columns) + 0.5) / static_cast<double>(rows) * h};
}

Xyz plane(uint64_t i, uint64_t n) {
  const auto [x, y] = grid_point(i, n, kShapeSide, kShapeSide);
  return {x, y, 0};
}

// A cone 30 m high with a base of 25 m radius in the middle of flat ground.
Xyz cone(uint64_t i, uint64_t n) {
  const auto [x, y] = grid_point(i, n, kShapeSide, kShapeSide);
  const double d = std::hypot(x - kShapeSide / 2, y - kShapeSide / 2);
  return {x, y, d < 25 ? 30 * (1 - d / 25) : 0};
}

// The six faces of a box of 60 x 40 x 20 m, each given points by its area.
Xyz box(uint64_t i, uint64_t n) {
  constexpr double x0 = 20, y0 = 30, w = 60, d = 40, h = 20;
  struct Face {
    double a, b;  // the face's sides
    double area() const { return a * b; }
  };
  // Bottom, top, south, north, west, east.
  constexpr std::array<Face, 6> faces{{{w, d}, {w, d}, {w, h}, {w, h}, {d, h}, {d, h}}};
  double total = 0;
  for (const Face& f : faces) total += f.area();
  double below = 0;
  for (size_t k = 0; k < faces.size(); ++k) {
    const auto first = static_cast<uint64_t>(below / total * static_cast<double>(n));
    below += faces[k].area();
    const auto end =
        k + 1 == faces.size() ? n : static_cast<uint64_t>(below / total * static_cast<double>(n));
    if (i >= end) continue;
    const auto [u, v] = grid_point(i - first, end - first, faces[k].a, faces[k].b);
    switch (k) {
      case 0:
        return {x0 + u, y0 + v, 0};
      case 1:
        return {x0 + u, y0 + v, h};
      case 2:
        return {x0 + u, y0, v};
      case 3:
        return {x0 + u, y0 + d, v};
      case 4:
        return {x0, y0 + u, v};
      default:
        return {x0 + w, y0 + u, v};
    }
  }
  return {x0, y0, 0};
}

// Two upright planes facing south, side by side: the western one 20 m north of the corner,
// the eastern one 60 m, both 50 m wide and 50 m high.
Xyz planes(uint64_t i, uint64_t n) {
  const uint64_t west = n / 2;
  if (i < west) {
    const auto [u, v] = grid_point(i, west, 50, 50);
    return {u, 20, v};
  }
  const auto [u, v] = grid_point(i - west, n - west, 50, 50);
  return {50 + u, 60, v};
}

}  // namespace

std::optional<Shape> shape_named(std::string_view name) {
  if (name == "plane") return Shape::kPlane;
  if (name == "cone") return Shape::kCone;
  if (name == "box") return Shape::kBox;
  if (name == "planes") return Shape::kPlanes;
  return std::nullopt;
}

ShapePoint shape_point(Shape shape, uint64_t i, uint64_t n) {
  const Xyz p = shape == Shape::kPlane  ? plane(i, n)
                : shape == Shape::kCone ? cone(i, n)
                : shape == Shape::kBox  ? box(i, n)
                                        : planes(i, n);
  ShapePoint s{};
  s.x = p.x;
  s.y = p.y;
  s.z = p.z;
  s.class_ = static_cast<uint8_t>(i % 41);
  s.withheld = i % 9 == 4;
  s.intensity = static_cast<uint16_t>((i * 40503u) & 0xFFFF);
  s.rgb[0] = static_cast<uint8_t>(std::clamp(p.z / 50 * 255, 0.0, 255.0));
  s.rgb[1] = static_cast<uint8_t>((i * 7) & 0xFF);
  s.rgb[2] = static_cast<uint8_t>(128 + s.class_ * 3);
  return s;
}

}  // namespace ferlo::fixture
