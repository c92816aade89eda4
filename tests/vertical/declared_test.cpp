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

std::string catalogue_wkt(const std::string& code) {
  auto r = resolve_crs(code);
  EXPECT_TRUE(r.ok() && r->wkt) << code;
  return r.ok() && r->wkt ? *r->wkt : std::string();
}

LasHeader with_wkt(const std::string& wkt) {
  LasHeader h = header_with({crs_vlr(kWktRecordId, bytes_of(wkt))});
  h.bounds = {661000, 662000, 1521000, 1522000, 0, 10};
  return h;
}

LasHeader with_keys(const std::vector<std::array<uint16_t, 4>>& keys) {
  LasHeader h = header_with({crs_vlr(kGeoKeyDirectoryRecordId, key_directory(keys))});
  h.bounds = {661000, 662000, 1521000, 1522000, 0, 10};
  return h;
}

TEST(Declared, HeightsAlreadyWhereTheConversionWouldLeaveThem) {
  const std::string utm = catalogue_wkt("EPSG:32647");
  struct Case {
    const char* name;
    LasHeader header;
    std::optional<std::string> to_msl, to_ellipsoidal;
  };
  const std::string prefix = "  WARNING: the input declares ";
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(same_heights_warning(c.header, VerticalDatum::Msl), c.to_msl);
    EXPECT_EQ(same_heights_warning(c.header, VerticalDatum::Ellipsoidal), c.to_ellipsoidal);
  }
}

TEST(Declared, AnotherSystemOnlyWherePROJMakesAnotherOfIt) {
  const std::string utm = catalogue_wkt("EPSG:32647");
  const std::string utm_proj = "+proj=utm +zone=47 +datum=WGS84 +units=m +no_defs";
  const std::string zone48 = "+proj=utm +zone=48 +datum=WGS84 +units=m +no_defs";
  struct Case {
    const char* name;
    LasHeader header;
    std::string given;
    std::optional<std::string> warning;
  };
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
    EXPECT_EQ(other_system_warning(c.header, c.given, "zone 48", "so it goes"), c.warning);
  }
  EXPECT_EQ(system_label("EPSG:32647", "WGS 84 / UTM zone 47N"),
            "EPSG:32647 (WGS 84 / UTM zone 47N)");
  EXPECT_EQ(system_label("+proj=utm", "+proj=utm"), "+proj=utm");
}

}  // namespace
}  // namespace ferlo
