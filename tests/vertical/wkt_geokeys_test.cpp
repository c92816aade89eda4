// GeoTIFF keys made from a WKT by GDAL's GeoTIFF writer: what they hold, the vertical keys
// after them, the systems they cannot say, and many threads making them at once.
#include "vertical/wkt_geokeys.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "crs/resolve.hpp"
#include "support/crs_fixture.hpp"
#include "vertical/crs_records.hpp"

namespace ferlo {
namespace {

const std::vector<std::pair<double, double>> kUtm47Places = {{661000, 1521000}, {662000, 1522000}};

// The keys as a header carries them, read back.
HeaderGeoKeys read_back(const GeoKeyDirectory& d) {
  auto h = strip_crs_records(test::header_with({}), std::nullopt, d);
  EXPECT_TRUE(h.ok()) << h.error();
  auto keys = find_geokeys(*h);
  EXPECT_TRUE(keys);
  return keys.value_or(HeaderGeoKeys{});
}

std::string utm47_wkt() {
  auto r = resolve_crs("EPSG:32647");
  EXPECT_TRUE(r.ok() && r->wkt);
  return r.ok() && r->wkt ? *r->wkt : std::string();
}

TEST(WktGeoKeys, VerticalKeysFollowGdalsHorizontalOnesAndEveryTextReadsBack) {
  const std::optional<LengthUnit> us_ft = LengthUnit{"US survey foot", 1200.0 / 3937.0, 9003};
  const std::string compound =
      vertical_datum_wkt(utm47_wkt(), VerticalDatum::Msl, std::string("TGM2017"), us_ft);
  auto d = geokeys_from_wkt(compound, kUtm47Places, VerticalDatum::Msl, "TGM2017", us_ft);
  ASSERT_TRUE(d.ok()) << d.error();
  ASSERT_TRUE(*d);
  const HeaderGeoKeys keys = read_back(**d);
  const GeoKeyValue* pcs = find_geokey(keys, 3072);
  ASSERT_NE(pcs, nullptr);
  EXPECT_EQ(pcs->value, 32647);
  // GDAL's citation and ours, each its own text.
  const GeoKeyValue* citation = find_geokey(keys, 1026);
  ASSERT_NE(citation, nullptr);
  EXPECT_EQ(citation->text, "WGS 84 / UTM zone 47N");
  EXPECT_EQ(vertical_name_in_geokeys(keys), "TGM2017 height");
  EXPECT_EQ(vertical_kind_of_geokeys(keys), VerticalDatum::Msl);
  ASSERT_NE(find_geokey(keys, 4099), nullptr);
  EXPECT_EQ(find_geokey(keys, 4099)->value, 9003);
  // One of each vertical key: the compound's own vertical part gives GDAL none to write.
  EXPECT_EQ(std::count_if(keys.keys.begin(), keys.keys.end(),
                          [](const GeoKeyValue& k) { return k.id == 4096; }),
            1);
  for (const GeoKeyValue& k : keys.keys) {
    if (k.location != 0) {
      EXPECT_EQ(k.value, 0) << "the values of key " << k.id << " are not there";
    }
  }
}

// What the keys cannot say gets none, never an error: a projection GeoTIFF has no keys for
// (GDAL would hide the system in a citation only it reads), keys GDAL itself reads as another
// system, a local system, a text that is no system at all.
TEST(WktGeoKeys, SystemsTheKeysCannotSayGetNone) {
  const std::vector<std::string> texts = {
      R"(PROJCS["Eckert IV",GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]],PROJECTION["Eckert_IV"],PARAMETER["central_meridian",0],PARAMETER["false_easting",0],PARAMETER["false_northing",0],UNIT["metre",1]])",
      // Angles in grads from the Paris meridian: GDAL writes keys whose reading puts the
      // meridian elsewhere, some 250 km off.
      R"~(PROJCS["NTF (Paris) / Lambert zone I",GEOGCS["NTF (Paris)",DATUM["Nouvelle_Triangulation_Francaise_Paris",SPHEROID["Clarke 1880 (IGN)",6378249.2,293.466021293627]],PRIMEM["Paris",2.33722917],UNIT["grad",0.0157079632679489]],PROJECTION["Lambert_Conformal_Conic_1SP"],PARAMETER["latitude_of_origin",55],PARAMETER["central_meridian",0],PARAMETER["scale_factor",0.999877341],PARAMETER["false_easting",600000],PARAMETER["false_northing",200000],UNIT["metre",1]])~",
      R"(LOCAL_CS["site grid",UNIT["metre",1]])",
      "not a coordinate system",
      "",
  };
  for (const std::string& t : texts) {
    SCOPED_TRACE(t.substr(0, 40));
    auto d = horizontal_geokeys_of_wkt(t, {{600000, 200000}, {650000, 250000}});
    ASSERT_TRUE(d.ok()) << d.error();
    EXPECT_FALSE(*d);
    auto with_vertical = geokeys_from_wkt(t, {{600000, 200000}}, VerticalDatum::Msl, std::nullopt);
    ASSERT_TRUE(with_vertical.ok()) << with_vertical.error();
    EXPECT_FALSE(*with_vertical);
  }
}

// RD New, with a 7-parameter shift to WGS 84. GDAL writes the shift into the keys, but its
// reading of them takes Amersfoort by its datum code alone, with the shift PROJ picks for it.
std::string rd_new(const std::string& towgs84) {
  return R"(PROJCS["Amersfoort / RD New",GEOGCS["Amersfoort",DATUM["Amersfoort",SPHEROID["Bessel 1841",6377397.155,299.1528128],TOWGS84[)" +
         towgs84 +
         R"(]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]],PROJECTION["Oblique_Stereographic"],PARAMETER["latitude_of_origin",52.1561605555556],PARAMETER["central_meridian",5.38763888888889],PARAMETER["scale_factor",0.9999079],PARAMETER["false_easting",155000],PARAMETER["false_northing",463000],UNIT["metre",1]])";
}

// Keys that a reader puts a few millimetres from where the WKT puts the cloud are keys of
// another system: with EPSG's own shift for RD New they land about 5 mm east, at the RD origin
// (52.16 N) and at 51.84 N, where the cosine of the latitude read in radians would be near 0
// and hide the east-west part of the gap. With the shift PROJ itself picks for Amersfoort the
// keys land within 0.2 mm and are kept.
TEST(WktGeoKeys, KeysAMillimetreOrMoreOffGetNone) {
  const std::string epsg_shift = "565.2369,50.0087,465.658,-0.406857,0.350733,-1.87035,4.0812";
  const std::string projs_shift = "565.417,50.3319,465.552,-0.398957,0.343988,-1.8774,4.0725";
  const std::vector<std::pair<double, double>> origin = {{155000, 463000}};
  const std::vector<std::pair<double, double>> south = {{155000, 427935}};
  const struct {
    std::string wkt;
    std::vector<std::pair<double, double>> places;
    bool keys;
  } cases[] = {
      {rd_new(epsg_shift), origin, false},
      {rd_new(epsg_shift), south, false},
      {rd_new(projs_shift), origin, true},
      {rd_new(projs_shift), south, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wkt.substr(c.wkt.find("TOWGS84"), 20) + " at y " +
                 std::to_string(c.places[0].second));
    auto d = horizontal_geokeys_of_wkt(c.wkt, c.places);
    ASSERT_TRUE(d.ok()) << d.error();
    EXPECT_EQ(d->has_value(), c.keys);
  }
}

// The key directory as GDAL wrote it, with its model key set to `model`.
GeoKeyDirectory with_model(GeoKeyDirectory d, uint16_t model) {
  for (GeoKey& k : d.keys) {
    if (k.id == 1024) k.value = model;
  }
  return d;
}

// A system GDAL's keys cannot say is hidden in an "ESRI PE String" citation that only some
// readers read; such keys never state their system, whatever model key they carry (GDAL
// writes a user-defined one, other writers a projected or geographic one).
TEST(WktGeoKeys, KeysThatHideTheSystemInAnEsriPeStringAreRefused) {
  const std::string web_mercator_esri =
      R"(PROJCS["WGS_1984_Web_Mercator_Auxiliary_Sphere",GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",SPHEROID["WGS_1984",6378137.0,298.257223563]],PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]],PROJECTION["Mercator_Auxiliary_Sphere"],PARAMETER["False_Easting",0.0],PARAMETER["False_Northing",0.0],PARAMETER["Central_Meridian",0.0],PARAMETER["Standard_Parallel_1",0.0],PARAMETER["Auxiliary_Sphere_Type",0.0],UNIT["Meter",1.0]])";
  auto hidden = gdal_geokeys_of_wkt(web_mercator_esri);
  ASSERT_TRUE(hidden.ok()) << hidden.error();
  ASSERT_TRUE(*hidden);
  ASSERT_NE((*hidden)->keys.ascii.find("ESRI PE String = PROJCS["), std::string::npos);
  // GDAL alone reads the string back, as the system itself.
  EXPECT_NE((*hidden)->read_back.find("Pseudo Mercator"), std::string::npos)
      << (*hidden)->read_back;
  for (uint16_t model : {1, 2, 32767}) {
    SCOPED_TRACE(model);
    EXPECT_FALSE(geokeys_state_their_system(with_model((*hidden)->keys, model)));
  }
  auto d = horizontal_geokeys_of_wkt(web_mercator_esri, {{1000000, 1500000}});
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_FALSE(*d);

  // The same projection told in keys: a projected model, no hidden string.
  auto plain = gdal_geokeys_of_wkt(utm47_wkt());
  ASSERT_TRUE(plain.ok() && *plain);
  EXPECT_TRUE(geokeys_state_their_system((*plain)->keys));
  EXPECT_FALSE(geokeys_state_their_system(with_model((*plain)->keys, 32767)));
}

// GDAL is set up once whichever thread asks first, and eight threads making keys at once each
// get the same keys.
TEST(WktGeoKeys, EightThreadsAtOnceGetTheSameKeys) {
  const std::string wkt = utm47_wkt();
  auto first = horizontal_geokeys_of_wkt(wkt, kUtm47Places);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(*first);
  const std::vector<uint8_t> want = geokey_directory_bytes(**first);
  std::atomic<int> same{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        auto d = horizontal_geokeys_of_wkt(wkt, kUtm47Places);
        if (!d.ok() || !*d || geokey_directory_bytes(**d) != want ||
            (*d)->ascii != (*first)->ascii) {
          return;
        }
      }
      ++same;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(same.load(), 8);
}

}  // namespace
}  // namespace ferlo
