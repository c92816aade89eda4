/*
 * Turns the outcome of a finished thinning run into the text shown to the user. print_thin_report
 * builds one string from top to bottom and hands it to the push helpers, which append their own
 * lines, so the order of the calls is the order of the report. The counters, the index and the
 * cell pick are only read here. Shares of kept and thinned points are taken over the considered
 * points, shares of other classes over all points read.
 */
#include "thin/report.hpp"

#include <cmath>

#include "base/report.hpp"
#include "base/text.hpp"
#include "classes/classes.hpp"

namespace ferlo::thin {
namespace {

// A base of 0, as when the filter matches no point, gives 0.0 instead of a division by zero. The
// product is formed in double, so a large count times 100 cannot wrap: percent(250, 1000) is 25.0.
double percent(uint64_t value, uint64_t base) {
  return base == 0 ? 0.0 : static_cast<double>(value) * 100.0 / static_cast<double>(base);
}

// A length of the cloud: its number, and the unit, "m" unless the cloud says otherwise.
std::string length_text(double value, const std::optional<std::string>& unit) {
  return format("{} {}", value, unit ? std::string_view(*unit) : std::string_view("m"));
}

// The last return is reached only for ByOrder. A new alternative in ThinMethod needs its own
// branch above it, or std::get throws there.
std::string method_text(const ThinMethod& m, const CoordinateUnits& u) {
  if (const auto* d = std::get_if<ByDensity>(&m)) {
    return format(
        "by density -- drop a point within {} horizontally and {} vertically of a kept one",
        length_text(d->distance, u.horizontal), length_text(d->dz, u.height));
  }
  if (const auto* g = std::get_if<Grid2D>(&m)) {
    return format("2D grid, {} cells", length_text(g->cell, u.horizontal));
  }
  if (const auto* g = std::get_if<Grid3D>(&m)) {
    std::string text = format("3D grid, {} cells", length_text(g->cell, u.horizontal));
    // The one cell number applies on all three axes, so a height in another unit needs it
    // repeated: a cell of 2 with "ft" across and no height unit reads as 2 ft cells, 2 m in Z. The
    // optionals themselves are compared, so an absent unit and an explicit "m" count as different.
    if (u.height != u.horizontal) text += format(" ({} in Z)", length_text(g->cell, u.height));
    return text;
  }
  return format("by order, keeping 1 in {}", std::get<ByOrder>(m).every);
}

void push_grouping(std::string& r, const CellPick& pick, const CoordinateUnits& u) {
  const CellSizes s = pick.sizes();
  const std::string_view across = u.horizontal ? std::string_view(*u.horizontal) : "m";
  const std::string_view up = u.height ? std::string_view(*u.height) : "m";
  std::string cells;
  // A vertical size that is not finite means the cells have no limit in height, so they are
  // described as columns and the size is not printed.
  if (!std::isfinite(s.v)) {
    cells = format("columns of {:.3f} x {:.3f} {}", s.h, s.h, across);
  } else if (across == up) {
    // Compared after the "m" default is filled in, so here an absent unit and "m" are the same and
    // one unit serves all three sides.
    cells = format("cells of {:.3f} x {:.3f} x {:.3f} {}", s.h, s.h, s.v, across);
  } else {
    cells = format("cells of {:.3f} x {:.3f} {} x {:.3f} {}", s.h, s.h, across, s.v, up);
  }
  push_report_line(r, format("{}grouped into {}", kContinuation, cells));
  push_report_line(r, format("{}read twice: a cell has to be complete before its", kContinuation));
  push_report_line(r, format("{}lowest or central point is known", kContinuation));
}

// The grid was laid over the points' own extent: the header's bounds would have asked for a
// map far larger than the points need, so they are not where the points are.
void push_measured_extent(std::string& r, const ThinMethod& m, const Bounds& b,
                          const CoordinateUnits& u) {
  const std::string_view across = u.horizontal ? std::string_view(*u.horizontal) : "m";
  // Each side falls to 0 unless the maximum is above the minimum. A single point gives 0, and
  // reversed or NaN bounds do not print a negative or meaningless size.
  const double width = b.max_x > b.min_x ? b.max_x - b.min_x : 0;
  const double depth = b.max_y > b.min_y ? b.max_y - b.min_y : 0;
  std::string extent = format("{:.3f} x {:.3f} {}", width, depth, across);
  // Height matters only to the 3D grid; the other grid divides the plan alone.
  if (std::holds_alternative<Grid3D>(m)) {
    const double height = b.max_z > b.min_z ? b.max_z - b.min_z : 0;
    extent += format(", {:.3f} {} high", height, u.height ? std::string_view(*u.height) : "m");
  }
  push_report_line(r, format("{}over the points' own extent, {}:", kContinuation, extent));
  push_report_line(
      r, format("{}the header's bounds are not the points', so they were measured", kContinuation));
}

void push_class_filter(std::string& r, const ThinParams& p) {
  if (!p.from_class) {
    push_report_line(r, "  from class      any");
    return;
  }
  std::string labels;
  for (uint8_t c : *p.from_class) {
    // The separator goes in front of every label but the first, so classes 2 and 5 give two labels
    // with one comma between them.
    if (!labels.empty()) labels += ", ";
    labels += class_label(c);
  }
  push_report_line(r, format("  from class      {}", labels));
  push_report_line(r, format("{}{}", kContinuation,
                             p.keep_others ? "others copied through untouched"
                                           : "others left out of the output"));
}

void push_thinned(std::string& r, const ThinParams& p, const ThinCounters& c) {
  if (std::holds_alternative<Delete>(p.thinned)) {
    // The main read does not count deleted points, so they are derived. Each kept point was
    // counted as considered first, which keeps the subtraction from wrapping: 1000 considered and
    // 250 kept give 750 deleted, 75.0%.
    const uint64_t deleted = c.considered - c.kept;
    push_report_line(
        r, format("  deleted         {}  ({:.1f}%)", deleted, percent(deleted, c.considered)));
  } else if (const auto* to = std::get_if<Reclassify>(&p.thinned)) {
    // The class code is padded to 6 characters so that the count starts in the same column as on
    // the "deleted" and "withheld" lines.
    push_report_line(r, format("  moved to {:<6} {}  ({:.1f}%), not deleted", to->class_code,
                               c.thinned_written, percent(c.thinned_written, c.considered)));
  } else {
    push_report_line(r, format("  withheld        {}  ({:.1f}%), not deleted -- most readers "
                               "skip them",
                               c.thinned_written, percent(c.thinned_written, c.considered)));
  }
}

void push_copied_note(std::string& r, const ThinCounters& c) {
  if (c.others_copied == 0 || c.points_read == 0) return;
  // Each record written was also read, so the difference cannot wrap. With 1000 read, 600 copied
  // and 100 of the other 400 kept, 700 are written: the output is 30.0% smaller and the thinned
  // classes are 40.0% of the file.
  const double smaller = percent(c.points_read - c.written, c.points_read);
  if (!(smaller < 50)) return;
  push_report_line(
      r, format("{}only {:.1f}% smaller than the input: the classes you", kContinuation, smaller));
  push_report_line(r, format("{}thinned are {:.1f}% of the file, and the rest was copied",
                             kContinuation, percent(c.considered, c.points_read)));
  push_report_line(
      r, format("{}through. Use \"keep only these classes\" to leave it out.", kContinuation));
}

void push_index_size(std::string& r, const ThinIndex* index, const CellPick* pick) {
  // Decimal megabytes, in line with the decimal gigabytes of max_index_gb.
  auto mb = [](uint64_t bytes) { return static_cast<double>(bytes) / 1e6; };
  if (pick) {
    push_report_line(r, format("  index           {:.1f} MB for {} cells",
                               mb(pick->cells() * kPickBytesPerCell), pick->cells()));
    return;
  }
  if (!index) return;
  if (const auto* d = std::get_if<DensityIndex>(index)) {
    // A density index that reports no bytes gets no line, and neither does thinning by order,
    // which matches none of these branches.
    if (d->estimate_bytes() > 0) {
      push_report_line(r, format("  index           {:.1f} MB", mb(d->estimate_bytes())));
    }
  } else if (const auto* g = std::get_if<GridIndex2D>(index)) {
    push_report_line(r, format("  index           {:.1f} MB", mb(g->words() * 8)));
  } else if (const auto* g3 = std::get_if<GridIndex3D>(index)) {
    push_report_line(r, format("  index           {:.1f} MB", mb(g3->words() * 8)));
  }
}

}  // namespace

std::string print_thin_report(std::string_view output, const ThinParams& params,
                              const ThinIndex* index, const CellPick* pick, const ThinCounters& c,
                              bool raised_to_14, double seconds, const CoordinateUnits& units,
                              const std::optional<Bounds>& measured) {
  std::string r;
  push_report_line(r, format("wrote {}", output));
  push_report_line(r, format("  method          {}", method_text(params.method, units)));
  if (measured) push_measured_extent(r, params.method, *measured, units);
  push_report_line(r, format("  keep            {}", keep_text(params.keep)));
  if (pick) push_grouping(r, *pick, units);
  push_class_filter(r, params);
  push_report_line(r, format("  points read     {}", c.points_read));
  if (c.considered != c.points_read) {
    push_report_line(r, format("  considered      {} in the selected classes", c.considered));
  }
  // All three conditions are needed for the output to be a copy: with keep_others off, a filter
  // that matches nothing leaves the points out instead.
  if (params.from_class && c.considered == 0 && params.keep_others) {
    push_report_line(
        r, format("{}NOTHING MATCHED -- the output is a copy of the input.", kContinuation));
    push_report_line(
        r, format("{}Check the classes with `ferlo info`; an unclassified", kContinuation));
    push_report_line(r, format("{}cloud has every point in class 0.", kContinuation));
  }
  push_report_line(
      r, format("  kept            {}  ({:.1f}%)", c.kept, percent(c.kept, c.considered)));
  push_thinned(r, params, c);
  // One branch is enough, because keep_others is fixed for a run and so only one of the two
  // counters can rise.
  if (c.others_left_out > 0) {
    push_report_line(r, format("  other classes   {} left out  ({:.1f}% of the file)",
                               c.others_left_out, percent(c.others_left_out, c.points_read)));
  } else if (c.others_copied > 0) {
    push_report_line(r, format("  other classes   {} copied through  ({:.1f}% of the file)",
                               c.others_copied, percent(c.others_copied, c.points_read)));
  }
  push_report_line(r, format("  points written  {}", c.written));
  push_copied_note(r, c);
  // The caller passes false for a CSV output, which has no LAS version to raise.
  if (raised_to_14) {
    push_report_line(r, "  format          written as LAS 1.4, because the input was older");
    push_report_line(r, format("{}and only 1.4 can record more than 5 returns", kContinuation));
  }
  push_index_size(r, index, pick);
  push_report_line(r, format_took_line(c.points_read, seconds));
  return r;
}

}  // namespace ferlo::thin
