/*
 * Maps a point format to its core record length, from a table, and to the byte offsets of its
 * fields, which follow one pattern below format 6 and another from 6 on.
 */
#include "lasio/layout.hpp"

namespace ferlo {

uint16_t core_record_length(uint8_t point_format) {
  static constexpr uint16_t kLengths[] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
  return point_format <= 10 ? kLengths[point_format] : 0;
}

PointRecordLayout layout_for_format(uint8_t f) {
  if (f > 10) std::abort();
  PointRecordLayout l;
  l.point_format = f;
  l.core_length = core_record_length(f);
  if (f < 6) {
    l.classification = 15;
    l.scan_angle = 16;
    l.user_data = 17;
    l.point_source_id = 18;
    const bool has_gps = f == 1 || f >= 3;
    l.gps_time = has_gps ? 20 : -1;
    // Without GPS time, colour follows the 20 base bytes directly. GPS time takes 8 bytes, moving
    // what follows to 28, and the 6 colour bytes of format 5 move its wave packet to 34.
    if (f == 2) l.rgb = 20;
    if (f == 3 || f == 5) l.rgb = 28;
    if (f == 4) l.wave_packet = 28;
    if (f == 5) l.wave_packet = 34;
  } else {
    l.classification = 16;
    l.scan_angle = 18;
    l.user_data = 17;
    l.point_source_id = 20;
    l.gps_time = 22;
    if (f == 7 || f == 8 || f == 10) l.rgb = 30;
    if (f == 8 || f == 10) l.nir = 36;
    if (f == 9) l.wave_packet = 30;
    if (f == 10) l.wave_packet = 38;
  }
  return l;
}

}  // namespace ferlo
