#include "lasio/reproject.hpp"

#include <algorithm>
#include <cmath>

#include "base/files.hpp"
#include "base/report.hpp"
#include "base/text.hpp"
#include "lasio/layout.hpp"
#include "lasio/reader.hpp"
#include "vertical/declared.hpp"

namespace ferlo {
namespace {

// Points handed to PROJ in one call: enough to spread its per-call cost, few enough to live
// on the stack.
constexpr size_t kProjBlock = 256;
// The largest raw coordinate; a scale reaches this many steps either side of its offset.
constexpr double kRawReach = 2147483647.0;
// Metres in a degree of latitude, near enough to tell a user what a scale step would be.
constexpr double kMetresPerDegree = 111320.0;

// About how long `metres` is, for a message.
std::string rough_length(double metres) {
  if (metres >= 1000) return format("{:.1f} km", metres / 1000);
  if (metres >= 10) return format("{:.0f} m", metres);
  return format("{:.2f} m", metres);
}

// The WGS 84 UTM zone under the centre of the input's bounds, as a catalogue code and name;
// none when the centre cannot be placed.
std::optional<std::pair<std::string, std::string>> utm_zone_of(std::string_view source_proj,
                                                               const LasHeader& h) {
  auto to_lonlat = ProjTransform::create(source_proj, "+proj=longlat +datum=WGS84");
  if (!to_lonlat) return std::nullopt;
  double lon = (h.bounds.min_x + h.bounds.max_x) / 2, lat = (h.bounds.min_y + h.bounds.max_y) / 2,
         z = 0;
  if (!to_lonlat->transform_point(lon, lat, z)) return std::nullopt;
  if (!(lon >= -180 && lon <= 180 && lat >= -80 && lat <= 84)) return std::nullopt;
  const int zone = std::clamp(static_cast<int>(std::floor((lon + 180) / 6)) + 1, 1, 60);
  const bool south = lat < 0;
  return std::pair{format("EPSG:{}", (south ? 32700 : 32600) + zone),
                   format("WGS 84 / UTM zone {}{}", zone, south ? "S" : "N")};
}

// Degrees stored at a scale meant for metres: 0.01 of a degree is a kilometre on the ground,
// and nothing downstream could tell.
std::string geographic_target_text(const ReprojectParams& p, const LasHeader& h) {
  const double scale = std::max(h.transforms.x_scale, h.transforms.y_scale);
  const auto zone = utm_zone_of(p.source_proj, h);
  const std::string alternative =
      zone ? format("{} ({}), the zone this cloud lies in,", zone->first, zone->second)
           : std::string("its WGS 84 UTM zone (`ferlo crs utm` lists them)");
  return format(
      "{} is a geographic CRS: its X and Y would be longitude and latitude in degrees, but this "
      "pass keeps the file's X/Y scale of {}, and {} of a degree is about {} on the ground.\n"
      "Reproject into a projected CRS instead: {} or a province zone (`ferlo zones`).",
      p.target_name, scale, scale, rough_length(scale * kMetresPerDegree), alternative);
}

std::string geocentric_text(std::string_view name) {
  return format(
      "{} is a geocentric CRS, whose X, Y and Z are measured from the Earth's centre: this pass "
      "moves X and Y only and leaves Z as stored, so the result would be wrong.\nUse a "
      "projected CRS (a UTM zone, a province zone) instead.",
      name);
}

// The refusals of systems whose coordinates this pass cannot carry, in order: a geocentric
// system on either side, then a geographic target for a cloud that is not geographic.
Status check_kinds(const ReprojectParams& p, const LasHeader& h) {
  FERLO_ASSIGN(const CrsKind source, proj_crs_kind(p.source_proj));
  FERLO_ASSIGN(const CrsKind target, proj_crs_kind(p.target_proj));
  if (source == CrsKind::Geocentric) return make_error(geocentric_text(p.source_name));
  if (target == CrsKind::Geocentric) return make_error(geocentric_text(p.target_name));
  // Between two geographic systems the file's scale is already one for degrees.
  if (target == CrsKind::Geographic && source != CrsKind::Geographic) {
    return make_error(geographic_target_text(p, h));
  }
  return ok_status();
}

struct Extent {
  double min_x = INFINITY, max_x = -INFINITY, min_y = INFINITY, max_y = -INFINITY;
};

// The bounding box's corners, edge midpoints and centre through the transform, so that a
// target that cannot hold the cloud fails before anything is written.
Result<Extent> trial_projection(const ProjTransform& proj, const LasHeader& h) {
  const double cx = (h.bounds.min_x + h.bounds.max_x) / 2,
               cy = (h.bounds.min_y + h.bounds.max_y) / 2;
  Extent e;
  for (double x : {h.bounds.min_x, cx, h.bounds.max_x}) {
    for (double y : {h.bounds.min_y, cy, h.bounds.max_y}) {
      double px = x, py = y, pz = 0;
      Status st = proj.transform_point(px, py, pz);
      if (!st) {
        return make_error(
            format("the input's own bounds do not project into the target CRS: {}", st.error()));
      }
      e.min_x = std::min(e.min_x, px);
      e.max_x = std::max(e.max_x, px);
      e.min_y = std::min(e.min_y, py);
      e.max_y = std::max(e.max_y, py);
    }
  }
  return e;
}

// The centre of the projected extent on whole kilometres (halves away from zero). A scale
// finer than about 0.2 micrometres reaches less than the 500 m that rounding may move the
// offset, and a cloud that fits its scale would then be refused: there the offset goes to
// the coarsest of 100, 10 or 1 m that keeps the extent in reach, else to the centre itself.
double new_offset(double lo, double hi, double scale) {
  const double centre = (lo + hi) / 2, reach = kRawReach * scale;
  for (const double step : {1000.0, 100.0, 10.0, 1.0}) {
    const double offset = std::round(centre / step) * step;
    if (hi - offset <= reach && offset - lo <= reach) return offset;
  }
  return centre;
}

Status check_reach(double lo, double hi, double scale, std::string_view axis) {
  const double half = (hi - lo) / 2;
  if (!(half > kRawReach * scale)) return ok_status();
  return make_error(format(
      "the reprojected cloud spans {} m in {}, but a scale of {}                  describes only "
      "{} m either side of any offset.\nRe-scale the                  cloud to a scale of at "
      "least {} first.",
      2 * half, axis, scale, kRawReach * scale, shortest_exponent(half / kRawReach)));
}

// What the output's CRS records say: the target's WKT (with the vertical system the heights
// are declared in), the vertical keys in place of those the target's keys get, and the unit of
// the heights where the target's is another.
struct OutputRecords {
  std::optional<std::string> wkt;
  bool wkt_by_proj = false;  // made by PROJ of a target that came without one
  std::optional<GeoKeyDirectory> vertical_keys;
  std::optional<LengthUnit> named_unit;
  std::vector<std::string> warnings;
};

// The WKT PROJ makes of a target that has none (a PROJ string): WKT1 as GDAL writes it, the
// form LAS files and the catalogue use, or WKT2 where the input's own record is WKT2; the
// other form where PROJ cannot write that one.
std::optional<std::string> proj_target_wkt(std::string_view target_proj, const LasHeader& in) {
  const std::optional<std::string> own = find_wkt_record(in);
  const bool wkt2 = own && wkt_is_wkt2(*own);
  if (auto wkt = proj_crs_wkt(target_proj, wkt2)) return wkt;
  return proj_crs_wkt(target_proj, !wkt2);
}

// The input's vertical keys as they go on, and the warning of keys whose citation names another
// system than their code: the code's system is kept, and the citation written is its name.
std::optional<GeoKeyDirectory> carried_keys(HeaderGeoKeys keys,
                                            std::vector<std::string>& warnings) {
  if (const std::optional<VerticalKeysConflict> conflict = vertical_keys_conflict(keys)) {
    warnings.push_back(vertical_keys_conflict_warning(*conflict));
    keys = keys_citing_their_code(std::move(keys), *conflict);
  }
  return carried_vertical_geokeys(keys);
}

// The vertical system of heights carried with a declared datum: the input's own vertical
// system where the datum was read from it (its WKT element, or its keys with the system their
// code names), else one made for the datum.
void declare_datum(const ReprojectParams& p, const LasHeader& in,
                   const std::optional<LengthUnit>& height_unit, OutputRecords& out) {
  const std::optional<std::string_view> vname =
      p.vertical_name ? std::optional<std::string_view>(*p.vertical_name) : std::nullopt;
  std::optional<std::string> own;
  const std::optional<std::string> in_wkt = find_wkt_record(in);
  if (in_wkt && vname) {
    own = vertical_wkt_element(*in_wkt);
    if (own && vertical_crs_name_in_wkt(*own) != p.vertical_name) own.reset();
  }
  // Heights the GeoTIFF keys alone declare: their keys go on as they are, and the WKT
  // names the system of their code where PROJ knows it.
  std::optional<GeoKeyDirectory> own_keys;
  std::optional<std::string> carried;
  if (own) carried = compound_wkt_with_vertical(*out.wkt, *own);
  if (vname && !(in_wkt && vertical_wkt_element(*in_wkt))) {
    if (const std::optional<HeaderGeoKeys> keys = find_geokeys(in)) {
      own_keys = carried_keys(*keys, out.warnings);
      // The code's system in WKT1, or in WKT2 for a target in WKT2.
      for (const bool wkt2 : {false, true}) {
        if (!own_keys || carried) break;
        own = vertical_element_of_geokeys(*keys, wkt2);
        if (own) carried = compound_wkt_with_vertical(*out.wkt, *own);
      }
    }
  }
  if (carried) {
    out.wkt = std::move(carried);
    out.vertical_keys = own_keys ? *own_keys : vertical_geokeys_of_element(*own, height_unit);
  } else {
    // Heights the keys alone declare keep the name the keys give them in the WKT too.
    out.wkt = vertical_datum_wkt(*out.wkt, *p.vertical_datum, std::nullopt, height_unit,
                                 own_keys ? vname : std::nullopt);
    if (own_keys) out.vertical_keys = *own_keys;
  }
}

Result<OutputRecords> output_records(const ReprojectParams& p, const LasHeader& in,
                                     const std::optional<LengthUnit>& height_unit) {
  OutputRecords out;
  out.wkt = p.target_wkt;
  if (!out.wkt) {
    out.wkt = proj_target_wkt(p.target_proj, in);
    out.wkt_by_proj = out.wkt.has_value();
  }
  if (!out.wkt) return out;
  const std::string target = *out.wkt;
  const std::optional<LengthUnit> target_unit = crs_height_unit(target);
  const double here = height_unit ? height_unit->metres : 1.0;
  const double there = target_unit ? target_unit->metres : 1.0;
  if (std::fabs(here - there) > 1e-12 * here) {
    out.named_unit = height_unit.value_or(LengthUnit{"metre", 1, 9001});
  }
  if (p.vertical_datum) {
    declare_datum(p, in, height_unit, out);
  } else if (out.named_unit) {
    // No datum to declare, but heights in another unit than the target's: the records say
    // which, with a vertical system whose datum is unknown.
    out.wkt = unknown_datum_wkt(target, *out.named_unit);
    out.vertical_keys = vertical_geokeys(std::nullopt, std::nullopt, out.named_unit);
  }
  if (*out.wkt != target) {
    FERLO_ASSIGN(out.wkt, readable_wkt(std::move(*out.wkt), target));
  }
  return out;
}

std::string report(std::string_view output, const ReprojectParams& p, const RewriteOutcome& outcome,
                   const OutputRecords& records, const std::vector<std::string>& warnings) {
  const std::optional<LengthUnit>& named_unit = records.named_unit;
  const ChunkCounters& t = outcome.totals;
  const AxisTransforms& a = outcome.input_header.transforms;
  const AxisTransforms& b = outcome.output_header.transforms;
  std::string r;
  push_report_line(r, format("wrote {}", output));
  push_report_line(r, report_line("from", p.source_name));
  push_report_line(r, report_line("to", p.target_name));
  push_report_line(r, report_line("points", format("{}", outcome.input_header.point_count)));
  push_report_line(
      r, report_line("new extent", format("X {:.3f} .. {:.3f}", t.x.lowest, t.x.highest)));
  push_report_line(r, format("{}Y {:.3f} .. {:.3f}", kContinuation, t.y.lowest, t.y.highest));
  if (a.x_offset != b.x_offset || a.y_offset != b.y_offset) {
    push_report_line(r,
                     report_line("xy offset", format("{:.3f}, {:.3f} -> {:.3f}, {:.3f}", a.x_offset,
                                                     a.y_offset, b.x_offset, b.y_offset)));
    push_report_line(r, format("{}moved to reach the target CRS; scale unchanged at {}",
                               kContinuation, b.x_scale));
  }
  push_report_line(
      r, report_line("CRS in header", records.wkt ? "rewritten to the target"
                                                  : "removed (PROJ can make no WKT of the target; "
                                                    "file declares no CRS)"));
  // Only what the output carries: without a target WKT it declares nothing at all.
  // The unit too where the output's records state it beside a target in another unit.
  const std::string unit =
      records.wkt && named_unit ? format(", in {}", named_unit->name) : std::string();
  if (!p.vertical_datum || !records.wkt) {
    push_report_line(
        r, report_line("heights", format("untouched{}, vertical datum not declared", unit)));
  } else {
    const std::string declared =
        p.vertical_name ? *p.vertical_name : vertical_crs_label(*p.vertical_datum, std::nullopt);
    push_report_line(r,
                     report_line("heights", format("untouched{}, declared as {}", unit, declared)));
  }
  for (const std::string& w : warnings) push_report_line(r, w);
  if (auto several = several_wkt_records_warning(outcome.input_header)) {
    push_report_line(r, *several);
  }
  push_report_line(r, format_took_line(outcome.input_header.point_count, outcome.seconds));
  return r;
}

}  // namespace

ChunkCounters reproject_chunk(uint8_t* records, size_t count, uint16_t record_length,
                              const TransformPair& transforms, const ProjTransform& proj) {
  const AxisTransforms& in = transforms.input;
  const AxisTransforms& out = transforms.output;
  ChunkCounters c;
  double x[kProjBlock], y[kProjBlock];
  for (size_t first = 0; first < count; first += kProjBlock) {
    const size_t n = std::min(kProjBlock, count - first);
    uint8_t* block = records + first * record_length;
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* r = block + i * record_length;
      x[i] = read_i32(r) * in.x_scale + in.x_offset;
      y[i] = read_i32(r + 4) * in.y_scale + in.y_offset;
    }
    proj.transform_xy_as_computed(x, y, n);
    for (size_t i = 0; i < n; ++i) {
      uint8_t* r = block + i * record_length;
      if (x[i] == HUGE_VAL && y[i] == HUGE_VAL) {  // PROJ's mark of a point it cannot transform
        ++c.n[kProjectionFailed];
        continue;
      }
      // A result that is not finite fails the conversion to raw as well: never stored.
      int32_t raw_x, raw_y;
      if (!world_to_raw(x[i], out.x_offset, out.x_scale, raw_x)) {
        ++c.n[kXyOutOfRange];
        continue;
      }
      write_i32(r, raw_x);
      if (!world_to_raw(y[i], out.y_offset, out.y_scale, raw_y)) {
        ++c.n[kXyOutOfRange];
        continue;
      }
      write_i32(r + 4, raw_y);
      ++c.n[kReprojected];
      c.x.take(x[i]);
      c.y.take(y[i]);
    }
  }
  return c;
}

