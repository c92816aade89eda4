#include "merge/plan.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>

#include "base/numeric.hpp"
#include "base/report.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "lasio/layout.hpp"
#include "lasio/reader.hpp"
#include "vertical/declared.hpp"

namespace ferlo {
namespace {

constexpr double kMaxRaw = 2147483647.0;
constexpr size_t kCrsNameBytes = 70;

// GeoTIFF keys that name or describe a system without defining it.
constexpr uint16_t kRasterTypeKey = 1025;
constexpr uint16_t kCitationKey = 1026;
constexpr uint16_t kGeographicTypeKey = 2048;
constexpr uint16_t kGeogCitationKey = 2049;
constexpr uint16_t kProjectedCsTypeKey = 3072;
constexpr uint16_t kPcsCitationKey = 3073;
constexpr uint16_t kFirstVerticalKey = 4096;
constexpr uint16_t kUserDefinedCode = 32767;

struct Input {
  std::string path;
  LasHeader header;
  std::optional<std::string> wkt;
  std::optional<HeaderGeoKeys> keys;  // only when they describe a horizontal system
  std::optional<HeaderGeoKeys> all_keys;
};

std::string layout_text(const LasHeader& h) {
  if (h.extra_bytes > 0) {
    return format("point format {} with {} extra bytes per point", h.point_format, h.extra_bytes);
  }
  return format("point format {}", h.point_format);
}

bool is_regular_file(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::path(path), ec);
}

std::string without_white(std::string_view s) {
  std::string out;
  for (std::string_view word : split_unicode_white(s)) out += word;
  return out;
}

// The keys that take part in comparing horizontal systems.
bool defines_horizontal(const GeoKeyValue& k) {
  return k.id < kFirstVerticalKey && k.id != kRasterTypeKey && k.id != kCitationKey &&
         k.id != kGeogCitationKey && k.id != kPcsCitationKey;
}

std::vector<GeoKeyValue> horizontal_keys(const HeaderGeoKeys& keys) {
  std::vector<GeoKeyValue> out;
  for (const GeoKeyValue& k : keys.keys) {
    if (defines_horizontal(k)) out.push_back(k);
  }
  return out;
}

// Keys say something about the horizontal system only beyond the model type.
bool has_horizontal_system(const HeaderGeoKeys& keys) {
  return std::any_of(keys.keys.begin(), keys.keys.end(), [](const GeoKeyValue& k) {
    return defines_horizontal(k) && k.id >= kGeographicTypeKey;
  });
}

// A code of the registry (not undefined, not user-defined) stored in the key itself.
std::optional<uint16_t> registered_code(const HeaderGeoKeys& keys, uint16_t id) {
  const GeoKeyValue* k = find_geokey(keys, id);
  if (k == nullptr || k->location != 0 || k->value == 0 || k->value >= kUserDefinedCode) {
    return std::nullopt;
  }
  return k->value;
}

Result<std::vector<Input>> open_inputs(const std::vector<std::string>& paths) {
  std::vector<Input> inputs;
  for (const std::string& path : paths) {
    if (!is_regular_file(path)) return make_error(format("{} does not exist", path));
    FERLO_ASSIGN(PointReader reader, open_point_file(path));
    // Re-expressed in the merged scale, points that hold no position would be lost for good.
    FERLO_TRY(check_scale_holds_positions(path, reader.header()));
    Input in{path, reader.header(), find_wkt_record(reader.header()), std::nullopt,
             find_geokeys(reader.header())};
    if (in.all_keys && has_horizontal_system(*in.all_keys)) in.keys = in.all_keys;
    inputs.push_back(std::move(in));
  }
  return inputs;
}

Status check_layouts(const std::vector<Input>& inputs, bool drop_extra_bytes) {
  const LasHeader& first = inputs.front().header;
  for (const Input& in : inputs) {
    const bool same = in.header.point_format == first.point_format &&
                      (drop_extra_bytes || in.header.extra_bytes == first.extra_bytes);
    if (same) continue;
    // Dropping the extra bytes is offered only where it would let the merge run: when the
    // point formats agree and the extra bytes alone differ.
    const bool formats_differ = in.header.point_format != first.point_format;
    return make_error(format(
        "{} is {} and {} is {}.\nRecords are copied whole, so the layouts must match -- promoting "
        "the simpler file would mean inventing the fields it does not have. {}",
        inputs.front().path, layout_text(first), in.path, layout_text(in.header),
        formats_differ
            ? "Convert them to one point format first."
            : "Convert them to one layout first, or drop the extra bytes (--drop-extra-bytes)."));
  }
  return ok_status();
}

Error different_systems(std::string_view a, std::string_view b, std::string_view name_a,
                        std::string_view name_b) {
  return make_error(format(
      "{} and {} declare different coordinate systems:\n  {}\n  {}\nReproject one of them first. "
      "Merging clouds in different systems produces a file that looks finished and is wrong by "
      "the difference between them.",
      a, b, name_a, name_b));
}

// Inputs stating their system only as GeoTIFF keys are held to the keys of every other input
// that has keys, and need one such input beside those with only a WKT to be compared at all.
Status check_geokeys(const std::vector<Input>& inputs, const Input* wkt_reference,
                     MergePlan& plan) {
  const auto key_only = [](const Input& in) { return !in.wkt && in.keys; };
  if (std::none_of(inputs.begin(), inputs.end(), key_only)) return ok_status();
  const Input* reference = nullptr;
  for (const Input& in : inputs) {
    if (!in.keys) continue;
    if (reference == nullptr) {
      reference = &in;
    } else if (!geokeys_agree(*reference->keys, *in.keys)) {
      return different_systems(reference->path, in.path, geokeys_crs_name(*reference->keys),
                               geokeys_crs_name(*in.keys));
    }
  }
  if (wkt_reference == nullptr) {
    plan.crs_keys = reference->all_keys;
    return ok_status();
  }
  const bool linked =
      std::any_of(inputs.begin(), inputs.end(), [](const Input& in) { return in.wkt && in.keys; });
  if (linked) return ok_status();
  const Input& keyed = *std::find_if(inputs.begin(), inputs.end(), key_only);
  return make_error(format(
      "{} declares its coordinate system only as WKT and {} only as GeoTIFF keys, so the two "
      "cannot be compared:\n  {}\n  {}\nGive both files the same kind of coordinate-system record "
      "first. Merging clouds in different systems produces a file that looks finished and is "
      "wrong by the difference between them.",
      wkt_reference->path, keyed.path, short_crs_name(*wkt_reference->wkt),
      geokeys_crs_name(*keyed.keys)));
}

Status check_systems(const std::vector<Input>& inputs, MergePlan& plan) {
  const Input* reference = nullptr;
  std::string reference_text;
  for (const Input& in : inputs) {
    if (!in.wkt) {
      if (!in.keys) ++plan.inputs_without_crs;
      continue;
    }
    std::string text = without_white(horizontal_wkt(*in.wkt));
    if (reference == nullptr) {
      reference = &in;
      reference_text = std::move(text);
    } else if (text != reference_text) {
      return different_systems(reference->path, in.path, short_crs_name(*reference->wkt),
                               short_crs_name(*in.wkt));
    }
  }
  if (reference != nullptr) plan.crs_wkt = reference->wkt;
  return check_geokeys(inputs, reference, plan);
}

struct VerticalPart {
  std::optional<VerticalDatum> kind;
  std::optional<std::string> name;
};

// What an input declares about heights, in the form its horizontal system was compared in.
VerticalPart vertical_part(const Input& in) {
  if (in.wkt) {
    // A third axis of ellipsoidal heights declares them as a vertical system does.
    if (const std::optional<DeclaredHeights> d = heights_declared_in_wkt(*in.wkt)) {
      return {d->datum, d->name};
    }
    return {};
  }
  if (in.all_keys)
    return {vertical_kind_of_geokeys(*in.all_keys), vertical_name_in_geokeys(*in.all_keys)};
  return {};
}

std::string vertical_label(const VerticalPart& v) {
  return v.name ? *v.name : vertical_crs_label(*v.kind, std::nullopt);
}

// An input's heights as a report names them: the vertical system and, where it is not the
// metre, the unit.
std::string heights_text(const Input& in) {
  const VerticalPart v = vertical_part(in);
  std::string text = v.kind ? vertical_label(v) : std::string("no vertical datum");
  if (const std::optional<LengthUnit> unit = cloud_height_unit(in.header)) {
    text += format(", in {}", unit->name);
  }
  return text;
}

// Heights the inputs that declare a system declare in two ways (two vertical systems, one and
// none, two units): the merge puts them into one file as they are, so the report says so.
void note_vertical_mismatch(const std::vector<Input>& inputs, MergePlan& plan) {
  const Input* reference = nullptr;
  std::string first;
  for (const Input& in : inputs) {
    if (!in.wkt && !in.keys) continue;
    std::string text = heights_text(in);
    if (reference == nullptr) {
      reference = &in;
      first = std::move(text);
    } else if (text != first) {
      plan.vertical_mismatch = format("{}: {}; {}: {}", reference->path, first, in.path, text);
      return;
    }
  }
}

Status check_vertical(const std::vector<Input>& inputs, MergePlan& plan) {
  const Input* reference = nullptr;
  VerticalPart first;
  for (const Input& in : inputs) {
    const VerticalPart v = vertical_part(in);
    if (!v.kind) continue;
    if (reference == nullptr) {
      reference = &in;
      first = v;
      continue;
    }
    if (*v.kind == *first.kind) continue;
    return make_error(format(
        "{} declares {} and {} declares {}.\nMerging them would put a step of about twice the "
        "geoid undulation -- some 55 m in Thailand -- through the middle of the result, and both "
        "halves would still look like heights. Convert one with `ferlo height` first.",
        reference->path, vertical_label(first), in.path, vertical_label(v)));
  }
  // The report names what the output declares: the records of the input whose system it
  // takes, not those of the first input that declares heights.
  const auto owner = std::find_if(inputs.begin(), inputs.end(), [&](const Input& in) {
    return plan.crs_wkt ? in.wkt == plan.crs_wkt : plan.crs_keys && in.keys.has_value();
  });
  VerticalPart declared;
  if (owner != inputs.end()) declared = vertical_part(*owner);
  plan.vertical_kind = declared.kind;
  plan.vertical_name = declared.kind ? declared.name : std::nullopt;
  note_vertical_mismatch(inputs, plan);
  return ok_status();
}

// The output carries the inputs' vertical declaration: a unit of the heights that is no length
// (an angle) or of no usable size (1e-320 m) is refused here as by every pass that reads it.
Status check_height_units(const std::vector<Input>& inputs) {
  for (const Input& in : inputs) {
    if (Status st = check_height_unit_is_length(in.header); !st) {
      return make_error(format("{}: {}", in.path, st.error()));
    }
  }
  return ok_status();
}

// Scales, offsets and (for an input with points) bounds that no real file has would make every
// later number meaningless, so they are refused before any arithmetic uses them.
Status check_header_numbers(const Input& in) {
  const AxisTransforms& t = in.header.transforms;
  const Bounds& b = in.header.bounds;
  const char* axes[] = {"X", "Y", "Z"};
  const double scales[] = {t.x_scale, t.y_scale, t.z_scale};
  const double offsets[] = {t.x_offset, t.y_offset, t.z_offset};
  const double lows[] = {b.min_x, b.min_y, b.min_z};
  const double highs[] = {b.max_x, b.max_y, b.max_z};
  for (int a = 0; a < 3; ++a) {
    if (!(std::isfinite(scales[a]) && scales[a] > 0)) {
      return make_error(format(
          "{} has a damaged header: its {} scale is {}, and a scale must be a positive number.\n"
          "Check it with `ferlo info`.",
          in.path, axes[a], scales[a]));
    }
    if (!std::isfinite(offsets[a])) {
      return make_error(
          format("{} has a damaged header: its {} offset is {}.\nCheck it with "
                 "`ferlo info`.",
                 in.path, axes[a], offsets[a]));
    }
    if (in.header.point_count > 0 && !(std::isfinite(lows[a]) && std::isfinite(highs[a]))) {
      return make_error(
          format("{} has a damaged header: its {} bounds are {} .. {}.\nCheck it "
                 "with `ferlo info`.",
                 in.path, axes[a], lows[a], highs[a]));
    }
  }
  return ok_status();
}

// Per axis: the merged extent of the inputs that hold points (an empty file's bounds say
// nothing about where points are), and the finest scale of all inputs.
void settle_extent_and_scales(const std::vector<Input>& inputs, MergePlan& plan) {
  double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  double scale[3] = {INFINITY, INFINITY, INFINITY};
  for (const Input& in : inputs) {
    const AxisTransforms& t = in.header.transforms;
    const Bounds& b = in.header.bounds;
    const double s[] = {t.x_scale, t.y_scale, t.z_scale};
    const double l[] = {b.min_x, b.min_y, b.min_z};
    const double h[] = {b.max_x, b.max_y, b.max_z};
    for (int a = 0; a < 3; ++a) {
      scale[a] = std::min(scale[a], s[a]);
      if (in.header.point_count == 0) continue;
      lo[a] = std::min(lo[a], l[a]);
      hi[a] = std::max(hi[a], h[a]);
    }
  }
  plan.extent = Bounds{lo[0], hi[0], lo[1], hi[1], lo[2], hi[2]};
  AxisTransforms& t = plan.transforms;
  t.x_scale = scale[0];
  t.y_scale = scale[1];
  t.z_scale = scale[2];
  double* offsets[] = {&t.x_offset, &t.y_offset, &t.z_offset};
  for (int a = 0; a < 3; ++a) *offsets[a] = std::round(((lo[a] + hi[a]) * 0.5) / 1000) * 1000;
  for (const Input& in : inputs) {
    const AxisTransforms& s = in.header.transforms;
    if (s.x_scale != t.x_scale || s.y_scale != t.y_scale || s.z_scale != t.z_scale) {
      plan.scales_differ = true;
    }
  }
}

// "4.656612873077393e-10" style, with the exponent written without "+" or leading zeros.
std::string shortest_exponent(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string s(buf, r.ptr);
  const size_t e = s.find('e');
  if (e == std::string::npos) return s;
  std::string mantissa = s.substr(0, e);
  std::string exponent = s.substr(e + 1);
  bool negative = false;
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
    negative = exponent[0] == '-';
    exponent.erase(0, 1);
  }
  exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
  return mantissa + "e" + (negative ? "-" : "") + exponent;
}

