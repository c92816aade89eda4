// CRS records of a LAS header: finding the WKT, its horizontal and vertical parts, the
// GeoTIFF keys built for a system, and replacing the records of a header.
#include "vertical/crs_records.hpp"

#include <gtest/gtest.h>

#include <map>

#include "base/bytes.hpp"
#include "crs/resolve.hpp"
#include "lasio/reader.hpp"
#include "support/crs_fixture.hpp"
#include "support/test_support.hpp"

namespace ferlo {
namespace {

using test::bytes_of;
using test::crs_vlr;
using test::header_with;

const std::string kUtm47 =
    R"(PROJCS["WGS 84 / UTM zone 47N",GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]]],PROJECTION["Transverse_Mercator"],PARAMETER["central_meridian",99]])";

std::map<uint16_t, GeoKey> by_id(const GeoKeyDirectory& d) {
  std::map<uint16_t, GeoKey> m;
  for (const GeoKey& k : d.keys) m[k.id] = k;
  return m;
}

TEST(FindWktRecord, TakesTheFirstUsableCrsRecordOfVlrsThenEvlrs) {
  std::vector<uint8_t> padded = bytes_of("  " + kUtm47 + " \n");
  padded.insert(padded.end(), 5, 0);
  EXPECT_EQ(find_wkt_record(header_with({crs_vlr(2112, padded)})), kUtm47);
  // Without any closing NUL, as most writers store it.
  EXPECT_EQ(find_wkt_record(header_with({crs_vlr(2112, bytes_of(kUtm47))})), kUtm47);
  // Only in an EVLR; a VLR wins over an EVLR; the user id does not matter.
  EXPECT_EQ(find_wkt_record(header_with({}, {crs_vlr(2112, bytes_of("EVLR"))})), "EVLR");
  EXPECT_EQ(find_wkt_record(header_with({crs_vlr(2112, bytes_of("VLR"), "other")},
                                        {crs_vlr(2112, bytes_of("EVLR"))})),
            "VLR");
  // A math transform record (2111) is no coordinate system.
  EXPECT_EQ(find_wkt_record(header_with({crs_vlr(2111, bytes_of("FITTED_CS[\"x\"]"))})),
            std::nullopt);
  EXPECT_EQ(find_wkt_record(
                header_with({crs_vlr(2111, bytes_of("MATH")), crs_vlr(2112, bytes_of("CRS"))})),
            "CRS");
  // Only NULs and blanks, or invalid UTF-8: not usable, a later record still is.
  const std::vector<uint8_t> nuls = {0, 0, ' ', 0};
  const std::vector<uint8_t> bad = {'P', 0xFF, 0xFE, 'X'};
  EXPECT_EQ(find_wkt_record(header_with({crs_vlr(2112, nuls)})), std::nullopt);
  EXPECT_EQ(find_wkt_record(header_with({crs_vlr(2112, bad)})), std::nullopt);
  EXPECT_EQ(find_wkt_record(header_with({crs_vlr(2112, nuls), crs_vlr(2112, bad)},
                                        {crs_vlr(2112, bytes_of("LATER"))})),
            "LATER");
  EXPECT_EQ(find_wkt_record(header_with({crs_vlr(34735, bytes_of("x"))})), std::nullopt);
}

TEST(WktParts, QuotedTextsAndHorizontalPart) {
  EXPECT_EQ(first_quoted_text(R"(X["a b",Y["c"]])"), "a b");
  EXPECT_EQ(first_quoted_text(R"(X["unclosed)"), std::nullopt);
  EXPECT_EQ(first_quoted_text("none"), std::nullopt);
  EXPECT_EQ(first_quoted_text(R"("")"), "");

  const std::string projcs = R"(PROJCS["odd [name]",GEOGCS["g"],UNIT["m",1]])";
  const std::string compound =
      R"(COMPD_CS["c",)" + projcs + R"(,VERT_CS["v",VERT_DATUM["d",2005]]])";
  EXPECT_EQ(horizontal_wkt(compound), projcs);
  EXPECT_EQ(horizontal_wkt("  " + projcs + "\n"), projcs);
  const std::string geog = R"(COMPD_CS["c",GEOGCS["g",DATUM["d"]],VERT_CS["v"]])";
  EXPECT_EQ(horizontal_wkt(geog), R"(GEOGCS["g",DATUM["d"]])");
  // An element that never closes passes to the next keyword, then to the whole text.
  const std::string broken = R"(COMPD_CS["c",PROJCS["p",GEOGCS["g"],VERT_CS["v"])";
  EXPECT_EQ(horizontal_wkt(broken), R"(GEOGCS["g"])");
  EXPECT_EQ(horizontal_wkt(R"(COMPD_CS["c",PROJCS["p")"), R"(COMPD_CS["c",PROJCS["p")");
}

TEST(WktParts, VerticalKindComesFromTheVerticalElementOnly) {
  const std::string horizontal_with_ellipsoid =
      R"(PROJCS["p",GEOGCS["g",DATUM["Unknown based on WGS 84 ellipsoid",SPHEROID["WGS 84",6378137,298.257223563]]]])";
  const std::vector<std::pair<std::string, std::optional<VerticalDatum>>> cases = {
      {R"(COMPD_CS["x",)" + horizontal_with_ellipsoid +
           R"~(,VERT_CS["Orthometric height (egm2008)",VERT_DATUM["EGM2008 geoid",2005]]])~",
       VerticalDatum::Msl},
      {R"(COMPD_CS["x",PROJCS["p"],VERT_CS["h",VERT_DATUM["WGS 84 ellipsoid",2002]]])",
       VerticalDatum::Ellipsoidal},
      // Every WKT2 text names an ELLIPSOID in its horizontal part.
      {R"(COMPOUNDCRS["x",PROJCRS["p",BASEGEOGCRS["g",DATUM["d",ELLIPSOID["GRS 1980",6378137,298.257222101]]]],VERTCRS["NAVD88 height",VDATUM["North American Vertical Datum 1988"]]])",
       VerticalDatum::Msl},
      {R"(COMPOUNDCRS["x",PROJCRS["p"],VERTCRS["h",VDATUM["Ellipsoid"]]])",
       VerticalDatum::Ellipsoidal},
      {horizontal_with_ellipsoid, std::nullopt},
      {R"(PROJCRS["p",BASEGEOGCRS["g",ELLIPSOID["e",1,1]]])", std::nullopt},
      // An element cut short still has its vertical part read.
      {R"(COMPD_CS["x",PROJCS["p"],VERT_CS["WGS 84 ellipsoidal height")",
       VerticalDatum::Ellipsoidal},
  };
  for (const auto& [wkt, kind] : cases) {
    SCOPED_TRACE(wkt);
    EXPECT_EQ(vertical_kind_of_wkt(wkt), kind);
  }
  EXPECT_EQ(vertical_crs_name_in_wkt(R"(COMPD_CS["a",VERT_CS[" NAVD88 height ",VERT_DATUM["d"]]])"),
            "NAVD88 height");
  EXPECT_EQ(vertical_crs_name_in_wkt(R"(X[VERT_CS["  "],VERTCRS["wkt2 name"]])"), "wkt2 name");
  EXPECT_EQ(vertical_crs_name_in_wkt(kUtm47), std::nullopt);
}

TEST(VerticalTexts, LabelsAndCompoundWkt) {
  using VD = VerticalDatum;
  EXPECT_EQ(vertical_crs_label(VD::Ellipsoidal, "tgm2017"), "WGS 84 ellipsoidal height");
  EXPECT_EQ(vertical_crs_label(VD::Msl, "TGM2017_v2"), "TGM2017 height");
  EXPECT_EQ(vertical_crs_label(VD::Msl, "tgm201"), "Orthometric height (tgm201)");
  EXPECT_EQ(vertical_crs_label(VD::Msl, "EGM2008"), "Orthometric height (EGM2008)");
  EXPECT_EQ(vertical_crs_label(VD::Msl, std::nullopt), "Orthometric height");

  const std::string tgm = vertical_datum_wkt(kUtm47, VD::Msl, "TGM2017");
  EXPECT_EQ(
      tgm,
      R"(COMPD_CS["WGS 84 / UTM zone 47N + TGM2017 height",)" + kUtm47 +
          R"(,VERT_CS["TGM2017 height",VERT_DATUM["Thai Geoid Model 2017",2005],UNIT["metre",1.0,AUTHORITY["EPSG","9001"]],AXIS["Up",UP]]])");
  EXPECT_EQ(vertical_kind_of_wkt(tgm), VD::Msl);
  EXPECT_EQ(vertical_crs_name_in_wkt(tgm), "TGM2017 height");
  // The horizontal part of a compound input is kept, its old vertical part replaced.
  const std::string again = vertical_datum_wkt(tgm, VD::Ellipsoidal, std::nullopt);
  EXPECT_EQ(horizontal_wkt(again), kUtm47);
  EXPECT_EQ(vertical_kind_of_wkt(again), VD::Ellipsoidal);
  EXPECT_NE(
      vertical_datum_wkt("no quotes", VD::Msl, "egm")
          .find(
              R"~(COMPD_CS["Unknown + Orthometric height (egm)",no quotes,VERT_CS["Orthometric height (egm)",VERT_DATUM["Geoid model egm",2005])~"),
      std::string::npos);
  EXPECT_NE(vertical_datum_wkt(kUtm47, VD::Msl, std::nullopt).find(R"(VERT_DATUM["Geoid",2005])"),
            std::string::npos);
}

// A WKT2 horizontal system (as append-bug.laz carries) is wrapped in WKT2's own compound
// form: a WKT1 COMPD_CS around a PROJCRS is no valid text in either version, and PROJ refuses
// it. Each compound reads back in PROJ as that horizontal system plus the vertical one.
TEST(VerticalTexts, Wkt2SystemsGetAWkt2Compound) {
  FERLO_REQUIRE_SHARED_DATA();
  FERLO_REQUIRE_TOOL("projinfo");
  using VD = VerticalDatum;
  auto reader = open_point_file(test::data_path("append-bug.laz"));
  ASSERT_TRUE(reader.ok()) << reader.error();
  const std::optional<std::string> wkt2 = find_wkt_record(reader->header());
  ASSERT_TRUE(wkt2.has_value());
  ASSERT_EQ(wkt2->rfind("PROJCRS[", 0), 0u);
  const std::string boundcrs =
      R"~(BOUNDCRS[SOURCECRS[PROJCRS["p",BASEGEOGCRS["g",DATUM["d",ELLIPSOID["Everest 1830",6377276.345,300.8017]]],CONVERSION["c",METHOD["Transverse Mercator"],PARAMETER["Longitude of natural origin",99,ANGLEUNIT["degree",0.0174532925199433]],PARAMETER["Scale factor at natural origin",0.9996,SCALEUNIT["unity",1]],PARAMETER["False easting",500000,LENGTHUNIT["metre",1]]],CS[Cartesian,2],AXIS["easting",east,LENGTHUNIT["metre",1]],AXIS["northing",north,LENGTHUNIT["metre",1]]]],TARGETCRS[GEOGCRS["WGS 84",DATUM["World Geodetic System 1984",ELLIPSOID["WGS 84",6378137,298.257223563]],CS[ellipsoidal,2],AXIS["latitude",north,ANGLEUNIT["degree",0.0174532925199433]],AXIS["longitude",east,ANGLEUNIT["degree",0.0174532925199433]]]],ABRIDGEDTRANSFORMATION["t",METHOD["Position Vector transformation (geog2D domain)"],PARAMETER["X-axis translation",204.4789,LENGTHUNIT["metre",1]],PARAMETER["Y-axis translation",837.894,LENGTHUNIT["metre",1]],PARAMETER["Z-axis translation",294.7765,LENGTHUNIT["metre",1]]]])~";
  auto utm = resolve_crs("EPSG:32647");
  ASSERT_TRUE(utm.ok() && utm->wkt);
  const std::string dir = ::testing::TempDir();
  int n = 0;
  for (const std::string& horizontal : {*wkt2, boundcrs, *utm->wkt}) {
    for (const VD datum : {VD::Msl, VD::Ellipsoidal}) {
      SCOPED_TRACE(horizontal.substr(0, 20) + (datum == VD::Msl ? " msl" : " ellipsoidal"));
      const std::string compound = vertical_datum_wkt(horizontal, datum, "TGM2017");
      const bool wkt1 = horizontal.rfind("PROJCS[", 0) == 0;
      EXPECT_EQ(compound.rfind(wkt1 ? "COMPD_CS[" : "COMPOUNDCRS[", 0), 0u) << compound;
      EXPECT_EQ(horizontal_wkt(compound), horizontal);
      EXPECT_EQ(vertical_kind_of_wkt(compound), datum);
      EXPECT_EQ(vertical_crs_name_in_wkt(compound), vertical_crs_label(datum, "TGM2017"));
      // Declaring another datum replaces the vertical part only.
      const VD other = datum == VD::Msl ? VD::Ellipsoidal : VD::Msl;
      EXPECT_EQ(horizontal_wkt(vertical_datum_wkt(compound, other, std::nullopt)), horizontal);
      const std::string file = dir + "/compound" + std::to_string(n++) + ".wkt";
      test::write_file_bytes(file, bytes_of(compound));
      std::string out;
      ASSERT_EQ(test::run_command("projinfo -q -o WKT2_2019 \"$(cat '" + file + "')\" 2>&1", &out),
                0)
          << out;
      if (wkt1 && datum == VD::Ellipsoidal) {
        // PROJ reads a WKT1 ellipsoidal VERT_CS as the third axis of the horizontal system.
        EXPECT_EQ(out.rfind("PROJCRS[", 0), 0u) << out;
        EXPECT_NE(out.find("ellipsoidal height"), std::string::npos) << out;
        continue;
      }
      EXPECT_EQ(out.rfind("COMPOUNDCRS[", 0), 0u) << out;
      EXPECT_NE(out.find("VERTCRS[\"" + vertical_crs_label(datum, "TGM2017") + "\""),
                std::string::npos)
          << out;
    }
  }
}

TEST(ProjTokens, TokensAndParameters) {
  const std::string p = "+proj=utm  +zone=47\t+south +k=0.9996 +x_0=abc";
  EXPECT_TRUE(proj_has_token(p, "+south"));
  EXPECT_FALSE(proj_has_token(p, "+sout"));
  EXPECT_EQ(proj_param_value(p, "zone"), 47.0);
  EXPECT_EQ(proj_param_value(p, "k"), 0.9996);
  EXPECT_EQ(proj_param_value(p, "x_0"), std::nullopt);  // the first such token decides
  EXPECT_EQ(proj_param_value(p, "y_0"), std::nullopt);
}

TEST(GeoKeys, EpsgLabels) {
  auto d = geokeys_from_proj("EPSG:32647", "+proj=utm +zone=47 +datum=WGS84",
                             "WGS 84 / UTM zone 47N", std::nullopt, std::nullopt);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->keys.size(), 4u);
  auto k = by_id(*d);
  EXPECT_EQ(k[1024].value, 1);
  EXPECT_EQ(k[1025].value, 1);
  EXPECT_EQ(k[3072].value, 32647);
  EXPECT_EQ(k[3073].location, 34737);
  EXPECT_EQ(k[3073].count, 22);
  EXPECT_EQ(d->ascii, "WGS 84 / UTM zone 47N|");
  EXPECT_TRUE(d->doubles.empty());

  // A geographic code is declared as geographic.
  auto g = geokeys_from_proj("epsg:4326", "+proj=longlat +datum=WGS84", "WGS 84", std::nullopt,
                             std::nullopt);
  ASSERT_TRUE(g);
  auto gk = by_id(*g);
  EXPECT_EQ(gk[1024].value, 2);
  EXPECT_EQ(gk[2048].value, 4326);
  EXPECT_EQ(gk.count(3072), 0u);
  EXPECT_EQ(gk[2049].location, 34737);

  EXPECT_EQ(by_id(*geokeys_from_proj("EPSG:+24047", "+proj=utm +zone=47", "n", std::nullopt,
                                     std::nullopt))[3072]
                .value,
            24047);
  // Other spellings are no EPSG label; a Mercator string is not described at all.
  for (const char* label : {"Epsg:32647", "EPSG:70000", "EPSG:", "EPSG:12a"}) {
    SCOPED_TRACE(label);
    EXPECT_EQ(geokeys_from_proj(label, "+proj=merc", "n", std::nullopt, std::nullopt),
              std::nullopt);
  }
}

TEST(GeoKeys, UserDefinedProjectionsCarryTheirParameters) {
  auto lcc = geokeys_from_proj(
      "ldp:Rayong",
      "+proj=lcc +lat_1=12.85000000 +lat_0=12.85000000 +lon_0=101.43333333 +k=1.000002 +x_0=150000 "
      "+y_0=50000 +ellps=WGS84 +units=m",
      "TH-LDP Rayong (LCC)", std::nullopt, std::nullopt);
  ASSERT_TRUE(lcc);
  auto k = by_id(*lcc);
  EXPECT_EQ(k[3072].value, 32767);
  EXPECT_EQ(k[3074].value, 32767);
  EXPECT_EQ(k[2048].value, 4326);
  EXPECT_EQ(k[3075].value, 9);
  EXPECT_EQ(k[3076].value, 9001);
  EXPECT_EQ(lcc->doubles,
            (std::vector<double>{101.43333333, 12.85, 150000, 50000, 1.000002, 12.85}));
  EXPECT_EQ(lcc->doubles[k[3078].value], 12.85);
  EXPECT_EQ(lcc->doubles[k[3092].value], 1.000002);
  for (size_t i = 1; i < lcc->keys.size(); ++i) EXPECT_LT(lcc->keys[i - 1].id, lcc->keys[i].id);

  // UTM states the zone: the keys carry the zone's own meridian, scale and false origin.
  auto north = geokeys_from_proj("my:u", "+proj=utm +zone=47 +datum=WGS84 +units=m", "u",
                                 std::nullopt, std::nullopt);
  ASSERT_TRUE(north);
  EXPECT_EQ(north->doubles, (std::vector<double>{99, 0, 500000, 0, 0.9996}));
  EXPECT_EQ(by_id(*north)[3075].value, 1);
  auto south = geokeys_from_proj("my:u", "+proj=utm +zone=1 +south +datum=WGS84", "u", std::nullopt,
                                 std::nullopt);
  EXPECT_EQ(south->doubles, (std::vector<double>{-177, 0, 500000, 10000000, 0.9996}));
  EXPECT_EQ(geokeys_from_proj("my:u", "+proj=utm +zone=61", "u", std::nullopt, std::nullopt),
            std::nullopt);

  // Not on WGS 84: a user-defined geographic system with its ellipsoid and shift.
  auto rtsd = geokeys_from_proj(
      "rtsd:47N",
      "+proj=utm +zone=47 +ellps=evrst30 +towgs84=204.4789,837.8940,294.7765,0,0,0,0 +units=m",
      "Indian 1975 / UTM zone 47N (Thailand RTSD)", std::nullopt, std::nullopt);
  ASSERT_TRUE(rtsd);
  auto rk = by_id(*rtsd);
  EXPECT_EQ(rk[2048].value, 32767);
  EXPECT_EQ(rk[2050].value, 32767);
  EXPECT_EQ(rtsd->doubles[rk[2057].value], 6377276.345);
  EXPECT_EQ(rtsd->doubles[rk[2059].value], 300.8017);
  EXPECT_EQ(rk[2062].count, 7);
  EXPECT_EQ(rtsd->doubles[rk[2062].value], 204.4789);
  EXPECT_EQ(rtsd->doubles[rk[3080].value], 99);

  EXPECT_EQ(geokeys_from_proj("my:m", "+proj=merc +lon_0=99", "m", std::nullopt, std::nullopt),
            std::nullopt);
  EXPECT_EQ(geokeys_from_proj("my:m", "+proj=merc", "m", VerticalDatum::Msl, std::nullopt),
            std::nullopt);
}

TEST(GeoKeys, VerticalKeysComeLastWithTheirLabel) {
  auto msl = geokeys_from_proj("EPSG:32647", "+proj=utm +zone=47", "WGS 84 / UTM zone 47N",
                               VerticalDatum::Msl, "tgm2017");
  ASSERT_TRUE(msl);
  EXPECT_EQ(msl->ascii, "WGS 84 / UTM zone 47N|TGM2017 height|");
  std::vector<uint16_t> ids;
  for (const GeoKey& k : msl->keys) ids.push_back(k.id);
  EXPECT_EQ(ids, (std::vector<uint16_t>{1024, 1025, 3072, 3073, 4096, 4097, 4098, 4099}));
  auto m = by_id(*msl);
  EXPECT_EQ(m[4096].value, 32767);
  EXPECT_EQ(m[4098].value, 32767);
  EXPECT_EQ(m[4099].value, 9001);
  EXPECT_EQ(m[4097].value, 22);  // offset of the label in the ASCII values
  EXPECT_EQ(m[4097].count, 15);

  auto ell = geokeys_from_proj("x", "+proj=tmerc +lon_0=99", "n", VerticalDatum::Ellipsoidal,
                               std::nullopt);
  auto e = by_id(*ell);
  EXPECT_EQ(e[4096].value, 5030);
  EXPECT_EQ(e.count(4098), 0u);
  EXPECT_EQ(ell->ascii, "n|WGS 84 ellipsoidal height|");
  EXPECT_LT(ell->keys.front().id, ell->keys.back().id);
  EXPECT_EQ(ell->keys.back().id, 4099);

  const auto dir = geokey_directory_bytes(*ell);
  ASSERT_EQ(dir.size(), 8 + 8 * ell->keys.size());
  EXPECT_EQ(load_le<uint16_t>(dir.data() + 6), ell->keys.size());
  EXPECT_EQ(load_le<uint16_t>(dir.data() + 8), 1024);
}

// The doubles of a key, by key id; a key that is not there fails the test.
double key_double(const GeoKeyDirectory& d, uint16_t id) {
  for (const GeoKey& k : d.keys) {
    if (k.id == id && k.location == 34736 && k.value < d.doubles.size()) return d.doubles[k.value];
  }
  ADD_FAILURE() << "no double key " << id;
  return NAN;
}

// A cone cut along two parallels is Lambert 2SP with its false origin, lengths in the map
// unit (PROJ keeps x_0 in metres, GeoTIFF in the unit of the keys).
TEST(GeoKeys, LambertWithTwoParallelsIsTheTwoParallelForm) {
  const std::string oregon =
      "+proj=lcc +lat_0=41.75 +lon_0=-120.5 +lat_1=43 +lat_2=45.5 +x_0=399999.9999984 +y_0=0 "
      "+ellps=GRS80 +units=ft +no_defs";
  auto d = geokeys_from_proj(oregon, oregon, oregon, VerticalDatum::Msl, "g");
  ASSERT_TRUE(d);
  auto k = by_id(*d);
  EXPECT_EQ(k[3075].value, 8);
  EXPECT_EQ(k[3076].value, 9002);
  EXPECT_EQ(key_double(*d, 3078), 43);
  EXPECT_EQ(key_double(*d, 3079), 45.5);
  EXPECT_EQ(key_double(*d, 3084), -120.5);
  EXPECT_EQ(key_double(*d, 3085), 41.75);
  EXPECT_NEAR(key_double(*d, 3086), 1312335.958, 1e-3);
  EXPECT_EQ(key_double(*d, 3087), 0);
  // Nothing of the one-parallel form that a reader could take instead.
  for (uint16_t id : {3080, 3081, 3082, 3083, 3092}) EXPECT_EQ(k.count(id), 0u) << id;
  // GRS80: a user-defined geographic system with that ellipsoid.
  EXPECT_EQ(k[2048].value, 32767);
  EXPECT_EQ(key_double(*d, 2057), 6378137.0);
  EXPECT_EQ(key_double(*d, 2059), 298.257222101);

  // Without lat_2 the cone touches along lat_1, the origin on it: the one-parallel form.
  auto touching = geokeys_from_proj(
      "x", "+proj=lcc +lat_1=13 +lat_0=13 +lon_0=101 +k=0.9999 +x_0=100 +ellps=WGS84", "n",
      std::nullopt, std::nullopt);
  ASSERT_TRUE(touching);
  EXPECT_EQ(by_id(*touching)[3075].value, 9);
  EXPECT_EQ(key_double(*touching, 3081), 13);
  EXPECT_EQ(key_double(*touching, 3092), 0.9999);
  // Two parallels and no lat_0: the origin is at the equator.
  auto equator = geokeys_from_proj("x", "+proj=lcc +lat_1=12 +lat_2=16 +lon_0=101", "n",
                                   std::nullopt, std::nullopt);
  ASSERT_TRUE(equator);
  EXPECT_EQ(key_double(*equator, 3085), 0);
  EXPECT_EQ(by_id(*equator)[2048].value, 4326);  // no ellipsoid named: PROJ's WGS 84
}

// The map unit from +units, else +to_meter (as PROJ reads them): its code, and the false
// origin in it.
TEST(GeoKeys, MapUnitFromUnitsOrToMeter) {
  const struct {
    std::string unit;
    uint16_t code;
    double metres;
  } cases[] = {
      {"", 9001, 1},
      {"+units=m", 9001, 1},
      {"+units=ft", 9002, 0.3048},
      {"+units=us-ft", 9003, 1200.0 / 3937.0},
      {"+to_meter=0.3048", 9002, 0.3048},
      {"+to_meter=0.3048006096012192", 9003, 1200.0 / 3937.0},
      {"+units=ft +to_meter=1", 9002, 0.3048},
  };
  for (const auto& c : cases) {
    for (const std::string base :
         {"+proj=utm +zone=47 +south +datum=WGS84", "+proj=tmerc +lon_0=99 +y_0=10000000"}) {
      SCOPED_TRACE(base + " " + c.unit);
      auto d = geokeys_from_proj("my:u", base + " " + c.unit, "u", std::nullopt, std::nullopt);
      ASSERT_TRUE(d);
      EXPECT_EQ(by_id(*d)[3076].value, c.code);
      EXPECT_NEAR(key_double(*d, 3083) * c.metres, 10000000, 1e-6);
    }
  }
}

// What the keys cannot state exactly gets no keys at all, never keys for another system.
TEST(GeoKeys, SystemsTheKeysCannotSayGetNone) {
  for (const char* proj : {
           "+proj=lcc +lat_1=43 +lat_2=45.5 +lat_0=41.75 +k=0.9999 +ellps=GRS80",  // 2SP, scaled
           "+proj=lcc +lat_1=13 +lat_0=14 +lon_0=101",       // touching, origin off the parallel
           "+proj=lcc +lat_1=13 +lon_0=101",                 // read by PROJ in a way of its own
           "+proj=lcc +lat_1=43d30 +lat_2=45 +ellps=GRS80",  // a form PROJ reads, these keys not
           "+proj=utm +zone=47 +units=km",                   // no code for it here
           "+proj=utm +zone=47 +units=yd",
           "+proj=utm +zone=47 +to_meter=2",
           "+proj=utm +zone=47 +to_meter=0.3047972654",  // Clarke's foot
           "+proj=utm +zone=47 +pm=paris",               // another prime meridian
           "+proj=utm +zone=47 +axis=neu",
           "+proj=tmerc +lon_0=99 +R=6371000",  // a sphere by radius
           "+proj=utm +zone=18 +datum=NAD27",   // a datum of grids
           "+proj=utm +zone=47 +ellps=airy",    // not in the table
           "+proj=utm +zone=47 +ellps=GRS80 +a=6378000 +rf=300",
           "+proj=utm +zone=47 +towgs84=1,2",
           "+proj=utm +zone=abc",
           "+proj=tmerc +lon_0=99 +x_0=inf",
       }) {
    SCOPED_TRACE(proj);
    EXPECT_EQ(geokeys_from_proj("my:x", proj, "x", VerticalDatum::Msl, std::nullopt), std::nullopt);
  }
}

// VerticalUnits is the code of the heights' own unit; the user-defined code for a unit
// without one. Written as the metre for every unit, feet would read as metres.
TEST(GeoKeys, VerticalUnitsAreTheHeightsUnit) {
  const struct {
    std::optional<LengthUnit> unit;
    uint16_t code;
  } cases[] = {
      {std::nullopt, 9001},
      {LengthUnit{"metre", 1, 9001}, 9001},
      {LengthUnit{"foot", 0.3048, 9002}, 9002},
      {LengthUnit{"US survey foot", 1200.0 / 3937.0, 9003}, 9003},
      {LengthUnit{"Clarke's foot", 0.3047972654, 0}, 32767},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    for (const char* label : {"EPSG:32647", "my:utm"}) {
      for (const VerticalDatum datum : {VerticalDatum::Msl, VerticalDatum::Ellipsoidal}) {
        auto d = geokeys_from_proj(label, "+proj=utm +zone=47 +datum=WGS84", "u", datum,
                                   std::nullopt, c.unit);
        ASSERT_TRUE(d);
        EXPECT_EQ(by_id(*d)[4099].value, c.code);
      }
    }
  }
}

// The vertical part names its unit's code, in WKT1 and in WKT2, so that PROJ (and this
// program's next run) reads the code back rather than a user-defined unit.
TEST(VerticalTexts, TheHeightUnitCarriesItsCode) {
  using VD = VerticalDatum;
  const LengthUnit us{"US survey foot", 1200.0 / 3937.0, 9003};
  const LengthUnit ft{"foot", 0.3048, 9002};
  EXPECT_NE(vertical_datum_wkt(kUtm47, VD::Msl, "g", us)
                .find(R"(UNIT["US survey foot",0.3048006096012192,AUTHORITY["EPSG","9003"]],)"),
            std::string::npos);
  EXPECT_NE(vertical_datum_wkt(kUtm47, VD::Ellipsoidal, "g", ft)
                .find(R"(UNIT["foot",0.3048,AUTHORITY["EPSG","9002"]],AXIS["Up",UP]])"),
            std::string::npos);
  EXPECT_NE(vertical_datum_wkt(kUtm47, VD::Msl, "g")
                .find(R"(UNIT["metre",1.0,AUTHORITY["EPSG","9001"]],AXIS["Up",UP]])"),
            std::string::npos);
  // A unit without a code is written without one.
  EXPECT_NE(vertical_datum_wkt(kUtm47, VD::Msl, "g", LengthUnit{"Clarke's foot", 0.3047972654, 0})
                .find(R"(UNIT["Clarke's foot",0.3047972654],AXIS)"),
            std::string::npos);
  const std::string wkt2_horizontal =
      R"~(PROJCRS["p",BASEGEOGCRS["WGS 84",DATUM["World Geodetic System 1984",ELLIPSOID["WGS 84",6378137,298.257223563]]],CONVERSION["c",METHOD["Transverse Mercator"],PARAMETER["Longitude of natural origin",99,ANGLEUNIT["degree",0.0174532925199433]],PARAMETER["Scale factor at natural origin",0.9996,SCALEUNIT["unity",1]],PARAMETER["False easting",500000,LENGTHUNIT["metre",1]]],CS[Cartesian,2],AXIS["easting",east,LENGTHUNIT["metre",1]],AXIS["northing",north,LENGTHUNIT["metre",1]]])~";
  const std::string wkt2 = vertical_datum_wkt(wkt2_horizontal, VD::Msl, "g", us);
  EXPECT_NE(wkt2.find(R"(LENGTHUNIT["US survey foot",0.3048006096012192,ID["EPSG",9003]]]])"),
            std::string::npos)
      << wkt2;
  auto utm = resolve_crs("EPSG:32647");
  ASSERT_TRUE(utm.ok() && utm->wkt);
  for (const std::string& compound : {vertical_datum_wkt(*utm->wkt, VD::Msl, "g", us), wkt2}) {
    SCOPED_TRACE(compound.substr(0, 12));
    const auto back = declared_height_unit(compound);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->epsg, 9003);
  }
}

// A unit named by size alone (WKT2 writers leave the code out) is still one of the three.
TEST(VerticalTexts, UnitsWithoutACodeAreKnownBySize) {
  EXPECT_EQ(length_unit_code_of_size(1.0), 9001);
  EXPECT_EQ(length_unit_code_of_size(0.3048), 9002);
  EXPECT_EQ(length_unit_code_of_size(0.304800609601219), 9003);  // as WKT texts round it
  EXPECT_EQ(length_unit_code_of_size(1200.0 / 3937.0), 9003);
  EXPECT_EQ(length_unit_code_of_size(0.3047972654), 0);  // Clarke's foot
  EXPECT_EQ(length_unit_code_of_size(0.30479841), 0);    // the Indian foot
  const std::string compound =
      R"~(COMPOUNDCRS["c",PROJCRS["p",BASEGEOGCRS["WGS 84",DATUM["World Geodetic System 1984",ELLIPSOID["WGS 84",6378137,298.257223563]]],CONVERSION["c",METHOD["Transverse Mercator"],PARAMETER["Longitude of natural origin",99,ANGLEUNIT["degree",0.0174532925199433]],PARAMETER["Scale factor at natural origin",0.9996,SCALEUNIT["unity",1]],PARAMETER["False easting",500000,LENGTHUNIT["metre",1]]],CS[Cartesian,2],AXIS["easting",east,LENGTHUNIT["metre",1]],AXIS["northing",north,LENGTHUNIT["metre",1]]],VERTCRS["h",VDATUM["v"],CS[vertical,1],AXIS["gravity-related height (H)",up,LENGTHUNIT["US survey foot",0.304800609601219]]]])~";
  const auto unit = declared_height_unit(compound);
  ASSERT_TRUE(unit);
  EXPECT_EQ(unit->epsg, 9003);
}

TEST(HeaderCrs, ReplacingTheCrsRemovesEveryOldRecord) {
  Vlr other = crs_vlr(1, bytes_of("keep me"), "someone");
  LasHeader h =
      header_with({crs_vlr(2112, bytes_of("OLD VLR WKT")), other,
                   crs_vlr(34735, test::key_directory({{3072, 0, 1, 26915}})),
                   crs_vlr(34736, std::vector<uint8_t>(8, 0)), crs_vlr(34737, bytes_of("x|")),
                   crs_vlr(2111, bytes_of("MATH"), "odd user")},
                  {crs_vlr(2112, bytes_of("OLD EVLR WKT")), crs_vlr(7, bytes_of("evlr"), "me")});
  auto keys = geokeys_from_proj("EPSG:32647", "+proj=utm +zone=47", "WGS 84 / UTM zone 47N",
                                VerticalDatum::Msl, std::nullopt);
  auto r = strip_crs_records(h, kUtm47, keys);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->vlrs.size(), 4u);
  EXPECT_EQ(r->vlrs[0], other);
  EXPECT_EQ(r->vlrs[1].record_id, 2112);
  EXPECT_EQ(r->vlrs[1].user_id, "LASF_Projection");
  EXPECT_EQ(r->vlrs[1].description, "OGC Coordinate System WKT");
  EXPECT_EQ(r->vlrs[1].data, bytes_of(kUtm47));  // no NUL written
  EXPECT_EQ(r->vlrs[2].record_id, 34735);
  EXPECT_EQ(r->vlrs[2].description, "GeoTIFF GeoKeyDirectoryTag");
  EXPECT_EQ(r->vlrs[3].record_id, 34737);  // no doubles: no 34736 record
  EXPECT_EQ(r->vlrs[3].description, "GeoTIFF GeoAsciiParamsTag");
  ASSERT_EQ(r->evlrs.size(), 1u);
  EXPECT_EQ(r->evlrs[0].record_id, 7);
  EXPECT_NE(r->global_encoding & 0x10, 0);

