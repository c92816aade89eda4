// Small geometric clouds for the viewer's tests: a plane, a cone on flat ground, the faces of a
// box and two upright planes at different distances. Unlike the survey scene they have no
// pulses: every point is one record, with every class from 0 to 40 in turn and some points
// withheld, so that decoders and shaders see each value the records can hold.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ferlo::fixture {

enum class Shape { kPlane, kCone, kBox, kPlanes };

// "plane", "cone", "box" or "planes".
std::optional<Shape> shape_named(std::string_view name);

// The side of the square every shape stands on, in metres.
inline constexpr double kShapeSide = 100.0;

struct ShapePoint {
  double x, y, z;  // metres from the shape's south-west corner at ground level
  uint8_t class_;  // 0 to 40 in turn
  bool withheld;
  uint16_t intensity;
  uint8_t rgb[3];
};

// Point i of n (i < n); the same i and n always give the same point.
ShapePoint shape_point(Shape shape, uint64_t i, uint64_t n);

}  // namespace ferlo::fixture
