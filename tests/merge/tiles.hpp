// Small point files for the merge tests: chosen layouts, transforms and CRS records, points
// spread over a chosen box, every other byte of every record pseudo-random so that a byte
// comparison sees any field the merge should not touch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lasio/header.hpp"

namespace ferlo::test {

struct TileSpec {
  uint8_t point_format = 3;
  uint8_t version_minor = 2;
  uint16_t extra_bytes = 0;
  AxisTransforms transforms{0.01, 661000, 0.01, 1521000, 0.01, 0};
  uint64_t points = 100;
  uint64_t seed = 1;
  // The points lie in [x0, x0 + size) x [y0, y0 + size) x [z0, z0 + height).
  double x0 = 661000, y0 = 1521000, z0 = 0, size = 1000, height = 50;
  std::vector<Vlr> vlrs{};  // CRS records and others, in this order
};

// Writes the tile with PointWriter; aborts the test program on failure.
void write_tile(const std::string& path, const TileSpec& spec);

// A WKT record, and a compound WKT of a horizontal system with a vertical one.
Vlr wkt_record(const std::string& wkt);

// GeoTIFF records of a projected EPSG code, with a vertical CS code when it is not 0 and the
// citations given (none when empty).
std::vector<Vlr> geokey_records(uint16_t projected_code, uint16_t vertical_code = 0,
                                const std::string& pcs_citation = "",
                                const std::string& vertical_citation = "");

// Overwrites the bounds stored in a file's header (min and max of X, Y and Z).
void patch_header_bounds(const std::string& path, const Bounds& b);
// Overwrites `size` bytes of a file at `offset`.
void patch_file(const std::string& path, size_t offset, const void* bytes, size_t size);

// Checks a merged file against its inputs, in order: every point's world coordinates within
// half the output's scale of its input's, every byte after X, Y and Z as it was (up to the
// output's record length), and no point more.
void expect_points_follow_inputs(const std::vector<std::string>& inputs, const std::string& out);

}  // namespace ferlo::test
