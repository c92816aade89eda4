// Merging several point clouds into one file, first half: the plan. It reads every input's
// header, refuses inputs that do not belong together and settles the merged header; nothing
// is written.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "lasio/header.hpp"
#include "vertical/crs_records.hpp"

namespace ferlo {

struct LasVersion {
  uint8_t major = 1;
  uint8_t minor = 4;
  auto operator<=>(const LasVersion&) const = default;
};

struct MergePlan {
  LasHeader header;  // the output header's template: the first input's, prepared
  std::vector<std::string> inputs;
  std::optional<std::string> crs_wkt;  // the first WKT among the inputs
  // The first input's GeoTIFF keys when the inputs state their system only as keys; none when
  // a WKT is the plan's system or no input has keys.
  std::optional<HeaderGeoKeys> crs_keys;
  // What the output declares of its heights (the records of the input whose system it takes).
  std::optional<std::string> vertical_name;
  uint64_t total_points = 0;
  AxisTransforms transforms;  // the output's scales and offsets
  Bounds extent;              // the inputs' header bounds, merged
  uint64_t inputs_without_crs = 0;
  LasVersion output_version{1, 4};
  LasVersion highest_input_version{1, 0};
  uint16_t extra_bytes_dropped = 0;  // the most extra bytes an input held, when they are dropped
  bool scales_differ = false;
  std::optional<VerticalDatum> vertical_kind;
  // "{a}: {heights}; {b}: {heights}" for the first two inputs with records
  // that declare their heights in two ways; none when they agree.
  std::optional<std::string> vertical_mismatch;
  // An input holding several WKT records, of which only the first is read: one report line each.
  std::vector<std::string> wkt_warnings;

  // Whether the plan names a system for the output (a WKT or GeoTIFF keys).
  bool has_crs() const { return crs_wkt.has_value() || crs_keys.has_value(); }
};

// Checks that the inputs belong together and settles the merged header; the first refusal.
Result<MergePlan> build_merge_plan(const std::vector<std::string>& inputs, bool drop_extra_bytes);

// The plan as the dry run prints it; writes nothing.
std::string print_merge_dry_run(const MergePlan& plan, std::string_view output);

// The first input's header without its LASzip and COPC records (and, when extra bytes are
// dropped, without their description and bytes), as the codec builds it; the codec's refusal
// is the error.
Result<LasHeader> prepare_merge_header(const LasHeader& first, bool drop_extra_bytes);

// The highest version among the headers (major first, then minor).
LasVersion highest_las_version(const std::vector<LasHeader>& headers);

std::vector<std::string> clone_merge_inputs(const std::vector<std::string>& inputs);

// The system's name for messages: the first quoted text of a WKT, cut after 70 bytes.
std::string short_crs_name(std::string_view wkt);

// The name of a system given as GeoTIFF keys, for messages.
std::string geokeys_crs_name(const HeaderGeoKeys& keys);

// Whether two sets of keys describe one horizontal system: registered codes decide when
// there are any; otherwise every key that defines the system must be equal.
bool geokeys_agree(const HeaderGeoKeys& a, const HeaderGeoKeys& b);

// The three extent lines ("  extent          X {:.3} .. {:.3}" and its two continuations)
// that the dry run and the merge report share.
std::string merge_extent_text(const Bounds& extent);

// "  WARNING: the inputs declare their heights differently ({mismatch}). ..." for a plan whose
// inputs declare their heights in two ways.
std::string vertical_mismatch_warning(const MergePlan& plan);

// The scale for reports: one number when X, Y and Z agree, else three, with a note when the
// inputs' scales differ.
std::string format_merge_scale(const MergePlan& plan, bool scales_differ);

}  // namespace ferlo
