// What a header declares of its system and heights, from its WKT or its GeoTIFF keys, and the
// warnings of a run told otherwise: given only where PROJ makes another system of the two, or
// where the heights are declared as the conversion would leave them already.
#include "vertical/declared.hpp"

#include <gtest/gtest.h>

#include "crs/resolve.hpp"
#include "support/crs_fixture.hpp"

namespace ferlo {
namespace {

using test::bytes_of;
using test::crs_vlr;
using test::header_with;
using test::key_directory;

// Resolves a code such as "EPSG:32647" through the program's own lookup. A failed lookup, or one
// without a WKT, marks the test as failed but still returns an empty string, so the cases that
// follow run on an empty text instead of dereferencing nothing.
std::string catalogue_wkt(const std::string& code) {
  auto r = resolve_crs(code);
  EXPECT_TRUE(r.ok() && r->wkt) << code;
  return r.ok() && r->wkt ? *r->wkt : std::string();
}

LasHeader with_wkt(const std::string& wkt) {
  // The WKT is the header's one record, so whatever is declared comes from this text alone.
  LasHeader h = header_with({crs_vlr(kWktRecordId, bytes_of(wkt))});
  // A low and a high value for x, then y, then z: a 1 km square in the metres of UTM zone 47N. The
  // numbers stay the same whatever unit or system the case declares.
  h.bounds = {661000, 662000, 1521000, 1522000, 0, 10};
  return h;
}

// Each entry is a GeoTIFF key as its directory stores it: id, location, count, value. Location 0
// means the value sits in the entry itself, so {3072, 0, 1, 32647} states the projected system
// EPSG:32647.
LasHeader with_keys(const std::vector<std::array<uint16_t, 4>>& keys) {
  LasHeader h = header_with({crs_vlr(kGeoKeyDirectoryRecordId, key_directory(keys))});
  h.bounds = {661000, 662000, 1521000, 1522000, 0, 10};
  return h;
}

// UTM zone 47N's WKT with its axes in `unit` instead of metres, and so without its EPSG code.
std::string utm_in_unit(const std::string& unit) {
  std::string w = catalogue_wkt("EPSG:32647");
  const std::string metre = "UNIT[\"metre\",1,AUTHORITY[\"EPSG\",\"9001\"]]";
  // Searched from the end because a projected system's own unit follows its geographic part and
  // its parameters.
  const size_t at = w.rfind(metre);
  // An ASSERT cannot be used in a function that returns a value, so the failure is only recorded,
  // and the check below keeps replace from throwing on npos.
  EXPECT_NE(at, std::string::npos) << w;
  if (at != std::string::npos) w.replace(at, metre.size(), unit);
  // Looked up only after the unit was replaced, since a replacement of another length moves
  // everything behind it. Left in place, the code would still name the system in metres and
  // contradict the new unit.
  const size_t code = w.rfind(",AUTHORITY[\"EPSG\",\"32647\"]");
  if (code != std::string::npos)
    w.erase(code, std::string(",AUTHORITY[\"EPSG\",\"32647\"]").size());
  return w;
}

// A compound system of `horizontal` and heights in `vertical_unit`.
std::string compound(const std::string& horizontal, const std::string& vertical_unit) {
  // Both arguments must be whole, balanced clauses: the three closing brackets end AXIS, VERT_CS
  // and COMPD_CS and nothing of the caller's.
  return "COMPD_CS[\"site\"," + horizontal + ",VERT_CS[\"height\",VERT_DATUM[\"unknown\",2005]," +
         vertical_unit + ",AXIS[\"Up\",UP]]]";
}

TEST(Declared, HeightsAlreadyWhereTheConversionWouldLeaveThem) {
  const std::string utm = catalogue_wkt("EPSG:32647");
  struct Case {
    const char* name;
    LasHeader header;
    // The warning expected when the run converts to each kind of height. No case expects both,
    // since heights declared as one kind are rightly converted to the other.
    std::optional<std::string> to_msl, to_ellipsoidal;
  };
  const std::string prefix = "  WARNING: the input declares ";
  // Whole messages are compared. The WKT cases quote the vertical system's name in parentheses;
  // the key cases carry no citation to take a name from, so theirs go straight on to the colon.
  const std::vector<Case> cases = {
      {"orthometric by a geoid",
       with_wkt(vertical_datum_wkt(utm, VerticalDatum::Msl, std::string("egm96_15"))),
       prefix + "orthometric heights already (Orthometric height (egm96_15)): converting them to "
                "orthometric again moves every height by N once more",
       std::nullopt},
      {"ellipsoidal", with_wkt(vertical_datum_wkt(utm, VerticalDatum::Ellipsoidal, std::nullopt)),
       std::nullopt,
       prefix + "ellipsoidal heights already (WGS 84 ellipsoidal height): converting them to "
                "ellipsoidal again moves every height by N once more"},
      {"no vertical part", with_wkt(utm), std::nullopt, std::nullopt},
      {"ellipsoidal keys", with_keys({{3072, 0, 1, 32647}, {4096, 0, 1, 5030}}), std::nullopt,
       prefix +
           "ellipsoidal heights already: converting them to ellipsoidal again moves every height "
           "by N once more"},
      {"orthometric keys", with_keys({{3072, 0, 1, 32647}, {4096, 0, 1, 32767}}),
       prefix +
           "orthometric heights already: converting them to orthometric again moves every height "
           "by N once more",
       std::nullopt},
      {"nothing", header_with({}), std::nullopt, std::nullopt},
      // A WKT without a vertical part leaves the heights to the vertical keys.
      {"a WKT without a vertical part, ellipsoidal keys",
       [&] {
         // Starting from the keys keeps the bounds that with_keys sets; the WKT then joins them as
         // a second record.
         LasHeader h = with_keys({{3072, 0, 1, 32647}, {4096, 0, 1, 5030}});
         h.vlrs.push_back(crs_vlr(kWktRecordId, bytes_of(utm)));
         return h;
       }(),
       std::nullopt,
       prefix +
           "ellipsoidal heights already: converting them to ellipsoidal again moves every height "
           "by N once more"},
      // A vertical system of an unknown datum states a unit, not a datum.
      {"an unknown datum", with_wkt(unknown_datum_wkt(utm, LengthUnit{"foot", 0.3048, 9002})),
       std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(same_heights_warning(c.header, VerticalDatum::Msl), c.to_msl);
    EXPECT_EQ(same_heights_warning(c.header, VerticalDatum::Ellipsoidal), c.to_ellipsoidal);
  }
}

TEST(Declared, AnotherSystemOnlyWherePROJMakesAnotherOfIt) {
  const std::string utm = catalogue_wkt("EPSG:32647");
  // Zone 47N again but without any EPSG code, so a comparison of texts or codes could not find it
  // equal to the catalogue's WKT.
  const std::string utm_proj = "+proj=utm +zone=47 +datum=WGS84 +units=m +no_defs";
  const std::string zone48 = "+proj=utm +zone=48 +datum=WGS84 +units=m +no_defs";
  struct Case {
    const char* name;
    LasHeader header;
    std::string given;
    std::optional<std::string> warning;
  };
  // A system declared by WKT is warned of by its name, one declared by keys by its EPSG code.
  // Where the declaration gives no system to compare (user-defined keys, an unreadable WKT, no
  // records) no warning is expected.
  const std::vector<Case> cases = {
      {"the same system under another text", with_wkt(utm), utm_proj, std::nullopt},
      {"the same system with a vertical part",
       with_wkt(vertical_datum_wkt(utm, VerticalDatum::Msl, std::nullopt)), "EPSG:32647",
       std::nullopt},
      {"another zone", with_wkt(utm), zone48,
       "  WARNING: the input declares WGS 84 / UTM zone 47N, not zone 48: so it goes"},
      {"another zone by its keys", with_keys({{3072, 0, 1, 32647}}), zone48,
       "  WARNING: the input declares EPSG:32647, not zone 48: so it goes"},
      {"the same zone by its keys", with_keys({{3072, 0, 1, 32647}}), utm_proj, std::nullopt},
      {"geographic keys", with_keys({{2048, 0, 1, 4326}}), utm_proj,
       "  WARNING: the input declares EPSG:4326, not zone 48: so it goes"},
      {"user-defined keys", with_keys({{3072, 0, 1, 32767}}), zone48, std::nullopt},
      {"nothing declared", header_with({}), zone48, std::nullopt},
      {"a WKT PROJ cannot read", with_wkt("PROJCS[\"mine\",nonsense"), zone48, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The last two texts are only put into the message: "zone 48" appears even in the geographic
    // case, where the given system is zone 47.
    EXPECT_EQ(other_system_warning(c.header, c.given, "zone 48", "so it goes"), c.warning);
  }
  // The name is added in parentheses only where it differs from the text given, so a PROJ string
  // that is its own name is not written twice.
  EXPECT_EQ(system_label("EPSG:32647", "WGS 84 / UTM zone 47N"),
            "EPSG:32647 (WGS 84 / UTM zone 47N)");
  EXPECT_EQ(system_label("+proj=utm", "+proj=utm"), "+proj=utm");
}

// The units a header's coordinates are in, by its own system: named where they are not
// metres, the heights by a compound system's vertical part else by the horizontal unit.
TEST(Declared, CoordinateUnitsNamedWhereTheyAreNotMetres) {
  const std::string utm = catalogue_wkt("EPSG:32647");
  // The two feet differ by about 2 parts in a million, which is some 3 feet on a northing of
  // 1521000, so they must be told apart.
  const std::string us_ft = "UNIT[\"US survey foot\",0.304800609601219]";
  const std::string ft = "UNIT[\"foot\",0.3048]";
  using Names = std::pair<std::optional<std::string>, std::optional<std::string>>;
  // No name is expected both for metres and for a header that declares nothing.
  const struct {
    const char* name;
    LasHeader header;
    Names units;  // horizontal, height
  } cases[] = {
      {"metres", with_wkt(utm), {std::nullopt, std::nullopt}},
      {"US survey feet", with_wkt(utm_in_unit(us_ft)), {"US survey foot", "US survey foot"}},
      {"feet", with_wkt(utm_in_unit(ft)), {"foot", "foot"}},
      {"metres, heights in US survey feet",
       with_wkt(compound(utm, us_ft)),
       {std::nullopt, "US survey foot"}},
      {"feet, heights in metres",
       with_wkt(compound(utm_in_unit(ft), "UNIT[\"metre\",1]")),
       {"foot", std::nullopt}},
      {"a GeoTIFF code in feet",
       with_keys({{1024, 0, 1, 1}, {3072, 0, 1, 2992}}),
       {"foot", "foot"}},
      {"a GeoTIFF code in metres",
       with_keys({{1024, 0, 1, 1}, {3072, 0, 1, 32647}}),
       {std::nullopt, std::nullopt}},
      {"longitude and latitude",
       with_keys({{1024, 0, 1, 2}, {2048, 0, 1, 4326}}),
       {"degree", std::nullopt}},
      {"nothing declared", header_with({}), {std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CoordinateUnits u = declared_coordinate_units(c.header);
    EXPECT_EQ(u.horizontal, c.units.first);
    EXPECT_EQ(u.height, c.units.second);
    const std::optional<LengthUnit> z = cloud_height_unit(c.header);
    // The height unit has to agree with the name checked above, and be absent where the heights
    // are in metres.
    EXPECT_EQ(z ? std::optional<std::string>(z->name) : std::nullopt, c.units.second);
  }
}

// The short names the 3D view writes its figures with: by the unit's size, whatever a writer
// called it, the unit's own name where it has no short one, and metres where nothing is said.
TEST(Declared, CloudUnitsShortNamesByTheUnitsSize) {
  const std::string utm = catalogue_wkt("EPSG:32647");
  const std::string us_ft = "UNIT[\"Foot_US\",0.304800609601219]";
  const std::string ft = "UNIT[\"international foot\",0.3048]";
  // Shorter than the international foot by under 0.003 mm, yet it must not be taken for it: its
  // own name is expected, not "ft".
  const std::string clarke = "UNIT[\"Clarke's foot\",0.3047972654]";
  const struct {
    const char* name;
    LasHeader header;
    const char* length;
    const char* height;
    const char* area;
    // One cubed unit where across and up agree, else the area times the height unit, as in "ft2 x
    // ftUS".
    const char* volume;
  } cases[] = {
      {"metres", with_wkt(utm), "m", "m", "m2", "m3"},
      {"feet", with_wkt(utm_in_unit(ft)), "ft", "ft", "ft2", "ft3"},
      {"US survey feet", with_wkt(utm_in_unit(us_ft)), "ftUS", "ftUS", "ftUS2", "ftUS3"},
      {"feet, heights in US survey feet", with_wkt(compound(utm_in_unit(ft), us_ft)), "ft", "ftUS",
       "ft2", "ft2 x ftUS"},
      {"metres, heights in feet", with_wkt(compound(utm, ft)), "m", "ft", "m2", "m2 x ft"},
      {"feet, heights in metres", with_wkt(compound(utm_in_unit(ft), "UNIT[\"metre\",1]")), "ft",
       "m", "ft2", "ft2 x m"},
      {"a foot without a short name", with_wkt(utm_in_unit(clarke)), "Clarke's foot",
       "Clarke's foot", "square Clarke's foot", "cubic Clarke's foot"},
      {"a GeoTIFF code in US survey feet", with_keys({{1024, 0, 1, 1}, {3072, 0, 1, 2264}}), "ftUS",
       "ftUS", "ftUS2", "ftUS3"},
      {"longitude and latitude", with_keys({{1024, 0, 1, 2}, {2048, 0, 1, 4326}}), "degree", "m",
       "square degree", "square degree x m"},
      {"nothing declared", header_with({}), "m", "m", "m2", "m3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CloudUnits u = declared_cloud_units(c.header);
    EXPECT_EQ(u.length, c.length);
    EXPECT_EQ(u.height, c.height);
    EXPECT_EQ(square_unit(u.length), c.area);
    EXPECT_EQ(volume_unit(u), c.volume);
  }
  EXPECT_EQ(cube_unit("ft"), "ft3");
  // The size of 1.0 decides, not the spelling "Meter" or the code 0.
  EXPECT_EQ(unit_symbol({"Meter", 1.0, 0}), "m");

  // The units' sizes in metres, across and up apart, for the sizes the 3D view means in metres;
  // none across for longitude and latitude.
  const CloudUnits feet = declared_cloud_units(with_wkt(utm_in_unit(ft)));
  // The size is optional, so this equality also fails if it is missing.
  EXPECT_EQ(feet.length_metres, 0.3048);
  EXPECT_EQ(feet.height_metres, 0.3048);
  // Converts metres into the cloud's units: 2 / 0.3048 = 6.5617 feet.
  EXPECT_NEAR(metres_across(feet, 2.0), 6.5617, 1e-4);
  const CloudUnits mixed =
      declared_cloud_units(with_wkt(compound(utm_in_unit(us_ft), "UNIT[\"metre\",1]")));
  // Stops the test here, because the next check dereferences the size.
  ASSERT_TRUE(mixed.length_metres);
  // The WKT writes the factor to 15 decimals, so it is compared with 1200/3937 within a tolerance.
  EXPECT_NEAR(*mixed.length_metres, 1200.0 / 3937, 1e-12);
  EXPECT_EQ(mixed.height_metres, 1.0);
  // Heights use their own size: half a metre up stays 0.5, though across it would be about 1.64 US
  // survey feet.
  EXPECT_EQ(metres_up(mixed, 0.5), 0.5);
  const CloudUnits degrees = declared_cloud_units(with_keys({{1024, 0, 1, 2}, {2048, 0, 1, 4326}}));
  EXPECT_FALSE(degrees.length_metres);
  EXPECT_EQ(degrees.height_metres, 1.0);
  // Without a size across, the figure comes back unchanged instead of being divided.
  EXPECT_EQ(metres_across(degrees, 0.5), 0.5);
  const CloudUnits none = declared_cloud_units(header_with({}));
  // Nothing declared counts as metres with a size of 1, unlike degrees, which have no size at all.
  EXPECT_EQ(none.length_metres, 1.0);
  EXPECT_EQ(none.height_metres, 1.0);
}

}  // namespace
}  // namespace ferlo
