// Small point files for the COPC tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "copc/hierarchy.hpp"
#include "lasio/header.hpp"
#include "support/test_support.hpp"

namespace ferlo::test {

// A header of the given format with scale 0.01 and offset 0 on every axis.
LasHeader copc_fixture_header(uint8_t point_format, uint8_t version_minor = 2,
                              uint16_t extra_bytes = 0);

// Pseudo-random records (every byte of every field) with raw X, Y, Z in [0, range) and
// valid return numbers.
std::vector<uint8_t> random_records(const LasHeader& h, uint64_t count, uint64_t seed,
                                    int32_t range = 100'000);

// Sets the raw X, Y, Z of record i.
void set_raw_xyz(std::vector<uint8_t>& records, const LasHeader& h, size_t i, int32_t x, int32_t y,
                 int32_t z);

// Writes the records with PointWriter (LAZ when the name ends in .laz); aborts on failure.
void write_point_file(const std::string& path, const LasHeader& h,
                      const std::vector<uint8_t>& records);

// Overwrites the header's min/max fields of a written file.
void patch_header_bounds(const std::string& path, const Bounds& b);

// A file that is only a COPC prologue (header, info VLR, info record) followed by the given
// pages back to back from offset kCraftedFirstPage; offsets in entries are absolute.
std::vector<uint8_t> crafted_copc_file(const std::vector<std::vector<uint8_t>>& pages,
                                       uint64_t root_offset, uint64_t root_size,
                                       uint16_t record_id = 1);
inline constexpr uint64_t kCraftedFirstPage = kCopcPrologueBytes;

}  // namespace ferlo::test
