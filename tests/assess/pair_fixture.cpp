/*
 * Makes classified point clouds with the external generator, loads them whole into memory, and
 * writes changed copies back through the project's writer. Tests edit classes in the raw record
 * bytes between reading and writing, so the header's point format and record length must keep
 * matching the records. A failure in generating, reading or writing aborts the whole test program.
 */
#include "assess/pair_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "lasio/layout.hpp"
#include "lasio/reader.hpp"
#include "lasio/writer.hpp"
#include "support/test_support.hpp"

namespace ferlo::test {

namespace {
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}
}  // namespace

void generate_classified(const std::string& path, uint64_t points, int point_format,
                         uint64_t seed) {
  std::string out;
  const std::string cmd = fixture_tool() + " --out " + path + " --classified --points " +
                          std::to_string(points) + " --format " + std::to_string(point_format) +
                          " --seed " + std::to_string(seed);
  if (run_command(cmd, &out) != 0) die("the fixture generator failed: " + out);
}

Cloud read_cloud(const std::string& path) {
  auto r = open_point_file(path);
  if (!r) die(r.error());
  Cloud c{r->header(), read_all_records(path)};
  return c;
}

void write_cloud(const std::string& path, const LasHeader& header, const uint8_t* records,
                 size_t count) {
  LasHeader h = header;
  // Only the VLRs that keep_on_rewrite accepts go into the new file; the caller's header stays
  // untouched because h is a copy.
  std::erase_if(h.vlrs, [](const Vlr& v) { return !keep_on_rewrite(v); });
  std::erase_if(h.evlrs, [](const Vlr& v) { return !keep_on_rewrite(v); });
  auto w = PointWriter::create(path, h);
  if (!w) die(path + ": " + w.error());
  if (Status s = w->write_records(records, count); !s) die(path + ": " + s.error());
  // Closing can fail too, so its status is checked before a test relies on the file.
  if (Status s = w->close(); !s) die(path + ": " + s.error());
}

uint8_t class_of(const uint8_t* record, uint8_t point_format) {
  return point_format >= 6 ? record[16] : static_cast<uint8_t>(record[15] & 0x1F);
}

void set_class_of(uint8_t* record, uint8_t point_format, uint8_t c) {
  if (point_format >= 6) {
    record[16] = c;
  } else {
    // The top three bits are flags and stay: setting class 1 on 0xA2 gives 0xA1. A class above 31
    // loses its high bits, so 34 would become 2.
    record[15] = static_cast<uint8_t>((record[15] & 0xE0) | (c & 0x1F));
  }
}

Tile tile_of(const Cloud& c, size_t i, double side) {
  const Xyz p = point_xyz(c.record(i), c.header.record_length, c.header.transforms);
  // Rounding down rather than towards zero puts a point just below the minimum in tile -1, not 0.
  // With minimum 100 and side 10, x = 125 falls in tile 2.
  return {static_cast<int64_t>(std::floor((p.x - c.header.bounds.min_x) / side)),
          static_cast<int64_t>(std::floor((p.y - c.header.bounds.min_y) / side))};
}

double tile_centre_x(const Cloud& c, const Tile& t, double side) {
  return (static_cast<double>(t.x) + 0.5) * side + c.header.bounds.min_x;
}
double tile_centre_y(const Cloud& c, const Tile& t, double side) {
  return (static_cast<double>(t.y) + 0.5) * side + c.header.bounds.min_y;
}

}  // namespace ferlo::test
