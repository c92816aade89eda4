// ferlo_fixture: writes a deterministic synthetic survey as a LAS or LAZ file for tests and
// benchmarks. The true class of every point is kept in its user-data byte; the class field
// says "unclassified" unless --classified is given.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.hpp"
#include "base/result.hpp"
#include "base/text.hpp"
#include "fixture_scene.hpp"
#include "fixture_shapes.hpp"
#include "lasio/header.hpp"
#include "lasio/layout.hpp"
#include "lasio/reader.hpp"
#include "lasio/writer.hpp"
#include "laz/laz.hpp"

namespace ferlo::fixture {
namespace {

// Upper limit on the records held in one buffer; the writers size theirs to the smaller of this
// and the requested point count.
constexpr size_t kBatch = 1'000'000;
constexpr double kPulseSpacing = 0.4;  // metres: about 6 pulses per square metre
// The scene's south-west corner: UTM zone 47N, near Bangkok.
constexpr double kOriginX = 661000, kOriginY = 1521000;

// kWktFoot and kWktUsFoot: the same system with the linear unit (so X, Y and Z) in the
// international or the US survey foot, the numbers unchanged; for the reports that name a unit.
// kWktUsFootMetreHeights: X and Y in US survey feet, heights in metres.
enum class Crs { kNone, kWkt, kGeoTiff, kWktFoot, kWktUsFoot, kWktUsFootMetreHeights };

// The metres in one unit of the system across (X and Y) and up (Z).
struct UnitSizes {
  // Coordinates are divided by these, so the default of 1 leaves metres unchanged.
  double across = 1, up = 1;
};
UnitSizes unit_sizes(Crs crs) {
  // Slightly longer than the international foot, by about 2 parts in a million. At a northing of
  // 1,521,000 m that already moves the number by about 10 feet, so the two cannot be swapped.
  constexpr double kUsFoot = 1200.0 / 3937;
  switch (crs) {
    case Crs::kWktFoot:
      return {0.3048, 0.3048};
    case Crs::kWktUsFoot:
      return {kUsFoot, kUsFoot};
    case Crs::kWktUsFootMetreHeights:
      return {kUsFoot, 1};
    // The remaining systems, and no system at all, count in metres.
    default:
      return {};
  }
}

// Filled in any order by parse_args. The minor version is settled only by check_options, so the
// writers must be given options that have passed through it.
struct Options {
  std::string out;
  uint64_t points = 100000;
  int format = 3;
  int minor = -1;  // -1: the lowest the format (and --evlr) allows
  int extra_bytes = 0;
  uint64_t seed = 1;
  Crs crs = Crs::kNone;
  bool evlr = false;
  bool classified = false;
  bool true_size = false;  // a shape's metres written in the system's units
  double scale = 0.01;
  // Empty means make_header works the offset out. A plain number could not say that, since 0 is a
  // valid offset.
  std::optional<double> offset_x, offset_y, offset_z;
  std::optional<uint32_t> chunk_size;  // LAZ outputs only
  std::string tile;                    // a real file whose records are repeated instead
  Terrain terrain = Terrain::kRolling;
  std::optional<Shape> shape;  // a small geometric cloud instead of the survey
};

const char* kUsage =
    "usage: ferlo_fixture --out PATH [--points N] [--format 0-10] [--version 1.2|1.3|1.4]\n"
    "                     [--extra-bytes N] [--seed S]\n"
    "                     [--crs wkt|wkt-ft|wkt-us-ft|wkt-us-ft-m|geotiff|none] [--true-size]\n"
    "                     [--evlr]\n"
    "                     [--classified] [--scale S] [--offset-x X] [--offset-y Y] [--offset-z "
    "Z]\n"
    "                     [--chunk-size N|variable] [--tile FILE]\n"
    "                     [--terrain rolling|flat|hilly|steep] [--shape plane|cone|box|planes]\n"
    "--terrain picks the land: rolling (the default) has gentle hills and buildings of 8 to 26 m;\n"
    "flat, hilly and steep land add cars (true class 64, written as 1 where the class has 5\n"
    "bits) and buildings of 10 to 40 m, hilly and steep land steep banks.\n"
    "--shape writes a small geometric cloud instead (a plane, a cone on flat ground, a box's\n"
    "faces, two upright planes at different distances) on a 100 m square: one record per point,\n"
    "the class field 0 to 40 in turn (0 to 31 where it has 5 bits), every ninth point withheld;\n"
    "with --classified the points at ground level are class 2 and the others class 1.\n"
    "--crs wkt-ft and wkt-us-ft put the same numbers in feet or US survey feet (heights too),\n"
    "wkt-us-ft-m in US survey feet with heights in metres (a compound system).\n"
    "--true-size keeps a shape's size in metres with those: x and y (and z where the heights\n"
    "are in feet) written in the system's unit, so a 100 m square is 328.08 ft wide.\n"
    "--tile repeats the records of a real LAS/LAZ file (copies side by side on a grid) up to\n"
    "--points, with that file's header; the scene options do not apply then.\n";

// Accepts digits alone, because std::stoull would take a sign and wrap a negative number. The
// limit of 19 digits keeps it from overflowing: 9999999999999999999 is still below 2^64. A longer
// text is refused even when leading zeros make it long.
Result<uint64_t> parse_u64(std::string_view name, const std::string& v) {
  if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos || v.size() > 19) {
    return make_error(format("{} takes a whole number, not {}", name, v));
  }
  return std::stoull(v);
}

Result<double> parse_double(std::string_view name, const std::string& v) {
  char* end = nullptr;
  const double d = std::strtod(v.c_str(), &end);
  // An empty text needs its own test, as strtod then leaves end on the terminator just as after a
  // full match. Trailing characters fail through *end, and "nan" or an overflow such as "1e999"
  // fails through isfinite.
  if (v.empty() || *end != '\0' || !std::isfinite(d)) {
    return make_error(format("{} takes a number, not {}", name, v));
  }
  return d;
}

// Returns the minor version alone; make_header fixes the major version at 1.
Result<int> parse_version(const std::string& v) {
  if (v == "1.2") return 2;
  if (v == "1.3") return 3;
  if (v == "1.4") return 4;
  return make_error(format("--version is 1.2, 1.3 or 1.4, not {}", v));
}

Result<Crs> parse_crs(const std::string& v) {
  if (v == "wkt") return Crs::kWkt;
  if (v == "wkt-ft") return Crs::kWktFoot;
  if (v == "wkt-us-ft") return Crs::kWktUsFoot;
  if (v == "wkt-us-ft-m") return Crs::kWktUsFootMetreHeights;
  if (v == "geotiff") return Crs::kGeoTiff;
  if (v == "none") return Crs::kNone;
  return make_error(
      format("--crs is wkt, wkt-ft, wkt-us-ft, wkt-us-ft-m, geotiff or none, not {}", v));
}

Result<Terrain> parse_terrain(const std::string& v) {
  if (v == "rolling") return Terrain::kRolling;
  if (v == "flat") return Terrain::kFlat;
  if (v == "hilly") return Terrain::kHilly;
  if (v == "steep") return Terrain::kSteep;
  return make_error(format("--terrain is rolling, flat, hilly or steep, not {}", v));
}

// Handles one option that takes a value; when an option is repeated, the later value replaces the
// earlier one. Rules that join several options wait for check_options, because the options may
// come in any order.
Status apply_option(Options& o, const std::string& name, const std::string& v) {
  if (name == "--out") {
    o.out = v;
  } else if (name == "--points") {
    FERLO_ASSIGN(o.points, parse_u64(name, v));
  } else if (name == "--format") {
    FERLO_ASSIGN(const uint64_t f, parse_u64(name, v));
    // Compared while still 64 bits wide, so a huge number cannot shrink into the valid range in
    // the cast.
    if (f > 10) return make_error(format("--format is a point format 0 to 10, not {}", v));
    o.format = static_cast<int>(f);
  } else if (name == "--version") {
    FERLO_ASSIGN(o.minor, parse_version(v));
  } else if (name == "--extra-bytes") {
    FERLO_ASSIGN(const uint64_t n, parse_u64(name, v));
    // The record length is a 16-bit field. This limit leaves 535 bytes for the fixed part of the
    // record.
    if (n > 65000) return make_error(format("--extra-bytes must be at most 65000, not {}", v));
    o.extra_bytes = static_cast<int>(n);
  } else if (name == "--seed") {
    FERLO_ASSIGN(o.seed, parse_u64(name, v));
  } else if (name == "--crs") {
    FERLO_ASSIGN(o.crs, parse_crs(v));
  } else if (name == "--scale") {
    FERLO_ASSIGN(o.scale, parse_double(name, v));
    // Zero is refused too, since raw coordinates count steps of this size.
    if (!(o.scale > 0)) return make_error(format("--scale must be positive, not {}", v));
  } else if (name == "--offset-x") {
    FERLO_ASSIGN(o.offset_x, parse_double(name, v));
  } else if (name == "--offset-y") {
    FERLO_ASSIGN(o.offset_y, parse_double(name, v));
  } else if (name == "--chunk-size") {
    if (v == "variable") {
      o.chunk_size = laz::kVariableChunkSize;
    } else {
      FERLO_ASSIGN(const uint64_t n, parse_u64(name, v));
      // The marker for variable chunks is itself a 32-bit number, so it is kept out of the numeric
      // range; otherwise a plain count could switch the mode. The bound also makes the cast below
      // lossless.
      if (n == 0 || n >= laz::kVariableChunkSize) {
        return make_error(format("--chunk-size is 1 to 4294967294 points or variable, not {}", v));
      }
      o.chunk_size = static_cast<uint32_t>(n);
    }
  } else if (name == "--terrain") {
    FERLO_ASSIGN(o.terrain, parse_terrain(v));
  } else if (name == "--shape") {
    o.shape = shape_named(v);
    if (!o.shape) return make_error(format("--shape is plane, cone, box or planes, not {}", v));
  } else if (name == "--tile") {
    o.tile = v;
  } else if (name == "--offset-z") {
    FERLO_ASSIGN(o.offset_z, parse_double(name, v));
  } else {
    return make_error(format("unknown option {}", name));
  }
  return ok_status();
}

// Formats 6 to 10 and the extended records need LAS 1.4, formats 4 and 5 need 1.3, the rest get
// 1.2. Format 3 with --evlr therefore gives 4.
int lowest_minor(const Options& o) {
  if (o.format >= 6 || o.evlr) return 4;
  return o.format >= 4 ? 3 : 2;
}

// Changes its argument: a minor version of -1 is replaced by the lowest one that fits, so the
// later code sees 2, 3 or 4.
Status check_options(Options& o) {
  if (o.out.empty()) return make_error("--out PATH is required");
  const int lowest = lowest_minor(o);
  if (o.minor < 0) o.minor = lowest;
  if (o.minor < lowest) {
    return make_error(format("point format {}{} needs LAS 1.{} or later", o.format,
                             o.evlr ? " with --evlr" : "", lowest));
  }
  // Before LAS 1.4 the header counts points in 32 bits, so 4294967295 is the largest count let
  // through.
  if (o.minor < 4 && o.points > 0xFFFFFFFFull) {
    return make_error(format("{} points need LAS 1.4", o.points));
  }
  // The survey's coordinates are not converted, but make_header asks shape_units for its default
  // offsets. Without this check a survey in feet would get offsets in feet under coordinates in
  // metres.
  if (o.true_size && !o.shape) return make_error("--true-size applies to a --shape only");
  return ok_status();
}

// The sizes a shape is written with: its metres in the system's units with --true-size.
UnitSizes shape_units(const Options& o) { return o.true_size ? unit_sizes(o.crs) : UnitSizes{}; }

// Three flags stand alone; any other argument takes the one after it as its value, whatever that
// looks like. The last argument has nothing after it, so there a misspelt flag and a missing value
// give the same message.
Result<Options> parse_args(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--evlr") {
      o.evlr = true;
    } else if (a == "--classified") {
      o.classified = true;
    } else if (a == "--true-size") {
      o.true_size = true;
    } else if (i + 1 < argc) {
      FERLO_TRY(apply_option(o, a, argv[++i]));
    } else {
      return make_error(format("{} needs a value (or is not an option)", a));
    }
  }
  // Has to follow the loop: the lowest version depends on both --format and --evlr, which may come
  // after --version.
  FERLO_TRY(check_options(o));
  return o;
}