  // Dropping everything: no WKT, no keys.
  auto none = strip_crs_records(h, std::nullopt, std::nullopt);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->vlrs, std::vector<Vlr>{other});
  EXPECT_EQ(find_wkt_record(*none), std::nullopt);

  // The codec's refusal comes back unchanged: a WKT too long for a VLR.
  auto big = strip_crs_records(h, std::string(70000, 'W'), std::nullopt);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error(),
            "VLR \"LASF_Projection\" 2112 holds 70000 bytes; a VLR holds at most 65535");
}

TEST(HeaderCrs, SetHeaderCrsRoundTripsThroughAFile) {
  test::TempDir dir;
  const std::string path = dir.file("crs.las");
  AxisTransforms t{0.001, 500000, 0.001, 1500000, 0.001, 0};
  auto h = set_header_crs(header_with({}), kUtm47, "TGM2017", "+proj=utm +zone=47 +datum=WGS84",
                          "WGS 84 / UTM zone 47N", "EPSG:32647", VerticalDatum::Msl, t);
  ASSERT_TRUE(h.ok()) << h.error();
  EXPECT_EQ(h->transforms, t);
  test::write_las(path, *h);
  auto reader = open_point_file(path);
  ASSERT_TRUE(reader.ok()) << reader.error();
  EXPECT_EQ(find_wkt_record(reader->header()), kUtm47);
  EXPECT_EQ(reader->header().transforms, t);
  int geotiff = 0;
  for (const Vlr& v : reader->header().vlrs) geotiff += is_geotiff_record_id(v.record_id);
  EXPECT_EQ(geotiff, 2);
}

}  // namespace
}  // namespace ferlo

