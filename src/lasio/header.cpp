/*
 * Checks LAS headers about to be written, turns headers, VLRs and EVLRs into bytes, and refuses an
 * input header whose scale is too coarse for its extent. The functions share no state, and
 * validate_header alone changes its argument. A writer needs validate_header first: the
 * serializers narrow sizes and counts without checking them. The fixed header takes the offset to
 * point data and the record positions as arguments, so the file's layout must be settled before
 * its final bytes can be made.
 */
#include "lasio/header.hpp"

#include <algorithm>
#include <cmath>

#include "base/bytes.hpp"
#include "base/text.hpp"
#include "lasio/layout.hpp"

namespace ferlo {

// The major version is ignored and a minor above 4 also gives 375, so callers must reject
// unsupported versions themselves, as validate_header and parse_header do.
uint16_t header_size_for_version(uint8_t major, uint8_t minor) {
  (void)major;
  if (minor >= 4) return 375;
  if (minor == 3) return 235;
  return 227;
}

// Strips the tail alone: "copc" followed by NULs becomes "copc", an id of nothing but NULs becomes
// empty, and a NUL between other characters stays.
std::string trimmed_user_id(const Vlr& v) {
  std::string s = v.user_id;
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

// The record id decides by itself here: a record 22204 is dropped under whatever user id it has,
// while is_copc_or_laszip_record also wants the LASzip user id.
bool keep_on_rewrite(const Vlr& v) { return v.record_id != 22204 && trimmed_user_id(v) != "copc"; }

bool is_copc_or_laszip_record(const Vlr& v) {
  return (v.user_id == "laszip encoded" && v.record_id == 22204) || trimmed_user_id(v) == "copc";
}

// The order of the checks matters: the point format must be known to be 0 to 10 before it picks a
// core length or indexes kMinMinor. A refusal from the text or VLR checks on leaves extra_bytes
// already updated.
Status validate_header(LasHeader& h) {
  if (h.version_major != 1 || h.version_minor > 4) {
    return make_error(format("LAS version {}.{} cannot be written: versions 1.0 to 1.4 can",
                             h.version_major, h.version_minor));
  }
  if (h.point_format > 10) {
    return make_error(
        format("point format {} is not a LAS point format (0 to 10)", h.point_format));
  }
  // An unknown format would give 0 here and let every record length pass, hence the format check
  // above.
  const uint16_t core = core_record_length(h.point_format);
  if (h.record_length < core) {
    return make_error(
        format("a point record of {} bytes is shorter than the {} bytes of point format {}",
               h.record_length, core, h.point_format));
  }
  // Lowest minor version for each point format, indexed by the format. Format 7 has 4, so it is
  // refused in a LAS 1.3 header.
  static constexpr uint8_t kMinMinor[] = {0, 0, 2, 2, 3, 3, 4, 4, 4, 4, 4};
  if (h.version_minor < kMinMinor[h.point_format]) {
    return make_error(format("point format {} needs LAS 1.{} or later, not LAS {}.{}",
                             h.point_format, kMinMinor[h.point_format], h.version_major,
                             h.version_minor));
  }
  // Cannot wrap, since the length is at least `core`: format 3 with 38-byte records gives 38 - 34
  // = 4 extra bytes.
  h.extra_bytes = static_cast<uint16_t>(h.record_length - core);
  if (h.system_identifier.size() > 32 || h.generating_software.size() > 32) {
    return make_error("the system identifier and generating software hold at most 32 bytes each");
  }
  for (const Vlr& v : h.vlrs) {
    if (v.user_id.size() > 16 || v.description.size() > 32) {
      return make_error(
          format("VLR {} has a user id over 16 or a description over 32 bytes", v.record_id));
    }
    // The length goes out as 16 bits: 65536 bytes would be written as length 0 and the data would
    // be taken for the next record. EVLRs have a 64-bit length and need no such limit.
    if (v.data.size() > 65535) {
      return make_error(format("VLR \"{}\" {} holds {} bytes; a VLR holds at most 65535",
                               trimmed_user_id(v), v.record_id, v.data.size()));
    }
  }
  for (const Vlr& v : h.evlrs) {
    if (v.user_id.size() > 16 || v.description.size() > 32) {
      return make_error(
          format("EVLR {} has a user id over 16 or a description over 32 bytes", v.record_id));
    }
  }
  if (!h.evlrs.empty() && h.version_minor < 3) {
    return make_error(
        format("LAS {}.{} cannot hold extended VLRs", h.version_major, h.version_minor));
  }
  // The 1.3 header has a start of waveform data but no EVLR count, so a second record could not be
  // found by a reader.
  if (h.evlrs.size() > 1 && h.version_minor == 3) {
    return make_error("LAS 1.3 holds one extended VLR (the waveform data) at the most");
  }
  return ok_status();
}

std::vector<uint8_t> serialize_fixed_header(const LasHeader& h, uint32_t offset_to_point_data,
                                            uint32_t vlr_count, uint64_t start_of_first_evlr,
                                            uint32_t evlr_count, uint64_t start_of_waveform) {
  const uint16_t size = header_size_for_version(h.version_major, h.version_minor);
  std::vector<uint8_t> out;
  out.reserve(size);
  ByteWriter w(out);
  w.bytes(reinterpret_cast<const uint8_t*>("LASF"), 4);
  w.put<uint16_t>(h.file_source_id);
  w.put<uint16_t>(h.global_encoding);
  w.bytes(h.guid.data(), h.guid.size());
  w.put<uint8_t>(h.version_major);
  w.put<uint8_t>(h.version_minor);
  w.text(h.system_identifier, 32);
  w.text(h.generating_software, 32);
  // A missing date is written as day 0 of year 0, which parse_header turns back into no date.
  w.put<uint16_t>(h.creation_date ? h.creation_date->day_of_year : 0);
  w.put<uint16_t>(h.creation_date ? h.creation_date->year : 0);
  w.put<uint16_t>(size);
  w.put<uint32_t>(offset_to_point_data);
  w.put<uint32_t>(vlr_count);
  // The top bit marks compressed points: format 3 becomes 0x83. Readers must mask it off to get
  // the format.
  w.put<uint8_t>(static_cast<uint8_t>(h.point_format | (h.compressed ? 0x80 : 0)));
  w.put<uint16_t>(h.record_length);
  // The legacy 32-bit counts hold what they can; LAS 1.4 leaves them 0 for formats 6-10
  // and for counts that do not fit.
  const bool legacy_ok = h.point_format < 6 && h.point_count <= 0xFFFFFFFFull;
  w.put<uint32_t>(legacy_ok ? static_cast<uint32_t>(h.point_count) : 0);
  // The legacy table has room for returns 1 to 5 alone; the 64-bit table further down carries all
  // 15.
  for (int i = 0; i < 5; ++i) {
    const uint64_t c = h.counts_by_return[static_cast<size_t>(i)];
    w.put<uint32_t>(legacy_ok && c <= 0xFFFFFFFFull ? static_cast<uint32_t>(c) : 0);
  }
  const AxisTransforms& t = h.transforms;
  // All scales come before all offsets in the file, unlike the member order of AxisTransforms.
  for (double v : {t.x_scale, t.y_scale, t.z_scale, t.x_offset, t.y_offset, t.z_offset})
    w.put<double>(v);
  const Bounds& b = h.bounds;
  // Each axis puts its maximum first, the reverse of Bounds; parse_header reads them in this same
  // order.
  for (double v : {b.max_x, b.min_x, b.max_y, b.min_y, b.max_z, b.min_z}) w.put<double>(v);
  // The size stands in for the version: 235 and up means LAS 1.3 or later, 375 means 1.4.
  if (size >= 235) w.put<uint64_t>(start_of_waveform);
  if (size >= 375) {
    w.put<uint64_t>(start_of_first_evlr);
    w.put<uint32_t>(evlr_count);
    w.put<uint64_t>(h.point_count);
    for (uint64_t c : h.counts_by_return) w.put<uint64_t>(c);
  }
  return out;
}

namespace {

// A VLR and an EVLR differ only in the width of the data length (16 or 64 bits).
template <class Length>
std::vector<uint8_t> serialize_record(const Vlr& v) {
  std::vector<uint8_t> out;
  // The fields other than the length take 2 + 16 + 2 + 32 = 52 bytes.
  out.reserve(52 + sizeof(Length) + v.data.size());
  ByteWriter w(out);
  w.put<uint16_t>(v.reserved);
  w.text(v.user_id, 16);
  w.put<uint16_t>(v.record_id);
  w.put<Length>(static_cast<Length>(v.data.size()));
  w.text(v.description, 32);
  w.bytes(v.data.data(), v.data.size());
  return out;
}

}  // namespace

std::vector<uint8_t> serialize_vlr(const Vlr& v) { return serialize_record<uint16_t>(v); }
std::vector<uint8_t> serialize_evlr(const Vlr& v) { return serialize_record<uint64_t>(v); }

namespace {

// Whether [lo, hi] is one position: no wider than a 32-bit float's rounding of coordinates that
// large (bounds kept in single precision on their way into a header are as far apart as that
// for one point). Such bounds are a zero-width extent, which no scale is coarser than: where
// the points lie elsewhere, the bounds are not the points', and the scale is not to blame.
bool one_position(double lo, double hi) {
  // The tolerance grows with the coordinate: near 500000 it is 0.06, so bounds 0.03 apart count as
  // one position. The floor of 1.0 keeps it from shrinking to nothing around zero.
  return hi - lo <= 1.2e-7 * std::max({std::fabs(lo), std::fabs(hi), 1.0});
}

}  // namespace

Status check_scale_holds_positions(std::string_view input, const LasHeader& h) {
  const struct {
    const char* axis;
    double scale, lo, hi;
  } axes[] = {{"X", h.transforms.x_scale, h.bounds.min_x, h.bounds.max_x},
              {"Y", h.transforms.y_scale, h.bounds.min_y, h.bounds.max_y}};
  for (const auto& a : axes) {
    // A negative scale is valid, so the step is its size without the sign.
    const double step = std::fabs(a.scale);
    // The negated comparisons also let NaN through to `continue`. With a scale of 10, an extent of
    // 100 to 104 is refused and one of 100 to 110 passes; the 1e-9 margin spares an extent of one
    // step that rounding left slightly short.
    if (!(a.hi > a.lo) || one_position(a.lo, a.hi) || !(a.hi - a.lo < step * (1 - 1e-9))) {
      continue;
    }
    return make_error(format(
        "{} has a damaged header: its {} scale is {}, coarser than the whole {} extent it "
        "declares ({} .. {}), so its points hold no position there.\nCheck it with `ferlo info`.",
        input, a.axis, a.scale, a.axis, fixed_decimal(a.lo, 3), fixed_decimal(a.hi, 3)));
  }
  return ok_status();
}

}  // namespace ferlo