// ---- Extra bytes: a few typed fields, then single bytes, then undocumented blocks.

struct ExtraField {
  uint8_t type;  // LAS extra-bytes data type; 0 is undocumented with the size in `options`
  uint16_t size;
  std::string name;
};

// Splits n bytes into fields whose sizes add up to exactly n, which the record length relies on.
// For 20 bytes: 2 + 2 + 4, then eight single bytes, then one block of 4. For 300 bytes the blocks
// are 255 and 29. For 0 the list is empty and no descriptor record is written.
std::vector<ExtraField> plan_extra_bytes(int n) {
  std::vector<ExtraField> fields;
  int left = n;
  auto take = [&](uint8_t type, uint16_t size, std::string name) {
    fields.push_back({type, size, std::move(name)});
    left -= size;
  };
  // The type codes are those of the LAS extra-bytes record: 3 is an unsigned 16-bit integer, 4 a
  // signed one, 9 a 32-bit float and 1 an unsigned byte. fill_extra_bytes chooses what to write by
  // the same codes, so the two must change together.
  if (left >= 2) take(3, 2, "Amplitude");
  if (left >= 2) take(4, 2, "Deviation");
  if (left >= 4) take(9, 4, "Reflectance");
  for (int i = 0; left > 0 && i < 8; ++i) take(1, 1, format("Extra {}", i + 1));
  for (int i = 0; left > 0; ++i) {
    // A block stops at 255 bytes because its size has to fit the single options byte of the
    // descriptor.
    take(0, static_cast<uint16_t>(std::min(left, 255)), format("Block {}", i + 1));
  }
  return fields;
}