// The offset is the centre rounded to a whole kilometre, so a point can lie up to half a
// kilometre further from it than half the extent: the reach is checked against the farther
// edge, not against half the extent, or a plan could pass and its points then not fit.
Status check_reach(const MergePlan& plan) {
  const Bounds& b = plan.extent;
  const AxisTransforms& t = plan.transforms;
  const char* axes[] = {"X", "Y", "Z"};
  const double lo[] = {b.min_x, b.min_y, b.min_z}, hi[] = {b.max_x, b.max_y, b.max_z};
  const double scale[] = {t.x_scale, t.y_scale, t.z_scale};
  const double offset[] = {t.x_offset, t.y_offset, t.z_offset};
  for (int a = 0; a < 3; ++a) {
    const double reach = kMaxRaw * scale[a];
    const double needed = std::max(hi[a] - offset[a], offset[a] - lo[a]);
    if (needed <= reach) continue;
    return make_error(format(
        "the merged cloud would span {} m in {}, but a scale of {} describes only {} m either "
        "side of an offset.\nThese files are too far apart to share one header. A scale of {} or "
        "coarser would reach, at that much less precision.",
        hi[a] - lo[a], axes[a], scale[a], reach, shortest_exponent(needed / kMaxRaw)));
  }
  return ok_status();
}

