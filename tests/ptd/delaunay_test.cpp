// The triangulation against what makes one Delaunay: every triangle turns counter-clockwise,
// no point lies strictly inside any triangle's circumcircle, the triangles tile the convex
// hull without overlap (each inner edge shared by exactly two triangles, turned opposite
// ways, their areas adding up to the hull's), and the count is 2n - 2 - h. Lattices (every
// square cocircular), collinear sets, duplicates and random points at small and extreme
// coordinates.
#include "ptd/delaunay.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "support/test_support.hpp"

namespace ferlo {
namespace {

using Points = std::vector<GridPoint>;

int64_t cross(GridPoint o, GridPoint a, GridPoint b) {
  return (int64_t{a.x} - o.x) * (int64_t{b.y} - o.y) - (int64_t{a.y} - o.y) * (int64_t{b.x} - o.x);
}

// The distinct points, and the hull by the monotone chain: its vertices (corners only) and
// the number of distinct points on its boundary.
struct Hull {
  Points distinct;
  Points corners;
  size_t on_boundary = 0;
  __int128 twice_area = 0;
};

Hull hull_of(const Points& pts) {
  Hull h;
  std::set<std::pair<int32_t, int32_t>> seen;
  for (const GridPoint& p : pts) {
    if (seen.insert({p.x, p.y}).second) h.distinct.push_back(p);
  }
  Points s = h.distinct;
  std::sort(s.begin(), s.end(),
            [](GridPoint a, GridPoint b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
  if (s.size() < 3) return h;
  Points hull(2 * s.size());
  size_t k = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    while (k >= 2 && cross(hull[k - 2], hull[k - 1], s[i]) <= 0) --k;
    hull[k++] = s[i];
  }
  for (size_t i = s.size() - 1, t = k + 1; i-- > 0;) {
    while (k >= t && cross(hull[k - 2], hull[k - 1], s[i]) <= 0) --k;
    hull[k++] = s[i];
  }
  hull.resize(k - 1);
  h.corners = hull;
  for (size_t i = 0; i < hull.size(); ++i) {
    const GridPoint a = hull[i], b = hull[(i + 1) % hull.size()];
    h.twice_area += cross(GridPoint{0, 0}, a, b);
  }
  for (const GridPoint& p : h.distinct) {
    for (size_t i = 0; i < hull.size(); ++i) {
      const GridPoint a = hull[i], b = hull[(i + 1) % hull.size()];
      if (cross(a, b, p) == 0 && std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) &&
          std::min(a.y, b.y) <= p.y && p.y <= std::max(a.y, b.y)) {
        ++h.on_boundary;
        break;
      }
    }
  }
  return h;
}

// Checks everything but the empty circles (which cost a pass over every point per
// triangle; `empty_circles` turns them on).
void expect_delaunay(const Points& pts, const std::vector<Triangle>& tris, bool empty_circles) {
  const Hull hull = hull_of(pts);
  ASSERT_GE(hull.corners.size(), 3u);
  ASSERT_EQ(tris.size(), 2 * hull.distinct.size() - 2 - hull.on_boundary);
  std::unordered_map<uint64_t, int> edges;
  auto key = [&](uint32_t a, uint32_t b) {
    const GridPoint p = pts[a], q = pts[b];
    return (uint64_t(uint32_t(p.x)) * 1000003 + uint32_t(p.y)) * 0x9E3779B97F4A7C15ull ^
           (uint64_t(uint32_t(q.x)) * 1000033 + uint32_t(q.y));
  };
  __int128 area = 0;
  for (const Triangle& t : tris) {
    ASSERT_LT(t.a, pts.size());
    ASSERT_LT(t.b, pts.size());
    ASSERT_LT(t.c, pts.size());
    ASSERT_EQ(orient2d(pts[t.a], pts[t.b], pts[t.c]), 1);
    area += cross(pts[t.a], pts[t.b], pts[t.c]);
    for (auto [u, w] : {std::pair{t.a, t.b}, {t.b, t.c}, {t.c, t.a}}) {
      ASSERT_EQ(++edges[key(u, w)], 1) << "an edge turned the same way twice: an overlap";
    }
  }
  EXPECT_TRUE(area == hull.twice_area);
  // An edge without its twin lies on the hull: every point is on its left or on it.
  size_t lone = 0;
  for (const Triangle& t : tris) {
    for (auto [u, w] : {std::pair{t.a, t.b}, {t.b, t.c}, {t.c, t.a}}) {
      if (edges.count(key(w, u))) continue;
      ++lone;
      for (const GridPoint& p : hull.corners) ASSERT_GE(orient2d(pts[u], pts[w], p), 0);
    }
  }
  EXPECT_EQ(lone, hull.on_boundary);
  if (!empty_circles) return;
  for (const Triangle& t : tris) {
    for (const GridPoint& p : hull.distinct) {
      ASSERT_LE(incircle(pts[t.a], pts[t.b], pts[t.c], p), 0)
          << "(" << p.x << ", " << p.y << ") lies inside a circumcircle";
    }
  }
}

Points lattice(int w, int h, int x0 = 0, int y0 = 0, int step = 1) {
  Points p;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) p.push_back({x0 + x * step, y0 + y * step});
  }
  return p;
}

