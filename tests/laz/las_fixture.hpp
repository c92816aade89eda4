// A minimal LAS header reader for the codec tests: just what locating the point data
// and the LASzip record needs.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "laz/laz.hpp"

namespace ferlo::laz::test {

// Positions are offsets into bytes, counted from the start of the file. laszip stays empty for a
// plain LAS file or when its record doesn't parse, so callers test it before use.
struct LasFile {
  std::vector<uint8_t> bytes;
  uint8_t version_minor = 0;
  uint8_t point_format = 0;
  uint16_t record_length = 0;
  uint64_t point_offset = 0;
  uint64_t point_count = 0;
  uint64_t data_end = 0;  // EVLRs or internal waveform data, else the file's end
  std::optional<LaszipRecord> laszip;
  std::vector<uint8_t> laszip_payload;
};

// A read that would pass the end gives zero, so a short file parses into zeros. The copy is needed
// because header fields are not aligned.
template <class T>
T get(const std::vector<uint8_t>& b, size_t at) {
  T v{};
  if (at + sizeof(T) <= b.size()) std::memcpy(&v, b.data() + at, sizeof(T));
  return v;
}

inline LasFile parse_las(std::vector<uint8_t> bytes) {
  LasFile f;
  f.bytes = std::move(bytes);
  const auto& b = f.bytes;
  f.version_minor = get<uint8_t>(b, 25);
  const uint16_t header_size = get<uint16_t>(b, 94);
  f.point_offset = get<uint32_t>(b, 96);
  const uint32_t vlrs = get<uint32_t>(b, 100);
  // LAZ files mark compression in the top two bits, so 0x86 means format 6.
  f.point_format = get<uint8_t>(b, 104) & 0x3F;
  f.record_length = get<uint16_t>(b, 105);
  f.point_count = get<uint32_t>(b, 107);
  f.data_end = b.size();
  // An offset counts only if it lies between the points and the current end; zero, meaning none,
  // leaves data_end alone.
  if (f.version_minor >= 3) {
    const uint64_t wave = get<uint64_t>(b, 227);
    if (wave > f.point_offset && wave < f.data_end) f.data_end = wave;
  }
  if (f.version_minor >= 4) {
    const uint64_t evlr = get<uint64_t>(b, 235);
    if (evlr > f.point_offset && evlr < f.data_end) f.data_end = evlr;
    const uint64_t count14 = get<uint64_t>(b, 247);
    // The 64-bit count of LAS 1.4 wins unless it is zero.
    if (count14 != 0) f.point_count = count14;
  }
  size_t p = header_size;
  for (uint32_t i = 0; i < vlrs && p + 54 <= b.size(); ++i) {
    const uint16_t id = get<uint16_t>(b, p + 18);
    const uint16_t len = get<uint16_t>(b, p + 20);
    if (id == kLaszipRecordId && p + 54 + len <= b.size()) {
      f.laszip_payload.assign(b.begin() + p + 54, b.begin() + p + 54 + len);
      auto r = parse_laszip_record(f.laszip_payload.data(), f.laszip_payload.size());
      if (r.ok()) f.laszip = *r;
    }
    p += 54 + len;
  }
  return f;
}

}  // namespace ferlo::laz::test
