/*
 * Settles the output layout for an input point format, then converts records by it.
 * copc_output_format checks format and record length and notes where GPS time, colour and extra
 * bytes start in the input. extend_point_record relies on those offsets without checking them, so
 * its layout must come from a successful call and its buffers must hold the layout's two record
 * lengths.
 */
#include "copc/records.hpp"

#include <cmath>
#include <cstring>

#include "base/bytes.hpp"
#include "base/text.hpp"

namespace ferlo {
namespace {

// Bytes of the fields a format defines, before any extra bytes; 0 for formats COPC
// cannot take.
uint16_t base_length(uint8_t format) {
  switch (format) {
    case 0:
      return 20;
    case 1:
      return 28;
    case 2:
      return 26;
    case 3:
      return 34;
    case 6:
      return 30;
    case 7:
      return 36;
    case 8:
      return 38;
    default:
      return 0;
  }
}

uint8_t output_format_for(uint8_t format) {
  if (format <= 1) return 6;
  if (format <= 3) return 7;
  return format;
}

}  // namespace

Result<CopcOutputLayout> copc_output_format(uint8_t point_format, uint16_t record_length) {
  // Tested before base_length, which also gives 0 for these formats and would lead to the wrong
  // message.
  if (carries_waveforms(point_format)) {
    return make_error(
        format("point format {} carries waveform data.\n  COPC allows only formats 6, 7 and 8, and "
               "none of them has\n  anywhere to put it, so indexing this file would drop the\n  "
               "waveforms without saying so. Refused instead.",
               point_format));
  }
  const uint16_t base = base_length(point_format);
  if (base == 0) {
    return make_error(format("point format {} is not a LAS point format (0 to 10)", point_format));
  }
  if (record_length < base) {
    return make_error(format("point format {} records hold at least {} bytes, not {}", point_format,
                             base, record_length));
  }
  CopcOutputLayout l;
  l.input_format = point_format;
  l.input_record_length = record_length;
  l.output_format = output_format_for(point_format);
  l.copy_as_is = point_format >= 6;
  l.extra_bytes = static_cast<uint16_t>(record_length - base);
  l.extra_bytes_at = base;
  // Summed in 32 bits so the limit is tested before narrowing: format 0 at 65535 bytes has 65515
  // extra bytes and would need 65545. Format 3 at 38 bytes has 4, giving 36 + 4 = 40.
  const uint32_t out_length = uint32_t{base_length(l.output_format)} + l.extra_bytes;
  if (out_length > 0xFFFF) {
    return make_error(
        format("point format {} records of {} bytes would need {} bytes as point "
               "format {}, more than a LAS record can hold (65535)",
               point_format, record_length, out_length, l.output_format));
  }
  l.output_record_length = static_cast<uint16_t>(out_length);
  if (point_format == 1 || point_format == 3) l.gps_time_at = 20;
  if (point_format >= 6) l.gps_time_at = 22;
  if (point_format == 2) l.colour_at = 20;
  if (point_format == 3) l.colour_at = 28;
  if (point_format == 7 || point_format == 8) l.colour_at = 30;
  return l;
}

// Rounds to the nearest unit: rank 90 gives 15000 and -128 gives -21333.
int16_t scan_angle_from_rank(int8_t rank) {
  const double v = std::round(static_cast<double>(rank) / 0.006);
  if (!(v == v)) return 0;
  if (v > 32767.0) return 32767;
  if (v < -32768.0) return -32768;
  return static_cast<int16_t>(v);
}

void extend_point_record(const CopcOutputLayout& l, const uint8_t* in, uint8_t* out) {
  if (l.copy_as_is) {
    std::memcpy(out, in, l.input_record_length);
    return;
  }
  std::memcpy(out, in, 14);  // X, Y, Z, intensity
  const uint8_t r14 = in[14];
  const uint8_t r15 = in[15];
  // Return number and return count widen from 3 bits to 4, so the count moves up to bit 4: 0x51
  // (return 1 of 2) becomes 0x21.
  out[14] = static_cast<uint8_t>((r14 & 0x07) | (((r14 >> 3) & 0x07) << 4));
  // The three flags above the 5-bit class drop to bits 0 to 2; scan direction and flight line edge
  // keep bits 6 and 7.
  out[15] = static_cast<uint8_t>(((r15 >> 5) & 0x07) | (r14 & 0xC0));
  out[16] = static_cast<uint8_t>(r15 & 0x1F);
  out[17] = in[17];
  store_le<int16_t>(out + 18, scan_angle_from_rank(static_cast<int8_t>(in[16])));
  std::memcpy(out + 20, in + 18, 2);
  if (l.gps_time_at >= 0) {
    std::memcpy(out + 22, in + l.gps_time_at, 8);
  } else {
    store_le<double>(out + 22, 0.0);
  }
  uint16_t at = 30;
  // Output format 7 gets this far only from inputs 2 and 3, which both set colour_at.
  if (l.output_format == 7) {
    std::memcpy(out + 30, in + l.colour_at, 6);
    at = 36;
  }
  std::memcpy(out + at, in + l.extra_bytes_at, l.extra_bytes);
}

}  // namespace ferlo