// Cuts the text at width and writes no terminator or padding, so the destination must already be
// zeroed and reach at least to at + width.
void put_text(std::vector<uint8_t>& out, size_t at, std::string_view s, size_t width) {
  std::memcpy(out.data() + at, s.data(), std::min(s.size(), width));
}

// One 192-byte descriptor per field.
Vlr extra_bytes_vlr(const std::vector<ExtraField>& fields) {
  Vlr v;
  v.user_id = "LASF_Spec";
  v.record_id = 4;
  v.description = "Extra Bytes";
  // The zeros matter: they pad the texts and leave the optional parts of each descriptor, such as
  // minimum, maximum and scale, undeclared.
  v.data.assign(fields.size() * 192, 0);
  for (size_t i = 0; i < fields.size(); ++i) {
    const size_t at = i * 192;
    v.data[at + 2] = fields[i].type;
    // For a typed field this byte is a set of flags, and 0 claims none of them; for type 0 it
    // holds the block's size instead.
    v.data[at + 3] = fields[i].type == 0 ? static_cast<uint8_t>(fields[i].size) : 0;
    put_text(v.data, at + 4, fields[i].name, 32);
    put_text(v.data, at + 160, "synthetic test values", 32);
  }
  return v;
}

// Writes the fields back to back in the planned order, so dst needs room for the sum of their
// sizes. Types 4 and 0 draw from rng, which makes the bytes depend on the order in which records
// are encoded.
void fill_extra_bytes(uint8_t* dst, const std::vector<ExtraField>& fields, const Return& r,
                      int index, Prng& rng) {
  const uint8_t* start = dst;
  for (const ExtraField& f : fields) {
    if (f.type == 3) {
      // An intensity of 16000 gives an amplitude of 2000 here and a reflectance of -15 below.
      const uint16_t amplitude = static_cast<uint16_t>(r.intensity / 8);
      std::memcpy(dst, &amplitude, 2);
    } else if (f.type == 4) {
      // The remainder is 0 to 40 and is made signed before the subtraction, which would wrap in
      // unsigned arithmetic; the result is -20 to 20.
      const int16_t deviation = static_cast<int16_t>(static_cast<int>(rng.next() % 41) - 20);
      std::memcpy(dst, &deviation, 2);
    } else if (f.type == 9) {
      const float reflectance = static_cast<float>(-25.0 + r.intensity / 1600.0);
      // Single bytes need no random draw: they mix class, return index, low intensity bits and
      // position in the block, wrapped to 8 bits. Class 2, index 0, intensity 16000 at position 8
      // gives 26 + 248 = 274, stored as 18.
      std::memcpy(dst, &reflectance, 4);
    } else if (f.type == 1) {
      *dst =
          static_cast<uint8_t>(r.truth * 13 + index * 7 + (r.intensity & 3) + (dst - start) * 31);
    } else {
      // Eight random bytes at a time; the last copy is cut to what remains, 5 bytes at k = 24 in a
      // block of 29.
      for (uint16_t k = 0; k < f.size; k += 8) {
        const uint64_t bits = rng.next();
        std::memcpy(dst + k, &bits, std::min<size_t>(8, f.size - k));
      }
    }
    dst += f.size;
  }
}

