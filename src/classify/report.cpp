/*
 * Turns the tallies and settings of a finished classify run into the text shown to the user, and
 * adds up the tallies of separate chunks. print_classify_report fixes the divisor of the
 * percentages first, then passes one text buffer through the surface lines, the class lines and
 * the timing line, so the order of calls is the order of the text. The optional settings decide
 * which lines appear, while the counts are printed as the run left them. The run's params and
 * surface pointers are dereferenced unchecked and must both be set.
 */
#include "classify/report.hpp"

#include <cmath>
#include <cstdlib>

#include "base/report.hpp"
#include "base/text.hpp"
#include "classes/classes.hpp"

namespace ferlo {
namespace {

// The pull that the report measures a run against. Times 0.65 * 0.65 = 0.4225 it gives 0.0357, the
// figure printed for the reference.
constexpr double kDefaultPull = 0.0845;
// The standalone reference implementation pulls with the default's 0.65^2.
constexpr double kReferencePull = kDefaultPull * 0.65 * 0.65;

// The text under construction together with the divisor its percentages share, so both line
// builders work from the same total.
struct Lines {
  std::string text;
  double points = 1;  // the divisor of every percentage

  void add(std::string_view line) { push_report_line(text, line); }
  // The count becomes a double before it is multiplied, so a large count times 100 cannot wrap and
  // the fraction survives: 1 of 8 points gives 12.5.
  double percent(uint64_t count) const { return static_cast<double>(count) * 100 / points; }
};

// The unit of the cloud's X and Y, "m" unless its system says otherwise.
std::string_view length_unit(const ClassifyRun& run) {
  return run.unit ? std::string_view(*run.unit) : std::string_view("m");
}

// An area in that unit: "10 m2", or "10 square foot".
std::string area_text(double value, const ClassifyRun& run) {
  return run.unit ? format("{} square {}", value, *run.unit) : format("{} m2", value);
}

// Describes how the surface came about: grid, method, whether it settled, then the settings that
// shaped it.
void surface_lines(Lines& l, const ClassifyRun& run) {
  const ClassifyParams& p = *run.params;
  const ClothSurface& s = *run.surface;
  // Both grid sides are converted before they are multiplied, which keeps the product out of
  // integer arithmetic. 5000 filled nodes on a 200 x 100 grid give 25%.
  const double filled = static_cast<double>(run.filled_nodes) * 100 /
                        (static_cast<double>(run.cols) * static_cast<double>(run.rows));
  l.add(format("  cloth           {} x {} cells of {} ({}% held a point)", run.cols, run.rows,
               p.cloth_resolution, filled));
  // The presence of TIN statistics tells which method made the surface; without them the iteration
  // count and resting share describe it.
  if (!s.tin_stats) {
    l.add(format("  settled         {} iterations, {}% of the cloth resting on the surface",
                 s.iterations, s.resting_fraction * 100));
  } else {
    // The method was chosen by the TIN settings: a TIN surface without them is a broken run.
    if (!p.tin) std::abort();
    const TinStats& t = *s.tin_stats;
    l.add(format(
        "  progressive TIN {} seeds in {} {} blocks grew to {} of {} nodes in {} rounds (angle {}, "
        "distance {})",
        t.seeds, p.tin->structure, length_unit(run), t.ground_nodes, t.nodes_with_points, t.rounds,
        p.tin->angle, p.tin->distance));
    if (!t.converged) {
      l.add("                  stopped at the round limit while ground was still being added");
    }
  }
  // An unsettled surface is judged by how far it still moved near points, against half the run's
  // own pull. At a pull of 0.0845 the limit is 0.04225: a last move of 0.05 is reported as
  // accepted unsettled, one of 0.01 as settled where it matters. A settled surface prints neither
  // text.
  if (!s.settled && s.last_move_near_points >= 0.5 * p.csf.pull) {
    l.add(
        format("                  ACCEPTED UNSETTLED: still falling by {:.4f} a step at the limit,",
               s.last_move_near_points));
    l.add("                  so terrain below the cloth was never reached");
  } else if (!s.settled) {
    l.add(format(
        "                  stopped at the limit; near the points it had settled (moving {:.4f}",
        s.last_move_near_points));
    l.add("                  a step), and was still moving only over ground with no points");
  }
  // Compared with a tolerance, as a pull that was computed may differ from the constant in its
  // last bits. The line appears only for a pull that is not the default.
  if (std::fabs(p.csf.pull - kDefaultPull) > 1e-12) {
    l.add(format(
        "  pull            {} a step (the default is {:.4f}, the standalone reference's {:.4f})",
        p.csf.pull, kDefaultPull, kReferencePull));
  }
  if (p.despike) {
    l.add(format("  despiked        {} lone pits deeper than {}", run.pits_lifted, *p.despike));
  } else {
    l.add("  despiked        off");
  }
}

// Prints a line for each kind of decision that was switched on, even when its count is 0, so a
// reader can tell "none found" from "not looked for".
void class_lines(Lines& l, const ClassifyRun& run) {
  const ClassifyParams& p = *run.params;
  const ClassifyCounts& n = run.counts;
  l.add(format("  ground          {:>12}  ({:.1f}%)  within {} of the cloth -> class {}", n.ground,
               l.percent(n.ground), p.csf.threshold, class_label(p.ground_class)));
  if (p.overhang) {
    l.add(format(
        "  under objects   {:>12}  ({:.1f}%)  within the threshold, but with a point more than {} "
        "above in its {} {} cell or beside it: not ground",
        n.under_objects, l.percent(n.under_objects), p.overhang->height, p.overhang->cell,
        length_unit(run)));
  }
  if (p.buildings) {
    l.add(format("  building        {:>12}  ({:.1f}%)  flat within {}, {} or more -> class {}",
                 n.building, l.percent(n.building), p.buildings->flatness,
                 area_text(p.buildings->min_area, run), class_label(p.buildings->class_)));
  }
  // With vegetation on, the three bands take the place of the "not ground" line, and other_class
  // is not mentioned. The upper limit of one band is the lower limit of the next.
  if (p.vegetation) {
    const VegetationBands& v = *p.vegetation;
    l.add(format("  low vegetation  {:>12}  ({:.1f}%)  0 to {} above the cloth -> class {}",
                 n.low_vegetation, l.percent(n.low_vegetation), v.low_high,
                 class_label(v.low_class)));
    l.add(format("  medium vegetation {:>9}  ({:.1f}%)  {} to {} above -> class {}",
                 n.medium_vegetation, l.percent(n.medium_vegetation), v.low_high, v.medium_high,
                 class_label(v.medium_class)));
    l.add(format("  high vegetation {:>11}  ({:.1f}%)  above {} -> class {}", n.high_vegetation,
                 l.percent(n.high_vegetation), v.medium_high, class_label(v.high_class)));
  } else {
    // Without other_class the points that are not ground kept their input class, and the line says
    // so instead of naming one.
    const std::string to = p.other_class ? format("-> class {}", class_label(*p.other_class))
                                         : std::string("class left as it was");
    l.add(format("  not ground      {:>12}  ({:.1f}%)  {}", n.not_ground, l.percent(n.not_ground),
                 to));
  }
  // Shown only when it happened, because it changes how the ground count above has to be read.
  if (n.kept_as_ground != 0) {
    l.add(format(
        "  KEPT AS GROUND  {:>12}  ({:.1f}%)  were class {} in the input; the cloth did not take "
        "them, but they stay class {}",
        n.kept_as_ground, l.percent(n.kept_as_ground), p.ground_class, p.ground_class));
    l.add("                  so the ground above is the cloth's and the input's together.");
    l.add("                  For the cloth's alone, reset the other points to class 1 (--reset).");
  }
  if (p.noise) {
    l.add(format("  low noise       {:>12}  ({:.1f}%)  more than {} below -> class {}", n.noise,
                 l.percent(n.noise), p.noise->margin, class_label(p.noise->class_)));
  }
  l.add(format("  left alone      {:>12}  ({:.1f}%)  withheld, ignored class{}", n.left_alone,
               l.percent(n.left_alone), p.only_unclassified ? " or already classified" : ""));
  l.add(format("  classes changed {:>12}  of {} points", n.changed, run.points));
}

}  // namespace

// Every counter has to be summed here: one added to the struct but not to this list would lose
// what the other chunks counted. The defaulted comparison in the header picks up new fields by
// itself.
ClassifyCounts& ClassifyCounts::operator+=(const ClassifyCounts& o) {
  ground += o.ground;
  under_objects += o.under_objects;
  not_ground += o.not_ground;
  noise += o.noise;
  building += o.building;
  low_vegetation += o.low_vegetation;
  medium_vegetation += o.medium_vegetation;
  high_vegetation += o.high_vegetation;
  left_alone += o.left_alone;
  changed += o.changed;
  kept_as_ground += o.kept_as_ground;
  return *this;
}

std::string print_classify_report(const ClassifyRun& run) {
  Lines l;
  // An empty cloud divides by 1, so its percentages print as 0.0 rather than NaN.
  l.points = run.points == 0 ? 1 : static_cast<double>(run.points);
  // Assigned rather than added, so it has to come before every other line and brings its own line
  // break.
  l.text = format("wrote {}\n", run.output);
  // Not where the output is indexed next: then it is COPC by the time the user sees this.
  if (run.input_was_copc && !run.output_indexed_next) {
    l.add(format(
        "  NOTE            the input was already indexed as COPC; this output is an ordinary {}, "
        "not COPC -- index it again before viewing",
        run.output_is_las ? "LAS" : "LAZ"));
  }
  surface_lines(l, run);
  class_lines(l, run);
  l.add(format_took_line(run.points, run.seconds));
  return l.text;
}

}  // namespace ferlo
