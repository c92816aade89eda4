/*
 * Builds the inputs of the COPC tests in memory and writes them to disk. A test takes a header
 * from copc_fixture_header, which fixes the record length the record helpers rely on, fills
 * records for it, may move single points, and hands both to write_point_file. Damaged hierarchies
 * take another path: crafted_copc_file lays the bytes of a file out by hand, with no point writer
 * involved. A failed point write aborts the process, since the helpers return no status.
 */
#include "copc/fixtures.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/bytes.hpp"
#include "lasio/layout.hpp"
#include "lasio/reader.hpp"
#include "lasio/writer.hpp"
#include "support/test_support.hpp"

namespace ferlo::test {
namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "COPC fixture: %s\n", what.c_str());
  std::abort();
}

}  // namespace

LasHeader copc_fixture_header(uint8_t point_format, uint8_t version_minor, uint16_t extra_bytes) {
  LasHeader h;
  h.version_major = 1;
  h.version_minor = version_minor;
  h.point_format = point_format;
  h.record_length = static_cast<uint16_t>(core_record_length(point_format) + extra_bytes);
  h.system_identifier = "copc tests";
  h.generating_software = "ferlo tests";
  h.creation_date = CreationDate{100, 2025};
  h.transforms = {0.01, 0, 0.01, 0, 0.01, 0};
  return h;
}

std::vector<uint8_t> random_records(const LasHeader& h, uint64_t count, uint64_t seed,
                                    int32_t range) {
  const uint16_t len = h.record_length;
  const bool ext = is_extended_format(h.point_format);
  std::vector<uint8_t> out(count * len);
  for (uint64_t i = 0; i < count; ++i) {
    uint8_t* r = out.data() + i * len;
    // The state comes from the seed and i alone, so with the same header and seed a run of 5,000
    // records begins with the very records of a run of 4,000.
    uint64_t state = mix64(seed * 1000003 + i);
    for (uint16_t b = 0; b < len; ++b) {
      if (b % 8 == 0) state = mix64(state);
      r[b] = static_cast<uint8_t>(state >> (8 * (b % 8)));
    }
    for (int a = 0; a < 3; ++a) {
      // range is a divisor here and must be positive.
      write_i32(r + 4 * a, static_cast<int32_t>(mix64(state + static_cast<uint64_t>(a)) %
                                                static_cast<uint64_t>(range)));
    }
    const unsigned max_ret = ext ? 15 : 7;
    const unsigned n = 1 + static_cast<unsigned>(state % max_ret);
    const unsigned k = 1 + static_cast<unsigned>((state >> 8) % n);
    // Formats 6 and up give each number four bits, older ones three: k = 2 of n = 5 is 0x52 or
    // 0x2A. The mask keeps the two random top bits of the old layout.
    r[14] = ext ? static_cast<uint8_t>(k | (n << 4))
                : static_cast<uint8_t>((r[14] & 0xC0) | k | (n << 3));
  }
  return out;
}

void set_raw_xyz(std::vector<uint8_t>& records, const LasHeader& h, size_t i, int32_t x, int32_t y,
                 int32_t z) {
  uint8_t* r = records.data() + i * h.record_length;
  write_i32(r, x);
  write_i32(r + 4, y);
  write_i32(r + 8, z);
}

void write_point_file(const std::string& path, const LasHeader& h,
                      const std::vector<uint8_t>& records) {
  auto w = PointWriter::create(path, h);
  if (!w) die(w.error());
  Status st = w->write_records(records.data(), records.size() / h.record_length);
  if (!st) die(st.error());
  st = w->close();
  if (!st) die(st.error());
}

void patch_header_bounds(const std::string& path, const Bounds& b) {
  std::vector<uint8_t> bytes = read_file_bytes(path);
  // The header stores the maximum before the minimum on each axis.
  const double v[6] = {b.max_x, b.min_x, b.max_y, b.min_y, b.max_z, b.min_z};
  std::memcpy(bytes.data() + 179, v, sizeof v);
  std::remove(path.c_str());
  write_file_bytes(path, bytes);
}

std::vector<uint8_t> crafted_copc_file(const std::vector<std::vector<uint8_t>>& pages,
                                       uint64_t root_offset, uint64_t root_size,
                                       uint16_t record_id) {
  std::vector<uint8_t> f(kCopcPrologueBytes, 0);
  std::memcpy(f.data(), "LASF", 4);
  f[24] = 1;
  f[25] = 4;
  store_le<uint16_t>(f.data() + 94, 375);
  store_le<uint32_t>(f.data() + 96, static_cast<uint32_t>(kCopcPrologueBytes));
  f[104] = 7 | 0x80;
  store_le<uint16_t>(f.data() + 105, 36);
  uint64_t points = 0;
  for (const auto& page : pages) {
    // Child page pointers (-1) and bad counts add nothing, and a page shorter than an entry is
    // skipped, so damaged pages can be passed in.
    for (size_t at = 0; at + kEntryBytes <= page.size(); at += kEntryBytes) {
      const int32_t n = load_le<int32_t>(page.data() + at + 28);
      if (n > 0) points += static_cast<uint64_t>(n);
    }
  }
  store_le<uint64_t>(f.data() + 247, points);
  std::memcpy(f.data() + 377, "copc", 4);
  store_le<uint16_t>(f.data() + 393, record_id);
  store_le<uint16_t>(f.data() + 395, 160);
  CopcInfo info;
  info.centre = {10, 20, 30};
  info.half_size = 50;
  // Cube width 2 * 50 over 128 voxels.
  info.spacing = 100.0 / 128;
  info.root_page_offset = root_offset;
  info.root_page_size = root_size;
  const std::vector<uint8_t> ib = copc_info_bytes(info);
  std::memcpy(f.data() + kCopcInfoOffset, ib.data(), ib.size());
  for (const auto& page : pages) f.insert(f.end(), page.begin(), page.end());
  return f;
}

}  // namespace ferlo::test
