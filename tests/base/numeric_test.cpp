/*
 * Pins the edge behaviour of the numeric helpers, where a plain cast, sum or product of 64-bit
 * counts would be undefined or wrap around.
 */
#include "base/numeric.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ferlo {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

TEST(SaturatingU64, IsDefinedForEveryDouble) {
  const double inf = std::numeric_limits<double>::infinity();
  // Doubles just below 2^64 lie 2048 apart, so this is 2^64 - 2048, the last value before the
  // result must saturate.
  const double below_2_64 = std::nextafter(18446744073709551616.0, 0.0);
  struct Case {
    double v;
    uint64_t want;
  } cases[] = {
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {-std::numeric_limits<double>::quiet_NaN(), 0},
      {-inf, 0},
      {-1e300, 0},
      {-1, 0},
      {-0.5, 0},
      {-0.0, 0},
      {0.0, 0},
      {5e-324, 0},
      {0.999999, 0},
      {1, 1},
      {2.75, 2},
      {9007199254740993.0, 9007199254740992ull},  // 2^53 + 1 rounds to 2^53 as a double
      {below_2_64, 18446744073709549568ull},      // the largest double below 2^64
      {18446744073709551616.0, kMax},             // 2^64
      {1e300, kMax},
      {inf, kMax},
  };
  for (const Case& c : cases) EXPECT_EQ(saturating_u64(c.v), c.want) << c.v;
}

TEST(IsUsableSize, FromTheSmallestFullPrecisionDoubleToTheLargest) {
  using L = std::numeric_limits<double>;
  for (const double v : {L::min(), 1e-300, 0.5, 1.0, 1e300, L::max()}) {
    EXPECT_TRUE(is_usable_size(v)) << v;
  }
  // Half of L::min() is still above zero but subnormal, so a plain test for v > 0 would wrongly
  // accept it.
  for (const double v : {0.0, -0.0, L::denorm_min(), 1e-320, L::min() / 2, -1.0, -L::min(),
                         L::infinity(), -L::infinity(), L::quiet_NaN()}) {
    EXPECT_FALSE(is_usable_size(v)) << v;
  }
}

TEST(SaturatingAdd, StopsAtTheLargestCount) {
  EXPECT_EQ(saturating_add(1, 2), 3u);
  EXPECT_EQ(saturating_add(kMax - 4, 4), kMax);
  // The true sum is 2^64, one past the largest count, and would wrap to 0.
  EXPECT_EQ(saturating_add(kMax - 3, 4), kMax);
  EXPECT_EQ(saturating_add(kMax, kMax), kMax);
}

TEST(CheckedMul, RefusesAProductBeyond64Bits) {
  uint64_t out = 7;
  EXPECT_TRUE(checked_mul(0, kMax, out));
  EXPECT_EQ(out, 0u);
  // 2^32 x (2^32 - 1) is 2^64 - 2^32 and still fits; one more in the second factor gives 2^64,
  // which is refused below.
  EXPECT_TRUE(checked_mul(4294967296ull, 4294967295ull, out));
  EXPECT_EQ(out, 18446744069414584320ull);
  // A fresh marker value shows that a refused product leaves the output untouched.
  out = 7;
  EXPECT_FALSE(checked_mul(4294967296ull, 4294967296ull, out));
  EXPECT_EQ(out, 7u);
  EXPECT_FALSE(checked_mul(kMax, 2, out));
  EXPECT_TRUE(checked_mul(kMax, 1, out));
  EXPECT_EQ(out, kMax);
}

}  // namespace
}  // namespace ferlo
