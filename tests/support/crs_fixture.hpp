// Helpers of the coordinate-system tests: small point files with chosen records, the
// outside tools (PROJ's cs2cs and projinfo, GDAL), and a one-pixel GeoTIFF to carry keys.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lasio/header.hpp"
#include "lasio/reader.hpp"
#include "lasio/writer.hpp"
#include "support/test_support.hpp"
#include "vertical/crs_records.hpp"

namespace ferlo::test {

inline bool tool_available(const std::string& name) {
  return run_command("command -v " + name + " >/dev/null 2>&1") == 0;
}

// Where an outside tool is needed: a CI run fails without it, a local run skips.
#define FERLO_REQUIRE_TOOL(name)                                                        \
  do {                                                                                  \
    if (!::ferlo::test::tool_available(name)) {                                         \
      if (std::getenv("CI") != nullptr) FAIL() << name << " is missing (install-deps)"; \
      GTEST_SKIP() << name << " is missing";                                            \
    }                                                                                   \
  } while (0)

inline Vlr crs_vlr(uint16_t id, std::vector<uint8_t> data, std::string user = "LASF_Projection") {
  Vlr v;
  v.user_id = std::move(user);
  v.record_id = id;
  v.data = std::move(data);
  return v;
}

inline std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// A key directory of (id, location, count, value) entries, announcing `declared` keys
// (the number of entries when negative).
inline std::vector<uint8_t> key_directory(const std::vector<std::array<uint16_t, 4>>& keys,
                                          int declared = -1) {
  std::vector<uint16_t> w = {1, 1, 0, static_cast<uint16_t>(declared < 0 ? keys.size() : declared)};
  for (const auto& k : keys) w.insert(w.end(), k.begin(), k.end());
  std::vector<uint8_t> out(w.size() * 2);
  std::memcpy(out.data(), w.data(), out.size());
  return out;
}

// A header of format 0 (LAS 1.4, so EVLRs are allowed) with the given records.
inline LasHeader header_with(std::vector<Vlr> vlrs, std::vector<Vlr> evlrs = {}) {
  LasHeader h;
  h.version_minor = 4;
  h.point_format = 0;
  h.record_length = 20;
  h.vlrs = std::move(vlrs);
  h.evlrs = std::move(evlrs);
  return h;
}

// Writes `points` format-0 records along a short line; fails the test on an error.
inline void write_las(const std::string& path, const LasHeader& h, size_t points = 3) {
  auto w = PointWriter::create(path, h);
  ASSERT_TRUE(w.ok()) << w.error();
  std::vector<uint8_t> rec(static_cast<size_t>(h.record_length) * points, 0);
  for (size_t i = 0; i < points; ++i) {
    const int32_t xyz[3] = {static_cast<int32_t>(100 * i), static_cast<int32_t>(200 * i), 7};
    std::memcpy(rec.data() + i * h.record_length, xyz, sizeof xyz);
  }
  ASSERT_TRUE(w->write_records(rec.data(), points).ok());
  Status closed = w->close();
  ASSERT_TRUE(closed.ok()) << closed.error();
}

// The fixture generator's cloud of 20,000 points (UTM 47N, declaring nothing) written again as
// `name`.las with the given WKT record (none when empty) and the records `more`.
inline std::string cloud_with(const TempDir& dir, const std::string& name, const std::string& wkt,
                              const std::vector<Vlr>& more = {}) {
  const std::string plain = dir.file(name + ".plain.las");
  std::string out;
  EXPECT_EQ(
      run_command(fixture_tool() + " --out " + plain + " --points 20000 --crs none 2>&1", &out), 0)
      << out;
  auto reader = open_point_file(plain);
  EXPECT_TRUE(reader.ok());
  LasHeader h = reader->header();
  if (!wkt.empty()) h.vlrs.push_back(crs_vlr(kWktRecordId, bytes_of(wkt)));
  for (const Vlr& v : more) h.vlrs.push_back(v);
  const std::string path = dir.file(name + ".las");
  auto w = PointWriter::create(path, h);
  EXPECT_TRUE(w.ok()) << w.error();
  const std::vector<uint8_t> rec = read_all_records(plain);
  EXPECT_TRUE(w->write_records(rec.data(), h.point_count).ok());
  EXPECT_TRUE(w->close().ok());
  return path;
}

// Runs a command; its standard output, or "" with a failed assertion.
inline std::string command_output(const std::string& cmd) {
  std::string out;
  const int rc = run_command(cmd, &out);
  EXPECT_EQ(rc, 0) << cmd;
  return out;
}

// A 1x1 grey GeoTIFF (little-endian, uncompressed) carrying the three GeoTIFF key tags,
// so that GDAL and libgeotiff can decode keys we built for a LAS header.
inline std::vector<uint8_t> tiny_geotiff(const std::vector<uint8_t>& directory,
                                         const std::vector<double>& doubles,
                                         const std::string& ascii) {
  struct Tag {
    uint16_t id, type;
    uint32_t count;
    std::vector<uint8_t> data;
  };
  auto shorts = [](std::vector<uint16_t> v) {
    std::vector<uint8_t> b(v.size() * 2);
    std::memcpy(b.data(), v.data(), b.size());
    return b;
  };
  auto dbl = [](std::vector<double> v) {
    std::vector<uint8_t> b(v.size() * 8);
    std::memcpy(b.data(), v.data(), b.size());
    return b;
  };
  std::vector<Tag> tags = {
      {256, 3, 1, shorts({1})},
      {257, 3, 1, shorts({1})},
      {258, 3, 1, shorts({8})},
      {259, 3, 1, shorts({1})},
      {262, 3, 1, shorts({1})},
      {273, 4, 1, {}},
      {277, 3, 1, shorts({1})},
      {278, 3, 1, shorts({1})},
      {279, 4, 1, {1, 0, 0, 0}},
      {33550, 12, 3, dbl({1, 1, 0})},
      {33922, 12, 6, dbl({0, 0, 0, 500000, 1500000, 0})},
      {34735, 3, static_cast<uint32_t>(directory.size() / 2), directory},
  };
  if (!doubles.empty())
    tags.push_back({34736, 12, static_cast<uint32_t>(doubles.size()), dbl(doubles)});
  if (!ascii.empty()) {
    std::vector<uint8_t> a(ascii.begin(), ascii.end());
    a.push_back(0);
    tags.push_back({34737, 2, static_cast<uint32_t>(a.size()), a});
  }
  const uint32_t ifd_at = 8;
  const uint32_t ifd_size = 2 + 12 * static_cast<uint32_t>(tags.size()) + 4;
  uint32_t extra_at = ifd_at + ifd_size;
  std::vector<uint8_t> extra;
  const uint32_t pixel_at = extra_at;  // the one pixel first
  extra.push_back(0x80);
  extra.push_back(0);
  std::vector<uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put16 = [&](uint16_t v) { out.push_back(v & 0xFF), out.push_back(v >> 8); };
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put16(static_cast<uint16_t>(tags.size()));
  for (Tag& t : tags) {
    if (t.id == 273) {
      t.data = {static_cast<uint8_t>(pixel_at), static_cast<uint8_t>(pixel_at >> 8), 0, 0};
    }
    put16(t.id);
    put16(t.type);
    put32(t.count);
    if (t.data.size() <= 4) {
      std::vector<uint8_t> v = t.data;
      v.resize(4, 0);
      out.insert(out.end(), v.begin(), v.end());
    } else {
      put32(extra_at + static_cast<uint32_t>(extra.size()));
      extra.insert(extra.end(), t.data.begin(), t.data.end());
      if (extra.size() % 2) extra.push_back(0);
    }
  }
  put32(0);
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

}  // namespace ferlo::test