namespace ferlo {
namespace {

std::vector<uint8_t> doubles_bytes(const std::vector<double>& v) {
  std::vector<uint8_t> out(v.size() * 8);
  std::memcpy(out.data(), v.data(), out.size());
  return out;
}

TEST(ReadGeoKeys, ValuesAreLookedUpAndKeysSorted) {
  // Out of order as one real writer leaves them; a double, a text with its "|", a short.
  const LasHeader h = header_with({
      crs_vlr(34735, test::key_directory({{3072, 0, 1, 26910},
                                          {3082, 34736, 1, 1},
                                          {1024, 0, 1, 1},
                                          {3073, 34737, 21, 5},
                                          {2062, 34736, 3, 2},
                                          {3083, 34736, 2, 4}})),
      crs_vlr(34736, doubles_bytes({9, 500000, 1, 2, 3})),
      crs_vlr(34737, bytes_of("junk|NAD83 / UTM zone 10N|")),
  });
  const auto keys = find_geokeys(h);
  ASSERT_TRUE(keys.has_value());
  std::vector<uint16_t> ids;
  for (const GeoKeyValue& k : keys->keys) ids.push_back(k.id);
  EXPECT_EQ(ids, (std::vector<uint16_t>{1024, 2062, 3072, 3073, 3082, 3083}));
  EXPECT_EQ(find_geokey(*keys, 3072)->value, 26910);
  EXPECT_EQ(find_geokey(*keys, 3082)->doubles, std::vector<double>{500000});
  EXPECT_EQ(find_geokey(*keys, 2062)->doubles, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(find_geokey(*keys, 3073)->text, "NAD83 / UTM zone 10N");
  // Two doubles from index 4 run past the five held: the raw index stands for the value.
  const GeoKeyValue* past = find_geokey(*keys, 3083);
  EXPECT_TRUE(past->doubles.empty());
  EXPECT_EQ(past->value, 4);
  // The records themselves, directory first, to be carried as they are.
  ASSERT_EQ(keys->records.size(), 3u);
  EXPECT_EQ(keys->records[0].record_id, 34735);
  EXPECT_EQ(keys->records[1].record_id, 34736);
  EXPECT_EQ(keys->records[2].record_id, 34737);
}

TEST(ReadGeoKeys, DirectoriesThatHoldLessThanTheyDeclare) {
  EXPECT_FALSE(find_geokeys(header_with({})).has_value());
  EXPECT_FALSE(find_geokeys(header_with({crs_vlr(34735, {1, 0, 1, 0})})).has_value());
  EXPECT_FALSE(find_geokeys(header_with({crs_vlr(34735, test::key_directory({}, 3))})).has_value());
  // Declares three, holds one; a text key without its ASCII record keeps its raw fields.
  const auto keys =
      find_geokeys(header_with({crs_vlr(34735, test::key_directory({{3073, 34737, 4, 0}}, 3))}));
  ASSERT_TRUE(keys.has_value());
  ASSERT_EQ(keys->keys.size(), 1u);
  EXPECT_EQ(keys->keys[0].location, 34737);
  EXPECT_EQ(keys->keys[0].text, "");
  // A directory kept as an EVLR is found there.
  const auto in_evlr =
      find_geokeys(header_with({}, {crs_vlr(34735, test::key_directory({{3072, 0, 1, 32647}}))}));
  ASSERT_TRUE(in_evlr.has_value());
  EXPECT_EQ(in_evlr->keys[0].value, 32647);
}

TEST(ReadGeoKeys, VerticalKindAndName) {
  const auto kind_of = [](std::vector<std::array<uint16_t, 4>> entries, std::string ascii) {
    LasHeader h = header_with(
        {crs_vlr(34735, test::key_directory(entries)), crs_vlr(34737, bytes_of(ascii))});
    return vertical_kind_of_geokeys(*find_geokeys(h));
  };
  EXPECT_EQ(kind_of({{3072, 0, 1, 32647}}, ""), std::nullopt);
  EXPECT_EQ(kind_of({{3072, 0, 1, 32647}, {4099, 0, 1, 9001}}, ""), std::nullopt);
  EXPECT_EQ(kind_of({{4096, 0, 1, 5030}}, ""), VerticalDatum::Ellipsoidal);
  EXPECT_EQ(kind_of({{4096, 0, 1, 5001}}, ""), VerticalDatum::Ellipsoidal);
  EXPECT_EQ(kind_of({{4096, 0, 1, 5703}}, ""), VerticalDatum::Msl);
  EXPECT_EQ(kind_of({{4098, 0, 1, 5103}}, ""), VerticalDatum::Msl);
  // A user-defined vertical system is told by its citation, as this program writes it.
  EXPECT_EQ(kind_of({{4096, 0, 1, 32767}, {4097, 34737, 26, 0}}, "WGS 84 ellipsoidal height|"),
            VerticalDatum::Ellipsoidal);
  EXPECT_EQ(kind_of({{4096, 0, 1, 32767}, {4097, 34737, 15, 0}}, "TGM2017 height|"),
            VerticalDatum::Msl);

  const LasHeader named =
      header_with({crs_vlr(34735, test::key_directory({{4096, 0, 1, 5703}, {4097, 34737, 17, 0}})),
                   crs_vlr(34737, bytes_of(" NAVD88 height  |"))});
  EXPECT_EQ(vertical_name_in_geokeys(*find_geokeys(named)), "NAVD88 height");
}

// The vertical system of an unknown datum: PROJ reads its unit, this program no datum; WKT1
// and WKT2 alike.
TEST(VerticalTexts, AnUnknownDatumStatesTheUnitAlone) {
  const LengthUnit ft{"foot", 0.3048, 9002};
  const std::string wkt2 =
      R"(PROJCRS["Site",BASEGEOGCRS["WGS 84",DATUM["World Geodetic System 1984",ELLIPSOID["WGS 84",6378137,298.257223563]]],CONVERSION["TM",METHOD["Transverse Mercator",ID["EPSG",9807]],PARAMETER["Latitude of natural origin",0],PARAMETER["Longitude of natural origin",99],PARAMETER["Scale factor at natural origin",0.9996],PARAMETER["False easting",500000],PARAMETER["False northing",0]],CS[Cartesian,2],AXIS["easting",east,LENGTHUNIT["metre",1]],AXIS["northing",north,LENGTHUNIT["metre",1]]])";
  for (const std::string& h : {*resolve_crs("EPSG:32647")->wkt, wkt2}) {
    const std::string compound = unknown_datum_wkt(h, ft);
    SCOPED_TRACE(compound);
    EXPECT_EQ(vertical_kind_of_wkt(compound), std::nullopt);
    EXPECT_EQ(horizontal_wkt(compound), h);
    const auto unit = declared_height_unit(compound);
    ASSERT_TRUE(unit.has_value());
    EXPECT_EQ(unit->epsg, 9002);
    EXPECT_DOUBLE_EQ(unit->metres, 0.3048);
  }
  // The keys: VerticalUnits alone.
  const auto keys = vertical_geokeys(std::nullopt, std::nullopt, ft);
  ASSERT_TRUE(keys.has_value());
  ASSERT_EQ(keys->keys.size(), 1u);
  EXPECT_EQ(keys->keys[0].id, 4099);
  EXPECT_EQ(keys->keys[0].value, 9002);
  EXPECT_FALSE(vertical_geokeys(std::nullopt, std::nullopt, std::nullopt).has_value());
}

// A vertical system carried as it is: its text beside another horizontal part, and its codes
// in the keys (its own EPSG code, else its datum's under a user-defined system).
TEST(VerticalTexts, AVerticalSystemCarriedWithItsCodes) {
  const std::string navd88 =
      R"~(VERT_CS["NAVD88 height (ftUS)",VERT_DATUM["North American Vertical Datum 1988",2005,AUTHORITY["EPSG","5103"]],UNIT["US survey foot",0.304800609601219,AUTHORITY["EPSG","9003"]],AXIS["Gravity-related height",UP],AUTHORITY["EPSG","6360"]])~";
  const std::string compound = R"~(COMPD_CS["A + B",)~" + std::string(kUtm47) + "," + navd88 + "]";
  EXPECT_EQ(vertical_wkt_element(compound), navd88);
  EXPECT_EQ(vertical_wkt_element(kUtm47), std::nullopt);
  EXPECT_EQ(compound_wkt_with_vertical(kUtm47, navd88),
            R"~(COMPD_CS["WGS 84 / UTM zone 47N + NAVD88 height (ftUS)",)~" + std::string(kUtm47) +
                "," + navd88 + "]");
  // Two forms of WKT do not go into one compound.
  EXPECT_EQ(compound_wkt_with_vertical(kUtm47, R"(VERTCRS["h",VDATUM["d"],CS[vertical,1]])"),
            std::nullopt);
  const LengthUnit us_ft{"US survey foot", 0.304800609601219, 9003};
  const struct {
    std::string vertical;
    std::vector<std::pair<uint16_t, uint16_t>> keys;  // id, value of the keys held in place
  } cases[] = {
      {navd88, {{4096, 6360}, {4099, 9003}}},
      {R"(VERT_CS["h",VERT_DATUM["d",2005,AUTHORITY["EPSG","5103"]],UNIT["US survey foot",0.304800609601219]])",
       {{4096, 32767}, {4098, 5103}, {4099, 9003}}},
      {R"(VERTCRS["h",VDATUM["d"],CS[vertical,1],AXIS["up",up,LENGTHUNIT["US survey foot",0.304800609601219,ID["EPSG",9003]]],ID["EPSG",6360]])",
       {{4096, 6360}, {4099, 9003}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vertical);
    const GeoKeyDirectory d = vertical_geokeys_of_element(c.vertical, us_ft);
    std::vector<std::pair<uint16_t, uint16_t>> held;
    for (const GeoKey& k : d.keys) {
      if (k.location == 0) held.emplace_back(k.id, k.value);
    }
    EXPECT_EQ(held, c.keys);
    EXPECT_EQ(d.ascii, first_quoted_text(c.vertical).value() + "|");
  }
}

// New vertical keys beside the keys a header has: every other key, double and text as it was,
// the old vertical keys gone, the new citation after the old texts (and before any padding).
TEST(HeaderCrs, VerticalKeysReplacedBesideTheOthers) {
  std::vector<uint8_t> doubles(16);
  store_le<double>(doubles.data(), 0.9996);
  store_le<double>(doubles.data() + 8, 500000);
  std::vector<uint8_t> ascii = bytes_of("UTM 47N|old height|");
  ascii.push_back(0);
  ascii.push_back(0);
  const LasHeader h = header_with({crs_vlr(34735, test::key_directory({{1024, 0, 1, 1},
                                                                       {3072, 0, 1, 32647},
                                                                       {3073, 34737, 8, 0},
                                                                       {3082, 34736, 1, 1},
                                                                       {3092, 34736, 1, 0},
                                                                       {4096, 0, 1, 5030},
                                                                       {4097, 34737, 11, 8}})),
                                   crs_vlr(34736, doubles), crs_vlr(34737, ascii),
                                   crs_vlr(2112, bytes_of(kUtm47))});
  const auto vertical =
      vertical_geokeys(VerticalDatum::Msl, std::string_view("TGM2017"), std::nullopt);
  ASSERT_TRUE(vertical.has_value());
  auto replaced = replace_vertical_geokeys(h, *vertical);
  ASSERT_TRUE(replaced.ok()) << replaced.error();
  const auto before = find_geokeys(h), after = find_geokeys(*replaced);
  ASSERT_TRUE(before && after);
  std::vector<GeoKeyValue> kept, others;
  for (const GeoKeyValue& k : before->keys) {
    if (k.id < 4096) kept.push_back(k);
  }
  for (const GeoKeyValue& k : after->keys) {
    if (k.id < 4096) others.push_back(k);
  }
  EXPECT_EQ(others, kept);
  EXPECT_EQ(vertical_name_in_geokeys(*after), "TGM2017 height");
  EXPECT_EQ(vertical_kind_of_geokeys(*after), VerticalDatum::Msl);
  EXPECT_EQ(find_geokey(*after, 4096)->value, 32767);
  EXPECT_EQ(find_geokey(*after, 4099)->value, 9001);
  EXPECT_EQ(find_wkt_record(*replaced), kUtm47);
  // No keys: nothing to hold the vertical ones.
  EXPECT_FALSE(replace_vertical_geokeys(header_with({}), *vertical).ok());
}

// Every compound the builders make is one PROJ reads back: of a system with a third axis of
// ellipsoidal heights (geographic 3D, projected with three axes) in its 2D form, and of a
// vertical system alone (WKT1 and WKT2) the vertical system alone; of a 2D system as before.
TEST(VerticalTexts, EveryBuiltCompoundReadsBackInProj) {
  const std::optional<std::string> geographic3d = proj_crs_wkt("EPSG:4979", true);
  const std::optional<std::string> egm96 = proj_crs_wkt("EPSG:5773", false);
  const std::optional<std::string> egm96_2 = proj_crs_wkt("EPSG:5773", true);
  ASSERT_TRUE(geographic3d && egm96 && egm96_2);
  const std::string projected3d =
      R"~(PROJCRS["UTM 10N 3D",BASEGEOGCRS["WGS 84",DATUM["World Geodetic System 1984",ELLIPSOID["WGS 84",6378137,298.257223563]]],CONVERSION["UTM zone 10N",METHOD["Transverse Mercator"],PARAMETER["Longitude of natural origin",-123,ANGLEUNIT["degree",0.0174532925199433]],PARAMETER["Scale factor at natural origin",0.9996,SCALEUNIT["unity",1]],PARAMETER["False easting",500000,LENGTHUNIT["metre",1]]],CS[Cartesian,3],AXIS["(E)",east,LENGTHUNIT["metre",1]],AXIS["(N)",north,LENGTHUNIT["metre",1]],AXIS["ellipsoidal height (h)",up,LENGTHUNIT["metre",1]]])~";
  const struct {
    std::string name, wkt;
    bool vertical_alone;
  } inputs[] = {
      {"geographic 3D", *geographic3d, false},
      {"projected 3D", projected3d, false},
      {"a compound of a 3D system", "COMPOUNDCRS[\"x\"," + projected3d + "," + *egm96_2 + "]",
       false},
      {"VERT_CS alone", *egm96, true},
      {"VERTCRS alone", *egm96_2, true},
      {"UTM 47N", *proj_crs_wkt("EPSG:32647", false), false},
  };
  const LengthUnit foot{"foot", 0.3048, 9002};
  for (const auto& in : inputs) {
    SCOPED_TRACE(in.name);
    const bool wkt2 = wkt_is_wkt2(in.wkt);
    const std::optional<std::string> own = proj_crs_wkt("EPSG:6360", wkt2);
    ASSERT_TRUE(own.has_value());
    const std::optional<std::string> carried = compound_wkt_with_vertical(in.wkt, *own);
    ASSERT_TRUE(carried.has_value());
    for (const std::string& built :
         {vertical_datum_wkt(in.wkt, VerticalDatum::Msl, "egm96_15"),
          vertical_datum_wkt(in.wkt, VerticalDatum::Ellipsoidal, std::nullopt, foot),
          unknown_datum_wkt(in.wkt, foot), *carried}) {
      const Status read = proj_reads_crs(built);
      EXPECT_TRUE(read.ok()) << read.error() << "\n" << built;
      EXPECT_EQ(wkt_is_wkt2(built), wkt2) << built;
      EXPECT_EQ(vertical_wkt_element(built) == built, in.vertical_alone) << built;
      EXPECT_EQ(ellipsoidal_height_axis_system(horizontal_wkt(built)), std::nullopt) << built;
      EXPECT_TRUE(readable_wkt(built, in.wkt).ok());
    }
  }
  // A geocentric system has no vertical system beside it: the refusal names PROJ's reason.
  const std::string geocentric = *proj_crs_wkt("EPSG:4978", false);
  const Result<std::string> refused =
      readable_wkt(vertical_datum_wkt(geocentric, VerticalDatum::Msl, std::nullopt), geocentric);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("the WKT record this run would write cannot be read back by "
                                  "PROJ (proj_create: components of the compound CRS",
                                  0),
            0u)
      << refused.error();
  // A record PROJ could not read to begin with goes on as the file's own text.
  EXPECT_TRUE(readable_wkt("COMPD_CS[\"x\",garbage,VERT_CS[\"y\"]]", "garbage").ok());
}

}  // namespace
}  // namespace ferlo
