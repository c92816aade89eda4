// Two classifications of one cloud read in step, with the checks that they hold the same
// points in the same order; and the ground tables the comparison looks classes up in.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "assess/assess.hpp"
#include "base/result.hpp"
#include "lasio/batch.hpp"
#include "lasio/reader.hpp"

namespace ferlo::assess {

// Records read per file and step: only the current pair of batches is held.
inline constexpr size_t kPairBatch = 500'000;

// One flag per class byte value. The class of a record is its whole class byte (8 bits in
// point formats 6 and later, 5 in the others), so a class of 32 or more is ground only when
// the set lists that very class, never by its low five bits.
struct GroundTable {
  std::array<bool, 256> ground{};
  bool operator()(uint8_t c) const { return ground[c]; }
};
GroundTable ground_table(const std::vector<uint8_t>& set);

// Both open files with what reading them in step needs.
struct ClassifiedPair {
  PointReader first;
  PointReader second;
  AxisTransforms first_transforms;
  AxisTransforms second_transforms;
  double tolerance = 0;  // 1.001 times the largest of the six scale factors
  uint64_t point_count = 0;
  uint64_t compared = 0;
  bool first_extended = false;  // 8-bit classes
  bool second_extended = false;
};

// Opens both files and refuses two that count different points.
Result<ClassifiedPair> check_same_points(const std::string& first, const std::string& second);

// Reads the next batch of each file into `a` and `b` and checks that every pair of records
// lies at one place; false when both files are done.
Result<bool> compare_classified_pair(ClassifiedPair& pair, RawPointBatch& a, RawPointBatch& b);

// "2 (ground), 3 (low vegetation)": the labels joined with ", ".
std::string format_class_set(const std::vector<uint8_t>& set);

}  // namespace ferlo::assess
