// Which point format a COPC output gets, and the conversion of one input record to it.
#pragma once

#include <cstdint>

#include "base/result.hpp"

namespace ferlo {

// The output side of an indexing run, settled from the input's point format.
struct CopcOutputLayout {
  uint8_t output_format = 6;  // 6, 7 or 8
  bool copy_as_is = false;    // the input is already format 6, 7 or 8
  uint8_t input_format = 0;   // for the report
  uint16_t output_record_length = 30;
  uint16_t extra_bytes = 0;
  uint16_t extra_bytes_at = 0;  // where the extra bytes start in the input record
  int gps_time_at = -1;         // where the input record holds its GPS time, -1: none
  int colour_at = -1;           // where it holds red, green, blue, -1: none
  uint16_t input_record_length = 0;
};

// Formats 4, 5, 9 and 10, whose records carry wave packets.
inline bool carries_waveforms(uint8_t point_format) {
  return point_format == 4 || point_format == 5 || point_format == 9 || point_format == 10;
}

// Formats 0 and 1 become 6, 2 and 3 become 7, 6 to 8 stay; waveform formats are refused.
Result<CopcOutputLayout> copc_output_format(uint8_t point_format, uint16_t record_length);

// Writes the output record (layout.output_record_length bytes) for one input record.
void extend_point_record(const CopcOutputLayout& layout, const uint8_t* in, uint8_t* out);

// The i16 scan angle of formats 6-10 (units of 0.006 degrees) for a legacy angle rank.
int16_t scan_angle_from_rank(int8_t rank);

}  // namespace ferlo
