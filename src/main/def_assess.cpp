// The assess subcommand and its suggest, prepare and score.
#include "main/definition.hpp"

namespace ferlo::cli {

namespace {

// The two files and what each calls ground, alike for suggest and prepare.
void add_files(CommandDef& c) {
  // Positional ids are the value names in lower case, and the fill functions in convert.cpp ask
  // for exactly those. Renaming one here without changing the read there ends in an abort at run
  // time.
  c.add(positional("A", ValueType::Path))
      .with_help("The first classified file (the one being judged)")
      .make_required();
  c.add(positional("B", ValueType::Path))
      .with_help("The second classified file (the reference classifier)")
      .make_required();
}

void add_ground_sets(CommandDef& c) {
  // Each default is one text holding a comma-separated list, which the conversion passes on
  // unsplit. The two differ: by default low vegetation counts as ground in the second file only.
  c.add(option("a_ground", ValueType::Text))
      .with_help("Classes the first file calls ground")
      .with_default("ground");
  c.add(option("b_ground", ValueType::Text))
      .with_help("Classes the second file calls ground")
      .with_default("ground,low vegetation");
}

CommandDef define_suggest() {
  CommandDef c;
  c.name = "suggest";
  add_files(c);
  add_ground_sets(c);
  c.add(option("tile", ValueType::F64))
      .with_help(
          "Side of a tile, in the first file's horizontal unit (metres for a cloud in metres)")
      .with_default(default_f64("suggest.tile", 40.0));
  // The U64 tag has to match the one convert.cpp reads this id with. Another integer type would
  // land in the same field of the value and still abort there.
  c.add(option("count", ValueType::U64))
      .with_help("How many tiles to list")
      .with_default(default_uint("suggest.count", 12));
  c.about = "List the tiles where the two files disagree most";
  return c;
}

CommandDef define_prepare() {
  CommandDef c;
  c.name = "prepare";
  add_files(c);
  c.add(option("out", ValueType::Path))
      .with_help("Where to write the patch files (one NAME.copc.laz each)")
      .make_required();
  ArgDef& patch = c.add(option("patch", ValueType::Text));
  // Renamed after option() has derived the long name, so the user types --patch while the matches
  // and the record use patches. The reference holds only until the next add, which may move the
  // vector's elements.
  patch.id = "patches";
  patch.with_help("A patch: NAME:E:N or NAME:E:N:SIZE. Repeat for each")
      .with_value_names({"NAME:E:N[:SIZE]"})
      .make_repeatable()
      .make_required();
  // In the help's example, steep:719040:1404720 has no SIZE and gets this 40, while
  // veg:719100:1404900:50 keeps its own 50.
  c.add(option("size", ValueType::F64))
      .with_help(
          "Side of a patch with no SIZE of its own, in the first file's horizontal unit (metres "
          "for a cloud in metres)")
      .with_default(default_f64("prepare.size", 40.0));
  add_ground_sets(c);
  c.about = "Cut patches for a person to classify";
  return c;
}

CommandDef define_score() {
  CommandDef c;
  c.name = "score";
  // At least one file, with no upper bound. The minimum has to be set here because the conversion
  // accepts an empty list without complaint.
  c.add(positional("FILES", ValueType::Path))
      .with_help("The patch files, after Save edited copy")
      .make_required()
      .value_count(1, SIZE_MAX);
  c.about = "Count the errors in patches a person has classified";
  return c;
}

}  // namespace

CommandDef define_assess() {
  CommandDef c;
  c.name = "assess";
  // The three names are compared again as text in the assess function of convert.cpp, so a new or
  // renamed nested command needs its branch there.
  c.subcommands.push_back(define_suggest());
  c.subcommands.push_back(define_prepare());
  c.subcommands.push_back(define_score());
  c.subcommand_required = true;
  c.about = "Judge a ground classification against a person's, patch by patch";
  c.after_help = R"TXT(EXAMPLES
  ferlo assess suggest a.laz b.laz --b-ground "ground,low vegetation"
  ferlo assess prepare a.laz b.laz --out patches \
        --patch steep:719040:1404720 --patch veg:719100:1404900:50
  ferlo assess score patches/steep.copc.laz patches/veg.copc.laz

Two classified copies of one point cloud (the same points in the same order)
are compared. Nothing here decides which is right. suggest lists the tiles
where the two disagree most. prepare cuts square patches around chosen places
out of both and writes each as a COPC patch file in which the points the two
disagree on are set aside in class 12, for a person to settle in the 3D viewer
(Save edited copy). score reads the edited patches back and counts, against
the classes the person gave them, the ground each file lost and the
non-ground each kept.

What counts as ground is a choice: a LiDAR processing program's class 2 is the
sparse ground it modelled, and its class 3 (low vegetation) the dense points
just above it, which a surface may or may not want. Say which classes each
file calls ground with --a-ground and --b-ground.)TXT";
  return c;
}

}  // namespace ferlo::cli
