// Conversions from floating point to integers that are defined for every input.
//
// A plain cast of a double that is NaN or outside the target's range is undefined behaviour
// in C++, and in practice gives different garbage on different machines. Every conversion of
// a computed size, count or index goes through these instead.
#pragma once

#include <cstdint>
#include <limits>

namespace ferlo {

// A double as an unsigned 64-bit count, truncated toward zero: NaN, zero and negative values
// give 0; values at or beyond 2^64 (infinity included) give the largest count.
constexpr uint64_t saturating_u64(double v) {
  // 2^64 is exactly representable; every double below it truncates into range.
  constexpr double kTwoTo64 = 18446744073709551616.0;
  if (!(v > 0)) return 0;  // NaN fails every comparison
  if (v >= kTwoTo64) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(v);
}

// A length, cell size or distance a run can work with: a finite number no smaller than the
// smallest double held to full precision (about 2.2e-308). Below that (1e-320) it has lost its
// digits, and an extent divided by it is no count at all.
constexpr bool is_usable_size(double v) {
  return v >= std::numeric_limits<double>::min() && v <= std::numeric_limits<double>::max();
}

// a + b, or the largest count when the sum does not fit.
constexpr uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

// a * b into `out`; false (and `out` untouched) when the product does not fit 64 bits.
constexpr bool checked_mul(uint64_t a, uint64_t b, uint64_t& out) {
  if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) return false;
  out = a * b;
  return true;
}

}  // namespace ferlo
