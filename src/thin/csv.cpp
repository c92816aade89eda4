/*
 * Formats point records as text rows, straight into the caller's string for a small batch,
 * otherwise in slices on the pool whose strings are joined at the end.
 */
#include "thin/csv.hpp"

#include <fmt/format.h>

#include <cmath>
#include <iterator>

#include "base/pool.hpp"
#include "base/text.hpp"
#include "lasio/layout.hpp"

namespace ferlo::thin {
namespace {

constexpr size_t kSlice = 16'384;

void append_rows(std::string& s, const uint8_t* records, size_t count, uint16_t len,
                 const AxisTransforms& t, const CsvDecimals& d) {
  auto out = std::back_inserter(s);
  for (size_t i = 0; i < count; ++i) {
    const Xyz p = point_xyz(records + i * len, len, t);
    // Each nested {} takes the axis's decimals as its precision: 12.5 with 2 decimals is written
    // 12.50.
    fmt::format_to(out, "{:.{}f},{:.{}f},{:.{}f}\r\n", p.x, d.x, p.y, d.y, p.z, d.z);
  }
}

}  // namespace

int csv_decimals(double scale) { return scale_decimals(scale); }

CsvDecimals csv_decimals(const AxisTransforms& t) {
  return {csv_decimals(t.x_scale), csv_decimals(t.y_scale), csv_decimals(t.z_scale)};
}

void append_csv_rows(std::string& out, const uint8_t* records, size_t count, uint16_t record_length,
                     const AxisTransforms& t, const CsvDecimals& d) {
  if (count <= kSlice) {
    append_rows(out, records, count, record_length, t, d);
    return;
  }
  auto parts = pool_map_chunks<std::string>(count, kSlice, [&](size_t b, size_t e) {
    std::string s;
    // Only a starting size: a row such as 500000.00,4000000.00,123.45 takes 29 bytes with its line
    // end, and longer rows just make the string grow.
    s.reserve((e - b) * 40);
    append_rows(s, records + b * record_length, e - b, record_length, t, d);
    return s;
  });
  // Rows keep the record order only if the parts come back in slice order.
  for (const std::string& s : parts) out += s;
}

}  // namespace ferlo::thin
