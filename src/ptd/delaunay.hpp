// A 2D Delaunay triangulation of points with integer coordinates.
//
// The progressive TIN triangulates grid nodes, so every coordinate is a whole number and the
// two predicates the triangulation rests on (which side of a line a point lies, whether it
// lies inside a circle) are computed exactly in 64- and 128-bit integers: no rounding can
// make the triangulation inconsistent, however many points are collinear or cocircular (a
// lattice is both everywhere).
//
// Points are inserted one at a time into a triangulation closed by a vertex at infinity, in a
// fixed order: rounds of growing size drawn by a hash of each point's position in the input
// (a biased randomised order, expected O(n log n) in all), each round walked along a Hilbert
// curve so that successive points lie close together. The order depends only on the input,
// so the same points give the same triangles, in the same order, on every run.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace ferlo {

struct GridPoint {
  int32_t x = 0, y = 0;
  bool operator==(const GridPoint&) const = default;
};

// Indices into the input of one triangle's corners, counter-clockwise.
struct Triangle {
  uint32_t a = 0, b = 0, c = 0;
  bool operator==(const Triangle&) const = default;
};

// The largest coordinate magnitude the exact predicates allow: differences stay below 2^30,
// so the in-circle determinant stays below 2^124.
inline constexpr int32_t kDelaunayCoordinateLimit = (int32_t{1} << 29) - 1;

// The sign of the area of (a, b, c): 1 counter-clockwise, -1 clockwise, 0 collinear.
int orient2d(GridPoint a, GridPoint b, GridPoint c);

// For (a, b, c) counter-clockwise: 1 when d lies strictly inside their circumcircle, 0 on
// it, -1 outside.
int incircle(GridPoint a, GridPoint b, GridPoint c, GridPoint d);

// Builds a Delaunay triangulation and grows it: the progressive TIN adds each round's ground
// nodes to the network of the round before instead of building it anew. Every answer is a
// Delaunay triangulation of all the points given so far; where several exist (cocircular
// points), which one depends on the order the points came in, always the same way.
class DelaunayBuilder {
 public:
  // The triangles of the points (every |coordinate| at most kDelaunayCoordinateLimit, fewer
  // than 2^32 - 2 points), none when fewer than three distinct points are not all on one
  // line. A point equal to an earlier one is left out of every triangle.
  const std::vector<Triangle>& triangulate(std::span<const GridPoint> points);

  // Adds points[from ..) to the triangulation of points[0 .. from), which the last call made
  // (the span may have moved), and returns the triangles of them all. Only after a call that
  // gave triangles.
  const std::vector<Triangle>& add_points(std::span<const GridPoint> points, size_t from);

  // For each triangle of the last answer: 1 when that call made it, 0 when it was there
  // before with the same corners.
  const std::vector<uint8_t>& fresh() const { return fresh_; }

 private:
  struct Tri {
    uint32_t v[3];  // corners, counter-clockwise; kInfinite for the vertex at infinity
    uint32_t n[3];  // the triangle across the edge opposite v[i]
  };
  static constexpr uint32_t kInfinite = UINT32_MAX;
  static constexpr uint32_t kNone = UINT32_MAX;

  void insertion_order(std::span<const GridPoint> points, size_t from, bool in_rounds);
  const std::vector<Triangle>& answer();
  bool start(std::span<const GridPoint> points, uint32_t& a, uint32_t& b, uint32_t& c);
  bool conflicts(const Tri& t, GridPoint p) const;
  uint32_t locate(uint32_t from, GridPoint p, uint32_t point, bool& duplicate);
  uint32_t locate_by_scan(GridPoint p, uint32_t point, bool& duplicate) const;
  void insert(uint32_t point);

  std::span<const GridPoint> pts_;
  std::vector<Tri> tris_;
  std::vector<uint32_t> born_;  // per triangle: the call that made it
  uint32_t call_ = 0;
  std::vector<uint32_t> order_;
  struct Key {
    uint64_t curve;
    uint32_t index, round;
  };
  std::vector<Key> keys_, sorted_;
  std::vector<uint32_t> cavity_, stack_;
  std::vector<uint8_t> in_cavity_;
  struct Edge {
    uint32_t u, w, outside;
  };
  std::vector<Edge> boundary_;
  std::vector<uint32_t> starts_at_;  // per vertex (the last for infinity): new triangle or kNone
  uint32_t hint_ = 0;
  uint32_t walk_turn_ = 0;
  std::vector<Triangle> out_;
  std::vector<uint8_t> fresh_;
};

// The triangles of the points, with a builder of its own.
std::vector<Triangle> delaunay_triangles(std::span<const GridPoint> points);

}  // namespace ferlo