Result<std::string> reproject_file(std::string_view input, std::string_view output,
                                   const ReprojectParams& params,
                                   const ProgressCallback& progress) {
  if (Status st = proj_accepts_crs(params.source_proj); !st) {
    return make_error(format("source CRS: {}\n  {}", st.error(), params.source_proj));
  }
  if (Status st = proj_accepts_crs(params.target_proj); !st) {
    return make_error(format("target CRS: {}\n  {}", st.error(), params.target_proj));
  }
  auto first = ProjTransform::create(params.source_proj, params.target_proj);
  if (!first) {
    return make_error(
        format("the source CRS cannot be transformed into the target CRS: {}\n  {}\n  {}",
               first.error(), params.source_proj, params.target_proj));
  }
  LasHeader in_header;
  {
    // The header only: the pipeline opens the input again.
    FERLO_ASSIGN(PointReader reader, open_point_file(input));
    in_header = reader.header();
  }
  FERLO_TRY(check_scale_holds_positions(input, in_header));
  FERLO_TRY(check_kinds(params, in_header));
  // Where the input's own records name another system than the one it is moved from.
  const std::optional<std::string> warning =
      other_system_warning(in_header, params.source_proj, params.source_name,
                           "the points were reprojected from where that system puts them");
  FERLO_ASSIGN(const Extent e, trial_projection(*first, in_header));
  FERLO_TRY(check_reach(e.min_x, e.max_x, in_header.transforms.x_scale, "X"));
  FERLO_TRY(check_reach(e.min_y, e.max_y, in_header.transforms.y_scale, "Y"));
  AxisTransforms out_t = in_header.transforms;
  out_t.x_offset = new_offset(e.min_x, e.max_x, out_t.x_scale);
  out_t.y_offset = new_offset(e.min_y, e.max_y, out_t.y_scale);

  // PROJ objects are not shared between threads: each worker makes its own.
  ThreadTransforms transforms(params.source_proj, params.target_proj, std::move(*first));
  const std::optional<std::string_view> vname =
      params.vertical_name ? std::optional<std::string_view>(*params.vertical_name) : std::nullopt;
  // The heights are carried as they are, so the output declares them in the unit they are in
  // now, not in the target's.
  FERLO_ASSIGN(const std::optional<LengthUnit> height_unit,
               read_height_unit(in_header, params.source_proj));
  FERLO_ASSIGN(const OutputRecords records, output_records(params, in_header, height_unit));
  // The places the target's keys are checked at: the corners of the projected extent.
  const std::vector<std::pair<double, double>> corners = {
      {e.min_x, e.min_y}, {e.max_x, e.max_y}, {e.min_x, e.max_y}, {e.max_x, e.min_y}};
  HeaderEdit edit = [&](LasHeader& h) -> Status {
    if (records.wkt && records.wkt_by_proj) {
      // A WKT PROJ made has no catalogue keys: GDAL's writer gives it its keys, as any WKT.
      FERLO_ASSIGN(
          const std::optional<GeoKeyDirectory> keys,
          geokeys_from_wkt(*records.wkt, corners, params.vertical_datum, vname, height_unit));
      FERLO_ASSIGN(h, strip_crs_records(h, records.wkt, keys));
      h.transforms = out_t;
      FERLO_TRY(validate_header(h));
    } else if (records.wkt) {
      FERLO_ASSIGN(h,
                   set_header_crs(h, records.wkt, vname, params.target_proj, params.target_name,
                                  params.target_label, params.vertical_datum, out_t, height_unit));
    } else {
      // Nothing describes the target in a form a LAS reader takes, so nothing is declared.
      FERLO_ASSIGN(h, strip_crs_records(h, std::nullopt, std::nullopt));
      h.transforms = out_t;
    }
    if (records.wkt && records.vertical_keys && find_geokeys(h)) {
      FERLO_ASSIGN(h, replace_vertical_geokeys(h, *records.vertical_keys));
    }
    return ok_status();
  };
  ChunkBody body = [&](uint8_t* records, size_t count, uint16_t len, const TransformPair& t) {
    const ProjTransform* proj = transforms.local();
    if (proj == nullptr) {
      ChunkCounters refused;
      refused.n[kProjectionFailed] = count;
      return refused;
    }
    return reproject_chunk(records, count, len, t, *proj);
  };
  FERLO_ASSIGN(RewriteOutcome outcome, rewrite_point_file(input, output, edit, body, progress));
  const ChunkCounters& t = outcome.totals;
  if (t.n[kXyOutOfRange] > 0) {
    remove_file_quietly(output);
    return make_error(format(
        "{} point(s) landed outside the range this file's X/Y scale and offset can store.\nThe "
        "target CRS puts coordinates too far from the file's origin. Re-scale the cloud first (a "
        "larger xy scale, or an offset nearer the new coordinates).",
        t.n[kXyOutOfRange]));
  }
  if (const std::string refused = transforms.error(); !refused.empty()) {
    remove_file_quietly(output);
    return make_error(format("target CRS: {}\n  {}", refused, params.target_proj));
  }
  if (t.n[kProjectionFailed] > 0) {
    remove_file_quietly(output);
    return make_error(
        format("{} point(s) could not be projected into the target CRS.", t.n[kProjectionFailed]));
  }
  std::vector<std::string> warnings = records.warnings;
  if (warning) warnings.push_back(*warning);
  return report(output, params, outcome, records, warnings);
}

}  // namespace ferlo