Points random_points(size_t n, int32_t lo, int32_t hi, uint64_t seed) {
  Points p;
  const uint64_t span = static_cast<uint64_t>(int64_t{hi} - lo) + 1;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t a = test::mix64(seed * 1000003 + 2 * i),
                   b = test::mix64(seed * 1000003 + 2 * i + 1);
    p.push_back({static_cast<int32_t>(lo + static_cast<int64_t>(a % span)),
                 static_cast<int32_t>(lo + static_cast<int64_t>(b % span))});
  }
  return p;
}

TEST(Predicates, AreExactAtTheLargestCoordinates) {
  const int32_t m = kDelaunayCoordinateLimit;
  EXPECT_EQ(orient2d({-m, -m}, {m, m}, {m - 1, m}), 1);
  EXPECT_EQ(orient2d({-m, -m}, {m, m}, {m, m - 1}), -1);
  EXPECT_EQ(orient2d({-m, -m}, {m, m}, {0, 0}), 0);
  // The corners of a square are cocircular; a point one unit inside a corner is inside, one
  // unit beyond it outside, however large the square.
  EXPECT_EQ(incircle({-m, -m}, {m, -m}, {m, m}, {-m, m}), 0);
  EXPECT_EQ(incircle({-m, -m}, {m, -m}, {m, m}, {-m + 1, m}), 1);
  EXPECT_EQ(incircle({-m, -m}, {m, -m}, {m, m}, {-m, m + 1}), -1);
  // A circle through three points a unit apart near the edge of the range.
  EXPECT_EQ(incircle({m - 2, m - 2}, {m, m - 2}, {m, m}, {m - 1, m - 1}), 1);
  EXPECT_EQ(incircle({m - 2, m - 2}, {m, m - 2}, {m, m}, {m - 2, m}), 0);
  // Clockwise corners turn the answer over.
  EXPECT_EQ(incircle({0, 0}, {0, 10}, {10, 0}, {3, 3}), -1);
}

TEST(Delaunay, NoTrianglesWhenThePointsAreCollinearOrTooFew) {
  const std::vector<Points> cases = {
      {},
      {{0, 0}},
      {{0, 0}, {5, 5}},
      {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {7, 0}},
      {{3, 3}, {1, 1}, {2, 2}, {0, 0}, {3, 3}, {100, 100}},
      {{4, 4}, {4, 4}, {4, 4}, {4, 4}},
      {{0, 0}, {0, 0}, {0, 9}, {0, 3}, {0, 9}},
  };
  for (const Points& p : cases) EXPECT_TRUE(delaunay_triangles(p).empty()) << p.size();
  Points line;
  for (int i = 0; i < 5000; ++i) line.push_back({3 * i - 7000, -2 * i + 11});
  EXPECT_TRUE(delaunay_triangles(line).empty());
}

TEST(Delaunay, ALineAndOnePointMakeAFan) {
  Points p;
  for (int i = 0; i < 100; ++i) p.push_back({i, 0});
  p.push_back({50, 7});
  const auto tris = delaunay_triangles(p);
  EXPECT_EQ(tris.size(), 99u);
  expect_delaunay(p, tris, true);
  // The same with the lone point first and the line's points given twice.
  Points q = {{50, -3}};
  for (int i = 99; i >= 0; --i) q.push_back({i, 0});
  for (int i = 0; i < 100; i += 3) q.push_back({i, 0});
  expect_delaunay(q, delaunay_triangles(q), true);
}

TEST(Delaunay, LatticesWhoseSquaresAreAllCocircular) {
  for (auto [w, h] : {std::pair{2, 2}, {3, 2}, {2, 30}, {17, 13}, {40, 40}}) {
    const Points p = lattice(w, h);
    const auto tris = delaunay_triangles(p);
    EXPECT_EQ(tris.size(), static_cast<size_t>(2 * (w - 1) * (h - 1))) << w << " x " << h;
    expect_delaunay(p, tris, true);
  }
  // A lattice in a scrambled order, with repeats, and a sparse lattice full of holes.
  Points p = lattice(25, 31, -12, 40, 3);
  for (size_t i = 0; i < p.size(); ++i) std::swap(p[i], p[test::mix64(i) % p.size()]);
  for (size_t i = 0; i < 200; ++i) p.push_back(p[test::mix64(i + 77) % p.size()]);
  expect_delaunay(p, delaunay_triangles(p), true);
  Points sparse;
  for (const GridPoint& g : lattice(60, 45)) {
    if (test::mix64(uint64_t(g.x) * 977 + uint64_t(g.y)) % 10 < 4) sparse.push_back(g);
  }
  expect_delaunay(sparse, delaunay_triangles(sparse), true);
}

