// The classify subcommand.
#include "main/definition.hpp"
#include "main/records.hpp"

namespace ferlo::cli {

namespace {

// A number with a default rendered from its typed value.
ArgDef& number(CommandDef& c, const std::string& id, double value, std::string help) {
  // The id serves as argument id, as the source of the option's name and, behind "classify.", as
  // the key handed to default_f64: cloth gives "classify.cloth". The returned reference points
  // into c.args and holds only until the next add, so an option's chain has to be finished in its
  // own statement.
  return c.add(option(id, ValueType::F64))
      .with_help(std::move(help))
      .with_default(default_f64("classify." + id, value));
}

ArgDef& class_option(CommandDef& c, const std::string& id, std::string help) {
  // Text and not an integer, because a class may be given by number or by name; a list such as
  // that of ignore_classes fits too. Where the caller adds no default, an option that is not typed
  // reaches the record as no value.
  return c.add(option(id, ValueType::Text)).with_help(std::move(help));
}

void add_cloth(CommandDef& c) {
  // The default is taken from the list by position, 1 being the second entry, so it cannot name a
  // word the list lacks. The conversion casts the position to Scene, so the list must stay in the
  // enumeration's order; a reorder would shift both the default and the meaning of each word.
  c.add(option("scene", ValueType::Enum))
      .with_help("How stiff the cloth is")
      .with_values(scene_values())
      .with_default(default_word("classify.scene", scene_values()[1].name));
  // A long help replaces the short one instead of extending it, so the long texts here begin by
  // repeating the short line. Edit both together.
  number(c, "cloth", 1.0, "Cloth grid spacing, in the cloud's units")
      .with_long_help(
          "Cloth grid spacing, in the cloud's units\n\nWide enough that most cells hold "
          "a ground point, narrow enough to follow the terrain. A building or tree wider "
          "than a few cells is bridged; much wider and the cloth sags onto it.");
  number(c, "threshold", 0.1, "A point this close to the cloth is ground")
      .with_long_help(
          "A point this close to the cloth is ground\n\n0.1 is the best of those "
          "measured on one 238-million-point photogrammetry site (cloth 1: 0.5 called a "
          "third of the above-ground points ground, 0.1 eight percent, at a loss of "
          "recall). Looser keeps more of the grass and rough surface; the reference's "
          "own is 0.5.");
  // By the help's own figure, 500 steps let the cloth fall about 500 x 0.085 = 42.5 units. Where
  // it has farther to go, the steps run out while it is still falling.
  c.add(option("iterations", ValueType::U32))
      .with_help("Most simulation steps. The cloth falls about 0.085 per step")
      .with_default(default_uint("classify.iterations", 500));
  // The conflict is declared on both options. The conversion reads despike as required, so the
  // default 3.0 has to reach the record even with --no-despike, and the flag alone says that
  // despiking is off.
  number(c, "despike", 3.0, "Lift lone pits deeper than this before the cloth is dropped")
      .conflicts_with("no_despike");
  c.add(flag("no_despike")).with_help("Trust every cell: no despiking").conflicts_with("despike");
  class_option(c, "ground_class", "Class written to ground, by number or name")
      .with_default("ground");
  class_option(c, "other_class",
               "Class written to everything that is not ground. Without it, their class is left "
               "as it was")
      .conflicts_with("reset");
  number(c, "pull", 0.0845, "How hard the cloth is pulled down, per step, in the cloud's units")
      .with_long_help(
          "How hard the cloth is pulled down, per step, in the cloud's units\n\nThe "
          "default, 0.0845, reproduces the cloth simulation filter of a point-cloud "
          "editor at the same settings. 0.0357 is the standalone reference "
          "implementation's, a weaker pull: the cloth rides a little higher and takes in "
          "less ground. A larger value sinks the cloth into dips and follows rough "
          "ground more closely.");
  c.add(flag("reset"))
      .with_help(
          "Start from a clean slate: every point the cloth does not take as ground becomes class "
          "1, so nothing from an earlier classification survives and class 2 means the cloth's "
          "ground and nothing else. The same as `--other-class 1`")
      .conflicts_with("other_class");
}

void add_noise_and_vegetation(CommandDef& c) {
  // Names the class and switches the marking on at once. There is no separate flag, so a default
  // here would turn it on for every run.
  class_option(c, "mark_noise", "Give points far below the ground this class (`noise` is 7)");
  // The requirement is about what the user types. The default has to be filled in regardless,
  // since the conversion reads noise_margin whether or not mark_noise was given.
  number(c, "noise_margin", 3.0, "How far below the cloth counts as noise. At least --threshold")
      .requires_arg("mark_noise");
  c.add(flag("vegetation"))
      .with_help(
          "Band what is left of the non-ground points into low, medium and high vegetation by "
          "height above the cloth, instead of --other-class. Tried after noise, before "
          "--other-class");
  // With the defaults 0.5 and 2.0, a point left over from ground, noise and buildings is low
  // vegetation at 0.3 above the cloth, medium at 1.2 and high at 5.
  number(c, "veg_low_high", 0.5,
         "Low/medium vegetation boundary, in the cloud's units, above the cloth. The own scheme "
         "of a LiDAR processing program uses 0.25 here instead")
      .requires_arg("vegetation");
  number(c, "veg_medium_high", 2.0, "Medium/high vegetation boundary, above the cloth")
      .requires_arg("vegetation");
  class_option(c, "veg_low_class", "Class written to low vegetation")
      .with_default("low vegetation")
      .requires_arg("vegetation");
  class_option(c, "veg_medium_class", "Class written to medium vegetation")
      .with_default("medium vegetation")
      .requires_arg("vegetation");
  class_option(c, "veg_high_class", "Class written to high vegetation")
      .with_default("high vegetation")
      .requires_arg("vegetation");
}

void add_buildings(CommandDef& c) {
  c.add(flag("buildings"))
      .with_help(
          "Detect buildings among non-ground points by local planarity, before anything left "
          "over goes to --vegetation/--other-class");
  class_option(c, "building_class", "Class written to a detected building")
      .with_default("building")
      .requires_arg("buildings");
  number(c, "building_cell", 1.0, "Grid cell over non-ground points, in the cloud's units")
      .requires_arg("buildings");
  number(c, "building_flatness", 0.15,
         "A cell's points fit a plane within this RMS residual, in the cloud's units, to be a "
         "building candidate")
      .requires_arg("buildings");
  // A cell of 1.0 covers 1 square unit, so 10 connected flat cells reach the default. With
  // --building-cell 2 each covers 4, and 3 cells (12) are enough.
  number(c, "building_min_area", 10.0,
         "A connected group of flat cells smaller than this, in square units of the cloud's "
         "horizontal unit (square metres for a cloud in metres), is not a building -- a car "
         "roof or a flat patch the cloth missed")
      .requires_arg("buildings");
  // A flat patch 0.5 above the cloth is beyond the default threshold of 0.1 and so not ground, but
  // it is below 1.5 and so cannot flag a building cell either.
  number(c, "building_min_height", 1.5,
         "Only a point this far above the cloth, or further, can flag a cell as a building "
         "candidate -- flatness alone cannot tell a flat roof from a flat clearing or driveway "
         "just outside the ground threshold")
      .requires_arg("buildings");
  number(c, "building_max_ram_gb", 4.0,
         "Ceiling on the building grid's memory, in gigabytes -- separate from --max-ram-gb, "
         "which bounds the cloth alone")
      .requires_arg("buildings");
}

void add_tin_and_overhang(CommandDef& c) {
  // Gives cloth and threshold a second meaning: their defaults 1.0 and 0.1 become the grid spacing
  // and the ground distance of the TIN. Changing either default therefore changes a --tin run too.
  c.add(flag("tin"))
      .with_help(
          "Grow the ground as a progressive TIN (the method of the ground routine of a LiDAR "
          "processing program) instead of dropping a cloth. It follows a ramp or a step between "
          "terraces and still refuses canopy, which no single cloth stiffness does. Uses --cloth "
          "as "
          "its grid spacing and --threshold as \"ground within\"; the other cloth settings do not "
          "apply");
  // A site of 100 by 100 units has 25 blocks of 20. A block that lies wholly under one roof has no
  // true ground point to offer, which is why the width must exceed the largest object.
  number(c, "tin_structure", 20.0,
         "With --tin: the biggest thing standing on the ground that is not ground, in the "
         "cloud's horizontal unit. One sure ground point is taken per block this wide")
      .requires_arg("tin");
  // At 8 degrees a point 2 units from a corner may rise about 0.28 (2 x tan 8). Near a corner the
  // angle is thus the tighter limit, and beyond about 3.6 units the 0.5 of tin_distance is.
  number(c, "tin_angle", 8.0,
         "With --tin: the steepest rise, in degrees, a point can make from a triangle's plane "
         "(towards any corner) and still be ground")
      .requires_arg("tin");
  number(c, "tin_distance", 0.5,
         "With --tin: the farthest above a triangle's plane a point can be and still be ground, "
         "in the cloud's height unit")
      .requires_arg("tin");
  // The height is both the setting and the switch, so it has no default, and the record holds no
  // value when it is not given. HEIGHT replaces the value name derived from the id.
  c.add(option("overhang", ValueType::F64))
      .with_help(
          "Take the ground class back from a point with something this much taller than the "
          "cloth standing over it, in the cell or beside it -- the foot of a vehicle or a "
          "container. In the cloud's height unit, e.g. 1.0")
      .with_value_names({"HEIGHT"});
  // With 0.5, the point's own cell and the eight around it form a square 1.5 units wide. A larger
  // cell makes an object take the ground class from points farther away.
  number(c, "overhang_cell", 0.5, "Grid cell for --overhang, in the cloud's units")
      .requires_arg("overhang");
}

void add_scope(CommandDef& c) {
  // A typed list replaces the default and does not extend it: --ignore-classes 9 lets noise (7)
  // back into the surface, and keeping both out takes a list that names both.
  class_option(c, "ignore_classes",
               "Classes kept out of the surface and never touched. Blank for none")
      .with_default("noise");
  c.add(flag("only_unclassified")).with_help("Touch only points still at class 0 or 1");
  // The cloth's grid grows with the area divided by the square of the spacing, so halving --cloth
  // needs four times the cells under the same ceiling.
  number(c, "max_ram_gb", 12.0, "Ceiling on the cloth's memory, in gigabytes");
  c.add(flag("slope_processing"))
      .with_help(
          "After the cloth settles, pull it down onto the surface where the terrain is smooth: "
          "the reference's \"slope processing\", for steep slopes a cloth otherwise rides over");
  c.add(flag("accept_unsettled"))
      .with_help("Write the result even if the cloth was still falling at the limit")
      .with_long_help(
          "Write the result even if the cloth was still falling at the limit\n\nFor "
          "reproducing a program that stops at a fixed count and carries on, such as a "
          "CSF run with a fixed 500 iterations. The terrain the cloth never reached is "
          "left out of the ground, and nothing in the file says so.");
  c.add(flag("allow_indexed_input"))
      .with_help("Classify an input already indexed as COPC anyway")
      .with_long_help(
          "Classify an input already indexed as COPC anyway\n\nRefused by default, "
          "because classifying an indexed file means rebuilding its octree from scratch "
          "afterward, on top of the classification itself -- real time wasted on the "
          "wrong order. The result is an ordinary LAZ, not COPC, even though the input "
          "was. Checked by the file's content, never its name.");
}

}  // namespace

CommandDef define_classify() {
  CommandDef c;
  c.name = "classify";
  // An ArgDef carries no position number, so the order of these two adds is all that tells the
  // input from the output.
  c.add(positional("SRC", ValueType::Path)).with_help("Input LAS/LAZ").make_required();
  c.add(positional("DST", ValueType::Path)).with_help("Output LAS/LAZ").make_required();
  // The order of these calls is the order of c.args. The ids and types added must match what
  // classify_cloth and classify_parts in convert.cpp read, or the conversion aborts.
  add_cloth(c);
  add_noise_and_vegetation(c);
  add_buildings(c);
  add_tin_and_overhang(c);
  add_scope(c);
  c.about = "Classify ground with a cloth simulation filter. Only the class changes";
  // This text is typed by hand, so the figures in it, such as 0.5 / 2.0 for vegetation or relief
  // as the default scene, do not follow the values passed above. A changed default has to be
  // changed here as well.
  c.after_help = R"TXT(EXAMPLES
  ferlo classify site.laz classified.laz
  ferlo classify site.laz classified.laz --scene flat --cloth 2
  ferlo classify site.laz classified.laz --scene steep --threshold 0.2
  ferlo classify site.laz classified.laz --other-class unclassified
  ferlo classify site.laz classified.laz --only-unclassified --mark-noise noise

The cloth simulation filter (the published method of 2016, after its authors'
own implementation) turns the cloud upside down and drops a cloth onto it. The
cloth comes to rest on the lowest points and bridges buildings and trees, so
whatever lies within --threshold of it is ground. The file is read twice and
only a grid is held in memory, so the cost follows the area and the --cloth
spacing, not the number of points.

--scene sets the stiffness: flat (buildings on level ground), relief (rolling
terrain, the default) or steep (a soft cloth that follows a slope). A roof
wider than the cloth can bridge sags onto it and is taken for ground; a stiffer
--scene or a coarser --cloth helps.

What is not ground is left as it was unless --other-class says otherwise, so an
earlier ground class survives, and the report says how many points that is.
--reset sets everything that is not ground to class 1. Points are never moved
or removed.

NOISE. Points in --ignore-classes (noise, class 7, by default) and withheld
points stay out of the surface and are left alone. A lone pit deeper than
--despike is lifted before the cloth is dropped, and --mark-noise gives the
points far below the ground a class of their own. Noise two or more cells wide
is not recognised by despiking; that is what the ignored classes are for.

VEGETATION. --vegetation bands what is left into classes 3, 4 and 5 by height
above the cloth, at --veg-low-high / --veg-medium-high (0.5 / 2.0 by default;
the scheme of a LiDAR processing program uses 0.25 for the first). It is tried
after noise and before --other-class, so it replaces that single class with
these three.

BUILDINGS. --buildings fits a plane in every cell of a --building-cell grid and
keeps connected groups of flat cells (within --building-flatness) at least
--building-min-area large. Only points at least --building-min-height above the
cloth can flag a cell. Buildings are tried before vegetation and --other-class,
so a flat roof is not banded as high vegetation. It is a second full read of
the file, and its defaults have not been validated against real data the way
the cloth's threshold has: expect to tune them per site.

UNDER OBJECTS. The foot of a tractor or a container stands within --threshold
of the cloth. --overhang HEIGHT leaves the cloth alone and takes the ground
class back from a point when a point more than HEIGHT above the cloth stands in
its --overhang-cell cell or one of the eight beside it. A pile's surface has
nothing over it and is untouched; ground under a canopy loses its class too.
This is one more full read of the file.

If the cloth is still moving after --iterations steps, nothing is written: the
terrain it never reached would otherwise be left out of the ground without any
sign.

OPTIONS THAT SET OR REUSE OTHERS. --reset is the same as --other-class 1, and
the two cannot be given together. --no-despike switches despiking off;
--despike only sets its depth. --tin changes the method: --cloth becomes the
TIN grid spacing and --threshold its ground distance; --scene, --pull,
--slope-processing and --accept-unsettled steer only the cloth and have no
effect with it, and --iterations is not used as a step count, though 0 is
refused for both methods. --despike, --max-ram-gb and the option groups below
apply to both methods.

--vegetation, --buildings, --overhang and --mark-noise each switch on a part
whose settings come from the options that require them: --noise-margin requires
--mark-noise, the --veg-... options --vegetation, the --building-... options
--buildings, --overhang-cell --overhang, and the --tin-... options --tin.
--scene changes nothing but the cloth's stiffness; there is no preset that sets
other options.)TXT";
  return c;
}

}  // namespace ferlo::cli
