// Small point files with chosen coordinates and classes for the thinning tests. Every other
// byte of a record is pseudo-random, so a byte comparison sees any field a pass should not
// touch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lasio/header.hpp"
#include "thin/params.hpp"

namespace ferlo::test {

struct Pt {
  double x = 0, y = 0, z = 0;
  uint8_t cls = 1;
};

struct CloudSpec {
  uint8_t point_format = 0;
  uint8_t version_minor = 2;  // raised to what the format needs
  double scale = 0.001;       // on X and Y, and on Z unless z_scale is given
  double z_scale = 0;
  double offset_x = 0, offset_y = 0, offset_z = 0;
  uint64_t seed = 1;
  bool clear_withheld = false;  // start with no point withheld
};

// The header the cloud is written with (before the writer sets counts and bounds).
LasHeader cloud_header(const CloudSpec& s);
// The records of the points, in order.
std::vector<uint8_t> cloud_records(const std::vector<Pt>& pts, const CloudSpec& s);
// Writes the points; aborts the test program on failure.
void write_cloud(const std::string& path, const std::vector<Pt>& pts, const CloudSpec& s = {});

// Rewrites the bounds stored in a LAS file's header (a stale header): min and max of X, Y, Z.
void patch_header_bounds(const std::string& path, const Bounds& b);

// `n` points spread uniformly over a square of `side` metres and `height` metres, from a
// seed; classes cycle through `classes` when given.
std::vector<Pt> random_points(size_t n, double side, double height, uint64_t seed,
                              const std::vector<uint8_t>& classes = {});

// The record length of a file written with this spec.
uint16_t cloud_record_length(const CloudSpec& s);

// Splits whole records into one vector per record.
std::vector<std::vector<uint8_t>> split_records(const std::vector<uint8_t>& bytes, size_t len);

// The positions (in the input) of the output's records, matched by their raw X, Y and Z,
// which the fixtures keep unique; -1 for a record that matches no input record.
std::vector<int64_t> positions_in_input(const std::vector<uint8_t>& input,
                                        const std::vector<uint8_t>& output, size_t len);

// Runs the thin request (checks and pass); fails the test on an error.
std::string thin_ok(const std::string& in, const std::string& out, const thin::ThinParams& p);

}  // namespace ferlo::test
