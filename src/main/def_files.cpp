// The index, apply-edits, merge, colorize and ortho subcommands.
#include "main/definition.hpp"

namespace ferlo::cli {

// Builds a description of the command and returns it by value; nothing is parsed or run here. Each
// add call hands back a reference to the new argument, which the chained calls then fill in, and
// the other commands follow the same pattern. Ids use underscores where the user types hyphens, so
// max_memory_gb is --max-memory-gb. Positionals are read in the order they are added, here SRC
// before DST.
CommandDef define_index() {
  CommandDef c;
  c.name = "index";
  c.add(positional("SRC", ValueType::Path)).with_help("Input LAS/LAZ").make_required();
  c.add(positional("DST", ValueType::Path)).with_help("Output COPC LAZ").make_required();
  // U32 rules out negative and fractional input but would admit 100; the power of two from 8 to
  // 256 is stated in the help, not as a constraint on the argument. The closing help also names
  // 128 as the default, so the two have to change together.
  c.add(option("span", ValueType::U32))
      .with_help("Voxels per axis in an octree node; a power of two from 8 to 256")
      .with_default(default_uint("index.span", 128));
  // At about 7 bytes a point, the 4.0 fallback has room for roughly 570 million points
  // (4,000,000,000 / 7). The long help repeats the short one as its first sentence, so a rewording
  // touches both.
  c.add(option("max_memory_gb", ValueType::F64))
      .with_help("Ceiling on the octree index, in gigabytes")
      .with_long_help(
          "Ceiling on the octree index, in gigabytes.\n\nAround 7 bytes a point, measured on a "
          "270-million-point survey, but it depends on the cloud. Reaching it stops the run with "
          "the numbers it measured rather than exhausting the machine.")
      .with_default(default_f64("index.max_memory_gb", 4.0));
  c.about = "Write a COPC index into a copy of the cloud. Points are untouched";
  // A raw string prints as it stands: the text starts right after the bracket so that no blank
  // line comes first, and it sits at column zero because indentation would show in the help.
  c.after_help = R"TXT(EXAMPLES
  ferlo index site.laz site.copc.laz
  ferlo index site.laz site.copc.laz --span 128
  ferlo index site.laz site.copc.laz --max-memory-gb 8

A COPC file is a LAZ 1.4 file whose points are stored in octree order, with a
record that describes the octree. Every reader still sees an ordinary cloud,
while a reader that knows COPC can open a coarse view of the whole site, or one
corner at full density, without reading the rest.

Why bother: a 270-million-point merged cloud takes a GIS program about nine
minutes and a LiDAR processing program about 1:40 to open, while reading all of
it takes 9.2 s. Each program builds its own spatial index from scratch, every
time. This builds it once.

Nothing is dropped, duplicated or altered -- this is an index, not a thinning.
COPC allows only point formats 6, 7 and 8, so formats 0 to 3 are converted (0/1
to 6, 2/3 to 7); formats 4, 5, 9 and 10, which carry waveform data, are refused
rather than quietly stripped.

--span is the number of voxels per axis in an octree node. Bigger means bigger
chunks, which suits a reader working over a network. On a 269,884,607-point
survey, span 128 (the default) used 1.84 GB and gave 20,529 chunks of 13,146
points; span 64 used 1.56 GB and gave 85,299 chunks of 3,163. That is about 7
bytes a point either way, and the run reports what it used.

The output is larger than the input (13 % on that file): format 3 becomes 7,
which is 2 bytes a record more, and a chunk per octree node is far smaller
than LAZ's usual 50,000 points, so the compressor restarts more often. An index
is not a saving.)TXT";
  return c;
}

CommandDef define_apply_edits() {
  CommandDef c;
  c.name = "apply-edits";
  c.add(positional("SRC", ValueType::Path))
      .with_help("The COPC file the edits were made on")
      .make_required();
  c.add(positional("DST", ValueType::Path)).with_help("The copy to write").make_required();
  // Has no default because the usual place depends on SRC: for site.copc.laz the list is
  // site.copc.laz.ferlo-edits, beside it.
  c.add(option("edits", ValueType::Path))
      .with_help("An edit list in another place, instead of the one beside `src`");
  c.about = "Write a copy of a COPC file with the edits made in the 3D viewer applied";
  c.after_help = R"TXT(EXAMPLES
  ferlo apply-edits site.copc.laz site_edited.copc.laz

The 3D viewer keeps manual edits (points deleted, or given another class) in a
list beside the file, site.copc.laz.ferlo-edits, and never changes the file
itself. This writes the edits into a copy. A deleted point is not removed: it
gets the LAS withheld flag, which every LAS reader is told to ignore, and
Ferlo's own passes skip it too.

Only the nodes that were edited are decoded and compressed again; the rest are
copied as they are and the octree is unchanged, so this takes seconds where
building the index takes minutes. The list is refused if the file has changed
since it was made.)TXT";
  return c;
}