// ---- Coordinate system records: WGS 84 / UTM zone 47N.

// clang-format off
constexpr const char* kWkt =
    "PROJCS[\"WGS 84 / UTM zone 47N\","
    "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563,"
    "AUTHORITY[\"EPSG\",\"7030\"]],AUTHORITY[\"EPSG\",\"6326\"]],"
    "PRIMEM[\"Greenwich\",0,AUTHORITY[\"EPSG\",\"8901\"]],"
    "UNIT[\"degree\",0.0174532925199433,AUTHORITY[\"EPSG\",\"9122\"]],AUTHORITY[\"EPSG\",\"4326\"]],"
    "PROJECTION[\"Transverse_Mercator\"],"
    "PARAMETER[\"latitude_of_origin\",0],PARAMETER[\"central_meridian\",99],"
    "PARAMETER[\"scale_factor\",0.9996],PARAMETER[\"false_easting\",500000],"
    "PARAMETER[\"false_northing\",0],UNIT[\"metre\",1,AUTHORITY[\"EPSG\",\"9001\"]],"
    "AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH],AUTHORITY[\"EPSG\",\"32647\"]]";
// clang-format on
constexpr const char* kCitation = "WGS 84 / UTM zone 47N|";

Vlr make_vlr(std::string user, uint16_t id, std::string description, std::vector<uint8_t> data) {
  Vlr v;
  v.user_id = std::move(user);
  v.record_id = id;
  v.description = std::move(description);
  v.data = std::move(data);
  return v;
}

// The closing zero byte is part of the data and counts towards the record's length.
std::vector<uint8_t> text_bytes(std::string_view s) {
  std::vector<uint8_t> out(s.begin(), s.end());
  out.push_back(0);
  return out;
}

// kWkt with its name and linear unit replaced.
std::string wkt_in(std::string_view name, std::string_view unit) {
  std::string w = kWkt;
  const std::string_view metre = "UNIT[\"metre\",1,AUTHORITY[\"EPSG\",\"9001\"]]";
  // The search text includes the authority code, which would be wrong for another unit. Each of
  // the three texts sought here must stay in kWkt exactly as written, because replace throws when
  // find returns npos.
  w.replace(w.find(metre), metre.size(), unit);
  const std::string_view code = ",AUTHORITY[\"EPSG\",\"32647\"]]";
  // The code for the whole system is the last one in the text, hence rfind. It is dropped because
  // it names the system in metres.
  w.replace(w.rfind(code), code.size(), "]");
  const std::string_view old_name = "WGS 84 / UTM zone 47N";
  // The first match is the name of the projected system; the shorter "WGS 84" of the datum does
  // not match.
  w.replace(w.find(old_name), old_name.size(), name);
  return w;
}

// Gives one record for a WKT system, two for GeoTIFF and none for kNone. GeoTIFF is what is left
// after the tests, so a new Crs value without a test of its own would be written as GeoTIFF.
std::vector<Vlr> crs_vlrs(Crs crs) {
  auto wkt_record = [](const std::string& text) {
    return std::vector<Vlr>{
        make_vlr("LASF_Projection", 2112, "OGC coordinate system WKT", text_bytes(text))};
  };
  if (crs == Crs::kWkt) return wkt_record(kWkt);
  if (crs == Crs::kWktFoot) {
    return wkt_record(wkt_in("WGS 84 / UTM zone 47N (ft)", "UNIT[\"foot\",0.3048]"));
  }
  if (crs == Crs::kWktUsFoot) {
    return wkt_record(
        wkt_in("WGS 84 / UTM zone 47N (ftUS)", "UNIT[\"US survey foot\",0.304800609601219]"));
  }
  if (crs == Crs::kWktUsFootMetreHeights) {
    // The compound text wraps the horizontal system unchanged. The three closing brackets at its
    // end belong to the axis, the vertical system and the compound system.
    return wkt_record(
        "COMPD_CS[\"WGS 84 / UTM zone 47N (ftUS) + heights in metres\"," +
        wkt_in("WGS 84 / UTM zone 47N (ftUS)", "UNIT[\"US survey foot\",0.304800609601219]") +
        ",VERT_CS[\"heights in metres\",VERT_DATUM[\"unknown\",2005],UNIT[\"metre\",1],"
        "AXIS[\"Up\",UP]]]");
  }
  if (crs == Crs::kNone) return {};
  // Counts the 22 characters including the closing bar, but not the zero byte that text_bytes
  // adds.
  const uint16_t citation_length = static_cast<uint16_t>(std::strlen(kCitation));
  // Key directory: header, then (key, location, count, value) sorted by key.
  // clang-format off
  const std::vector<uint16_t> keys = {
      1,    1,     0,               6,      // directory version 1.1.0, six keys
      1024, 0,     1,               1,      // GTModelTypeGeoKey: projected
      1025, 0,     1,               1,      // GTRasterTypeGeoKey: pixel is area
      1026, 34737, citation_length, 0,      // GTCitationGeoKey, in the ASCII record
      3072, 0,     1,               32647,  // ProjectedCSTypeGeoKey
      3076, 0,     1,               9001,   // ProjLinearUnitsGeoKey: metre
      4099, 0,     1,               9001};  // VerticalUnitsGeoKey: metre
  // clang-format on
  std::vector<uint8_t> dir(keys.size() * 2);
  // Copies the 16-bit values in the machine's own byte order; LAS files are little-endian.
  std::memcpy(dir.data(), keys.data(), dir.size());
  return {make_vlr("LASF_Projection", 34735, "GeoTiff GeoKeyDirectoryTag", std::move(dir)),
          make_vlr("LASF_Projection", 34737, "GeoTiff GeoAsciiParamsTag", text_bytes(kCitation))};
}

