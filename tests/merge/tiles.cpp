#include "merge/tiles.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/files.hpp"
#include "lasio/layout.hpp"
#include "lasio/writer.hpp"
#include "support/crs_fixture.hpp"
#include "support/test_support.hpp"

namespace ferlo::test {
namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "merge tile: %s\n", what.c_str());
  std::abort();
}

double unit(uint64_t bits) { return static_cast<double>(bits >> 11) / 9007199254740992.0; }

int32_t raw_of(double world, double offset, double scale) {
  const double r = std::round((world - offset) / scale);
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
  for (uint64_t at = 0; at < s.points; at += kStep) {
    const uint64_t n = std::min(kStep, s.points - at);
    records.assign(n * len, 0);
    for (uint64_t i = 0; i < n; ++i) {
      uint8_t* r = records.data() + i * len;
      uint64_t state = mix64(s.seed * 7919 + at + i);
      for (uint16_t b = 12; b < len; ++b) {
        if (b % 8 == 4) state = mix64(state);
        r[b] = static_cast<uint8_t>(state >> (8 * (b % 8)));
      }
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
  std::vector<std::array<uint16_t, 4>> keys = {{1024, 0, 1, 1}, {1025, 0, 1, 1}};
  std::string ascii;
  if (!pcs_citation.empty()) {
    keys.push_back({3073, 34737, static_cast<uint16_t>(pcs_citation.size() + 1), 0});
    ascii += pcs_citation + "|";
  }
  keys.push_back({3072, 0, 1, projected_code});
  keys.push_back({3076, 0, 1, 9001});
  if (vertical_code != 0) {
    keys.push_back({4096, 0, 1, vertical_code});
    if (!vertical_citation.empty()) {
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
  const double v[] = {b.max_x, b.min_x, b.max_y, b.min_y, b.max_z, b.min_z};
  patch_file(path, 179, v, sizeof v);
}

}  // namespace ferlo::test
