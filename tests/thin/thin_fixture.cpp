/*
 * Builds LAS and LAZ inputs from chosen coordinates and maps thinned output back to them. A
 * CloudSpec drives both the header and the record bytes, so the two agree on format, length, scale
 * and offset when the cloud is written. Record bytes depend only on the spec, the points and their
 * order, so a test can rebuild in memory what it wrote to disk. Output records are then traced to
 * input positions by their raw coordinates.
 */
#include "thin/thin_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "base/bytes.hpp"
#include "lasio/layout.hpp"
#include "lasio/writer.hpp"
#include "support/test_support.hpp"

namespace ferlo::test {

LasHeader cloud_header(const CloudSpec& s) {
  // Lowest LAS minor version by point format, indexed 0 to 10, so the format must lie in that
  // range. Format 6 with the default minor 2 is written as 1.4, while a higher requested minor
  // stays.
  static constexpr uint8_t kMinMinor[] = {0, 0, 2, 2, 3, 3, 4, 4, 4, 4, 4};
  LasHeader h;
  h.version_major = 1;
  h.version_minor = std::max(s.version_minor, kMinMinor[s.point_format]);
  h.point_format = s.point_format;
  h.record_length = core_record_length(s.point_format);
  h.system_identifier = "thin fixture";
  h.generating_software = "ferlo tests";
  h.transforms = {s.scale,   s.offset_x, s.scale, s.offset_y, s.z_scale > 0 ? s.z_scale : s.scale,
                  s.offset_z};
  Vlr v;
  v.user_id = "ferlo";
  v.record_id = 7;
  v.description = "kept through";
  v.data = {1, 2, 3};
  h.vlrs.push_back(v);
  return h;
}

uint16_t cloud_record_length(const CloudSpec& s) { return core_record_length(s.point_format); }

std::vector<uint8_t> cloud_records(const std::vector<Pt>& pts, const CloudSpec& s) {
  const uint16_t len = cloud_record_length(s);
  const bool ext = is_extended_format(s.point_format);
  std::vector<uint8_t> out(pts.size() * len);
  for (size_t i = 0; i < pts.size(); ++i) {
    uint8_t* r = out.data() + i * len;
    // The generator restarts for each record from the seed and index, so a record's filler does
    // not depend on the records before it.
    uint64_t state = mix64(s.seed * 7919 + i);
    for (uint16_t b = 0; b < len; ++b) {
      if (b % 8 == 0) state = mix64(state);
      r[b] = static_cast<uint8_t>(state >> (8 * (b % 8)));
    }
    const double world[3] = {pts[i].x, pts[i].y, pts[i].z};
    const double offset[3] = {s.offset_x, s.offset_y, s.offset_z};
    const double scale[3] = {s.scale, s.scale, s.z_scale > 0 ? s.z_scale : s.scale};
    for (int a = 0; a < 3; ++a) {
      // Rounds instead of truncating, since the division can land just below the whole step: 1.234
      // at scale 0.001 must store 1234, not 1233. The result has to fit 32 signed bits.
      write_i32(r + 4 * a, static_cast<int32_t>(std::llround((world[a] - offset[a]) / scale[a])));
    }
    set_record_class(r, ext, pts[i].cls);
    // Byte 15 holds the withheld flag in both layouts: bit 2 of the flags in extended formats, bit
    // 7 of the classification byte in the older ones.
    if (s.clear_withheld) r[15] = static_cast<uint8_t>(r[15] & (ext ? ~0x04 : ~0x80));
    // A valid return number: 1 to 5 of 5.
    const unsigned k = 1 + static_cast<unsigned>(state % 5);
    // With k = 3 an extended record gets 0x53, four bits per field; an older one gets 0x2B in its
    // low six bits and keeps its random top two.
    r[14] = ext ? static_cast<uint8_t>(k | (5u << 4))
                : static_cast<uint8_t>((r[14] & 0xC0) | k | (5u << 3));
  }
  return out;
}

void write_cloud(const std::string& path, const std::vector<Pt>& pts, const CloudSpec& s) {
  auto w = PointWriter::create(path, cloud_header(s));
  if (!w) {
    std::fprintf(stderr, "fixture %s: %s\n", path.c_str(), w.error().c_str());
    std::abort();
  }
  const std::vector<uint8_t> recs = cloud_records(pts, s);
  Status st = w->write_records(recs.data(), pts.size());
  if (st) st = w->close();
  if (!st) {
    std::fprintf(stderr, "fixture %s: %s\n", path.c_str(), st.error().c_str());
    std::abort();
  }
}

void patch_header_bounds(const std::string& path, const Bounds& b) {
  std::vector<uint8_t> bytes = read_file_bytes(path);
  const double stored[6] = {b.max_x, b.min_x, b.max_y, b.min_y, b.max_z, b.min_z};
  // LAS stores each axis as max then min, from byte 179 on.
  for (size_t i = 0; i < 6; ++i) store_le<double>(bytes.data() + 179 + 8 * i, stored[i]);
  std::remove(path.c_str());
  write_file_bytes(path, bytes);
}

std::vector<Pt> random_points(size_t n, double side, double height, uint64_t seed,
                              const std::vector<uint8_t>& classes) {
  std::vector<Pt> pts(n);
  uint64_t st = seed;
  auto unit = [&] {
    st = mix64(st + 0x9E3779B97F4A7C15ull);
    // The top 53 bits over 2^53 give a value from 0 up to but excluding 1.
    return static_cast<double>(st >> 11) / 9007199254740992.0;
  };
  for (size_t i = 0; i < n; ++i) {
    // Whole thousandths are stored without loss at the default scale and zero offset.
    pts[i].x = std::round(unit() * side * 1000) / 1000;
    pts[i].y = std::round(unit() * side * 1000) / 1000;
    pts[i].z = std::round(unit() * height * 1000) / 1000;
    pts[i].cls = classes.empty() ? 1 : classes[i % classes.size()];
  }
  return pts;
}

std::vector<std::vector<uint8_t>> split_records(const std::vector<uint8_t>& bytes, size_t len) {
  std::vector<std::vector<uint8_t>> out;
  // A trailing partial record is dropped; len must be above zero for the loop to advance.
  for (size_t at = 0; at + len <= bytes.size(); at += len) {
    out.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     bytes.begin() + static_cast<std::ptrdiff_t>(at + len));
  }
  return out;
}

std::vector<int64_t> positions_in_input(const std::vector<uint8_t>& input,
                                        const std::vector<uint8_t>& output, size_t len) {
  // Keyed by the 12 bytes of X, Y and Z.
  auto key = [](const uint8_t* r) { return std::string(reinterpret_cast<const char*>(r), 12); };
  // For repeated coordinates emplace keeps the first position.
  std::unordered_map<std::string, int64_t> where;
  where.reserve(input.size() / len);
  for (size_t i = 0; i * len < input.size(); ++i) {
    where.emplace(key(input.data() + i * len), static_cast<int64_t>(i));
  }
  std::vector<int64_t> out;
  for (size_t i = 0; i * len < output.size(); ++i) {
    auto it = where.find(key(output.data() + i * len));
    out.push_back(it == where.end() ? -1 : it->second);
  }
  return out;
}

std::string thin_ok(const std::string& in, const std::string& out, const thin::ThinParams& p) {
  auto r = thin::check_thin_args(in, out, p);
  // A failure is recorded without stopping the test; the caller then gets an empty report.
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? *r : std::string();
}

}  // namespace ferlo::test