// Two extended records: the generator's settings as text, and one larger than a VLR can hold.
std::vector<Vlr> fixture_evlrs(const Options& o) {
  const std::string settings =
      format("ferlo_fixture --points {} --format {} --version 1.{} --extra-bytes {} --seed {}",
             o.points, o.format, o.minor, o.extra_bytes, o.seed);
  // More than the 65535 bytes that the 16-bit length of an ordinary record can state.
  std::vector<uint8_t> big(70000);
  // A separate random stream, so asking for these records does not change the points.
  Prng rng(mix64(o.seed, 0xe71));
  for (size_t i = 0; i < big.size(); i += 8) {
    const uint64_t bits = rng.next();
    std::memcpy(big.data() + i, &bits, std::min<size_t>(8, big.size() - i));
  }
  return {make_vlr("FerloFixture", 1, "fixture settings", text_bytes(settings)),
          make_vlr("FerloFixture", 2, "large test record", std::move(big))};
}

// Serves both the survey and the shapes. The fields must come from plan_extra_bytes with the same
// extra_bytes, or the descriptors would not add up to the record length.
LasHeader make_header(const Options& o, const std::vector<ExtraField>& fields) {
  LasHeader h;
  h.version_major = 1;
  h.version_minor = static_cast<uint8_t>(o.minor);
  h.point_format = static_cast<uint8_t>(o.format);
  h.record_length = static_cast<uint16_t>(core_record_length(h.point_format) + o.extra_bytes);
  h.system_identifier = "Ferlo synthetic survey";
  h.generating_software = "ferlo_fixture";
  // A fixed date, since today's date would make the output differ from one day to the next.
  h.creation_date = CreationDate{1, 2024};
  // Adjusted standard GPS time; WKT flag where LAS 1.4 asks for it.
  h.global_encoding = 1;
  // GeoTIFF is left out because the bit says that the system is given as WKT.
  if (o.crs != Crs::kNone && o.crs != Crs::kGeoTiff && o.minor >= 4) h.global_encoding |= 1u << 4;
  Prng guid(mix64(o.seed, 0x6a1d));
  // The identifier depends on the seed alone, so files made with one seed and different options
  // share it.
  for (uint8_t& b : h.guid) b = static_cast<uint8_t>(guid.next() >> 56);
  const double across = shape_units(o).across;
  // The default offset is the corner rounded down to a whole thousand in the file's unit: 661000
  // in metres, 2168000 in feet with --true-size, from 2168635.17. Raw values are 32 bits wide, and
  // at a scale of 0.0001 they reach just 214,748 units, so without an offset near the data such a
  // scale could not hold these coordinates.
  const double ox = o.offset_x.value_or(std::floor(kOriginX / across / 1000) * 1000);
  const double oy = o.offset_y.value_or(std::floor(kOriginY / across / 1000) * 1000);
  const double oz = o.offset_z.value_or(0);
  h.transforms = AxisTransforms{o.scale, ox, o.scale, oy, o.scale, oz};
  h.vlrs = crs_vlrs(o.crs);
  if (!fields.empty()) h.vlrs.push_back(extra_bytes_vlr(fields));
  if (o.evlr) h.evlrs = fixture_evlrs(o);
  return h;
}

// ---- Records.

class RecordEncoder {
 public:
  // Takes copies of the settings it needs. Its random stream is its own, so the number of extra
  // bytes does not disturb the pulses.
  RecordEncoder(const LasHeader& h, const Options& o, std::vector<ExtraField> fields)
      : layout_(layout_for_format(h.point_format)),
        extended_(is_extended_format(h.point_format)),
        length_(h.record_length),
        t_(h.transforms),
        classified_(o.classified),
        fields_(std::move(fields)),
        rng_(mix64(o.seed, 0xeb)) {}

