// The surface lookups: interpolation, clamping at the edges, the ground test.
#include "csf/surface.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ferlo {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// 3 x 3 nodes of 2 m from (10, 20); heights are stored upside down.
ClothSurface small_surface() {
  ClothSurface s;
  s.cols = 3;
  s.rows = 3;
  s.origin_x = 10;
  s.origin_y = 20;
  s.resolution = 2;
  s.threshold = 0.5;
  // Surface heights, row by row: 1 2 3 / 4 5 6 / 7 8 9.
  for (int i = 1; i <= 9; ++i) s.heights.push_back(-static_cast<double>(i));
  return s;
}

TEST(ClothHeightAt, ReturnsNodeHeightsExactlyAndInterpolatesBetween) {
  const ClothSurface s = small_surface();
  for (uint64_t r = 0; r < 3; ++r) {
    for (uint64_t c = 0; c < 3; ++c) {
      EXPECT_EQ(cloth_height_at(s, 10 + 2.0 * c, 20 + 2.0 * r), static_cast<double>(r * 3 + c + 1));
    }
  }
  EXPECT_DOUBLE_EQ(cloth_height_at(s, 11, 20), 1.5);
  EXPECT_DOUBLE_EQ(cloth_height_at(s, 11, 21), 3);  // the mean of 1, 2, 4 and 5
  EXPECT_DOUBLE_EQ(cloth_height_at(s, 13.5, 23), 7.25);
}

TEST(ClothHeightAt, ContinuesFlatFromTheEdges) {
  const ClothSurface s = small_surface();
  EXPECT_EQ(cloth_height_at(s, 100, 20), 3);  // beyond the last column: its value
  EXPECT_EQ(cloth_height_at(s, 14.001, 24), 9);
  EXPECT_EQ(cloth_height_at(s, -1e300, 20), 1);  // before the first column
  EXPECT_EQ(cloth_height_at(s, 10, -5), 1);
  EXPECT_EQ(cloth_height_at(s, 1e300, 1e300), 9);
  EXPECT_DOUBLE_EQ(cloth_height_at(s, 11, 1e20), 7.5);
  // A coordinate that is not a number gives no height, and no point there is ground.
  EXPECT_TRUE(std::isnan(cloth_height_at(s, kNaN, 20)));
  EXPECT_FALSE(is_near_cloth(s, 10, kNaN, 1));
}

TEST(IsNearCloth, IsStrictAtTheThresholdAndAddsTheNearestAllowance) {
  ClothSurface s = small_surface();
  EXPECT_TRUE(is_near_cloth(s, 12, 22, 5.25));
  EXPECT_TRUE(is_near_cloth(s, 12, 22, 4.75));
  EXPECT_FALSE(is_near_cloth(s, 12, 22, 5.5));  // exactly the threshold away
  EXPECT_FALSE(is_near_cloth(s, 12, 22, 4.5));
  s.allowance.assign(9, 0.0f);
  s.allowance[4] = 0.25f;  // the middle node
  EXPECT_TRUE(is_near_cloth(s, 12, 22, 5.7));
  EXPECT_FALSE(is_near_cloth(s, 12, 22, 5.75));  // 0.5 + 0.25 away
  // (12.9, 22) is nearest to the middle node; (13, 22) is halfway and goes to the next.
  EXPECT_TRUE(is_near_cloth(s, 12.9, 22, cloth_height_at(s, 12.9, 22) + 0.7));
  EXPECT_FALSE(is_near_cloth(s, 13, 22, cloth_height_at(s, 13, 22) + 0.7));
  // Outside the grid the nearest node is clamped to the edge.
  s.allowance[8] = 1.0f;
  EXPECT_TRUE(is_near_cloth(s, 500, 500, 10.4));
  EXPECT_FALSE(is_near_cloth(s, -500, -500, 2.4));
}

}  // namespace
}  // namespace ferlo
