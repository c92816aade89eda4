/*
 * Builds small point files for merge tests and compares a merged file with the inputs it came
 * from. The generator takes every byte of a record from a hash of the seed and the point's index,
 * so the same spec gives the same points on each run, and it sends them to the writer in batches.
 * Separate helpers make the CRS records a tile can carry, or overwrite bytes of a finished file,
 * so patching must come after the tile is written. The checker walks the merged records once,
 * input after input, so the inputs must be listed in merge order.
 */
#include "merge/tiles.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/files.hpp"
#include "lasio/layout.hpp"
#include "lasio/reader.hpp"
#include "lasio/writer.hpp"
#include "support/crs_fixture.hpp"
#include "support/test_support.hpp"

namespace ferlo::test {
namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "merge tile: %s\n", what.c_str());
  std::abort();
}

// Keeps the top 53 bits, all that a double holds exactly, and divides by 2^53. The largest result
// is (2^53 - 1) / 2^53, so 1.0 itself is not reached.
double unit(uint64_t bits) { return static_cast<double>(bits >> 11) / 9007199254740992.0; }

// Inverts world = raw * scale + offset: with scale 0.01 and offset 661000, 661012.34 becomes 1234.
int32_t raw_of(double world, double offset, double scale) {
  const double r = std::round((world - offset) / scale);
  // Checked before the cast, because converting an out-of-range double to an integer is undefined.
  // The negated form also catches NaN, for which both comparisons are false.
  if (!(r <= 2147483647.0 && r >= -2147483648.0)) die("a tile point does not fit its header");
  return static_cast<int32_t>(r);
}

}  // namespace

void write_tile(const std::string& path, const TileSpec& s) {
  LasHeader h;
  h.version_minor = s.version_minor;
  h.point_format = s.point_format;
  h.record_length = static_cast<uint16_t>(core_record_length(s.point_format) + s.extra_bytes);
  h.system_identifier = "merge tests";
  h.generating_software = "ferlo tests";
  h.creation_date = CreationDate{12, 2026};
  h.transforms = s.transforms;
  h.vlrs = s.vlrs;
  auto w = PointWriter::create(path, h);
  if (!w) die(w.error());
  const AxisTransforms& t = s.transforms;
  const uint16_t len = h.record_length;
  std::vector<uint8_t> records;
  constexpr uint64_t kStep = 200'000;
  // Batches bound the memory used: 450,000 points go out as 200,000, 200,000 and 50,000. With 0
  // points the loop is skipped and the file is just created and closed.
  for (uint64_t at = 0; at < s.points; at += kStep) {
    const uint64_t n = std::min(kStep, s.points - at);
    records.assign(n * len, 0);
    for (uint64_t i = 0; i < n; ++i) {
      uint8_t* r = records.data() + i * len;
      // Seeded from the point's index in the whole tile, not in the batch, so changing kStep
      // leaves the contents as they are.
      uint64_t state = mix64(s.seed * 7919 + at + i);
      for (uint16_t b = 12; b < len; ++b) {
        // Bytes 0 to 11 are left for X, Y and Z. Since 12 % 8 is 4, a fresh state is drawn at
        // bytes 12, 20, 28 and so on, and each one supplies eight bytes.
        if (b % 8 == 4) state = mix64(state);
        r[b] = static_cast<uint8_t>(state >> (8 * (b % 8)));
      }
      // The coordinates continue from the last state drawn above, so they depend on the record
      // length too: 34 bytes draw three states, 37 bytes draw four.
      write_i32(r, raw_of(s.x0 + s.size * unit(mix64(state + 1)), t.x_offset, t.x_scale));
      write_i32(r + 4, raw_of(s.y0 + s.size * unit(mix64(state + 2)), t.y_offset, t.y_scale));
      write_i32(r + 8, raw_of(s.z0 + s.height * unit(mix64(state + 3)), t.z_offset, t.z_scale));
    }
    Status st = w->write_records(records.data(), n);
    if (!st) die(st.error());
  }
  Status st = w->close();
  if (!st) die(st.error());
}

Vlr wkt_record(const std::string& wkt) { return crs_vlr(2112, bytes_of(wkt)); }

