// The height subcommand: a level shift, a geoid conversion, or a probe of the grid at one
// point.
#include <cmath>

#include "base/text.hpp"
#include "crs/resolve.hpp"
#include "geoid/geoid.hpp"
#include "lasio/convert_heights.hpp"
#include "lasio/level_shift.hpp"
#include "main/copc_output.hpp"
#include "main/handlers.hpp"

namespace ferlo::cli {

namespace {

// Routes one parsed height request to one of three jobs. A level shift is tried first and needs no
// geoid; otherwise the grid is opened and either probed at a single point or handed on to convert
// a whole file. The two file jobs write through run_job_then_index, which gives their callback the
// path to write to, while the probe only prints. An error at any step is returned as a Status and
// ends the run.
constexpr double kPlausibleN = 120;

// Requires args.level_shift to be set, since it is dereferenced unchecked; handle_height tests it
// before calling.
Status level_shift(const Height& args, Console& console) {
  if (!args.src || !args.dst) return make_error("src and dst are required");
  const std::string src = *args.src;
  const double shift = *args.level_shift;
  FERLO_ASSIGN(std::string report, run_job_then_index(*args.dst, [&](const std::string& out) {
                 return level_shift_file(src, out, shift);
               }));
  console.out(report);
  return ok_status();
}

ferlo::HeightDirection library_direction(HeightDirection d) {
  return d == HeightDirection::ToEllipsoidal ? ferlo::HeightDirection::ToEllipsoidal
                                             : ferlo::HeightDirection::ToOrthometric;
}

// An absent value stays absent, so convert_heights can tell that no datum was given from an
// explicit Msl.
std::optional<ferlo::VerticalDatum> library_datum(std::optional<VerticalDatum> v) {
  if (!v) return std::nullopt;
  return *v == VerticalDatum::Ellipsoidal ? ferlo::VerticalDatum::Ellipsoidal
                                          : ferlo::VerticalDatum::Msl;
}

Status convert(const Height& args, const GeoidGrid& grid, Console& console) {
  if (!args.src || !args.dst) return make_error("src and dst are required unless --probe is used");
  if (!args.crs) return make_error("--crs is required (e.g. --crs EPSG:32647)");
  // Resolved before the job starts, so a CRS that fails to resolve returns before any output work.
  FERLO_ASSIGN(const ResolvedCrs crs, resolve_crs(*args.crs));
  const std::string src = *args.src;
  FERLO_ASSIGN(std::string report, run_job_then_index(*args.dst, [&](const std::string& out) {
                 return convert_heights(src, out, grid, crs, library_direction(args.direction),
                                        args.keep_off_grid, library_datum(args.vertical));
               }));
  print_report(report, console);
  return ok_status();
}

}  // namespace

void warn_if_implausible_n(double n, Console& console) {
  // The limit is strict and applies to either sign: -130 warns, exactly 120 does not. It only
  // warns; the caller's status is unchanged.
  if (std::fabs(n) > kPlausibleN) {
    console.err(ferlo::format(
        "\nWARNING: |N| > {} m is not physically plausible. Check the grid's units and sign "
        "convention.\n",
        kPlausibleN));
  }
}

Status print_geoid_probe(const GeoidGrid& grid, double lon, double lat, Console& console) {
  // Printed before the lookup because the error for an outside point refers back to "that extent".
  console.out(ferlo::format("grid {}\n  extent  lon {:.4f} .. {:.4f}   lat {:.4f} .. {:.4f}\n",
                            grid.path, grid.lon0, grid.lon_east(), grid.lat0, grid.lat_north()));
  const std::optional<double> n = geoid_n_at(grid, lon, lat);
  if (!n) {
    if (geoid_covers(grid, lon, lat)) {
      // Inside the extent, but on a cell the model leaves without a value.
      return make_error(ferlo::format(
          "lon={}, lat={} lies where the grid holds no value (a void node of the model)", lon,
          lat));
    }
    return make_error(ferlo::format("lon={}, lat={} lies outside that extent", lon, lat));
  }
  const double v = *n;
  console.out(ferlo::format("\nlon={:.6f} lat={:.6f}  ->  N = {:+.3f} m\n", lon, lat, v));
  // Both lines show the change to add to the input height, hence the opposite signs. With N =
  // -28.5, h changes by +28.500 to give H, and H changes by -28.500 to give h.
  console.out(ferlo::format("  to-orthometric   H = h - ({:+.3f})  ->  h {:+.3f} m\n", v, -v));
  console.out(ferlo::format("  to-ellipsoidal   h = H + ({:+.3f})  ->  H {:+.3f} m\n", v, v));
  warn_if_implausible_n(v, console);
  return ok_status();
}

Status handle_height(const Height& args, Console& console) {
  // Tests presence, not value, so a shift of 0 still takes this path, and any geoid or probe
  // option is then not looked at.
  if (args.level_shift) return level_shift(args, console);
  if (!args.geoid) {
    return make_error(
        "--geoid is required (or --level-shift, to correct a constant error with no geoid)");
  }
  // The grid is read before anything else is checked, so that its errors come first.
  FERLO_ASSIGN(const GeoidGrid grid, open_geoid_grid(*args.geoid, args.geoid_sign));
  // The values are longitude, then latitude. With fewer than two, control falls through to
  // convert, which needs src, dst and a CRS.
  if (args.probe && args.probe->size() >= 2) {
    return print_geoid_probe(grid, (*args.probe)[0], (*args.probe)[1], console);
  }
  return convert(args, grid, console);
}

}  // namespace ferlo::cli