CommandDef define_merge() {
  CommandDef c;
  c.name = "merge";
  c.add(positional("SRCS", ValueType::Path))
      .with_help("Input LAS/LAZ files, two or more")
      .make_required()
      .value_count(2, SIZE_MAX);
  c.add(option("out", ValueType::Path)).with_help("Output LAS/LAZ").with_short('o').make_required();
  c.add(flag("dry_run")).with_help("Report what would be written, then stop");
  // The flag drops the extra bytes from the whole output, so attributes that all the inputs share
  // are lost as well.
  c.add(flag("drop_extra_bytes"))
      .with_help(
          "Let the inputs differ in the extra bytes after each point, and write the output "
          "without them");
  c.about = "Merge several point clouds into one. Coordinates are untouched";
  // The 215 km in the text follows from LAS storing coordinates as signed 32-bit integers:
  // 2,147,483,647 steps of 0.0001 m make 214,748 m on either side of the offset. A scale of 0.001
  // m reaches ten times as far.
  c.after_help = R"TXT(EXAMPLES
  ferlo merge tile1.laz tile2.laz tile3.laz --out site.laz
  ferlo merge tiles/*.laz --out site.laz

The inputs must agree on coordinate system, vertical datum and point format.
Any disagreement is refused rather than reconciled: merging clouds that do not
belong together gives a file that looks finished and is wrong, with nothing in
it to say so. An input that declares no coordinate system, or no vertical
datum, disagrees with nothing: it is assumed to be in the others', and the
report counts the inputs that declared no coordinate system.

The output's scale is the finest of the inputs', so no file loses precision,
and its offset is re-centred on the merged extent. Files too far apart to share
one header at a fine scale (a 0.1 mm scale reaches 215 km either side of the
offset) are refused with the scale that would work.

Overlap is not resolved: a point present in two inputs is written twice.

Files of one point format can still differ in the extra bytes that follow each
point (scanner attributes, say), which cannot be merged as they are. With
--drop-extra-bytes the output carries none of them, and the inputs may differ.)TXT";
  return c;
}

CommandDef define_colorize() {
  CommandDef c;
  c.name = "colorize";
  c.add(positional("SRC", ValueType::Path)).with_help("Input LAS/LAZ").make_required();
  c.add(positional("DST", ValueType::Path)).with_help("Output LAS/LAZ").make_required();
  c.add(option("ortho", ValueType::Path)).with_help("GeoTIFF orthomosaic").make_required();
  // The limit concerns the decoded image, which can be far larger than a compressed file on disk:
  // 50,000 by 50,000 pixels at three bytes each come to 7.5 GB, under the fallback of 12.
  c.add(option("max_ram_gb", ValueType::F64))
      .with_help("Refuse to decode an image larger than this, in GB")
      .with_default(default_f64("colorize.max_ram_gb", 12.0));
  c.about = "Colour a point cloud from an orthomosaic. Heights are untouched";
  c.after_help =
      "EXAMPLES\n  ferlo colorize cloud.las out.laz --ortho mosaic.tif\n\nThe cloud and the "
      "orthomosaic must already be in the same CRS; this command\ndoes not reproject. Points the "
      "imagery does not cover keep their old colour.";
  return c;
}

CommandDef define_ortho() {
  CommandDef c;
  c.name = "ortho";
  c.add(positional("FILE", ValueType::Path)).with_help("GeoTIFF orthomosaic").make_required();
  // One --at takes an X and a Y, and repeating it adds a point, so the second example below
  // samples (742000, 1611000) and (743000, 1611500). Negative numbers are let in because such a
  // coordinate starts with the same dash as an option.
  c.add(option("at", ValueType::F64))
      .with_help("Map coordinate to sample. Repeatable")
      .with_value_names({"X", "Y"})
      .negative_numbers()
      .make_repeatable();
  // The key is separate from colorize.max_ram_gb, so changing this fallback leaves colorize as it
  // was.
  c.add(option("max_ram_gb", ValueType::F64))
      .with_help("Refuse to decode an image larger than this, in GB")
      .with_default(default_f64("ortho.max_ram_gb", 12.0));
  c.about = "Inspect an orthomosaic, and optionally sample colours from it";
  c.after_help =
      "EXAMPLES\n  ferlo ortho mosaic.tif\n  ferlo ortho mosaic.tif --at 742000 1611000 --at "
      "743000 "
      "1611500";
  return c;
}

}  // namespace ferlo::cli