TEST(Delaunay, RandomPointsHaveEmptyCircumcircles) {
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    // Narrow ranges give many duplicates and collinear and cocircular quadruples.
    const int32_t range = seed % 2 ? 30 : 100000;
    const Points p = random_points(1500, -range, range, seed);
    expect_delaunay(p, delaunay_triangles(p), true);
  }
  // Points spread over the whole coordinate range, where only exact arithmetic holds up.
  const int32_t m = kDelaunayCoordinateLimit;
  Points wide = random_points(800, -m, m, 11);
  for (const GridPoint& c : Points{{-m, -m}, {m, -m}, {m, m}, {-m, m}, {m - 1, m}, {-m, m - 1}}) {
    wide.push_back(c);
  }
  expect_delaunay(wide, delaunay_triangles(wide), true);
  // A thin sliver of land: points of a narrow band far off the origin.
  Points band;
  for (const GridPoint& g : random_points(1200, 0, 1 << 20, 5)) {
    band.push_back({m - 5 - (g.x >> 4), m - 3 - (g.y % 3)});
  }
  expect_delaunay(band, delaunay_triangles(band), true);
}

TEST(Delaunay, TheSamePointsGiveTheSameTrianglesInTheSameOrder) {
  Points p = random_points(3000, 0, 200, 9);
  const Points l = lattice(30, 30, 300, 0);
  p.insert(p.end(), l.begin(), l.end());
  const auto first = delaunay_triangles(p);
  DelaunayBuilder builder;
  // A builder that triangulated something else before gives the same answer.
  (void)builder.triangulate(lattice(9, 70));
  EXPECT_EQ(builder.triangulate(p), first);
  EXPECT_EQ(builder.triangulate(p), first);
  EXPECT_EQ(delaunay_triangles(p), first);
}

TEST(Delaunay, GrowingKeepsItDelaunayAndMarksWhatChanged) {
  // Seeds on a coarse lattice, then rounds of points inside their hull (as the progressive
  // TIN adds ground nodes), some on lattice lines and some in batches of one.
  Points pts = lattice(11, 9, 0, 0, 12);
  DelaunayBuilder builder;
  auto before = builder.triangulate(pts);
  for (uint8_t f : builder.fresh()) EXPECT_EQ(f, 1);
  const Points extra = random_points(3000, 1, 119, 21);
  size_t used = 0;
  for (size_t batch : {1, 500, 1, 37, 1200, 1262}) {
    const size_t from = pts.size();
    pts.insert(pts.end(), extra.begin() + used, extra.begin() + used + batch);
    used += batch;
    // The points of the span may have moved: only their values count.
    const Points copy = pts;
    const auto& tris = builder.add_points(copy, from);
    expect_delaunay(copy, tris, batch < 1000);
    const auto& fresh = builder.fresh();
    ASSERT_EQ(fresh.size(), tris.size());
    std::set<std::array<uint32_t, 3>> old;
    for (const Triangle& t : before) {
      std::array<uint32_t, 3> k = {t.a, t.b, t.c};
      std::rotate(k.begin(), std::min_element(k.begin(), k.end()), k.end());
      old.insert(k);
    }
    for (size_t i = 0; i < tris.size(); ++i) {
      const Triangle& t = tris[i];
      std::array<uint32_t, 3> k = {t.a, t.b, t.c};
      std::rotate(k.begin(), std::min_element(k.begin(), k.end()), k.end());
      // A triangle not marked was there before with the same corners; a marked one has a
      // corner among the new points (each one made is made around a new point).
      if (!fresh[i]) {
        ASSERT_TRUE(old.count(k)) << "an unmarked triangle is new";
      } else {
        ASSERT_TRUE(t.a >= from || t.b >= from || t.c >= from);
      }
    }
    before = tris;
  }
  // Growing gives a Delaunay triangulation of the same points as building it in one go; on
  // points in general position (no four cocircular) that is the one triangulation there is.
  const Points general = random_points(400, -1000000, 1000000, 3);
  DelaunayBuilder grown;
  (void)grown.triangulate(std::span(general).first(100));
  auto grown_tris = grown.add_points(general, 100);
  auto whole = delaunay_triangles(general);
  auto canon = [](std::vector<Triangle> v) {
    std::set<std::array<uint32_t, 3>> out;
    for (const Triangle& t : v) {
      std::array<uint32_t, 3> k = {t.a, t.b, t.c};
      std::rotate(k.begin(), std::min_element(k.begin(), k.end()), k.end());
      out.insert(k);
    }
    return out;
  };
  EXPECT_EQ(canon(grown_tris), canon(whole));
}

TEST(Delaunay, ALargeLatticeInOneGo) {
  // Big enough that a quadratic insertion would not finish; checked by count and tiling.
  const Points p = lattice(700, 650, 5, 5);
  const auto tris = delaunay_triangles(p);
  EXPECT_EQ(tris.size(), size_t{2} * 699 * 649);
  expect_delaunay(p, tris, false);
  // Every square of the lattice is split by one of its diagonals: no triangle is longer.
  for (const Triangle& t : tris) {
    for (auto [u, w] : {std::pair{t.a, t.b}, {t.b, t.c}, {t.c, t.a}}) {
      ASSERT_LE(std::abs(p[u].x - p[w].x), 1);
      ASSERT_LE(std::abs(p[u].y - p[w].y), 1);
    }
  }
}

}  // namespace
}  // namespace ferlo
