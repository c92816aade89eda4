// The geoid subcommand: a grid's extent, spacing and range of N; a window of it written as
// GeoTIFF; a node-by-node comparison with another grid.
#include <cfloat>
#include <cmath>

#include "base/files.hpp"
#include "base/report.hpp"
#include "base/text.hpp"
#include "geoid/geoid.hpp"
#include "main/handlers.hpp"

namespace ferlo::cli {

namespace {

void line(Console& console, const std::string& text) { console.out(text + "\n"); }

void extent_lines(Console& console, const GeoidGrid& g) {
  line(console, report_line("extent", ferlo::format("lon {:.4f} .. {:.4f}", g.lon0, g.lon_east())));
  line(console, ferlo::format("{}lat {:.4f} .. {:.4f}", kContinuation, g.lat0, g.lat_north()));
}

void nodes_line(Console& console, const GeoidGrid& g) {
  line(console,
       report_line("nodes", ferlo::format("{} x {} = {}", g.cols, g.rows, g.cols * g.rows)));
}

// Prints the grid's summary. N is shown with the sign applied, as the grid is used, and nodes
// holding NaN are left out of the range.
void grid_report(Console& console, const std::string& file, const GeoidGrid& g) {
  // The bounds start inverted so the first node with a value sets both. If lo is still above hi
  // after the loop, no node had a value and the plausibility check at the end is skipped.
  double lo = DBL_MAX, hi = -DBL_MAX;
  for (const float v : g.values) {
    if (std::isnan(v)) continue;
    // The sign goes in before the comparison because a negative one swaps the ends: stored values
    // 20 .. 30 with sign -1 are N from -30 to -20.
    const double n = static_cast<double>(v) * g.sign;
    lo = std::min(lo, n);
    hi = std::max(hi, n);
  }
  line(console, file);
  extent_lines(console, g);
  // Spacing is given in degrees and again in arc minutes: 0.25 deg is 15.0000'.
  line(console, report_line("spacing", ferlo::format("{} x {} deg  ({:.4f}' x {:.4f}')", g.dlon,
                                                     g.dlat, g.dlon * 60, g.dlat * 60)));
  nodes_line(console, g);
  line(console, report_line("N", ferlo::format("{:+.3f} .. {:+.3f} m", lo, hi)));
  if (g.sign != 1)
    line(console, report_line("sign", ferlo::format("{:+} applied on read", g.sign)));
  // The check a probe makes, over every node: the grid is as wrong wherever it is read.
  if (lo <= hi) warn_if_implausible_n(std::max(std::fabs(lo), std::fabs(hi)), console);
}

// The caller must have checked that args.crop is set, since it is dereferenced here. The box is
// read as west, south, east, north, and the file is written before anything is printed about it.
Status crop(Console& console, const Geoid& args, const GeoidGrid& grid) {
  if (args.bbox.size() < 4) return make_error("--bbox needs west south east north");
  const auto& b = args.bbox;
  FERLO_ASSIGN(const GeoidGrid window, crop_geoid_grid(grid, b[0], b[1], b[2], b[3]));
  FERLO_TRY(write_geoid_geotiff(window, *args.crop));
  const auto size = file_size(*args.crop);
  line(console, "");
  line(console, ferlo::format("cropped to {}", *args.crop));
  extent_lines(console, window);
  nodes_line(console, window);
  line(console, ferlo::format("{}snapped outwards to whole nodes, so the", kContinuation));
  line(console, ferlo::format("{}requested window interpolates to its edges", kContinuation));
  // The window is already written, so a size that cannot be read shows as 0.0 kB instead of
  // failing the command. A kB is 1000 bytes here: 45300 bytes print as 45.3 kB.
  const double kb = size.ok() ? static_cast<double>(*size) / 1000 : 0.0;
  line(console, report_line("size", ferlo::format("{:.1f} kB", kb)));
  line(console, "");
  line(console, "Read directly -- no conversion to GTX is needed.");
  return ok_status();
}

Status against(Console& console, const Geoid& args, const GeoidGrid& grid) {
  // The other grid is opened with sign 1; the user's geoid sign applies only to the grid being
  // reported.
  FERLO_ASSIGN(const GeoidGrid other, open_geoid_grid(*args.against, 1.0));
  const GridComparison c = compare_geoid_grids(grid, other);
  line(console, "");
  line(console, ferlo::format("compared with {}", *args.against));
  // Without a shared node the statistics mean nothing, so they are replaced by one line; this
  // still counts as success.
  if (c.compared == 0) {
    line(console, report_line("no overlap", "the two grids share no nodes"));
    return ok_status();
  }
  line(console, report_line("nodes", ferlo::format("{} compared, {} outside the other grid",
                                                   c.compared, c.outside)));
  line(console,
       report_line("difference", ferlo::format("{:+.3f} .. {:+.3f} m", c.lowest, c.highest)));
  line(console, report_line("mean", ferlo::format("{:+.3f} m", c.mean)));
  line(console, report_line("RMS", ferlo::format("{:.3f} m", c.rms)));
  line(console, report_line("largest at",
                            ferlo::format("lon {:.4f}, lat {:.4f}", c.largest_lon, c.largest_lat)));
  line(console, "");
  line(console, "A national model is a global one fitted to local levelling, so this");
  line(console, "is the size of that fit -- and the error you accept by using the");
  line(console, "global model instead.");
  return ok_status();
}

}  // namespace

// Visits the nodes of the first grid and asks both grids for N at each position, so swapping the
// arguments changes which positions are sampled as well as the sign of the differences. A positive
// difference means the first grid's N is higher.
GridComparison compare_geoid_grids(const GeoidGrid& first, const GeoidGrid& second) {
  GridComparison c;
  double sum = 0, squares = 0, largest = -1;
  bool any = false;
  for (uint64_t r = 0; r < first.rows; ++r) {
    // Computed from the index rather than by repeated addition, so rounding does not build up
    // across the grid: from 5.0 with a step of 0.25, row 4 is at 6.0.
    const double lat = first.lat0 + static_cast<double>(r) * first.dlat;
    for (uint64_t col = 0; col < first.cols; ++col) {
      const double lon = first.lon0 + static_cast<double>(col) * first.dlon;
      const std::optional<double> a = geoid_n_at(first, lon, lat);
      const std::optional<double> b = a ? geoid_n_at(second, lon, lat) : std::nullopt;
      // A node where the first grid itself gives no N is also counted as outside, so compared and
      // outside together add up to the first grid's nodes.
      if (!a || !b) {
        ++c.outside;
        continue;
      }
      const double d = *a - *b;
      ++c.compared;
      sum += d;
      squares += d * d;
      // A NaN taken as the starting value would stay, because every comparison with it is false,
      // so the range starts at the first real difference.
      if (!std::isnan(d)) {
        c.lowest = any ? std::min(c.lowest, d) : d;
        c.highest = any ? std::max(c.highest, d) : d;
        any = true;
      }
      // As largest starts at -1, even a difference of 0 records a position. The strict comparison
      // keeps the earliest node on a tie and passes over NaN.
      if (std::fabs(d) > largest) {
        largest = std::fabs(d);
        c.largest_lon = lon;
        c.largest_lat = lat;
      }
    }
  }
  // Dividing by 1 when nothing was compared gives a mean and RMS of 0 instead of 0/0.
  const double n = c.compared > 0 ? static_cast<double>(c.compared) : 1.0;
  c.mean = sum / n;
  // The mean is not subtracted, so a constant offset counts in full: differences of 1 and 3 have a
  // mean of 2 and an RMS of sqrt(10 / 2), about 2.236.
  c.rms = std::sqrt(squares / n);
  return c;
}

Status handle_geoid(const Geoid& args, Console& console) {
  // The window replaces its file, so it must not land on the grid it is cut from. (--against
  // may name it: that grid is read after the window is written, to compare the two.)
  if (args.crop && same_file(args.file, *args.crop)) {
    return make_error(same_input_output_text(*args.crop));
  }
  FERLO_ASSIGN(const GeoidGrid grid, open_geoid_grid(args.file, args.geoid_sign));
  grid_report(console, args.file, grid);
  // The report is already printed when the window is cut, so a failure here leaves it on the
  // console and skips the comparison.
  if (args.crop) FERLO_TRY(crop(console, args, grid));
  if (args.against) FERLO_TRY(against(console, args, grid));
  return ok_status();
}

}  // namespace ferlo::cli