std::vector<Vlr> geokey_records(uint16_t projected_code, uint16_t vertical_code,
                                const std::string& pcs_citation,
                                const std::string& vertical_citation) {
  // Each row is key id, location, count and value. Location 0 means that the value is in the row
  // itself; 34737 means that it is an offset into the ASCII record.
  std::vector<std::array<uint16_t, 4>> keys = {{1024, 0, 1, 1}, {1025, 0, 1, 1}};
  std::string ascii;
  if (!pcs_citation.empty()) {
    // The offset is fixed at 0, so this citation must stay the first text in the ASCII record. The
    // count includes the closing "|".
    keys.push_back({3073, 34737, static_cast<uint16_t>(pcs_citation.size() + 1), 0});
    ascii += pcs_citation + "|";
  }
  keys.push_back({3072, 0, 1, projected_code});
  keys.push_back({3076, 0, 1, 9001});
  if (vertical_code != 0) {
    keys.push_back({4096, 0, 1, vertical_code});
    if (!vertical_citation.empty()) {
      // The offset is taken before the text is appended: after a 7-character projected citation
      // and its "|" it is 8, and without one it is 0.
      keys.push_back({4097, 34737, static_cast<uint16_t>(vertical_citation.size() + 1),
                      static_cast<uint16_t>(ascii.size())});
      ascii += vertical_citation + "|";
    }
  }
  std::vector<Vlr> out = {crs_vlr(34735, key_directory(keys))};
  if (!ascii.empty()) out.push_back(crs_vlr(34737, bytes_of(ascii)));
  return out;
}

void patch_file(const std::string& path, size_t offset, const void* data, size_t size) {
  std::vector<uint8_t> bytes = read_file_bytes(path);
  if (offset + size > bytes.size()) die("patching past the end of " + path);
  std::memcpy(bytes.data() + offset, data, size);
  write_file_bytes(path, bytes);
}

void patch_header_bounds(const std::string& path, const Bounds& b) {
  // The LAS header stores the maximum before the minimum on each axis, as six doubles from byte
  // 179. The points are not touched, so the header can be made to disagree with them.
  const double v[] = {b.max_x, b.min_x, b.max_y, b.min_y, b.max_z, b.min_z};
  patch_file(path, 179, v, sizeof v);
}

// Checks the output against its inputs, in order: every point's world coordinates within half
// the output's scale of its input's, every byte after X, Y and Z as it was (up to the output's
// record length).
void expect_points_follow_inputs(const std::vector<std::string>& inputs, const std::string& out) {
  auto merged = open_point_file(out);
  ASSERT_TRUE(merged.ok()) << merged.error();
  const LasHeader& oh = merged->header();
  const std::vector<uint8_t> got = test::read_all_records(out);
  const size_t out_len = oh.record_length;
  size_t at = 0;
  // Mismatches are counted rather than reported point by point, so a bad merge gives one failure
  // of each kind instead of thousands.
  size_t far = 0, changed = 0;
  for (const std::string& in : inputs) {
    auto reader = open_point_file(in);
    ASSERT_TRUE(reader.ok());
    const LasHeader& ih = reader->header();
    const std::vector<uint8_t> want = test::read_all_records(in);
    // Must come before the loop, which reads this many output records without further checks.
    ASSERT_LE(at + ih.point_count * out_len, got.size());
    for (size_t i = 0; i < ih.point_count; ++i, ++at) {
      const uint8_t* a = want.data() + i * ih.record_length;
      const uint8_t* b = got.data() + at * out_len;
      const Xyz wa = point_xyz(a, ih.record_length, ih.transforms);
      const Xyz wb = point_xyz(b, out_len, oh.transforms);
      // Half the output scale, and the rounding of the two products.
      const double tol_x = oh.transforms.x_scale * 0.5 * (1 + 1e-6);
      const double tol_y = oh.transforms.y_scale * 0.5 * (1 + 1e-6);
      const double tol_z = oh.transforms.z_scale * 0.5 * (1 + 1e-6);
      if (std::fabs(wa.x - wb.x) > tol_x || std::fabs(wa.y - wb.y) > tol_y ||
          std::fabs(wa.z - wb.z) > tol_z) {
        ++far;
      }
      // Reads out_len bytes of the input record too, so input records must be at least as long as
      // the output's. Extra bytes that the output dropped are not compared.
      if (std::memcmp(a + 12, b + 12, out_len - 12) != 0) ++changed;
    }
  }
  EXPECT_EQ(at, got.size() / out_len) << "points written beyond the inputs'";
  EXPECT_EQ(far, 0u) << "points moved by more than half the output scale";
  EXPECT_EQ(changed, 0u) << "points whose other fields differ, or out of order";
}

}  // namespace ferlo::test
