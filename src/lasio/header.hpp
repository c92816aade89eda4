// The LAS header, VLRs and EVLRs as the library uses them, and their byte layout.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace ferlo {

// X, Y, Z scale and offset: a raw i32 r means r * scale + offset.
struct AxisTransforms {
  double x_scale = 0.01, x_offset = 0;
  double y_scale = 0.01, y_offset = 0;
  double z_scale = 0.01, z_offset = 0;
  bool operator==(const AxisTransforms&) const = default;
};

// The input file's transforms followed by the output file's.
struct TransformPair {
  AxisTransforms input;
  AxisTransforms output;
};

// A variable-length record (VLR) or, with a 64-bit length, an extended one (EVLR).
struct Vlr {
  std::string user_id;  // at most 16 bytes; trailing NULs may be present
  uint16_t record_id = 0;
  std::string description;  // at most 32 bytes
  std::vector<uint8_t> data;
  uint16_t reserved = 0;
  // An EVLR that the header's start of waveform data names: the internal waveform data
  // packets, whatever its user id says. A writer points there wherever it puts the record.
  bool waveform_data = false;
  bool operator==(const Vlr&) const = default;
};

struct CreationDate {
  uint16_t day_of_year = 0;
  uint16_t year = 0;
  bool operator==(const CreationDate&) const = default;
};

struct Bounds {
  double min_x = 0, max_x = 0, min_y = 0, max_y = 0, min_z = 0, max_z = 0;
  bool operator==(const Bounds&) const = default;
};

// Global encoding bit 1: the waveform data packets are in this file, where the header's start
// of waveform data points.
constexpr uint16_t kInternalWaveforms = 0x2;

struct LasHeader {
  uint8_t version_major = 1;
  uint8_t version_minor = 4;
  uint16_t file_source_id = 0;
  uint16_t global_encoding = 0;
  std::array<uint8_t, 16> guid{};
  std::string system_identifier;    // at most 32 bytes
  std::string generating_software;  // at most 32 bytes
  std::optional<CreationDate> creation_date;
  uint8_t point_format = 0;  // 0 to 10
  uint16_t record_length = 20;
  uint16_t extra_bytes = 0;  // record length minus the format's core length
  bool compressed = false;   // set by the writer from the output's extension
  uint64_t point_count = 0;
  std::array<uint64_t, 15> counts_by_return{};
  AxisTransforms transforms;
  Bounds bounds;
  std::vector<Vlr> vlrs;
  std::vector<Vlr> evlrs;

  bool operator==(const LasHeader&) const = default;
};

// The size of the fixed header for a version: 227 (1.0-1.2), 235 (1.3), 375 (1.4).
uint16_t header_size_for_version(uint8_t major, uint8_t minor);

// The user id with trailing NULs removed.
std::string trimmed_user_id(const Vlr& v);

// False for records a rewrite drops: id 22204 (LASzip) and user id "copc".
bool keep_on_rewrite(const Vlr& v);
// The merge pass's rule: "laszip encoded"/22204, or user id "copc".
bool is_copc_or_laszip_record(const Vlr& v);

// Checks a header that is about to be written: version, point format, record length,
// text lengths, VLR sizes. Fills in extra_bytes from the record length.
Status validate_header(LasHeader& h);

// Refuses a damaged header whose X or Y scale step is wider than the whole extent it declares
// on that axis: no two of its points are apart there, every position it can store in that span
// being the offset, or past it by more than the cloud is wide. An honest header's extent runs
// from one stored position to another, so it is at least one step wide, or no width at all
// (up to the rounding of bounds kept in single precision): bounds that narrow are one
// position, and where the points lie elsewhere it is the bounds that are not the points'.
// `input` names the file in the message.
Status check_scale_holds_positions(std::string_view input, const LasHeader& h);

// The fixed header bytes as written for `h` (header size of its version), with the
// offset to point data, the VLR count and, for 1.4, EVLR position and count given.
std::vector<uint8_t> serialize_fixed_header(const LasHeader& h, uint32_t offset_to_point_data,
                                            uint32_t vlr_count, uint64_t start_of_first_evlr,
                                            uint32_t evlr_count, uint64_t start_of_waveform);

// One VLR (54-byte header + data) or EVLR (60-byte header + data) as bytes.
std::vector<uint8_t> serialize_vlr(const Vlr& v);
std::vector<uint8_t> serialize_evlr(const Vlr& v);

}  // namespace ferlo