  // Fills one whole record; false when a coordinate does not fit the scale and offset.
  bool encode(const Pulse& p, int i, uint8_t* rec) {
    const Return& r = p.returns[i];
    // The buffer is reused from batch to batch, and fields not written below, such as the waveform
    // part of some formats, must read as 0.
    std::memset(rec, 0, length_);
    int32_t x, y, z;
    if (!world_to_raw(r.x, t_.x_offset, t_.x_scale, x) ||
        !world_to_raw(r.y, t_.y_offset, t_.y_scale, y) ||
        !world_to_raw(r.z, t_.z_offset, t_.z_scale, z)) {
      return false;
    }
    write_i32(rec, x);
    write_i32(rec + 4, y);
    write_i32(rec + 8, z);
    std::memcpy(rec + 12, &r.intensity, 2);
    // A true class the record cannot hold (a vehicle in 5 bits) is written as unclassified.
    const uint8_t cls = !classified_ || (!extended_ && r.truth > 31) ? 1 : r.truth;
    // Return numbers start at 1 in the file while i starts at 0.
    const auto number = static_cast<unsigned>(i + 1), count = static_cast<unsigned>(p.count);
    const unsigned dir = p.scan_direction ? 1 : 0, edge = p.edge_of_line ? 1 : 0;
    if (extended_) {
      // Four bits each for number and count: return 2 of 3 gives 0x32. Direction and edge move to
      // the next byte.
      rec[14] = static_cast<uint8_t>(number | (count << 4));
      rec[15] = static_cast<uint8_t>((dir << 6) | (edge << 7));
      // The extended formats store the angle in steps of 0.006 degrees, so 20 degrees becomes
      // 3333.
      const auto angle = static_cast<int16_t>(std::lround(p.scan_angle / 0.006));
      std::memcpy(rec + layout_.scan_angle, &angle, 2);
    } else {
      // Three bits each for number and count, with the two flags above them: return 2 of 3 gives
      // 0x1A before the flags. The scene makes at most four returns per pulse, which fits.
      rec[14] = static_cast<uint8_t>(number | (count << 3) | (dir << 6) | (edge << 7));
      const auto angle = static_cast<int8_t>(std::lround(p.scan_angle));
      std::memcpy(rec + layout_.scan_angle, &angle, 1);
    }
    set_record_class(rec, extended_, cls);
    // Written whatever --classified says, and uncut even where the class field is too narrow for
    // it.
    rec[layout_.user_data] = r.truth;
    std::memcpy(rec + layout_.point_source_id, &p.point_source_id, 2);
    // A negative offset in the layout means that the format lacks the field; the same test guards
    // the colours.
    if (layout_.gps_time >= 0) std::memcpy(rec + layout_.gps_time, &p.gps_time, 8);
    if (layout_.rgb >= 0) put_colour(rec + layout_.rgb, r.rgb, 3);
    if (layout_.nir >= 0) put_colour(rec + layout_.nir, &r.nir, 1);
    // Advances rng_, so the same records must be encoded in the same order to repeat a file.
    if (!fields_.empty()) fill_extra_bytes(rec + layout_.core_length, fields_, r, i, rng_);
    return true;
  }

 private:
  // 8-bit colours spread over the 16-bit range, as most writers store them.
  static void put_colour(uint8_t* dst, const uint8_t* v, int n) {
    for (int k = 0; k < n; ++k) {
      // 257 maps the full range onto the full range: 255 becomes 65535 and 0 stays 0.
      const uint16_t c = static_cast<uint16_t>(v[k] * 257);
      std::memcpy(dst + 2 * k, &c, 2);
    }
  }

  PointRecordLayout layout_;
  bool extended_;
  uint16_t length_;
  AxisTransforms t_;
  bool classified_;
  std::vector<ExtraField> fields_;
  Prng rng_;
};

// Pulses cut into records; a pulse may straddle two batches. The last pulse of the file
// keeps only the returns that still fit, with its number of returns cut to match.
class RecordSource {
 public:
  // Keeps a reference to the encoder, which must therefore outlive this object.
  RecordSource(const Scene& scene, const Options& o, RecordEncoder& encoder)
      : flight_(scene, o.seed, kPulseSpacing), encoder_(encoder), left_(o.points) {}

  // Returns fewer than max records only when the requested points run out, and 0 once there are
  // none left, which ends the loop in write_fixture. The length has to be the encoder's record
  // length, since it spaces the records in out.
  Result<size_t> fill(uint8_t* out, size_t max, uint16_t length) {
    size_t n = 0;
    while (n < max && left_ > 0) {
      // next_ lasts between calls, so a pulse cut off by a full batch goes on in the next one. The
      // record is encoded without a further check, which relies on Scene::sample giving each pulse
      // at least one return.
      if (next_ >= pulse_.count) start_pulse();
      if (!encoder_.encode(pulse_, next_, out + n * length)) {
        const Return& r = pulse_.returns[next_];
        return make_error(
            format("the point ({}, {}, {}) does not fit the scale and offsets; "
                   "give other --scale or --offset values",
                   r.x, r.y, r.z));
      }
      ++next_;
      ++n;
      --left_;
    }
    return n;
  }

 private:
  void start_pulse() {
    flight_.next(pulse_);
    // Done before any return is encoded, because each record states the count. With 2 points left,
    // a pulse of 4 becomes returns 1 of 2 and 2 of 2.
    if (static_cast<uint64_t>(pulse_.count) > left_) pulse_.count = static_cast<int>(left_);
    next_ = 0;
  }

  Flight flight_;
  RecordEncoder& encoder_;
  uint64_t left_;
  Pulse pulse_;
  int next_ = 0;
};

