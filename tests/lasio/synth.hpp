// Small synthetic point files for the point-file tests: every byte of every record is
// pseudo-random (so a byte comparison sees any field a pass should not touch), with
// coordinates kept in a modest range.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lasio/header.hpp"
#include "support/test_support.hpp"

namespace ferlo::test {

struct SynthSpec {
  uint8_t point_format = 3;
  uint8_t version_minor = 2;
  uint16_t extra_bytes = 0;
  uint64_t points = 1000;
  uint64_t seed = 1;
  bool evlr = false;
};

LasHeader synth_header(const SynthSpec& s);
std::vector<uint8_t> synth_records(const SynthSpec& s, uint64_t first, uint64_t count);
// Writes the file with PointWriter; aborts the test program on failure.
void write_synth(const std::string& path, const SynthSpec& s);

}  // namespace ferlo::test
