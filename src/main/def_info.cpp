// The info, crs and zones subcommands.
#include "main/definition.hpp"

namespace ferlo::cli {

CommandDef define_info() {
  CommandDef c;
  c.name = "info";
  c.add(positional("FILE", ValueType::Path)).with_help("LAS or LAZ file").make_required();
  // Affects the CRS part of the report; without it the record is shown by name, which is shorter
  // than the full text.
  c.add(flag("wkt")).with_help("Print the whole CRS record rather than its name");
  c.about = "Show what a LAS/LAZ file says about itself";
  c.after_help =
      R"TXT(Reports declarations, not conclusions. A file that states no CRS is reported as
stating none -- which is itself the answer to "why did the reprojection guess".

EXAMPLES
  ferlo info cloud.laz
  ferlo info cloud.laz --wkt        # the full CRS record, not a summary)TXT";
  return c;
}

CommandDef define_crs() {
  CommandDef c;
  c.name = "crs";
  // A minimum of 0 makes the bare command valid, and it then lists the whole catalogue. Each
  // further word narrows the result: "indian 19" arrives as two values, and an entry has to
  // contain both.
  c.add(positional("QUERY", ValueType::Text))
      .with_help("Words to match. Every word must appear. Omit to list everything")
      .value_count(0, SIZE_MAX);
  c.add(flag("proj")).with_help("Print each match's PROJ string");
  c.about = "Search the built-in CRS catalogue by name, code or province";
  c.after_help = R"TXT(EXAMPLES
  ferlo crs indian 19      # half-remembered name
  ferlo crs utm 47
  ferlo crs rayong)TXT";
  return c;
}

CommandDef define_zones() {
  CommandDef c;
  c.name = "zones";
  // Optional, and without the value_count that crs uses, because this is one text to match and not
  // a list of words.
  c.add(positional("FILTER", ValueType::Text)).with_help("Show only provinces matching this text");
  c.add(flag("proj")).with_help("Print each zone's full PROJ string");
  c.about = "List the built-in Thai province LDP zones";
  return c;
}

}  // namespace ferlo::cli
