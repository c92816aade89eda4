// Pairs of classified clouds for the assessment tests: one generated cloud, and copies of it
// in which chosen records are changed (a class planted, a point moved, the last point gone).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lasio/header.hpp"

namespace ferlo::test {

// A classified cloud from the fixture generator; aborts the test program on failure.
void generate_classified(const std::string& path, uint64_t points, int point_format,
                         uint64_t seed = 1);

// The header and every raw record of a point file.
struct Cloud {
  LasHeader header;
  std::vector<uint8_t> records;
  size_t count() const { return records.size() / header.record_length; }
  uint8_t* record(size_t i) { return records.data() + i * header.record_length; }
  const uint8_t* record(size_t i) const { return records.data() + i * header.record_length; }
};
Cloud read_cloud(const std::string& path);

// Writes the records with the cloud's header through our writer (LAZ by extension).
void write_cloud(const std::string& path, const LasHeader& header, const uint8_t* records,
                 size_t count);
inline void write_cloud(const std::string& path, const Cloud& c) {
  write_cloud(path, c.header, c.records.data(), c.count());
}

// The class of a record, as a whole byte (5 bits before point format 6).
uint8_t class_of(const uint8_t* record, uint8_t point_format);
void set_class_of(uint8_t* record, uint8_t point_format, uint8_t c);

// The square tile of `side` metres that holds the record, counted from the header's minimum.
struct Tile {
  int64_t x = 0, y = 0;
  bool operator==(const Tile&) const = default;
};
Tile tile_of(const Cloud& c, size_t i, double side);
// The tile's centre as suggest prints it.
double tile_centre_x(const Cloud& c, const Tile& t, double side);
double tile_centre_y(const Cloud& c, const Tile& t, double side);

}  // namespace ferlo::test
