// The subcommand records: one plain struct per subcommand, filled from the parsed command
// line, and the value enumerations of the options that take a word out of a closed set.
//
// Class arguments stay text here; the subcommand that needs class numbers reads them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "main/argparse.hpp"

namespace ferlo::cli {

// Value enumerations, in declaration order; the position is the number handed on.
enum class HeightDirection { ToOrthometric, ToEllipsoidal };
enum class VerticalDatum { Msl, Ellipsoidal };
enum class Keep { First, Central, Lowest, Highest };
enum class Scene { Flat, Relief, Steep };
enum class ProjectionType { Tmerc, Lcc };

// The words and help lines of each enumeration.
const std::vector<PossibleValue>& height_direction_values();
const std::vector<PossibleValue>& vertical_datum_values();
const std::vector<PossibleValue>& keep_values();
const std::vector<PossibleValue>& scene_values();
const std::vector<PossibleValue>& projection_type_values();

struct Height {
  std::optional<std::string> src;
  std::optional<std::string> dst;
  std::optional<std::string> geoid;
  std::optional<std::string> crs;
  HeightDirection direction = HeightDirection::ToOrthometric;
  std::optional<std::vector<double>> probe;  // absent, not empty, without --probe
  double geoid_sign = 1;
  bool keep_off_grid = false;
  std::optional<VerticalDatum> vertical;
  std::optional<double> level_shift;
};

struct Reproject {
  std::string src;
  std::string dst;
  std::string from;
  std::string to;
  std::optional<VerticalDatum> vertical;
};

struct Thin {
  std::string src;
  std::string dst;
  std::optional<double> distance;
  std::optional<double> dz;
  std::optional<double> grid;
  std::optional<double> grid3d;
  std::optional<uint64_t> every;
  std::optional<double> density;
  Keep keep = Keep::First;
  std::optional<std::string> from_class;
  bool keep_others = false;
  bool csv_no_header = false;
  std::optional<uint8_t> to_class;
  double max_index_gb = 4;
  bool withhold = false;
};

struct Classify {
  std::string src;
  std::string dst;
  Scene scene = Scene::Relief;
  double cloth = 1;
  double threshold = 0.1;
  uint32_t iterations = 500;
  double despike = 3;
  bool no_despike = false;
  std::string ground_class;
  std::optional<std::string> other_class;
  double pull = 0.0845;
  bool reset = false;
  std::optional<std::string> mark_noise;
  double noise_margin = 3;
  bool vegetation = false;
  double veg_low_high = 0.5;
  double veg_medium_high = 2;
  std::string veg_low_class;
  std::string veg_medium_class;
  std::string veg_high_class;
  bool buildings = false;
  std::string building_class;
  double building_cell = 1;
  double building_flatness = 0.15;
  double building_min_area = 10;
  double building_min_height = 1.5;
  double building_max_ram_gb = 4;
  bool tin = false;
  double tin_structure = 20;
  double tin_angle = 8;
  double tin_distance = 0.5;
  std::optional<double> overhang;
  double overhang_cell = 0.5;
  std::string ignore_classes;
  bool only_unclassified = false;
  double max_ram_gb = 12;
  bool slope_processing = false;
  bool accept_unsettled = false;
  bool allow_indexed_input = false;
};

struct Index {
  std::string src;
  std::string dst;
  uint32_t span = 128;
  double max_memory_gb = 4;
};

struct ApplyEdits {
  std::string src;
  std::string dst;
  std::optional<std::string> edits;
};

struct Suggest {
  std::string a;
  std::string b;
  std::string a_ground;
  std::string b_ground;
  double tile = 40;
  uint64_t count = 12;
};

struct Prepare {
  std::string a;
  std::string b;
  std::string out;
  std::vector<std::string> patches;  // filled by --patch
  double size = 40;
  std::string a_ground;
  std::string b_ground;
};

struct Score {
  std::vector<std::string> files;
};

using AssessSubcommand = std::variant<Suggest, Prepare, Score>;

struct Assess {
  AssessSubcommand subcommand;
};

struct Merge {
  std::vector<std::string> srcs;
  std::string out;
  bool dry_run = false;
  bool drop_extra_bytes = false;
};

struct Colorize {
  std::string src;
  std::string dst;
  std::string ortho;
  double max_ram_gb = 12;
};

struct Ortho {
  std::string file;
  std::vector<double> at;  // X, Y of every --at, in command-line order
  double max_ram_gb = 12;
};

struct Ldp {
  std::optional<std::string> name;
  std::vector<std::string> at;  // two texts per --at, read as angles by the design
  std::optional<double> k0;
  std::optional<double> height;
  VerticalDatum height_is = VerticalDatum::Msl;
  std::optional<std::string> geoid;
  ProjectionType type = ProjectionType::Tmerc;
  double false_easting = 10000;
  double false_northing = 10000;
  double extent = 500;
  bool save = false;
  std::optional<std::string> import_;  // --import (a keyword in C++)
  std::optional<std::string> export_;  // --export
};

struct Geoid {
  std::string file;
  std::optional<std::string> crop;
  std::vector<double> bbox;
  std::optional<std::string> against;
  double geoid_sign = 1;
};

struct Info {
  std::string file;
  bool wkt = false;
};

struct Crs {
  std::vector<std::string> query;
  bool proj = false;
};

struct Zones {
  std::optional<std::string> filter;
  bool proj = false;
};

// The 15 subcommands in dispatch order.
using CliSubcommand = std::variant<Height, Reproject, Thin, Classify, Index, ApplyEdits, Assess,
                                   Merge, Colorize, Ortho, Ldp, Geoid, Info, Crs, Zones>;

struct Cli {
  std::optional<uint64_t> threads;
  CliSubcommand subcommand;
};

// An error of the conversion from matches to records: a message in the parser's layout.
struct ConversionError {
  std::string message;
};

// Turns the matches of a whole command line into the subcommand record; removes what it
// takes from the matches. `root` is the definition the matches were parsed against.
std::variant<CliSubcommand, ConversionError> subcommand_from_matches(const CommandDef& root,
                                                                     Matches& matches);

// Takes --threads out of the top-level matches.
std::optional<uint64_t> take_threads(Matches& matches);

}  // namespace ferlo::cli
