#include "ptd/delaunay.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>

namespace ferlo {
namespace {

using i128 = __int128;

// The insertion rounds: a point's round is the number of trailing zero bits of a hash of its
// position, capped, so each round holds about as many points as all earlier ones together.
constexpr int kRounds = 24;

uint64_t splitmix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The position of (x, y) along a Hilbert curve over [0, 2^order)^2.
uint64_t hilbert_key(uint32_t x, uint32_t y, int order) {
  const uint32_t side_mask = order >= 32 ? UINT32_MAX : (uint32_t{1} << order) - 1;
  uint64_t d = 0;
  for (uint32_t s = uint32_t{1} << (order - 1); s > 0; s >>= 1) {
    const uint32_t rx = (x & s) ? 1 : 0, ry = (y & s) ? 1 : 0;
    d += static_cast<uint64_t>(s) * s * ((3 * rx) ^ ry);
    if (ry == 0) {
      if (rx == 1) {
        x = side_mask - x;
        y = side_mask - y;
      }
      std::swap(x, y);
    }
  }
  return d;
}

// Strictly between a and b, for p on the line through them.
bool inside_segment(GridPoint a, GridPoint b, GridPoint p) {
  const int64_t ux = int64_t{b.x} - a.x, uy = int64_t{b.y} - a.y;
  const int64_t from_a = (int64_t{p.x} - a.x) * ux + (int64_t{p.y} - a.y) * uy;
  const int64_t from_b = (int64_t{p.x} - b.x) * -ux + (int64_t{p.y} - b.y) * -uy;
  return from_a > 0 && from_b > 0;
}

inline uint32_t next3(uint32_t i) { return i == 2 ? 0 : i + 1; }
inline uint32_t prev3(uint32_t i) { return i == 0 ? 2 : i - 1; }

}  // namespace

int orient2d(GridPoint a, GridPoint b, GridPoint c) {
  // Differences below 2^30, products below 2^60: exact in 64 bits.
  const int64_t det =
      (int64_t{b.x} - a.x) * (int64_t{c.y} - a.y) - (int64_t{b.y} - a.y) * (int64_t{c.x} - a.x);
  return (det > 0) - (det < 0);
}

int incircle(GridPoint a, GridPoint b, GridPoint c, GridPoint d) {
  const int64_t adx = int64_t{a.x} - d.x, ady = int64_t{a.y} - d.y;
  const int64_t bdx = int64_t{b.x} - d.x, bdy = int64_t{b.y} - d.y;
  const int64_t cdx = int64_t{c.x} - d.x, cdy = int64_t{c.y} - d.y;
  // Lifts and 2 x 2 minors stay below 2^61; their products below 2^122.
  const int64_t alift = adx * adx + ady * ady;
  const int64_t blift = bdx * bdx + bdy * bdy;
  const int64_t clift = cdx * cdx + cdy * cdy;
  const int64_t bc = bdx * cdy - bdy * cdx;
  const int64_t ca = cdx * ady - cdy * adx;
  const int64_t ab = adx * bdy - ady * bdx;
  // Differences below 2^14 keep every product below 2^58: 64 bits are exact, and they are
  // the common case, neighbouring points.
  constexpr uint64_t kSmall = uint64_t{1} << 14;
  auto small = [&](int64_t v) {
    return static_cast<uint64_t>(v + int64_t(kSmall) - 1) < 2 * kSmall - 1;
  };
  if (small(adx) && small(ady) && small(bdx) && small(bdy) && small(cdx) && small(cdy)) {
    const int64_t det64 = alift * bc + blift * ca + clift * ab;
    return (det64 > 0) - (det64 < 0);
  }
  const i128 det =
      static_cast<i128>(alift) * bc + static_cast<i128>(blift) * ca + static_cast<i128>(clift) * ab;
  return (det > 0) - (det < 0);
}

// The order points[from ..) are inserted in: along a Hilbert curve over their extent, and
// `in_rounds`, first in rounds drawn by a hash of each point's position, the rarest first.
void DelaunayBuilder::insertion_order(std::span<const GridPoint> points, size_t from,
                                      bool in_rounds) {
  const size_t n = points.size();
  int32_t min_x = INT32_MAX, min_y = INT32_MAX, max_x = INT32_MIN, max_y = INT32_MIN;
  for (size_t i = from; i < n; ++i) {
    min_x = std::min(min_x, points[i].x);
    min_y = std::min(min_y, points[i].y);
    max_x = std::max(max_x, points[i].x);
    max_y = std::max(max_y, points[i].y);
  }
  // A curve just fine enough for the points' extent (below 2^31 each way).
  const uint64_t extent =
      std::max<uint64_t>(uint64_t(int64_t{max_x} - min_x), uint64_t(int64_t{max_y} - min_y));
  const int order = std::max(1, static_cast<int>(std::bit_width(extent)));
  std::array<uint32_t, kRounds + 2> first{};
  keys_.resize(n - from);
  for (size_t i = from; i < n; ++i) {
    uint32_t round = 0;
    if (in_rounds) {
      const int zeros = std::countr_zero(splitmix64(i) | (uint64_t{1} << kRounds));
      round = static_cast<uint32_t>(kRounds - zeros);
    }
    ++first[round + 1];
    const uint64_t h = hilbert_key(static_cast<uint32_t>(int64_t{points[i].x} - min_x),
                                   static_cast<uint32_t>(int64_t{points[i].y} - min_y), order);
    keys_[i - from] = {h, static_cast<uint32_t>(i), round};
  }
  for (int r = 1; r <= kRounds + 1; ++r) first[r] += first[r - 1];
  sorted_.resize(keys_.size());
  std::array<uint32_t, kRounds + 2> fill = first;
  for (const Key& k : keys_) sorted_[fill[k.round]++] = k;
  // Along the curve within each round; the same point twice in input order.
  for (int r = 0; r <= kRounds; ++r) {
    std::sort(sorted_.begin() + first[r], sorted_.begin() + first[r + 1],
              [](const Key& a, const Key& b) {
                return a.curve != b.curve ? a.curve < b.curve : a.index < b.index;
              });
  }
  order_.resize(sorted_.size());
  for (size_t i = 0; i < sorted_.size(); ++i) order_[i] = sorted_[i].index;
}

// Takes the first point of the order, the next distinct one and the next not on their line
// as the first triangle (counter-clockwise); false when there is none.
bool DelaunayBuilder::start(std::span<const GridPoint> points, uint32_t& a, uint32_t& b,
                            uint32_t& c) {
  const size_t n = order_.size();
  size_t ib = 1;
  while (ib < n && points[order_[ib]] == points[order_[0]]) ++ib;
  if (ib >= n) return false;
  size_t ic = ib + 1;
  while (ic < n && orient2d(points[order_[0]], points[order_[ib]], points[order_[ic]]) == 0) ++ic;
  if (ic >= n) return false;
  a = order_[0];
  b = order_[ib];
  c = order_[ic];
  if (orient2d(points[a], points[b], points[c]) < 0) std::swap(b, c);
  order_.erase(order_.begin() + static_cast<ptrdiff_t>(ic));
  order_.erase(order_.begin() + static_cast<ptrdiff_t>(ib));
  order_.erase(order_.begin());
  return true;
}

// The triangle's circumcircle holds p strictly; for a triangle with the vertex at infinity,
// p lies strictly outside its hull edge, or strictly inside that edge.
bool DelaunayBuilder::conflicts(const Tri& t, GridPoint p) const {
  for (uint32_t i = 0; i < 3; ++i) {
    if (t.v[i] != kInfinite) continue;
    const GridPoint a = pts_[t.v[next3(i)]], b = pts_[t.v[prev3(i)]];
    const int o = orient2d(a, b, p);
    return o > 0 || (o == 0 && inside_segment(a, b, p));
  }
  return incircle(pts_[t.v[0]], pts_[t.v[1]], pts_[t.v[2]], p) > 0;
}

// Walks from a finite triangle toward p, crossing only edges that p lies strictly beyond, to
// the finite triangle that holds p (on its boundary included) or the infinite one beyond the
// hull edge that p lies outside of. In a Delaunay triangulation such a walk never returns to
// a triangle; should it run longer than there are triangles, every triangle is searched.
uint32_t DelaunayBuilder::locate(uint32_t from, GridPoint p, uint32_t point, bool& duplicate) {
  uint32_t t = from;
  for (size_t steps = 0; steps <= tris_.size(); ++steps) {
    const Tri& tri = tris_[t];
    if (tri.v[0] == kInfinite || tri.v[1] == kInfinite || tri.v[2] == kInfinite) return t;
    const uint32_t first = walk_turn_++ % 3;
    uint32_t next = kNone;
    for (uint32_t k = 0; k < 3 && next == kNone; ++k) {
      const uint32_t i = (first + k) % 3;
      if (orient2d(pts_[tri.v[next3(i)]], pts_[tri.v[prev3(i)]], p) < 0) next = tri.n[i];
    }
    if (next == kNone) {
      duplicate = pts_[tri.v[0]] == p || pts_[tri.v[1]] == p || pts_[tri.v[2]] == p;
      return t;
    }
    t = next;
  }
  return locate_by_scan(p, point, duplicate);
}

uint32_t DelaunayBuilder::locate_by_scan(GridPoint p, uint32_t, bool& duplicate) const {
  for (uint32_t t = 0; t < tris_.size(); ++t) {
    const Tri& tri = tris_[t];
    if (tri.v[0] == kInfinite || tri.v[1] == kInfinite || tri.v[2] == kInfinite) continue;
    const GridPoint a = pts_[tri.v[0]], b = pts_[tri.v[1]], c = pts_[tri.v[2]];
    if (orient2d(a, b, p) >= 0 && orient2d(b, c, p) >= 0 && orient2d(c, a, p) >= 0) {
      duplicate = a == p || b == p || c == p;
      return t;
    }
  }
  for (uint32_t t = 0; t < tris_.size(); ++t) {
    if (conflicts(tris_[t], p)) return t;
  }
  std::abort();  // a point outside every triangle and every hull edge: a broken triangulation
}

// Bowyer-Watson: removes every triangle whose circumcircle holds the point and joins the
// point to the boundary of the hole, which it sees whole.
void DelaunayBuilder::insert(uint32_t point) {
  const GridPoint p = pts_[point];
  bool duplicate = false;
  const uint32_t t0 = locate(hint_, p, point, duplicate);
  if (duplicate) return;

  cavity_.clear();
  boundary_.clear();
  stack_.clear();
  in_cavity_[t0] = 1;
  cavity_.push_back(t0);
  stack_.push_back(t0);
  while (!stack_.empty()) {
    const uint32_t t = stack_.back();
    stack_.pop_back();
    for (uint32_t i = 0; i < 3; ++i) {
      const uint32_t nb = tris_[t].n[i];
      if (in_cavity_[nb]) continue;
      if (conflicts(tris_[nb], p)) {
        in_cavity_[nb] = 1;
        cavity_.push_back(nb);
        stack_.push_back(nb);
      } else {
        boundary_.push_back({tris_[t].v[next3(i)], tris_[t].v[prev3(i)], nb});
      }
    }
  }
  // A star-shaped hole of k triangles has k + 2 boundary edges.
  if (boundary_.size() != cavity_.size() + 2) std::abort();

  const uint32_t infinite_slot = static_cast<uint32_t>(pts_.size());
  auto slot_of = [&](uint32_t v) { return v == kInfinite ? infinite_slot : v; };
  // The new triangles take the hole's slots, then two more; stack_ lists them by edge.
  for (size_t e = 0; e < boundary_.size(); ++e) {
    uint32_t t;
    if (e < cavity_.size()) {
      t = cavity_[e];
      in_cavity_[t] = 0;
    } else {
      t = static_cast<uint32_t>(tris_.size());
      tris_.push_back({});
      in_cavity_.push_back(0);
      born_.push_back(call_);
    }
    stack_.push_back(t);
    born_[t] = call_;
    const Edge& edge = boundary_[e];
    tris_[t] = Tri{{edge.u, edge.w, point}, {kNone, kNone, edge.outside}};
    Tri& out = tris_[edge.outside];
    for (uint32_t j = 0; j < 3; ++j) {
      if (out.v[j] != edge.u && out.v[j] != edge.w) out.n[j] = t;
    }
    starts_at_[slot_of(edge.u)] = t;
    if (edge.u != kInfinite && edge.w != kInfinite) hint_ = t;
  }
  for (const uint32_t t : stack_) {
    const uint32_t s = starts_at_[slot_of(tris_[t].v[1])];
    tris_[t].n[0] = s;
    tris_[s].n[1] = t;
  }
  for (const Edge& edge : boundary_) starts_at_[slot_of(edge.u)] = kNone;
}

namespace {

void check_range(std::span<const GridPoint> points, size_t from) {
  if (points.size() >= UINT32_MAX - 1) std::abort();
  for (size_t i = from; i < points.size(); ++i) {
    const GridPoint p = points[i];
    if (std::abs(p.x) > kDelaunayCoordinateLimit || std::abs(p.y) > kDelaunayCoordinateLimit) {
      std::abort();  // the exact predicates would overflow: the caller keeps points in range
    }
  }
}

}  // namespace

const std::vector<Triangle>& DelaunayBuilder::answer() {
  out_.clear();
  fresh_.clear();
  for (size_t i = 0; i < tris_.size(); ++i) {
    const Tri& t = tris_[i];
    if (t.v[0] == kInfinite || t.v[1] == kInfinite || t.v[2] == kInfinite) continue;
    out_.push_back({t.v[0], t.v[1], t.v[2]});
    fresh_.push_back(born_[i] == call_ ? 1 : 0);
  }
  return out_;
}

const std::vector<Triangle>& DelaunayBuilder::triangulate(std::span<const GridPoint> points) {
  out_.clear();
  fresh_.clear();
  tris_.clear();
  born_.clear();
  ++call_;
  pts_ = points;
  check_range(points, 0);
  if (points.size() < 3) return out_;
  insertion_order(points, 0, true);
  uint32_t a, b, c;
  if (!start(points, a, b, c)) return out_;

  // The first triangle and the three beyond its edges, which meet at infinity.
  tris_.push_back({{a, b, c}, {2, 3, 1}});
  tris_.push_back({{b, a, kInfinite}, {3, 2, 0}});
  tris_.push_back({{c, b, kInfinite}, {1, 3, 0}});
  tris_.push_back({{a, c, kInfinite}, {2, 1, 0}});
  born_.assign(4, call_);
  in_cavity_.assign(4, 0);
  starts_at_.assign(points.size() + 1, kNone);
  hint_ = 0;
  walk_turn_ = 0;
  for (const uint32_t i : order_) insert(i);
  return answer();
}

const std::vector<Triangle>& DelaunayBuilder::add_points(std::span<const GridPoint> points,
                                                         size_t from) {
  // Growing is only defined on a triangulation of exactly the points before `from`.
  if (tris_.empty() || from != pts_.size() || from > points.size()) std::abort();
  ++call_;
  pts_ = points;
  check_range(points, from);
  starts_at_.assign(points.size() + 1, kNone);
  insertion_order(points, from, false);
  for (const uint32_t i : order_) insert(i);
  return answer();
}

std::vector<Triangle> delaunay_triangles(std::span<const GridPoint> points) {
  DelaunayBuilder builder;
  return builder.triangulate(points);
}

}  // namespace ferlo