// The scene's side, for about 1.25 records per pulse over the whole flight.
double scene_width(uint64_t points) {
  const double pulses = static_cast<double>(points) / 1.25;
  // For 100,000 points: 80,000 pulses, a root of 282.8, a side of 113 m. The 10 m floor covers
  // tiny counts and zero. The estimate need not be exact, as the flight starts over if the scene
  // runs out.
  return std::max(10.0, std::sqrt(pulses) * kPulseSpacing);
}

// The extra fields are planned once and given to both header and encoder, so the descriptors match
// the bytes written.
Status write_fixture(const Options& o) {
  const std::vector<ExtraField> fields = plan_extra_bytes(o.extra_bytes);
  const LasHeader header = make_header(o, fields);
  const Scene scene(o.seed, kOriginX, kOriginY, scene_width(o.points), o.terrain);
  RecordEncoder encoder(header, o, fields);
  RecordSource source(scene, o, encoder);
  FERLO_ASSIGN(PointWriter writer, PointWriter::create(o.out, header, o.chunk_size));
  const uint16_t length = header.record_length;
  // fill is passed kBatch even when this buffer is smaller; it stops after o.points records, which
  // is then what the buffer holds. With 0 points the first call returns 0.
  std::vector<uint8_t> buf(std::min<uint64_t>(o.points, kBatch) * length);
  const bool variable = o.chunk_size == laz::kVariableChunkSize;
  uint64_t piece = o.seed;
  for (;;) {
    FERLO_ASSIGN(const size_t n, source.fill(buf.data(), kBatch, length));
    if (n == 0) break;
    if (!variable) {
      FERLO_TRY(writer.write_records(buf.data(), n));
      continue;
    }
    // Variable chunks of uneven sizes, as COPC nodes have: each write is one chunk.
    for (size_t at = 0; at < n;) {
      // A linear congruential step that wraps at 64 bits. It starts from the seed, so the chunk
      // sizes repeat, and the size is taken from the high bits, as the low bits of such a sequence
      // have short cycles.
      piece = piece * 6364136223846793005ull + 1442695040888963407ull;
      // Gives 10,000 to 399,999 records, cut to what is left of the batch. A chunk does not cross
      // from one batch to the next, so the last of each batch may be smaller.
      const size_t take = std::min<size_t>(n - at, 10'000 + (piece >> 33) % 390'000);
      FERLO_TRY(writer.write_records(buf.data() + at * length, take));
      at += take;
    }
  }
  return writer.close();
}

// The file's records, copy after copy, each copy moved beside the last on a square grid (by
// the file's extent in its own scale units), until `points` records are written.
Status write_tiled(const Options& o) {
  // The whole source file is read into memory, and a further buffer of the same size holds the
  // moved copy.
  FERLO_ASSIGN(PointReader reader, open_point_file(o.tile));
  LasHeader header = reader.header();
  const size_t length = header.record_length;
  std::vector<uint8_t> tile;
  RawPointBatch batch;
  for (;;) {
    FERLO_TRY(reader.read_batch(batch, kBatch));
    if (batch.count == 0) break;
    tile.insert(tile.end(), batch.bytes.begin(), batch.bytes.begin() + batch.count * length);
  }
  const size_t count = tile.size() / length;
  // Must come before the divisions by count further down.
  if (count == 0) return make_error(format("{} holds no points to repeat", o.tile));
  const AxisTransforms& t = header.transforms;
  // The extent in raw units, rounded up, plus one so that the edges of neighbouring copies do not
  // share a coordinate: 100 m at a scale of 0.01 gives a step of 10001.
  const auto step_x =
      static_cast<int64_t>(std::ceil((header.bounds.max_x - header.bounds.min_x) / t.x_scale)) + 1;
  const auto step_y =
      static_cast<int64_t>(std::ceil((header.bounds.max_y - header.bounds.min_y) / t.y_scale)) + 1;
  // Rounds up: 2500 points from a file of 1000 need 3 copies, on a grid 2 wide. With 0 points side
  // is 0 too, but the loop that divides by it does not run.
  const uint64_t copies = (o.points + count - 1) / count;
  const auto side = static_cast<uint64_t>(std::ceil(std::sqrt(static_cast<double>(copies))));
  // Tested again because the version here is the source file's, not the one check_options settled.
  if (header.version_minor < 4 && o.points > 0xFFFFFFFFull) {
    return make_error(format("{} points need LAS 1.4", o.points));
  }
  FERLO_ASSIGN(PointWriter writer, PointWriter::create(o.out, header, o.chunk_size));
  std::vector<uint8_t> copy(tile.size());
  uint64_t left = o.points;
  for (uint64_t c = 0; left > 0; ++c) {
    // Fills the grid row by row: with a side of 2, copy 2 starts the second row at dx = 0.
    const int64_t dx = static_cast<int64_t>(c % side) * step_x;
    const int64_t dy = static_cast<int64_t>(c / side) * step_y;
    // The last copy is cut short so that exactly o.points records are written.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, count));
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* from = tile.data() + i * length;
      uint8_t* to = copy.data() + i * length;
      // Everything but X and Y is repeated as it is, times and return numbers included.
      std::memcpy(to, from, length);
      int32_t x, y;
      std::memcpy(&x, from, 4);
      std::memcpy(&y, from + 4, 4);
      // Added in 64 bits so that a sum too large for the 32-bit field is noticed instead of
      // wrapping. The shifts are not negative, so testing the upper end is enough.
      const int64_t nx = x + dx, ny = y + dy;
      if (nx > INT32_MAX || ny > INT32_MAX) {
        return make_error("the copies run past the coordinate range; ask for fewer points");
      }
      x = static_cast<int32_t>(nx);
      y = static_cast<int32_t>(ny);
      std::memcpy(to, &x, 4);
      std::memcpy(to + 4, &y, 4);
    }
    FERLO_TRY(writer.write_records(copy.data(), n));
    left -= n;
  }
  return writer.close();
}

