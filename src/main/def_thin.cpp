// The thin subcommand.
#include "main/definition.hpp"
#include "main/records.hpp"

namespace ferlo::cli {

namespace {

// Adds the thinning methods and then the group that makes them exclusive. The group refers to them
// by id, so a new method has to be listed there too, or it could be combined with another one.
void add_methods(CommandDef& c) {
  c.add(option("distance", ValueType::F64))
      .with_help(
          "By density: horizontal radius, in the cloud's horizontal unit (metres for a cloud in "
          "metres). Needs --dz");
  // Stays out of the group because it completes --distance; as a member it would make --distance 4
  // --dz 0.25 count as two methods.
  c.add(option("dz", ValueType::F64))
      .with_help("By density: vertical half-height, in the cloud's height unit")
      .requires_arg("distance");
  c.add(option("grid", ValueType::F64))
      .with_help(
          "2D grid: keep one point per square cell of this side, in the cloud's horizontal unit");
  c.add(option("grid3d", ValueType::F64))
      .with_help(
          "3D grid: keep one point per cubic cell of this side, in the cloud's horizontal unit");
  // Counts points in file order and ignores where they lie: with 10, a million points become about
  // 100,000, whatever their spacing.
  c.add(option("every", ValueType::U64)).with_help("Keep one point in every N, in file order");
  // The cell side is one over the square root of the density: 4 points per square unit give 1 / 2
  // = 0.5, so --density 4 and --grid 0.5 in the examples ask for the same cells.
  c.add(option("density", ValueType::F64))
      .with_help(
          "Target density in points per square unit of the cloud's horizontal unit (per square "
          "metre for a cloud in metres), as a 2D grid");
  // At most one method; none at all is refused by the subcommand with its own advice.
  c.groups.push_back(GroupDef{"method", {"distance", "grid", "grid3d", "every", "density"}, false});
}

}  // namespace

CommandDef define_thin() {
  CommandDef c;
  c.name = "thin";
  c.add(positional("SRC", ValueType::Path)).with_help("Input LAS/LAZ").make_required();
  c.add(positional("DST", ValueType::Path))
      .with_help("Output LAS/LAZ, or a .csv for plain E,N,Z text")
      .make_required();
  add_methods(c);
  // The fallback is the first entry of keep_values(), and the closing help calls "first" the
  // default, so that entry has to stay at the front. The other choices change how points are
  // grouped as well as which one survives, so the number of points kept differs too.
  c.add(option("keep", ValueType::Enum))
      .with_help("Which point of a cluster survives")
      .with_long_help(
          "Which point of a cluster survives.\n\n`first` is one pass and works with "
          "by-density's cylinder. The others need a second pass and group points into "
          "cells; see the examples below.")
      .with_values(keep_values())
      .with_default(default_word("thin.keep", keep_values()[0].name));
  // Text, because it takes names, prefixes and comma-separated lists as well as numbers; to_class
  // below is a single number and can be a U8.
  c.add(option("from_class", ValueType::Text))
      .with_help(
          "Numbers or names: `--from-class ground`, `--from-class 2`, `--from-class "
          "ground,building`. A prefix is enough, so `low veg` finds class 3.");
  // Tied to --from-class because without a selection there are no other classes to keep. The long
  // help's figures follow from 98.4% of 3.2%, about 3.15% of the file removed; without the flag,
  // the same run would leave about 0.05% of the file.
  c.add(flag("keep_others"))
      .with_help(
          "Copy the unselected classes through untouched, instead of leaving them out of the "
          "output")
      .with_long_help(
          "Copy the unselected classes through untouched, instead of leaving them out of "
          "the output\n\nBy default the classes outside --from-class are left out, so "
          "`--from-class ground` means \"give me the ground, thinned\", which is what a "
          "surface for a drawing or a volume needs. With this flag they are copied "
          "through, so the output is only as small as the input's class mix allows: "
          "thinning 98.4% of the ground off a mobile scan where ground was 3.2% of the "
          "file made it only 3.2% smaller.")
      .requires_arg("from_class");
  c.add(flag("csv_no_header")).with_help("With a .csv output, leave out the E,N,Z header row");
  // Excludes --withhold, since each decides what becomes of a thinned point. With either one the
  // point stays in the output; with neither it is deleted.
  c.add(option("to_class", ValueType::U8))
      .with_help("Move thinned points to this class instead of deleting them")
      .conflicts_with("withhold");
  // Concerns the by-density method, whose index grows with the points kept and not with the input.
  // In the quoted figures the tighter radius and height take about 18 times the memory on the same
  // cloud (1.07 GB against 60 MB).
  c.add(option("max_index_gb", ValueType::F64))
      .with_help("Ceiling on the by-density index, in gigabytes")
      .with_long_help(
          "Ceiling on the by-density index, in gigabytes.\n\nIt holds every point kept, "
          "so the memory follows the output: at 4 m / 0.25 m on a 270-million-point site "
          "it was 60 MB, and at 1 m / 0.05 m on the same cloud, 1.07 GB.")
      .with_default(default_f64("thin.max_index_gb", 4.0));
  // The conflict is declared here and on to_class, so both places change together. The clash of
  // either one with a CSV output is stated in the help and not here, because it depends on the
  // ending of DST and not on which options are present.
  c.add(flag("withhold"))
      .with_help("Mark thinned points withheld instead of deleting them")
      .with_long_help(
          "Mark thinned points withheld instead of deleting them\n\nWithheld is the LAS "
          "field that means \"ignore this point\": readers skip such points by default, "
          "and the classification is left alone. It is the same as a GIS program's "
          "marking of thinned points as deleted.")
      .conflicts_with("to_class");
  c.about = "Thin a point cloud. Coordinates are untouched; points are removed";
  // The text repeats facts set elsewhere in this function, such as the default of --keep and the
  // option names, so a change to those has to be carried over here. For the CSV decimals, a scale
  // of 0.001 gives 3 and one of 0.01 gives 2.
  c.after_help = R"TXT(EXAMPLES
  ferlo thin cloud.laz thin.laz --distance 4 --dz 0.25
  ferlo thin cloud.laz thin.laz --grid 0.5
  ferlo thin cloud.laz thin.laz --grid3d 0.5
  ferlo thin cloud.laz thin.laz --every 10
  ferlo thin cloud.laz thin.laz --density 4
  ferlo thin cloud.laz thin.csv --grid 0.5
  ferlo thin cloud.laz ground.laz --distance 1 --dz 0.05 \
        --from-class ground --keep lowest
  ferlo thin cloud.laz marked.laz --distance 4 --dz 0.25 \
        --from-class 2 --to-class 7

--distance with --dz is the "by density" method of a LiDAR processing program:
a point goes when a point already kept lies within --distance of it
horizontally and within --dz of it vertically. Flat ground thins hard, while a
kerb, a batter or a stockpile face keeps its points. A grid cannot do that,
because its cell edges fall where the geometry does not.

--grid and --grid3d keep one point per square or cubic cell. --density is
--grid with the cell size worked out from the points per square unit you want.
Lengths, cells and densities are in the cloud's own units: metres for a cloud
in metres, feet for a cloud in feet (--grid 3 is a 3 ft cell there).

--keep chooses the point of a cluster that survives: first (the default),
central, lowest or highest. Anything but first reads the file twice and groups
the points into cells (distance by distance by dz for --distance, the grid cell
for --grid and --grid3d): a different partition, which keeps a different number
of points. The log says which grouping ran and how big its cells were. --keep
lowest on ground is the choice when the surface must hug the ground rather than
ride on whatever stands on it.

With --from-class the unselected classes are left out of the output by default;
--keep-others copies them through. --to-class marks the thinned points instead
of deleting them, which can be undone; a deletion cannot.

An output named .csv is written as text: one E,N,Z row per surviving point,
with as many decimals as the file's own scale (0.001 gives 3), CRLF line ends
and an E,N,Z header row that --csv-no-header leaves out. A CSV output "cannot
be combined with --to-class or --withhold".)TXT";
  return c;
}

}  // namespace ferlo::cli