std::string extent_text(const Bounds& b) {
  const auto at3 = [](double v) { return fixed_decimal(v, 3); };
  return format(
      "  extent          X {} .. {}\n                  Y {} .. {}\n"
      "                  Z {} .. {}",
      at3(b.min_x), at3(b.max_x), at3(b.min_y), at3(b.max_y), at3(b.min_z), at3(b.max_z));
}

bool is_extra_bytes_record(const Vlr& v) {
  return trimmed_user_id(v) == "LASF_Spec" && v.record_id == 4;
}

std::string building_header_text(std::string_view error) {
  return format("building the merged header: {}", error);
}

}  // namespace

std::string merge_extent_text(const Bounds& b) { return extent_text(b); }

Result<LasHeader> prepare_merge_header(const LasHeader& first, bool drop_extra_bytes) {
  LasHeader h = first;
  std::erase_if(h.vlrs, is_copc_or_laszip_record);
  std::erase_if(h.evlrs, is_copc_or_laszip_record);
  if (drop_extra_bytes) {
    // The description goes with the bytes it describes, wherever it was kept.
    std::erase_if(h.vlrs, is_extra_bytes_record);
    std::erase_if(h.evlrs, is_extra_bytes_record);
    h.record_length = core_record_length(h.point_format);
    h.extra_bytes = 0;
  }
  FERLO_TRY(validate_header(h));
  return h;
}

