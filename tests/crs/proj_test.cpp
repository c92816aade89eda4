// The catalogue against PROJ itself: every entry and zone builds and transforms, each zone
// maps its origin to its false origin (checked with cs2cs too), the WKT we write reads back
// in projinfo as the same system, and our GeoTIFF keys decode in GDAL to that system.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <set>
#include <sstream>
#include <thread>

#include "base/text.hpp"
#include "crs/catalogue.hpp"
#include "crs/proj_context.hpp"
#include "crs/resolve.hpp"
#include "lasio/reader.hpp"
#include "support/crs_fixture.hpp"
#include "vertical/crs_records.hpp"

namespace ferlo {
namespace {

// Compares coordinates rather than texts to show that our systems mean to PROJ what we think they
// mean. The catalogue tests resolve a code or take a PROJ string, put one longitude and latitude
// through project(), and hold the result against a second route: the inverse, cs2cs, projinfo or
// gdalsrsinfo. What those tools print goes through check_proj_string before it is used, so that
// check has to accept their wording too. The remaining tests cover the comparison of two systems
// and the rule that each thread works with a transformation of its own.
const std::string kWgs84 = "+proj=longlat +datum=WGS84";

// In the target's own unit: metres or feet for a projection, degrees (longitude first) for
// longlat.
struct Xy {
  double x, y;
};

// A point of WGS 84 (lon, lat) in the system; fails the test when PROJ cannot.
std::optional<Xy> project(const std::string& proj, double lon, double lat,
                          const std::string& from = kWgs84) {
  auto t = ProjTransform::create(from, proj);
  // The ASSERT macros return void and cannot stand in a function with a result, so the failure is
  // recorded here and nullopt returned. Callers must check the optional before they read it.
  EXPECT_TRUE(t.ok()) << proj << ": " << (t.ok() ? "" : t.error());
  if (!t.ok()) return std::nullopt;
  // transform writes its result over its arguments, so it gets copies.
  double x = lon, y = lat, z = 0;
  if (!t->transform(x, y, z)) {
    ADD_FAILURE() << "PROJ could not transform " << lon << " " << lat << " into " << proj;
    return std::nullopt;
  }
  return Xy{x, y};
}

// A longitude and latitude inside the area of an entry.
std::pair<double, double> sample_point(const CrsEntry& e) {
  // The digit after EPSG:32 tells north (6) from south (7) and the rest is the zone, so EPSG:32647
  // gives zone 47 from index 8 on.
  if (e.source == CrsSource::BuiltIn && e.code.rfind("EPSG:32", 0) == 0) {
    const int zone = std::stoi(e.code.substr(8));
    // One degree east of the central meridian: zone 47 has 6 * 47 - 183 = 99, so the point is at
    // 100 E. Southern zones get 20 S.
    return {6.0 * zone - 183 + 1, e.code[7] == '7' ? -20.0 : 20.0};
  }
  // The other entries share this one point, so a new entry whose projection cannot take it there
  // and back needs a branch of its own above.
  return {100.5, 13.7};
}

TEST(ProjCatalogue, EveryEntryBuildsAndTransforms) {
  ::unsetenv("USERPROFILE");
  ::unsetenv("HOME");
  for (const CrsEntry& e : crs_catalogue()) {
    SCOPED_TRACE(e.code);
    auto r = resolve_crs(e.code);
    // An ASSERT leaves the whole test, so the first entry that fails hides those after it; the
    // trace names its code.
    ASSERT_TRUE(r.ok()) << r.error();
    const auto [lon, lat] = sample_point(e);
    auto xy = project(r->proj, lon, lat);
    ASSERT_TRUE(xy);
    EXPECT_TRUE(std::isfinite(xy->x) && std::isfinite(xy->y));
    // And back again.
    auto back = project(kWgs84, xy->x, xy->y, r->proj);
    ASSERT_TRUE(back);
    // In degrees: 1e-8 is about a millimetre on the ground.
    EXPECT_NEAR(back->x, lon, 1e-8);
    EXPECT_NEAR(back->y, lat, 1e-8);
  }
}

// A projection must put its natural origin exactly on its false easting and northing. For Rayong,
// 101.43333333 E 12.85 N has to land on 150000, 50000.
TEST(ProjCatalogue, ZonesMapTheirOriginToTheirFalseOrigin) {
  FERLO_REQUIRE_TOOL("cs2cs");
  std::string input;
  for (const ProvinceZone& z : province_ldp_zones()) {
    SCOPED_TRACE(z.province);
    auto r = resolve_crs("ldp:" + z.zone_code);
    ASSERT_TRUE(r.ok()) << r.error();
    // These values are read without a check, so every zone's string must spell out lon_0, lat_0,
    // x_0 and y_0, even where one equals PROJ's default.
    const double lon0 = *proj_param_value(r->proj, "lon_0"),
                 lat0 = *proj_param_value(r->proj, "lat_0");
    const double x0 = *proj_param_value(r->proj, "x_0"), y0 = *proj_param_value(r->proj, "y_0");
    // The source names only an ellipsoid, as the zone strings do, which keeps a datum shift out of
    // the comparison.
    auto xy = project(r->proj, lon0, lat0, "+proj=longlat +ellps=WGS84");
    ASSERT_TRUE(xy);
    EXPECT_NEAR(xy->x, x0, 0.001);
    EXPECT_NEAR(xy->y, y0, 0.001);
    // The same with PROJ's own command-line tool.
    const std::string cmd = "echo '" + ferlo::format("{} {}", lon0, lat0) +
                            "' | cs2cs -f %.4f +proj=longlat +ellps=WGS84 +to " + r->proj;
    std::istringstream out(test::command_output(cmd));
    // When cs2cs prints nothing these stay NaN, and EXPECT_NEAR fails on NaN. Starting from zero
    // could pass for a zone with a false origin of 0.
    double x = NAN, y = NAN;
    out >> x >> y;
    EXPECT_NEAR(x, x0, 0.001) << cmd;
    EXPECT_NEAR(y, y0, 0.001) << cmd;
  }
}

// Writes a file declaring the resolved system, reads its WKT back and asks projinfo for
// the PROJ string of that WKT; both must put a point at the same place.
TEST(ProjCatalogue, WrittenWktReadsBackInProjinfoAsTheSameSystem) {
  FERLO_REQUIRE_TOOL("projinfo");
  ::unsetenv("USERPROFILE");
  ::unsetenv("HOME");
  test::TempDir dir;
  for (const char* code : {"EPSG:32647", "EPSG:32748", "rtsd:47N", "EPSG:24048", "lao:48N",
                           "ldp:Rayong", "ldp:Chiang Mai South", "EPSG:4326", "rtsd:latlon"}) {
    SCOPED_TRACE(code);
    auto r = resolve_crs(code);
    ASSERT_TRUE(r.ok()) << r.error();
    auto h = set_header_crs(test::header_with({}), r->wkt, std::nullopt, r->proj, r->name, r->label,
                            std::nullopt, AxisTransforms{});
    ASSERT_TRUE(h.ok()) << h.error();
    std::string stem = code;
    // The code becomes a file name: ldp:Chiang Mai South is written to ldp_Chiang_Mai_South.las.
    for (char& ch : stem) ch = (ch == ':' || ch == ' ') ? '_' : ch;
    const std::string path = dir.file(stem + ".las");
    test::write_las(path, *h);
    auto reader = open_point_file(path);
    ASSERT_TRUE(reader.ok()) << reader.error();
    const auto wkt = find_wkt_record(reader->header());
    // The WKT must survive the file unchanged, so that projinfo below judges the very text
    // resolve_crs gave.
    ASSERT_EQ(wkt, r->wkt);
    // WKT is full of double quotes. Passed through a file and a quoted $(cat), it reaches projinfo
    // as one argument with its quotes intact.
    test::write_file_bytes(path + ".wkt", test::bytes_of(*wkt));
    std::string proj = test::command_output("projinfo -q -o PROJ \"$(cat '" + path + ".wkt')\"");
    while (!proj.empty() && (proj.back() == '\n' || proj.back() == ' ')) proj.pop_back();
    ASSERT_FALSE(proj.empty());
    auto checked = check_proj_string(proj);
    ASSERT_TRUE(checked.ok()) << checked.error();
    // One point serves all the codes. It lies outside zone 48, but both sides are computed there
    // alike, so it still shows a difference in parameters.
    auto ours = project(r->proj, 100.9, 12.9), theirs = project(*checked, 100.9, 12.9);
    ASSERT_TRUE(ours && theirs);
    // The tolerance is in output units: 1e-9 degree is about a tenth of a millimetre, 0.001 m is
    // one millimetre.
    const double tol = r->proj.find("longlat") != std::string::npos ? 1e-9 : 0.001;
    EXPECT_NEAR(ours->x, theirs->x, tol) << proj;
    EXPECT_NEAR(ours->y, theirs->y, tol) << proj;
  }
}

// Our keys for a header, carried by a one-pixel GeoTIFF, as GDAL reads them.
TEST(ProjCatalogue, GeoTiffKeysDecodeInGdalAsTheSameSystem) {
  FERLO_REQUIRE_TOOL("gdalsrsinfo");
  FERLO_REQUIRE_TOOL("listgeo");
  ::unsetenv("USERPROFILE");
  ::unsetenv("HOME");
  test::TempDir dir;
  struct Case {
    // An empty proj means that the label is resolved and supplies both proj and name; the my:
    // cases bring their own.
    std::string label, proj, name;
    double lon, lat;
  };
  // The cases mix catalogue codes with free strings that no code describes, so the keys must carry
  // the projection's parameters, ellipsoid and unit themselves. Each point lies near its system's
  // area, such as 68.5 W for zone 19, whose central meridian is 69 W.
  const std::vector<Case> cases = {
      {"my:utm47", "+proj=utm +zone=47 +datum=WGS84 +units=m", "my UTM 47N", 100.9, 12.9},
      {"my:utm19s", "+proj=utm +zone=19 +south +datum=WGS84 +units=m", "my UTM 19S", -68.5, -33.4},
      {"rtsd:47N", "", "", 100.9, 12.9},
      {"lao:48N", "", "", 103.5, 18.0},
      {"ldp:Rayong", "", "", 101.3, 12.8},
      {"ldp:Chiang Mai North", "", "", 99.0, 19.5},
      {"EPSG:32647", "", "", 100.9, 12.9},
      {"EPSG:4326", "", "", 100.9, 12.9},
      // Two standard parallels, in feet (the Oregon Lambert of the autzen samples).
      {"my:oregon",
       "+proj=lcc +lat_0=41.75 +lon_0=-120.5 +lat_1=43 +lat_2=45.5 +x_0=399999.9999984 +y_0=0 "
       "+ellps=GRS80 +units=ft +no_defs",
       "Oregon Lambert (ft)", -123.07, 44.05},
      {"my:lcc2", "+proj=lcc +lat_1=12 +lat_2=16 +lon_0=101 +x_0=1000000 +datum=WGS84", "lcc2",
       100.9, 12.9},
      {"my:lcc1",
       "+proj=lcc +lat_1=13 +lat_0=13 +lon_0=101 +k=0.9999 +x_0=100 +ellps=WGS84 +units=us-ft",
       "lcc1", 100.9, 12.9},
      {"my:utm10us", "+proj=utm +zone=10 +ellps=GRS80 +units=us-ft", "UTM 10N (US ft)", -123.07,
       44.05},
      {"my:tmft",
       "+proj=tmerc +lat_0=31 +lon_0=-111.9166667 +k=0.9999 +x_0=213360 +y_0=0 +ellps=GRS80 "
       "+to_meter=0.3048",
       "tmerc (ft)", -111.5, 33.4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string proj = c.proj, name = c.name;
    if (proj.empty()) {
      auto r = resolve_crs(c.label);
      ASSERT_TRUE(r.ok()) << r.error();
      proj = r->proj;
      name = r->name;
    }
    auto keys = geokeys_from_proj(c.label, proj, name, std::nullopt, std::nullopt);
    ASSERT_TRUE(keys);
    const std::string tif = dir.file("k.tif");
    // All cases use the same file name. Without the removal, a write that failed could leave the
    // previous case's file to be decoded in its place.
    std::remove(tif.c_str());
    test::write_file_bytes(
        tif, test::tiny_geotiff(geokey_directory_bytes(*keys), keys->doubles, keys->ascii));
    const std::string listing = test::command_output("listgeo " + tif);
    // listgeo closes its key listing with this word, so finding it shows that the keys were read
    // to the end. The listing also goes into the later failure messages.
    EXPECT_NE(listing.find("End_Of_Geotiff"), std::string::npos) << listing;
    std::string decoded =
        test::command_output("gdalsrsinfo --single-line -o proj4 " + tif + " 2>/dev/null");
    while (!decoded.empty() && (decoded.back() == '\n' || decoded.back() == ' '))
      decoded.pop_back();
    ASSERT_FALSE(decoded.empty()) << listing;
    // GDAL's string takes the same road as a user's, so a parameter that our check refuses fails
    // here.
    auto checked = check_proj_string(decoded);
    ASSERT_TRUE(checked.ok()) << checked.error();
    auto ours = project(proj, c.lon, c.lat), theirs = project(*checked, c.lon, c.lat);
    ASSERT_TRUE(ours && theirs);
    // For the cases in feet 0.001 is a thousandth of a foot, about 0.3 mm.
    const double tol = proj.find("longlat") != std::string::npos ? 1e-9 : 0.001;
    EXPECT_NEAR(ours->x, theirs->x, tol) << decoded << "\n" << listing;
    EXPECT_NEAR(ours->y, theirs->y, tol) << decoded << "\n" << listing;
  }
}

TEST(ProjContext, ErrorsCarryProjsTextAndThreadsHaveTheirOwnContext) {
  // UTM zones run from 1 to 60, so PROJ refuses zone 0 and the error must carry a text.
  auto bad = ProjTransform::create(kWgs84, "+proj=utm +zone=0");
  ASSERT_FALSE(bad.ok());
  EXPECT_FALSE(bad.error().empty());
  auto accepted = proj_accepts_crs("+proj=tmerc +lon_0=99 +ellps=WGS84");
  EXPECT_TRUE(accepted.ok());
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      auto tr = ProjTransform::create(kWgs84, "+proj=utm +zone=47 +datum=WGS84");
      if (!tr.ok()) return;
      for (int i = 0; i < 2000; ++i) {
        // Each thread has its own latitude, from 10 to 10.007, and walks east from 99 to 99.1999,
        // so the threads work on different points at once.
        double x = 99 + 0.0001 * i, y = 10 + 0.001 * t, z = 0;
        if (!tr->transform(x, y, z)) return;
      }
      // Reached only when all 2000 transforms succeeded; a thread that returns early leaves the
      // count below 8.
      good++;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 8);
}

// One system under other texts is the same system; another zone, ellipsoid, unit or kind is
// not. A datum shift to WGS 84 alone does not make two systems differ.
TEST(SameHorizontalSystem, ByWhatProjMakesOfThemNotTheirTexts) {
  // Eastings and northings in zone 47, one kilometre apart each way.
  const std::vector<std::pair<double, double>> utm47 = {{661000, 1521000}, {662000, 1522000}};
  const std::string utm47_proj = "+proj=utm +zone=47 +datum=WGS84 +units=m +no_defs";
  auto utm47_wkt = resolve_crs("EPSG:32647");
  ASSERT_TRUE(utm47_wkt.ok() && utm47_wkt->wkt);
  // The same system with a vertical part added: heights must not count in a horizontal comparison.
  const std::string compound =
      vertical_datum_wkt(*utm47_wkt->wkt, VerticalDatum::Msl, std::string("EGM2008"));
  auto rtsd = resolve_crs("rtsd:47N");
  auto epsg_indian = resolve_crs("EPSG:24047");
  ASSERT_TRUE(rtsd.ok() && epsg_indian.ok());
  struct Case {
    std::string a, b;
    bool same;
  };
  // The written-out tmerc is UTM 47 by its definition: central meridian 99, scale 0.9996, false
  // easting 500000. EPSG:32747 differs from EPSG:32647 only in its false northing.
  const std::vector<Case> cases = {
      {utm47_proj, "EPSG:32647", true},
      {*utm47_wkt->wkt, utm47_proj, true},
      {compound, "EPSG:32647", true},
      {utm47_proj, "+proj=tmerc +lon_0=99 +k=0.9996 +x_0=500000 +ellps=WGS84 +towgs84=0,0,0", true},
      // The Thai and the EPSG shift of Indian 1975: one projection on one ellipsoid.
      {rtsd->proj, epsg_indian->proj, true},
      {utm47_proj, "EPSG:32648", false},
      {utm47_proj, "EPSG:32747", false},
      {utm47_proj, rtsd->proj, false},  // another ellipsoid
      {utm47_proj, "+proj=utm +zone=47 +datum=WGS84 +units=us-ft", false},
      {utm47_proj, "EPSG:4326", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a.substr(0, 60) + " | " + c.b.substr(0, 60));
    auto r = same_horizontal_system(c.a, c.b, utm47);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, c.same);
    // Asked the other way round as well, since the answer must not depend on which system comes
    // first.
    auto back = same_horizontal_system(c.b, c.a, utm47);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, c.same);
  }
  // Longitude and latitude on two ellipsoids: the same numbers, not the same system.
  const std::vector<std::pair<double, double>> site = {{100.5, 13.7}};
  auto wgs = same_horizontal_system("EPSG:4326", "+proj=longlat +datum=WGS84", site);
  ASSERT_TRUE(wgs.ok()) << wgs.error();
  EXPECT_TRUE(*wgs);
  // Comparing coordinates alone would call these two equal, so the ellipsoid has to be compared
  // too.
  auto everest = same_horizontal_system("EPSG:4326", "+proj=longlat +ellps=evrst30", site);
  ASSERT_TRUE(everest.ok()) << everest.error();
  EXPECT_FALSE(*everest);
  // A text that PROJ cannot read is an error and not a plain "no", in either position and for PROJ
  // strings as for WKT.
  EXPECT_FALSE(same_horizontal_system("+proj=nonsense", "EPSG:32647", utm47).ok());
  EXPECT_FALSE(same_horizontal_system("EPSG:32647", "PROJCS[broken", utm47).ok());
}

