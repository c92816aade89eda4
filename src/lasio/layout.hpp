// Raw point records: field offsets of every point format and the record rules.
#pragma once

#include <cstdint>
#include <cstring>
#include <cmath>
#include <cstdlib>

#include "lasio/header.hpp"

namespace ferlo {

// Byte offsets of the fields of one record; -1 where the format has no such field.
struct PointRecordLayout {
  uint8_t point_format = 0;
  uint16_t core_length = 20;
  int classification = 15;  // byte of the class (15 holds it in bits 0-4 for formats 0-5)
  int scan_angle = 16;
  int user_data = 17;
  int point_source_id = 18;
  int gps_time = -1;
  int rgb = -1;
  int nir = -1;
  int wave_packet = -1;
};

// The layout of a point format 0-10; the process ends on any other format.
PointRecordLayout layout_for_format(uint8_t point_format);

// Core record length of a point format, 0 for an unknown one.
uint16_t core_record_length(uint8_t point_format);

inline bool is_extended_format(uint8_t point_format) { return point_format >= 6; }

inline int32_t read_i32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void write_i32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }

inline uint8_t record_class(const uint8_t* rec, bool extended) {
  return extended ? rec[16] : static_cast<uint8_t>(rec[15] & 0x1F);
}
inline void set_record_class(uint8_t* rec, bool extended, uint8_t c) {
  if (extended) {
    rec[16] = c;
  } else {
    rec[15] = static_cast<uint8_t>((rec[15] & 0xE0) | (c & 0x1F));
  }
}
inline bool record_withheld(const uint8_t* rec, bool extended) {
  return extended ? (rec[15] & 0x04) != 0 : (rec[15] & 0x80) != 0;
}
inline void set_record_withheld(uint8_t* rec, bool extended) {
  rec[15] = static_cast<uint8_t>(rec[15] | (extended ? 0x04 : 0x80));
}
// Return number of a record: bits 0-2 (formats 0-5) or 0-3 (formats 6-10) of byte 14.
inline unsigned record_return_number(const uint8_t* rec, bool extended) {
  return extended ? (rec[14] & 0x0F) : (rec[14] & 0x07);
}

struct Xyz {
  double x, y, z;
};

// World X, Y, Z of a record under the given transforms.
inline Xyz point_xyz(const uint8_t* rec, size_t record_length, const AxisTransforms& t) {
  if (record_length < 12) std::abort();
  return {read_i32(rec) * t.x_scale + t.x_offset, read_i32(rec + 4) * t.y_scale + t.y_offset,
          read_i32(rec + 8) * t.z_scale + t.z_offset};
}

// round(v) with halves away from zero, as a raw coordinate; nullopt-like false when the
// result cannot be stored in an i32.
inline bool world_to_raw(double world, double offset, double scale, int32_t& out) {
  const double u = std::round((world - offset) / scale);
  if (!(u <= 2147483647.0 && u >= -2147483648.0)) return false;
  out = static_cast<int32_t>(u);
  return true;
}

}  // namespace ferlo
