// The E,N,Z text output of the thin pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "lasio/header.hpp"

namespace ferlo::thin {

// The decimals an axis is written with: ceil(-log10(scale)) within 0 to 9 for a positive
// finite scale (0.01 gives 2, 0.0025 gives 3, 1 and 10 give 0), otherwise 3.
int csv_decimals(double scale);

struct CsvDecimals {
  int x = 3, y = 3, z = 3;
};
CsvDecimals csv_decimals(const AxisTransforms& t);

// Appends one row per record, "E,N,Z" in world coordinates with the given decimals,
// each ended by CR LF. The records are formatted in slices on the pool.
void append_csv_rows(std::string& out, const uint8_t* records, size_t count, uint16_t record_length,
                     const AxisTransforms& t, const CsvDecimals& d);

}  // namespace ferlo::thin