// The class field of a shape's point: its turn of 0 to 40 (within 5 bits where the format
// has only those), or ground and unclassified when the shape is written classified.
uint8_t shape_class(const ShapePoint& p, bool classified, bool extended) {
  // The exact comparison works on the shape's own height in metres, before any unit or scale is
  // applied.
  if (classified) return p.z == 0 ? 2 : 1;
  // Classes from 32 up start again at 0 in the narrow field: 33 becomes 1 and 40 becomes 8.
  return extended ? p.class_ : static_cast<uint8_t>(p.class_ % 32);
}

// One record per point of the shape, in batches; the class, withheld flag, intensity and colour
// come with the point, everything else stays 0 but a single return.
Status write_shape(const Options& o) {
  const std::vector<ExtraField> fields = plan_extra_bytes(o.extra_bytes);
  const LasHeader header = make_header(o, fields);
  const PointRecordLayout layout = layout_for_format(header.point_format);
  const bool extended = is_extended_format(header.point_format);
  const AxisTransforms& t = header.transforms;
  const uint16_t length = header.record_length;
  const UnitSizes units = shape_units(o);
  FERLO_ASSIGN(PointWriter writer, PointWriter::create(o.out, header, o.chunk_size));
  std::vector<uint8_t> buf(std::min<uint64_t>(o.points, kBatch) * length);
  for (uint64_t done = 0; done < o.points;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(o.points - done, kBatch));
    // The buffer still holds the previous batch, and the withheld flag below is set for some
    // points but not cleared for the others.
    std::fill(buf.begin(), buf.begin() + n * length, 0);
    for (size_t k = 0; k < n; ++k) {
      // The point is found from its index in the whole shape and the total, so the division into
      // batches does not affect it.
      const ShapePoint p = shape_point(*o.shape, done + k, o.points);
      uint8_t* rec = buf.data() + k * length;
      int32_t x, y, z;
      // The origin is added in metres and the sum then divided, so origin and shape end up in the
      // same unit as the default offsets of make_header.
      if (!world_to_raw((kOriginX + p.x) / units.across, t.x_offset, t.x_scale, x) ||
          !world_to_raw((kOriginY + p.y) / units.across, t.y_offset, t.y_scale, y) ||
          !world_to_raw(p.z / units.up, t.z_offset, t.z_scale, z)) {
        return make_error(
            "the shape does not fit the scale and offsets; give other --scale or "
            "--offset values");
      }
      write_i32(rec, x);
      write_i32(rec + 4, y);
      write_i32(rec + 8, z);
      std::memcpy(rec + 12, &p.intensity, 2);
      rec[14] = extended ? 0x11 : 0x09;  // return 1 of 1
      // The class is set before the withheld flag; in formats 0 to 5 both are kept in the same
      // byte.
      set_record_class(rec, extended, shape_class(p, o.classified, extended));
      if (p.withheld) set_record_withheld(rec, extended);
      if (layout.rgb >= 0) {
        for (int c = 0; c < 3; ++c) {
          const auto v = static_cast<uint16_t>(p.rgb[c] * 257);
          std::memcpy(rec + layout.rgb + 2 * c, &v, 2);
        }
      }
    }
    FERLO_TRY(writer.write_records(buf.data(), n));
    done += n;
  }
  return writer.close();
}

// Exit codes: 0 for success or help, 1 when writing failed, 2 for bad arguments. Help is
// recognised when it is the sole argument.
int run(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  auto opts = parse_args(argc, argv);
  if (!opts) {
    std::fprintf(stderr, "error: %s\n%s", opts.error().c_str(), kUsage);
    return 2;
  }
  // Has to be asked before anything is written. After a failure the unfinished output is removed
  // if this run created it, while a path that existed beforehand is not deleted.
  const bool existed = path_exists(opts->out);
  // A tile file takes precedence over a shape, and a shape over the survey.
  const Status st = !opts->tile.empty() ? write_tiled(*opts)
                    : opts->shape       ? write_shape(*opts)
                                        : write_fixture(*opts);
  if (!st) {
    if (!existed) remove_file_quietly(opts->out);
    std::fprintf(stderr, "error: writing %s: %s\n", opts->out.c_str(), st.error().c_str());
    return 1;
  }
  // Leaves out format and version, which here come from the source file and not from the options.
  if (!opts->tile.empty()) {
    std::printf("wrote %llu points (copies of %s) to %s\n",
                static_cast<unsigned long long>(opts->points), opts->tile.c_str(),
                opts->out.c_str());
    return 0;
  }
  std::printf("wrote %llu points (point format %d, LAS 1.%d) to %s\n",
              static_cast<unsigned long long>(opts->points), opts->format, opts->minor,
              opts->out.c_str());
  return 0;
}

}  // namespace
}  // namespace ferlo::fixture

int main(int argc, char** argv) { return ferlo::fixture::run(argc, argv); }
