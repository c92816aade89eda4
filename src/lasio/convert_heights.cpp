#include "lasio/convert_heights.hpp"

#include <algorithm>
#include <cmath>

#include "base/files.hpp"
#include "base/report.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "lasio/layout.hpp"
#include "vertical/declared.hpp"

namespace ferlo {

// A VLR's record length is a u16.
constexpr size_t kMaxVlrDataBytes = 65535;
namespace {

// Points handed to PROJ in one call: large enough to spread its per-call cost, small enough
// to live on the stack.
constexpr size_t kProjBlock = 512;
// |N| above this is not a geoid anywhere on Earth.
constexpr double kPlausibleN = 120;

// Control characters (U+0000 to U+001F, U+007F to U+009F), quotes and backslashes would
// break the WKT and GeoTIFF texts the name goes into.
bool fit_for_wkt(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == 0x7F || b == '"' || b == '\\') return false;
    if (b == 0xC2 && i + 1 < s.size()) {
      const auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

// How far a coordinate may miss on its round trip through longitude and latitude and still be
// a place on the Earth. The trip is there to catch a point the projection only pretends to
// place, which misses by thousands of kilometres (on a Lambert cone, a point 1e308 ft out
// lands on the pole, which projects to the apex). A datum shift never comes back exactly:
// PROJ starts the way back at height 0 on WGS 84, not at the height the shift gave the point,
// and undoes a Helmert's small-angle rotation by its transpose, so RD New's 7 parameters miss
// by 2 to 5 mm and the largest shifts PROJ knows (2.9 km, 90") by a quarter of a metre. N is
// looked up where the forward transform puts the point, so the bound costs no accuracy: one
// metre in a system of lengths (`xy_unit_metres` metres a unit); in degrees (0) 1e-3, about
// 100 m, far above any shift's miss and far below a pretended place.
struct BackTolerance {
  explicit BackTolerance(double xy_unit_metres)
      : units(xy_unit_metres > 0 && std::isfinite(xy_unit_metres) ? 1 / xy_unit_metres : 1e-3) {}
  bool came_back(double was, double back) const {
    return std::fabs(back - was) <= units + 1e-9 * std::fabs(was);
  }
  double units;  // absolute, in the source system's unit
};

// Of the longitudes and latitudes PROJ gave for the points (x, y), keeps those of a place on
// the Earth: finite, within -180 .. 180 and -90 .. 90, and projected back to the point they
// came from. Every other becomes infinity: no position, which no grid covers.
void keep_places_on_earth(const ProjTransform& proj, const BackTolerance& tol, const double* x,
                          const double* y, double* lon, double* lat, size_t n) {
  double back_x[kProjBlock], back_y[kProjBlock];
  std::copy(lon, lon + n, back_x);
  std::copy(lat, lat + n, back_y);
  proj.transform_xy_back(back_x, back_y, n);
  for (size_t i = 0; i < n; ++i) {
    const bool on_earth = std::fabs(lon[i]) <= 180 && std::fabs(lat[i]) <= 90 &&
                          tol.came_back(x[i], back_x[i]) && tol.came_back(y[i], back_y[i]);
    if (!on_earth) lon[i] = lat[i] = HUGE_VAL;
  }
}

std::string direction_text(HeightDirection d) {
  return d == HeightDirection::ToEllipsoidal ? "orthometric -> ellipsoidal (h = H + N)"
                                             : "ellipsoidal -> orthometric (H = h - N)";
}

// Longitude and latitude over one chunk of points. PROJ's inverse projection costs far more
// than the rest of the pass, and over the few tens of metres a chunk of a survey covers it is
// flat to far below a millimetre: PROJ converts the nodes of a lattice over the chunk's extent
// and each point is interpolated in its cell. A cell whose centre, as PROJ converts it, is not
// where the interpolation puts it, or with a node PROJ cannot convert, leaves its points to
// PROJ one by one; so a spread-out chunk, or a system that bends, only costs the lattice.
class GeographicLattice {
 public:
  static constexpr int kCells = 16;  // per side
  static constexpr int kNodes = kCells + 1;
  // Chunks with fewer points go to PROJ point by point: the lattice would cost more.
  static constexpr size_t kWorthFrom = 4 * (kNodes * kNodes + kCells * kCells);
  // How far (degrees) an interpolated centre may be from PROJ's: about 0.1 mm on the ground.
  static constexpr double kTolerance = 1e-9;
  static_assert(kNodes * kNodes <= kProjBlock, "the nodes are checked in one block");

  bool build(const ProjTransform& proj, const BackTolerance& tol, double min_x, double max_x,
             double min_y, double max_y) {
    if (!(std::isfinite(min_x) && std::isfinite(max_x) && std::isfinite(min_y) &&
          std::isfinite(max_y))) {
      return false;
    }
    x0_ = min_x;
    y0_ = min_y;
    cw_ = max_x > min_x ? (max_x - min_x) / kCells : 1.0;
    ch_ = max_y > min_y ? (max_y - min_y) / kCells : 1.0;
    double node_x[kNodes * kNodes], node_y[kNodes * kNodes];
    for (int j = 0; j < kNodes; ++j) {
      for (int i = 0; i < kNodes; ++i) {
        node_x[j * kNodes + i] = lon_[j * kNodes + i] = x0_ + i * cw_;
        node_y[j * kNodes + i] = lat_[j * kNodes + i] = y0_ + j * ch_;
      }
    }
    proj.transform_xy(lon_, lat_, kNodes * kNodes);
    // A node that is no place on the Earth leaves the cells around it to the points' own check.
    keep_places_on_earth(proj, tol, node_x, node_y, lon_, lat_, kNodes * kNodes);
    double clon[kCells * kCells], clat[kCells * kCells];
    for (int j = 0; j < kCells; ++j) {
      for (int i = 0; i < kCells; ++i) {
        clon[j * kCells + i] = x0_ + (i + 0.5) * cw_;
        clat[j * kCells + i] = y0_ + (j + 0.5) * ch_;
      }
    }
    proj.transform_xy(clon, clat, kCells * kCells);
    bool any = false;
    for (int j = 0; j < kCells; ++j) {
      for (int i = 0; i < kCells; ++i) {
        double lon, lat;
        interpolate(i, j, 0.5, 0.5, lon, lat);
        const int k = j * kCells + i;
        // Written so that a node PROJ could not convert (infinity) fails the test.
        good_[k] = std::fabs(lon - clon[k]) <= kTolerance && std::fabs(lat - clat[k]) <= kTolerance;
        any = any || good_[k];
      }
    }
    return any;
  }

  // False when the point's cell is left to PROJ.
  bool at(double x, double y, double& lon, double& lat) const {
    const double fx = (x - x0_) / cw_, fy = (y - y0_) / ch_;
    const int i = std::clamp(static_cast<int>(fx), 0, kCells - 1);
    const int j = std::clamp(static_cast<int>(fy), 0, kCells - 1);
    if (!good_[j * kCells + i]) return false;
    interpolate(i, j, fx - i, fy - j, lon, lat);
    return true;
  }

 private:
  void interpolate(int i, int j, double tx, double ty, double& lon, double& lat) const {
    const int sw = j * kNodes + i, nw = sw + kNodes;
    auto bilinear = [&](const double* v) {
      const double s = v[sw] + tx * (v[sw + 1] - v[sw]);
      const double n = v[nw] + tx * (v[nw + 1] - v[nw]);
      return s + ty * (n - s);
    };
    lon = bilinear(lon_);
    lat = bilinear(lat_);
  }

  double x0_ = 0, y0_ = 0, cw_ = 1, ch_ = 1;
  double lon_[kNodes * kNodes], lat_[kNodes * kNodes];
  bool good_[kCells * kCells] = {};
};

std::string report(std::string_view output, const RewriteOutcome& outcome, HeightDirection dir,
                   const std::optional<std::string>& declared,
                   const std::optional<LengthUnit>& unit,
                   const std::vector<std::string>& warnings) {
  const ChunkCounters& t = outcome.totals;
  const uint64_t points = outcome.input_header.point_count;
  const uint64_t converted = t.n[kConverted];
  std::string r;
  push_report_line(r, format("wrote {}", output));
  push_report_line(r, format("  direction       {}", direction_text(dir)));
  // Only what the output really carries: an input without WKT or keys keeps its records.
  push_report_line(r, format("  declared as     {}",
                             declared ? *declared
                                      : std::string("unchanged (the input has no WKT, so its CRS "
                                                    "records were copied as they were)")));
  push_report_line(r, format("  points          {}", points));
  push_report_line(r, format("  converted       {}", converted));
  if (t.n[kOffGrid] > 0) push_report_line(r, format("  off-grid (kept) {}", t.n[kOffGrid]));
  if (unit) {
    push_report_line(
        r, format("  heights in      {} (N converted, x {:.7f})", unit->name, 1 / unit->metres));
  }
  if (converted > 0) {
    const double mean = t.sum / static_cast<double>(converted);
    push_report_line(r, format("  N applied       {:+.3f} .. {:+.3f} m (mean {:+.3f})", t.lowest,
                               t.highest, mean));
    const double moved = dir == HeightDirection::ToEllipsoidal ? mean : -mean;
    push_report_line(r, format("  heights moved   by {:+.3f} m on average", moved));
    if (std::max(std::fabs(t.lowest), std::fabs(t.highest)) > kPlausibleN) {
      push_report_line(r, format("  WARNING: |N| exceeded {} m, which is not physically        "
                                 "          plausible anywhere on Earth. Verify the grid's units "
                                 "and sign.",
                                 kPlausibleN));
    }
  }
  for (const std::string& w : warnings) push_report_line(r, w);
  push_report_line(r, format_took_line(points, outcome.seconds));
  return r;
}

}  // namespace

std::optional<std::string> geoid_vertical_name(std::string_view grid_path) {
  const size_t slash = grid_path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? grid_path : grid_path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
  const std::string_view trimmed = trim_unicode_white(name);
  if (trimmed.empty() || !is_valid_utf8(trimmed) || !fit_for_wkt(trimmed)) return std::nullopt;
  return std::string(trimmed);
}

std::optional<LengthUnit> cloud_height_unit(const LasHeader& header, const ResolvedCrs& source) {
  return cloud_height_unit(header, std::string_view(source.proj));
}

ChunkCounters convert_heights_chunk(uint8_t* records, size_t count, uint16_t record_length,
                                    const TransformPair& transforms,
                                    const ProjTransform& to_geographic, const GeoidGrid& grid,
                                    HeightDirection direction, double z_unit_metres,
                                    double xy_unit_metres) {
  const AxisTransforms& in = transforms.input;
  const AxisTransforms& out = transforms.output;
  // N comes in metres; the heights may be in another unit.
  const double s = (direction == HeightDirection::ToEllipsoidal ? 1.0 : -1.0) / z_unit_metres;
  const BackTolerance tol(xy_unit_metres);
  ChunkCounters c;
  // The new height of one record at its longitude and latitude (infinity: no position).
  auto finish = [&](uint8_t* r, double lon, double lat) {
    const std::optional<double> n = geoid_n_at(grid, lon, lat);
    if (!n) {
      ++c.n[kOffGrid];
      if (!std::isfinite(lon)) {
        ++c.n[kNoPosition];
      } else if (geoid_covers(grid, lon, lat)) {
        ++c.n[kNoGridValue];
      }
      return;
    }
    const double z = read_i32(r + 8) * in.z_scale + in.z_offset;
    int32_t raw;
    if (!world_to_raw(z + s * *n, out.z_offset, out.z_scale, raw)) {
      ++c.n[kHeightOutOfRange];
      return;
    }
    write_i32(r + 8, raw);
    ++c.n[kConverted];
    c.take(*n);
  };
  auto world_x = [&](const uint8_t* r) { return read_i32(r) * in.x_scale + in.x_offset; };
  auto world_y = [&](const uint8_t* r) { return read_i32(r + 4) * in.y_scale + in.y_offset; };

  // Records PROJ converts one by one, gathered so that it takes them in one call.
  double lon[kProjBlock], lat[kProjBlock];
  double x[kProjBlock] = {}, y[kProjBlock] = {};  // where they came from, for the trip back
  uint8_t* pending[kProjBlock];
  size_t waiting = 0;
  auto flush = [&] {
    to_geographic.transform_xy(lon, lat, waiting);
    keep_places_on_earth(to_geographic, tol, x, y, lon, lat, waiting);
    for (size_t i = 0; i < waiting; ++i) finish(pending[i], lon[i], lat[i]);
    waiting = 0;
  };
  auto by_proj = [&](uint8_t* r) {
    lon[waiting] = x[waiting] = world_x(r);
    lat[waiting] = y[waiting] = world_y(r);
    pending[waiting++] = r;
    if (waiting == kProjBlock) flush();
  };

  GeographicLattice lattice;
  bool use_lattice = false;
  if (count >= GeographicLattice::kWorthFrom) {
    double min_x = INFINITY, max_x = -INFINITY, min_y = INFINITY, max_y = -INFINITY;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* r = records + i * record_length;
      min_x = std::min(min_x, world_x(r));
      max_x = std::max(max_x, world_x(r));
      min_y = std::min(min_y, world_y(r));
      max_y = std::max(max_y, world_y(r));
    }
    use_lattice = lattice.build(to_geographic, tol, min_x, max_x, min_y, max_y);
  }
  for (size_t i = 0; i < count; ++i) {
    uint8_t* r = records + i * record_length;
    double plon, plat;
    if (use_lattice && lattice.at(world_x(r), world_y(r), plon, plat)) {
      finish(r, plon, plat);
    } else {
      by_proj(r);
    }
  }
  flush();
  return c;
}

namespace {

// The GeoTIFF keys beside the WKT a run keeps, which say that WKT's system whatever text the
// run was given (two records of one file that name two systems put the cloud in two places):
// the catalogue's own keys when it is the WKT of the run's catalogue entry, they were made for
// it; else the keys GDAL's writer gives the WKT, checked at the corners of the cloud.
Result<std::optional<GeoKeyDirectory>> keys_beside_kept_wkt(const std::string& wkt,
                                                            const ResolvedCrs& source,
                                                            const Bounds& b, VerticalDatum declare,
                                                            std::optional<std::string_view> vname,
                                                            const std::optional<LengthUnit>& unit) {
  if (source.wkt && horizontal_wkt(*source.wkt) == horizontal_wkt(wkt)) {
    if (auto keys =
            geokeys_from_proj(source.label, source.proj, source.name, declare, vname, unit)) {
      return keys;
    }
  }
  return geokeys_from_wkt(
      wkt, {{b.min_x, b.min_y}, {b.max_x, b.max_y}, {b.min_x, b.max_y}, {b.max_x, b.min_y}},
      declare, vname, unit);
}

// The refusal of points left without N, each kind named as what it is: outside the grid's
// extent, on its void nodes, or nowhere on the Earth in the source system (never "outside"
// a grid that may well cover the whole globe).
std::string off_grid_refusal(const ChunkCounters& t, const GeoidGrid& grid, bool keep_off_grid) {
  // With the points off the grid already to be kept, keeping them is no advice.
  const char* keep_advice =
      keep_off_grid ? "." : ", or pass --keep-off-grid to leave those heights unchanged.";
  const uint64_t no_value = t.n[kNoGridValue], no_place = t.n[kNoPosition];
  const uint64_t outside = t.n[kOffGrid] - no_value - no_place;
  constexpr const char* kNowhere =
      "nowhere on the Earth in the source CRS (it gives them no longitude and latitude that "
      "lead back to their X and Y)";
  const auto more_nowhere = [&] {
    return no_place == 0 ? std::string() : format("{} more lie {}.\n", no_place, kNowhere);
  };
  if (outside == 0 && no_value == 0) {
    return format(
        "{} point(s) lie {}.\nCheck --crs is the cloud's actual CRS and the header's scale and "
        "offset are sound{}",
        no_place, kNowhere, keep_advice);
  }
  if (outside == 0) {
    // Inside the grid's bounds, on nodes the model leaves without a value.
    return format(
        "{} point(s) lie where the geoid grid holds no value (void nodes of the model), inside "
        "its extent lon {:.4f} .. {:.4f}, lat {:.4f} .. {:.4f}.\n{}Use a grid that holds values "
        "over the cloud{}",
        no_value, grid.lon0, grid.lon_east(), grid.lat0, grid.lat_north(), more_nowhere(),
        keep_advice);
  }
  const std::string voids =
      no_value == 0
          ? std::string()
          : format("{} more lie inside it where it holds no value (void nodes of the model).\n",
                   no_value);
  return format(
      "{} point(s) fall outside the geoid grid.\nGrid covers lon {:.4f} .. {:.4f}, lat {:.4f} .. "
      "{:.4f}.\n{}{}Check --crs is the cloud's actual CRS{}",
      outside, grid.lon0, grid.lon_east(), grid.lat0, grid.lat_north(), voids, more_nowhere(),
      keep_advice);
}

}  // namespace

Result<std::string> convert_heights(std::string_view input, std::string_view output,
                                    const GeoidGrid& grid, const ResolvedCrs& source,
                                    HeightDirection direction, bool keep_off_grid,
                                    std::optional<VerticalDatum> datum,
                                    const ProgressCallback& progress) {
  if (Status st = proj_accepts_crs(source.proj); !st) {
    return make_error(format("source CRS: {}\n  {}", st.error(), source.proj));
  }
  FERLO_TRY(proj_accepts_crs(kGeoidLookupCrs));
  auto first = ProjTransform::create(source.proj, kGeoidLookupCrs);
  if (!first) return make_error(format("source CRS: {}\n  {}", first.error(), source.proj));
  // One transform per worker thread: PROJ objects are not shared.
  ThreadTransforms to_geographic(source.proj, std::string(kGeoidLookupCrs), std::move(*first));
  // The unit X and Y are in, for the bound of a position's trip back (0: degrees).
  const std::optional<LengthUnit> xy_unit = crs_horizontal_length_unit(source.proj);
  const double xy_unit_metres = xy_unit ? xy_unit->metres : 0.0;

  const std::optional<std::string> vertical_name = geoid_vertical_name(grid.path);
  const std::optional<std::string_view> vname =
      vertical_name ? std::optional<std::string_view>(*vertical_name) : std::nullopt;
  const VerticalDatum declare =
      datum.value_or(direction == HeightDirection::ToEllipsoidal ? VerticalDatum::Ellipsoidal
                                                                 : VerticalDatum::Msl);
  std::optional<std::string> declared;  // the label the output carries, when it carries one
  std::optional<LengthUnit> unit;       // of the heights, when it is not the metre
  std::vector<std::string> warnings;    // where the input's own records say otherwise
  // A refusal of the input's own records, told as it is rather than as the output's.
  std::optional<std::string> input_refusal;

  HeaderEdit edit = [&](LasHeader& h) -> Status {
    const VerticalDatum target = direction == HeightDirection::ToEllipsoidal
                                     ? VerticalDatum::Ellipsoidal
                                     : VerticalDatum::Msl;
    if (auto w = several_wkt_records_warning(h)) warnings.push_back(std::move(*w));
    if (auto w = same_heights_warning(h, target)) warnings.push_back(std::move(*w));
    if (auto w = other_system_warning(h, source.proj, system_label(source.label, source.name),
                                      "N was looked up where that system puts the points")) {
      warnings.push_back(std::move(*w));
    }
    // A unit the records state but that cannot be read stops the run: N is never applied
    // as if the heights were metres.
    FERLO_ASSIGN(unit, read_height_unit(h, source.proj));
    const std::optional<std::string> wkt = find_wkt_record(h);
    if (!wkt) {
      // A system stated in GeoTIFF keys alone: the keys declare the new heights beside it,
      // every other key kept as it was. Without keys the records stay exactly as they were.
      if (!find_geokeys(h)) return ok_status();
      FERLO_ASSIGN(h, replace_vertical_geokeys(h, *vertical_geokeys(declare, vname, unit)));
      declared = vertical_crs_label(declare, vname);
      return ok_status();
    }
    // The records declare the heights in the unit they are in, so a later run reads it back.
    std::string declaring = vertical_datum_wkt(*wkt, declare, vname, unit);
    // The output's WKT record is a VLR, which holds at most 65535 bytes: a WKT that only an
    // extended record of the input could hold is named where it is, before anything is written.
    if (declaring.size() > kMaxVlrDataBytes) {
      const std::optional<WktRecordPlace> place = find_wkt_record_place(h);
      input_refusal = format(
          "{}: its WKT record ({}, {} bytes) is too long to declare the new heights in: with them "
          "it takes {} bytes, more than the {} that the output's WKT record, a VLR, can hold",
          input, place ? place->record : std::string("a WKT record"), place ? place->bytes : 0,
          declaring.size(), kMaxVlrDataBytes);
      return make_error(*input_refusal);
    }
    FERLO_ASSIGN(std::string new_wkt, readable_wkt(std::move(declaring), *wkt));
    // Keys say a horizontal system, and a vertical system alone has none to say.
    std::optional<GeoKeyDirectory> keys;
    if (vertical_wkt_element(new_wkt) != new_wkt) {
      FERLO_ASSIGN(keys, keys_beside_kept_wkt(new_wkt, source, h.bounds, declare, vname, unit));
    }
    FERLO_ASSIGN(h, strip_crs_records(h, std::move(new_wkt), keys));
    declared = vertical_crs_label(declare, vname);
    return ok_status();
  };
  ChunkBody body = [&](uint8_t* records, size_t count, uint16_t len, const TransformPair& t) {
    const ProjTransform* tr = to_geographic.local();
    if (tr == nullptr) {
      ChunkCounters failed;
      failed.n[kOffGrid] = count;
      return failed;
    }
    return convert_heights_chunk(records, count, len, t, *tr, grid, direction,
                                 unit ? unit->metres : 1.0, xy_unit_metres);
  };
  // A header whose scale holds no position is refused before anything is written: its points
  // would be looked up where no point of the cloud is.
  FERLO_TRY(header_to_rewrite(input, output));
  Result<RewriteOutcome> rewritten = rewrite_point_file(input, output, edit, body, progress);
  if (!rewritten && input_refusal) return make_error(*input_refusal);
  FERLO_ASSIGN(RewriteOutcome outcome, std::move(rewritten));
  if (const std::string refused = to_geographic.error(); !refused.empty()) {
    remove_file_quietly(output);
    return make_error(format("source CRS: {}\n  {}", refused, source.proj));
  }
  const ChunkCounters& t = outcome.totals;
  if (t.n[kHeightOutOfRange] > 0) {
    remove_file_quietly(output);
    return make_error(
        format("{} shifted height(s) exceeded the range this file's Z scale/offset can store. "
               "Re-scale the "
               "cloud (a larger z scale, or a z offset nearer the new heights) and run again.",
               t.n[kHeightOutOfRange]));
  }
  // Kept off-grid points are no success when they are all there is: nothing was converted,
  // and the output would declare heights it does not hold.
  if (t.n[kOffGrid] > 0 && (!keep_off_grid || t.n[kConverted] == 0)) {
    remove_file_quietly(output);
    return make_error(off_grid_refusal(t, grid, keep_off_grid));
  }
  return report(output, outcome, direction, declared, unit, warnings);
}

}  // namespace ferlo