// Each thread gets a transformation of its own, made once and kept for its later asks; the
// calling thread keeps the one it made first. All of them transform alike.
TEST(ThreadTransforms, EveryThreadHasItsOwnAndKeepsIt) {
  const std::string utm = "+proj=utm +zone=47 +datum=WGS84";
  auto first = ProjTransform::create(kWgs84, utm);
  ASSERT_TRUE(first.ok()) << first.error();
  // The transformation is moved in, so first must not be used after this line.
  ThreadTransforms transforms(kWgs84, utm, std::move(first).value());
  const ProjTransform* mine = transforms.local();
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(transforms.local(), mine);
  // The calling thread's result becomes the reference the other threads must match.
  double ex = 100.5, ey = 13.75, ez = 0;
  ASSERT_TRUE(mine->transform(ex, ey, ez));

  constexpr int kThreads = 8;
  // Both vectors have their full size before a thread starts and each thread writes only its own
  // slot, so no lock is needed. The flags are int because vector<bool> packs neighbours into
  // shared bytes.
  std::vector<const ProjTransform*> seen(kThreads);
  std::vector<int> same(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      seen[t] = transforms.local();
      // A null pointer ends the loop at once and still sets the flag; the count of nullptr below
      // is what catches it.
      for (int i = 0; i < 500 && seen[t]; ++i) {
        if (transforms.local() != seen[t]) return;
        double x = 100.5, y = 13.75, z = 0;
        // Compared exactly: the same operation on the same input must give the same bits in every
        // thread.
        if (!seen[t]->transform(x, y, z) || x != ex || y != ey) return;
      }
      same[t] = 1;
    });
  }
  for (auto& th : threads) th.join();
  std::set<const ProjTransform*> distinct(seen.begin(), seen.end());
  distinct.insert(mine);
  // Eight threads and the caller make nine addresses. That holds only while the transformations of
  // finished threads are kept, since a freed address could be handed out again.
  EXPECT_EQ(distinct.size(), kThreads + 1u);
  EXPECT_EQ(distinct.count(nullptr), 0u);
  EXPECT_EQ(std::count(same.begin(), same.end(), 1), kThreads);
  EXPECT_EQ(transforms.error(), "");
}

}  // namespace
}  // namespace ferlo