LasVersion highest_las_version(const std::vector<LasHeader>& headers) {
  LasVersion best{0, 0};
  for (const LasHeader& h : headers)
    best = std::max(best, LasVersion{h.version_major, h.version_minor});
  return best;
}

std::vector<std::string> clone_merge_inputs(const std::vector<std::string>& inputs) {
  return inputs;
}

std::string short_crs_name(std::string_view wkt) {
  std::string name = first_quoted_text(wkt).value_or(std::string(wkt));
  if (name.size() <= kCrsNameBytes) return name;
  size_t cut = kCrsNameBytes;
  // Never inside a character: back up over UTF-8 continuation bytes.
  while (cut > 0 && (static_cast<uint8_t>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut) + "...";
}

std::string geokeys_crs_name(const HeaderGeoKeys& keys) {
  if (auto code = registered_code(keys, kProjectedCsTypeKey)) {
    return format("GeoTIFF keys: projected EPSG:{}", *code);
  }
  if (find_geokey(keys, kProjectedCsTypeKey) == nullptr) {
    if (auto code = registered_code(keys, kGeographicTypeKey)) {
      return format("GeoTIFF keys: geographic EPSG:{}", *code);
    }
  }
  for (uint16_t id : {kPcsCitationKey, kCitationKey, kGeogCitationKey}) {
    const GeoKeyValue* k = find_geokey(keys, id);
    if (k == nullptr || !is_valid_utf8(k->text)) continue;
    const std::string_view text = trim_unicode_white(k->text);
    if (!text.empty()) {
      return format("GeoTIFF keys: user-defined \"{}\"", short_crs_name(std::string(text)));
    }
  }
  return "GeoTIFF keys: user-defined";
}

bool geokeys_agree(const HeaderGeoKeys& a, const HeaderGeoKeys& b) {
  // A registered code defines the whole system: writers add different redundant keys to it.
  const auto pcs_a = registered_code(a, kProjectedCsTypeKey);
  const auto pcs_b = registered_code(b, kProjectedCsTypeKey);
  if (pcs_a || pcs_b) return pcs_a == pcs_b;
  const bool projected = find_geokey(a, kProjectedCsTypeKey) || find_geokey(b, kProjectedCsTypeKey);
  if (!projected) {
    const auto gcs_a = registered_code(a, kGeographicTypeKey);
    const auto gcs_b = registered_code(b, kGeographicTypeKey);
    if (gcs_a || gcs_b) return gcs_a == gcs_b;
  }
  return horizontal_keys(a) == horizontal_keys(b);
}

std::string vertical_mismatch_warning(const MergePlan& plan) {
  return format(
      "  WARNING: the inputs declare their heights differently ({}). They are merged as they "
      "are; convert one with `ferlo height` first unless they are one system",
      plan.vertical_mismatch.value_or(""));
}

std::string format_merge_scale(const MergePlan& plan, bool scales_differ) {
  const AxisTransforms& t = plan.transforms;
  std::string text = (t.x_scale == t.y_scale && t.y_scale == t.z_scale)
                         ? format("{}", t.x_scale)
                         : format("{} {} {}", t.x_scale, t.y_scale, t.z_scale);
  if (scales_differ) text += "  (the finest of the inputs')";
  return text;
}

Result<MergePlan> build_merge_plan(const std::vector<std::string>& paths, bool drop_extra_bytes) {
  if (paths.size() < 2) return make_error("merging needs at least two files; one file is a copy");
  FERLO_ASSIGN(const std::vector<Input> inputs, open_inputs(paths));
  FERLO_TRY(check_layouts(inputs, drop_extra_bytes));
  MergePlan plan;
  if (drop_extra_bytes) {
    for (const Input& in : inputs) {
      plan.extra_bytes_dropped = std::max(plan.extra_bytes_dropped, in.header.extra_bytes);
    }
  }
  FERLO_TRY(check_systems(inputs, plan));
  FERLO_TRY(check_height_units(inputs));
  FERLO_TRY(check_vertical(inputs, plan));
  for (const Input& in : inputs) {
    FERLO_TRY(check_header_numbers(in));
    plan.total_points = saturating_add(plan.total_points, in.header.point_count);
  }
  if (plan.total_points == 0) return make_error("every input is empty; there is nothing to merge");
  settle_extent_and_scales(inputs, plan);
  FERLO_TRY(check_reach(plan));
  std::vector<LasHeader> headers;
  for (const Input& in : inputs) headers.push_back(in.header);
  plan.highest_input_version = highest_las_version(headers);
  auto header = prepare_merge_header(inputs.front().header, drop_extra_bytes);
  if (!header) return make_error(building_header_text(header.error()));
  plan.header = std::move(header).value();
  plan.header.version_major = plan.output_version.major;
  plan.header.version_minor = plan.output_version.minor;
  Status valid = validate_header(plan.header);
  if (!valid) return make_error(building_header_text(valid.error()));
  for (const Input& in : inputs) {
    if (auto w = several_wkt_records_warning(in.header, in.path)) plan.wkt_warnings.push_back(*w);
  }
  plan.inputs = clone_merge_inputs(paths);
  return plan;
}

std::string print_merge_dry_run(const MergePlan& plan, std::string_view output) {
  std::string text;
  push_report_line(text, format("would write {}", output));
  for (const std::string& in : plan.inputs) push_report_line(text, report_line("from", in));
  push_report_line(text, report_line("points", format("{}", plan.total_points)));
  push_report_line(text, extent_text(plan.extent));
  push_report_line(text, report_line("scale", format_merge_scale(plan, plan.scales_differ)));
  push_report_line(text, report_line("xy offset", format("{:.3f}, {:.3f}", plan.transforms.x_offset,
                                                         plan.transforms.y_offset)));
  push_report_line(text, report_line("CRS", plan.has_crs() ? "the inputs agree"
                                                           : "none; no input declared one"));
  if (plan.vertical_mismatch) push_report_line(text, vertical_mismatch_warning(plan));
  for (const std::string& w : plan.wkt_warnings) push_report_line(text, w);
  return text;
}

}  // namespace ferlo
