// The ldp and geoid subcommands.
#include "main/definition.hpp"
#include "main/records.hpp"

namespace ferlo::cli {

namespace {

void add_scale(CommandDef& c) {
  c.add(option("k0", ValueType::F64))
      .with_help("Scale factor at the origin. Use this when the zone already has one")
      .conflicts_with("height")
      .conflicts_with("height_is")
      .conflicts_with("geoid");
  // With R about 6,371,000 m, an ellipsoidal height of 12 m gives 1 + 12 / 6,371,000, or about
  // 1.0000019. Negative values are needed because the ellipsoidal height of low ground can lie
  // below zero.
  c.add(option("height", ValueType::F64))
      .with_help(
          "Height of the site, metres. An alternative to --k0, for designing a zone from "
          "scratch: k_0 = 1 + h/R")
      .negative_numbers();
  // The default must be one of the words in vertical_datum_values(), the list that height and
  // reproject also use. An MSL height needs the geoid grid, since the formula above works on h = H
  // + N.
  c.add(option("height_is", ValueType::Enum))
      .with_help("Whether --height is MSL or already ellipsoidal")
      .with_values(vertical_datum_values())
      .with_default("msl");
  c.add(option("geoid", ValueType::Path))
      .with_help("Geoid grid, needed to turn an MSL height into an ellipsoidal one");
}

void add_projection(CommandDef& c) {
  c.add(option("type", ValueType::Enum))
      .with_help("Projection: tmerc for a north-south site, lcc for east-west")
      .with_values(projection_type_values())
      .with_default("tmerc");
  // With the origin at the site centre, the fallbacks put that point at (10000, 10000), and a 500
  // m half-width spans 9500 to 10500. UTM eastings centre on 500,000, so the two are easy to tell
  // apart.
  c.add(option("false_easting", ValueType::F64))
      .with_help(
          "False easting. Kept small and unlike UTM so the coordinates cannot be mistaken for "
          "one another")
      .with_default(default_f64("ldp.false_easting", 10000.0));
  c.add(option("false_northing", ValueType::F64))
      .with_help("False northing")
      .with_default(default_f64("ldp.false_northing", 10000.0));
  // A half-width, so 500 describes a site 1,000 m across.
  c.add(option("extent", ValueType::F64))
      .with_help("Half-width of the site, metres, for the distortion report")
      .with_default(default_f64("ldp.extent", 500.0));
}

void add_storage(CommandDef& c) {
  c.add(flag("save")).with_help("Save it for reuse as `my:<name>`");
  // An import brings its own definitions, which is why define_ldp leaves --name and --at optional.
  // The reference is finished with before the next add, so it does not matter whether adding
  // another argument moves the stored ones.
  ArgDef& import = c.add(option("import", ValueType::Path));
  import.with_help(
      "Read definitions from a JSON backup instead of designing one. Replaces --name, --at and "
      "--height");
  import.value_names = {"FILE"};
  // The variable is called exported because export is a C++ keyword; the option itself is still
  // --export.
  ArgDef& exported = c.add(option("export", ValueType::Path));
  exported.with_help(
      "Also write the design to this JSON backup file, for Quorvant or a CAD conversion tool to "
      "read");
  exported.value_names = {"FILE"};
}

}  // namespace

CommandDef define_ldp() {
  CommandDef c;
  c.name = "ldp";
  c.add(option("name", ValueType::Text)).with_help("Name for the zone, e.g. \"Metro Station A\"");
  // Text and not F64, because a DMS value holds blanks or letters. Each coordinate is one quoted
  // word, so the shell passes two values: "100 31 22.8" is 100 + 31/60 + 22.8/3600 = 100.523. A
  // negative DMS value is not a plain number, hence negative_words here where other options use
  // negative_numbers.
  c.add(option("at", ValueType::Text))
      .with_help(
          "Site centre: longitude then latitude. Degrees, or DMS with blanks between the parts "
          "-- 100.523 or \"100 31 22.8\" or 100d31'22.8\"")
      .with_value_names({"LON", "LAT"})
      .negative_words()
      .make_repeatable();
  add_scale(c);
  add_projection(c);
  add_storage(c);
  c.about = "Design a low-distortion projection for one site";
  c.after_help =
      R"TXT(A site LDP makes grid distance equal tape distance on the ground, so setting-out
coordinates can be used directly. Put the origin at the middle of the site.

EXAMPLES
  # a zone that already has a scale factor
  ferlo ldp --name "Site A" --at "101 26 00" "12 51 00" --k0 1.000002 \
        --false-northing 50000 --false-easting 150000 --save

  # a zone designed from scratch, from the site height and a geoid grid
  ferlo ldp --name "Metro Station A" --at "100 31 22.8" "13 44 45.6" \
        --height 12 --geoid tgm2017/tgm2017.gtx --save

  # definitions from a backup (written by Quorvant or a CAD conversion tool)
  ferlo ldp --import my_ldp_backup.json --save)TXT";
  return c;
}

CommandDef define_geoid() {
  CommandDef c;
  c.name = "geoid";
  c.add(positional("FILE", ValueType::Path))
      .with_help("Geoid grid: .tif (GeoTIFF), .gtx or .ggf (Trimble)")
      .make_required();
  ArgDef& crop = c.add(option("crop", ValueType::Path));
  crop.with_help("Write a window of it to this file, as GeoTIFF");
  crop.value_names = {"FILE"};
  // Each needs the other: both halves of the pair are usage errors, refused before the grid
  // is read.
  crop.requires_arg("bbox");
  // The order is west, south, east, north, so 99.5 13.0 108.5 23.5 is a window 9 degrees wide and
  // 10.5 high. The four values are told apart by position alone.
  c.add(option("bbox", ValueType::F64))
      .with_help("The window for --crop: west south east north, degrees")
      .with_value_names({"W", "S", "E", "N"})
      .negative_numbers()
      .requires_arg("crop");
  ArgDef& against = c.add(option("against", ValueType::Path));
  against.with_help("Compare against another grid, node by node");
  against.value_names = {"FILE"};
  // Kept under its own key, apart from height.geoid_sign, so the two commands can differ in their
  // defaults.
  c.add(option("geoid_sign", ValueType::F64))
      .with_help("Sign convention of the input, as for `height`")
      .with_default(default_f64("geoid.geoid_sign", 1.0))
      .negative_numbers();
  c.about = "Inspect, crop or compare a geoid grid";
  c.after_help =
      R"TXT(A global model is too big to ship and mostly irrelevant to one country, so crop
it once. The result is read directly -- there is no need to convert to GTX.

--against answers the question a national geoid raises: a national model is
usually a global one fitted to local levelling, so "may I use the global model
here?" is really "how big is that fit?".

EXAMPLES
  ferlo geoid egm2008.tif
  ferlo geoid egm2008.tif --crop laos.tif --bbox 99.5 13.0 108.5 23.5
  ferlo geoid tgm2017.gtx --against egm2008.tif)TXT";
  return c;
}

}  // namespace ferlo::cli
