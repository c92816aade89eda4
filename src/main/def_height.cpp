// The height and reproject subcommands.
#include "main/definition.hpp"
#include "main/records.hpp"

namespace ferlo::cli {

// Serves three uses that need different arguments: a geoid conversion, a constant shift, and a
// probe that prints N without converting a cloud. That is why SRC and DST are not marked required,
// and why --geoid and --crs state their condition in the help text instead.
CommandDef define_height() {
  CommandDef c;
  c.name = "height";
  c.add(positional("SRC", ValueType::Path)).with_help("Input LAS/LAZ");
  c.add(positional("DST", ValueType::Path)).with_help("Output LAS/LAZ");
  c.add(option("geoid", ValueType::Path))
      .with_help(
          "Geoid grid: .gtx, .tif (GeoTIFF) or .ggf (Trimble). Required unless --level-shift is "
          "used")
      .conflicts_with("level_shift");
  c.add(option("crs", ValueType::Text))
      .with_help(
          "Horizontal CRS of the cloud: EPSG:<code>, ldp:<province>, or a PROJ string. Required "
          "unless --level-shift is used")
      .conflicts_with("level_shift");
  // The fallback is the first entry of height_direction_values(), so reordering that list changes
  // what a run without --direction does, and the list must not be empty.
  c.add(option("direction", ValueType::Enum))
      .with_help("Which way to convert")
      .with_values(height_direction_values())
      .with_default(default_word("height.direction", height_direction_values()[0].name));
  // Longitude comes first, as in the example's 101.018 12.683, which is the reverse of the common
  // spoken order.
  c.add(option("probe", ValueType::F64))
      .with_help("Print N at this longitude/latitude and exit")
      .with_value_names({"LON", "LAT"})
      .negative_numbers()
      .make_repeatable()
      .conflicts_with("level_shift");
  // With -1, a stored 30.0 counts as N = -30.0; the fallback 1.0 leaves grid values as they are.
  c.add(option("geoid_sign", ValueType::F64))
      .with_help(
          "Multiply grid values by this. Use -1 only if the grid stores geoid height with the "
          "opposite sign to the usual N convention")
      .with_default(default_f64("height.geoid_sign", 1.0))
      .negative_numbers();
  c.add(flag("keep_off_grid"))
      .with_help("Leave heights unchanged outside the grid instead of failing");
  // Left without a default so that an absent value can mean "the datum the direction produces"; a
  // fixed word here would override that.
  c.add(option("vertical", ValueType::Enum))
      .with_help(
          "Vertical datum to declare in the output. Defaults to whatever the chosen direction "
          "produces, which is almost always what you want")
      .with_values(vertical_datum_values());
  // The conflicts are written on both sides, here and on geoid, crs and probe, so a change to one
  // side needs the other as well. A shift of 2.5 turns a height of 10.0 into 12.5, and a negative
  // shift lowers the cloud.
  c.add(option("level_shift", ValueType::F64))
      .with_help(
          "Shift every height by this many metres. No geoid lookup and no change to the cloud's "
          "declared CRS or vertical datum -- for correcting a known constant error (a control "
          "point entered with the wrong elevation biases every point the same way), not for "
          "converting between vertical datums")
      .negative_numbers()
      .conflicts_with("geoid")
      .conflicts_with("crs")
      .conflicts_with("probe");
  c.about =
      "Convert heights between the ellipsoid and the geoid, or shift them all by a constant "
      "amount";
  // Inside a raw string a backslash before a line end is kept, so the wrapped example prints with
  // its shell continuation intact. An ordinary literal would swallow it and join the lines.
  c.after_help = R"TXT(EXAMPLES
  Check the grid at a control point before converting anything:
    ferlo height --geoid tgm2017.gtx --probe 101.018 12.683

  MSL to ellipsoidal:
    ferlo height msl.las ellh.las --geoid tgm2017.gtx \
        --crs EPSG:32647 --direction to-ellipsoidal

  Correct a known constant error (no geoid or CRS needed):
    ferlo height wrong.las fixed.las --level-shift 2.5)TXT";
  return c;
}

CommandDef define_reproject() {
  CommandDef c;
  c.name = "reproject";
  c.add(positional("SRC", ValueType::Path)).with_help("Input LAS/LAZ").make_required();
  c.add(positional("DST", ValueType::Path)).with_help("Output LAS/LAZ").make_required();
  c.add(option("from", ValueType::Text))
      .with_help("Source CRS: EPSG:<code>, ldp:<province>, or a PROJ string")
      .make_required();
  c.add(option("to", ValueType::Text))
      .with_help("Target CRS: EPSG:<code>, ldp:<province>, or a PROJ string")
      .make_required();
  // This changes the label and not the numbers: a point at 12.0 stays at 12.0 whichever datum is
  // named. It has no default, since absence means that the input's declaration is carried over.
  c.add(option("vertical", ValueType::Enum))
      .with_help(
          "Vertical datum to declare in the output. Reprojection does not touch Z, so this "
          "states what the heights already are; by default whatever the input declared is "
          "carried over")
      .with_values(vertical_datum_values());
  c.about = "Reproject X/Y between coordinate systems. Heights are untouched";
  c.after_help = R"TXT(EXAMPLES
  UTM 47N to the Rayong low-distortion projection:
    ferlo reproject in.las out.las --from EPSG:32647 --to ldp:Rayong

  ... and back again:
    ferlo reproject out.las back.las --from ldp:Rayong --to EPSG:32647)TXT";
  return c;
}

}  // namespace ferlo::cli
