// The reprojection pass: every X/Y against PROJ's cs2cs on the same PROJ strings, the round
// trip back to the raw coordinates, the same file from any number of workers, the CRS
// records it writes, and every refusal leaving no output.
#include "lasio/reproject.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/pool.hpp"
#include "crs/resolve.hpp"
#include "lasio/layout.hpp"
#include "lasio/reader.hpp"
#include "lasio/synth.hpp"
#include "lasio/writer.hpp"
#include "support/crs_fixture.hpp"

namespace ferlo {
namespace {

using test::TempDir;
using XY = std::array<double, 2>;

class Workers {
 public:
  explicit Workers(unsigned n) { rebuild_pool_for_tests(n); }
  ~Workers() { rebuild_pool_for_tests(0); }
};

// A cloud of `points` records whose X and Y are spread evenly at random over a rectangle;
// every other byte is the synthetic generator's pseudo-random one.
struct Spread {
  uint64_t points = 50'000;
  uint8_t format = 1;
  double x0 = 720000, y0 = 1400000;  // south-west corner
  double width = 40000, height = 40000;
  double scale = 0.001;
  double offset_x = 740000, offset_y = 1420000;
  std::optional<std::string> wkt = std::nullopt;
  uint64_t seed = 3;
};

void write_spread(const std::string& path, const Spread& s) {
  test::SynthSpec spec{.point_format = s.format, .points = s.points, .seed = s.seed};
  LasHeader h = test::synth_header(spec);
  h.transforms.x_scale = h.transforms.y_scale = s.scale;
  h.transforms.x_offset = s.offset_x;
  h.transforms.y_offset = s.offset_y;
  if (s.wkt) h.vlrs.push_back(test::crs_vlr(kWktRecordId, test::bytes_of(*s.wkt)));
  std::vector<uint8_t> rec = test::synth_records(spec, 0, s.points);
  for (uint64_t i = 0; i < s.points; ++i) {
    uint8_t* r = rec.data() + i * h.record_length;
    const uint64_t m = test::mix64(s.seed * 7919 + i);
    const double x = s.x0 + s.width * double(m & 0xFFFFFFFF) / 4294967295.0;
    const double y = s.y0 + s.height * double(m >> 32) / 4294967295.0;
    write_i32(r, static_cast<int32_t>(std::llround((x - s.offset_x) / s.scale)));
    write_i32(r + 4, static_cast<int32_t>(std::llround((y - s.offset_y) / s.scale)));
  }
  auto w = PointWriter::create(path, h);
  ASSERT_TRUE(w.ok()) << w.error();
  ASSERT_TRUE(w->write_records(rec.data(), s.points).ok());
  ASSERT_TRUE(w->close().ok());
}

std::vector<XY> world_xy(const std::string& path) {
  auto reader = open_point_file(path);
  EXPECT_TRUE(reader.ok()) << path;
  if (!reader) return {};
  const uint16_t len = reader->header().record_length;
  const std::vector<uint8_t> rec = test::read_all_records(path);
  std::vector<XY> out;
  for (size_t at = 0; at < rec.size(); at += len) {
    const Xyz p = point_xyz(&rec[at], len, reader->header().transforms);
    out.push_back({p.x, p.y});
  }
  return out;
}

// cs2cs from `from` to `to` on the points; inf where it transforms nothing.
std::vector<XY> cs2cs(const TempDir& dir, const std::string& from, const std::string& to,
                      const std::vector<XY>& points) {
  const std::string in = dir.file("cs2cs_in.txt");
  {
    std::ofstream f(in);
    char buf[96];
    for (const XY& p : points) {
      std::snprintf(buf, sizeof buf, "%.6f %.6f\n", p[0], p[1]);
      f << buf;
    }
  }
  std::string out;
  EXPECT_EQ(test::run_command("cs2cs -f %.6f " + from + " +to " + to + " < " + in, &out), 0);
  std::vector<XY> xy;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string a, b;
    words >> a >> b;
    const bool failed = a == "*" || a.empty();
    xy.push_back({failed ? INFINITY : std::strtod(a.c_str(), nullptr),
                  failed ? INFINITY : std::strtod(b.c_str(), nullptr)});
  }
  EXPECT_EQ(xy.size(), points.size());
  return xy;
}

ResolvedCrs resolved(const std::string& text) {
  auto r = resolve_crs(text);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? *r : ResolvedCrs{};
}

ReprojectParams params_for(const std::string& from, const std::string& to) {
  const ResolvedCrs a = resolved(from), b = resolved(to);
  ReprojectParams p;
  p.target_wkt = b.wkt;
  p.source_proj = a.proj;
  p.target_proj = b.proj;
  p.source_name = a.name;
  p.target_name = b.name;
  p.target_label = b.label;
  return p;
}

// The value printed after `label` in a report ("  points          50000" gives "50000").
std::string report_value(const std::string& report, const std::string& label) {
  const size_t at = report.find("\n  " + label);
  if (at == std::string::npos) return {};
  const size_t from = at + 3 + 16;
  return report.substr(from, report.find('\n', from) - from);
}

// Reprojects `in` into `out` and checks every point against cs2cs on the same checked PROJ
// strings (within a millimetre and half a scale step), every byte but X and Y unchanged, the
// new offsets on whole kilometres, the extent the report gives, and the CRS records.
void check_against_cs2cs(const TempDir& dir, const std::string& in, const std::string& out,
                         const std::string& from, const std::string& to) {
  SCOPED_TRACE(from + " -> " + to);
  const ReprojectParams p = params_for(from, to);
  auto report = reproject_file(in, out, p);
  ASSERT_TRUE(report.ok()) << report.error();
  const std::vector<XY> source = world_xy(in), ours = world_xy(out);
  const std::vector<XY> theirs = cs2cs(dir, p.source_proj, p.target_proj, source);
  ASSERT_EQ(ours.size(), source.size());
  ASSERT_EQ(theirs.size(), source.size());
  auto a = open_point_file(in);
  auto b = open_point_file(out);
  ASSERT_TRUE(a.ok() && b.ok());
  const AxisTransforms& tb = b->header().transforms;
  const double tolerance = 0.001 + std::max(tb.x_scale, tb.y_scale) / 2;
  double worst = 0, lo_x = INFINITY, hi_x = -INFINITY;
  for (size_t i = 0; i < ours.size(); ++i) {
    worst = std::max(
        {worst, std::fabs(ours[i][0] - theirs[i][0]), std::fabs(ours[i][1] - theirs[i][1])});
    lo_x = std::min(lo_x, theirs[i][0]);
    hi_x = std::max(hi_x, theirs[i][0]);
  }
  EXPECT_LE(worst, tolerance);
  // Every byte but X and Y is the input's, Z included.
  const uint16_t len = a->header().record_length;
  const std::vector<uint8_t> ra = test::read_all_records(in), rb = test::read_all_records(out);
  ASSERT_EQ(ra.size(), rb.size());
  size_t other = 0;
  for (size_t at = 0; at < ra.size(); at += len) {
    other += std::memcmp(&ra[at + 8], &rb[at + 8], len - 8) != 0 ? 1 : 0;
  }
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(std::fmod(tb.x_offset, 1000), 0);
  EXPECT_EQ(std::fmod(tb.y_offset, 1000), 0);
  EXPECT_EQ(tb.z_offset, a->header().transforms.z_offset);
  EXPECT_EQ(tb.x_scale, a->header().transforms.x_scale);
  // The extent is PROJ's, before the values were rounded to the scale.
  double r_lo = 0, r_hi = 0;
  ASSERT_EQ(std::sscanf(report_value(*report, "new extent").c_str(), "X %lf .. %lf", &r_lo, &r_hi),
            2);
  EXPECT_NEAR(r_lo, lo_x, 0.0015);
  EXPECT_NEAR(r_hi, hi_x, 0.0015);
  EXPECT_EQ(report_value(*report, "points"), std::to_string(source.size()));
  EXPECT_EQ(report_value(*report, "from"), p.source_name);
  EXPECT_EQ(report_value(*report, "to"), p.target_name);
  // The target's own records, or for a bare PROJ string the WKT PROJ makes of it (WKT1, as
  // the input's), with keys that say the same system; other records stay.
  EXPECT_EQ(report_value(*report, "CRS in header"), "rewritten to the target");
  if (p.target_wkt) {
    EXPECT_EQ(find_wkt_record(b->header()), p.target_wkt);
  } else {
    const std::optional<std::string> wkt = find_wkt_record(b->header());
    ASSERT_TRUE(wkt.has_value());
    EXPECT_EQ(wkt->rfind("PROJCS[", 0), 0u) << *wkt;
    EXPECT_EQ(wkt, proj_crs_wkt(p.target_proj, false));
    const Result<bool> same =
        same_horizontal_system(*wkt, p.target_proj, {{theirs[0][0], theirs[0][1]}});
    EXPECT_TRUE(same.ok() && *same);
    EXPECT_TRUE(find_geokeys(b->header()).has_value());
  }
  EXPECT_EQ(b->header().vlrs.front().user_id, "ferlo");
}

// 50,000 points over 40 km on 8 workers (several chunks): UTM to a province zone (Lambert
// conformal conic) and back, Indian 1975 to WGS 84 (a datum shift), UTM to a transverse
// Mercator zone, and to a PROJ string, whose output declares the WKT PROJ makes of it.
TEST(Reproject, EveryPointIsWhereCs2csPutsIt) {
  FERLO_REQUIRE_TOOL("cs2cs");
  TempDir dir;
  Workers workers(8);
  const std::string utm = dir.file("utm.las");
  write_spread(utm, {.wkt = resolved("EPSG:32647").wkt});
  const std::string rayong = dir.file("rayong.las"), back = dir.file("back.las");
  check_against_cs2cs(dir, utm, rayong, "EPSG:32647", "ldp:Rayong");
  check_against_cs2cs(dir, rayong, back, "ldp:Rayong", "EPSG:32647");
  check_against_cs2cs(dir, utm, dir.file("rtsd.las"), "rtsd:47N", "EPSG:32647");
  check_against_cs2cs(dir, utm, dir.file("chonburi.las"), "EPSG:32647", "ldp:Chon Buri");
  check_against_cs2cs(dir, utm, dir.file("plain.las"), "EPSG:32647",
                      "+proj=tmerc +lat_0=0 +lon_0=101 +k=0.99995 +x_0=200000 +y_0=-1300000 "
                      "+ellps=WGS84 +units=m");
}

// There and back restores every raw X and Y within one unit, at the same offsets.
TEST(Reproject, TheRoundTripRestoresTheRawCoordinates) {
  TempDir dir;
  Workers workers(8);
  for (const double scale : {0.01, 0.001}) {
    SCOPED_TRACE(scale);
    const std::string in = dir.file("in.las"), there = dir.file("there.laz"),
                      back = dir.file("back.las");
    for (const std::string& p : {in, there, back}) remove_file_quietly(p);
    write_spread(in, {.points = 40'000, .scale = scale});
    ASSERT_TRUE(reproject_file(in, there, params_for("EPSG:32647", "ldp:Rayong")).ok());
    auto r = reproject_file(there, back, params_for("ldp:Rayong", "EPSG:32647"));
    ASSERT_TRUE(r.ok()) << r.error();
    auto a = open_point_file(in), b = open_point_file(back);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a->header().transforms, b->header().transforms);
    const std::vector<uint8_t> ra = test::read_all_records(in), rb = test::read_all_records(back);
    ASSERT_EQ(ra.size(), rb.size());
    const uint16_t len = a->header().record_length;
    int worst = 0;
    for (size_t at = 0; at < ra.size(); at += len) {
      worst = std::max({worst, std::abs(read_i32(&ra[at]) - read_i32(&rb[at])),
                        std::abs(read_i32(&ra[at + 4]) - read_i32(&rb[at + 4]))});
    }
    EXPECT_LE(worst, 1);
  }
}

// More than one batch, LAS and LAZ: the same bytes with one worker as with eight.
TEST(Reproject, OneWorkerWritesWhatEightWrite) {
  TempDir dir;
  const std::string in = dir.file("in.las");
  write_spread(in, {.points = 1'200'000, .format = 3, .wkt = resolved("EPSG:32647").wkt});
  for (const char* ext : {"las", "laz"}) {
    std::vector<std::string> hashes;
    for (const unsigned n : {1u, 8u}) {
      Workers workers(n);
      const std::string out = dir.file("out" + std::to_string(n) + "." + ext);
      auto r = reproject_file(in, out, params_for("EPSG:32647", "ldp:Rayong"));
      ASSERT_TRUE(r.ok()) << r.error();
      // Two empty files would agree too: each output must decode to every point.
      EXPECT_EQ(test::read_all_records(out).size(), 1'200'000u * read_las_header(in)->record_length)
          << ext << " with " << n << " workers";
      hashes.push_back(test::sha256_hex(test::read_file_bytes(out)));
    }
    EXPECT_EQ(hashes[0], hashes[1]) << ext;
  }
}

// A system into itself with the offsets already at the centre: nothing moves, the records
// are written as read and the report has no offset lines. An empty cloud whose bounds
// project gives an empty output and an extent from +inf to -inf.
TEST(Reproject, UnmovedOffsetsAndAnEmptyCloud) {
  TempDir dir;
  const std::string in = dir.file("in.las"), out = dir.file("out.las");
  write_spread(in, {.points = 2000, .x0 = 739000, .y0 = 1419000, .width = 2000, .height = 2000});
  auto r = reproject_file(in, out, params_for("EPSG:32647", "EPSG:32647"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->find("xy offset"), std::string::npos) << *r;
  EXPECT_EQ(r->find("moved to reach"), std::string::npos) << *r;
  EXPECT_EQ(test::read_all_records(in), test::read_all_records(out));

  const std::string empty = dir.file("empty.las"), empty_out = dir.file("empty_out.laz");
  write_spread(empty, {.points = 0});
  auto e = reproject_file(empty, empty_out, params_for("EPSG:32647", "ldp:Rayong"));
  ASSERT_TRUE(e.ok()) << e.error();
  EXPECT_NE(e->find("  points          0\n  new extent      X inf .. -inf\n"
                    "                  Y inf .. -inf\n"),
            std::string::npos)
      << *e;
  auto reader = open_point_file(empty_out);
  ASSERT_TRUE(reader.ok());
  EXPECT_EQ(reader->header().point_count, 0u);
}

// At a scale of 1e-7 m (as PDAL writes "native" scales) the file reaches only 214.7 m either
// side of its offset: the offset goes to the coarsest round value that keeps the cloud in
// reach, not to a whole kilometre up to 500 m away.
TEST(Reproject, FineScalesKeepTheCloudInReach) {
  TempDir dir;
  const std::string in = dir.file("fine.las"), out = dir.file("fine_out.las");
  write_spread(in, {.points = 5000,
                    .x0 = 740480,
                    .y0 = 1420470,
                    .width = 40,
                    .height = 40,
                    .scale = 1e-7,
                    .offset_x = 740500,
                    .offset_y = 1420490});
  auto r = reproject_file(in, out, params_for("EPSG:32647", "ldp:Rayong"));
  ASSERT_TRUE(r.ok()) << r.error();
  auto reader = open_point_file(out);
  ASSERT_TRUE(reader.ok());
  const AxisTransforms& t = reader->header().transforms;
  EXPECT_EQ(t.x_scale, 1e-7);
  EXPECT_EQ(std::fmod(t.x_offset, 1), 0);
  EXPECT_EQ(std::fmod(t.y_offset, 1), 0);
  const std::vector<XY> xy = world_xy(out);
  for (const XY& p : xy) {
    ASSERT_LE(std::fabs(p[0] - t.x_offset), 214.7483647);
    ASSERT_LE(std::fabs(p[1] - t.y_offset), 214.7483647);
  }
}

// The header's bounds, patched after writing: the trial projection trusts them.
void patch_bounds(const std::string& path, double min_x, double max_x, double min_y, double max_y) {
  std::vector<uint8_t> b = test::read_file_bytes(path);
  const double v[4] = {max_x, min_x, max_y, min_y};
  std::memcpy(&b[179], v, sizeof v);
  remove_file_quietly(path);
  test::write_file_bytes(path, b);
}

// Every refusal, before or after the output was created, leaves no output, and the input as
// it was; the texts are the pass's own.
TEST(Reproject, RefusalsLeaveNoOutput) {
  TempDir dir;
  Workers workers(8);
  const std::string utm = dir.file("utm.las");
  write_spread(utm, {.points = 20'000});
  // Longitude and latitude at a scale of 1e-7 degree: 0.1 of a degree east-west is 11 km in
  // UTM, far beyond the 214.7 m either side that the scale reaches in metres.
  const std::string wide = dir.file("wide.las"), tall = dir.file("tall.las");
  write_spread(wide, {.points = 1000,
                      .x0 = 100.5,
                      .y0 = 13.7,
                      .width = 0.1,
                      .height = 0.001,
                      .scale = 1e-7,
                      .offset_x = 100,
                      .offset_y = 13});
  write_spread(tall, {.points = 1000,
                      .x0 = 100.5,
                      .y0 = 13.7,
                      .width = 0.001,
                      .height = 0.1,
                      .scale = 1e-7,
                      .offset_x = 100,
                      .offset_y = 13});
  // All points within a metre of the offset but one, 200 km west; the bounds say the cloud
  // lies 190 km east. At 0.1 mm the scale reaches 214 km either side of the offset, which the
  // bounds centre on the box: every point fits but the one 390 km away.
  const std::string one_far = dir.file("onefar.las");
  {
    test::SynthSpec spec{.point_format = 1, .points = 30'000};
    LasHeader h = test::synth_header(spec);
    h.transforms = {0.0001, 740000, 0.0001, 1420000, 0.001, 0};
    std::vector<uint8_t> rec = test::synth_records(spec, 0, spec.points);
    for (size_t i = 0; i < spec.points; ++i) {
      write_i32(&rec[i * h.record_length], static_cast<int32_t>(i % 1000));
      write_i32(&rec[i * h.record_length + 4], static_cast<int32_t>(i / 1000));
    }
    write_i32(&rec[17'000 * h.record_length], -2'000'000'000);
    auto w = PointWriter::create(one_far, h);
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE(w->write_records(rec.data(), spec.points).ok());
    ASSERT_TRUE(w->close().ok());
    patch_bounds(one_far, 930000, 930001, 1420000, 1420001);
  }
  // Longitude and latitude with one latitude of 95 degrees, the bounds saying 13.7. (At a
  // micro-degree the scale reaches 2.1 km either side in metres, room for the offset's whole
  // kilometres.)
  const std::string bad_lat = dir.file("badlat.las");
  {
    test::SynthSpec spec{.point_format = 1, .points = 20'000};
    LasHeader h = test::synth_header(spec);
    h.transforms = {1e-6, 100, 1e-6, 13, 0.001, 0};
    std::vector<uint8_t> rec = test::synth_records(spec, 0, spec.points);
    for (size_t i = 0; i < spec.points; ++i) {
      write_i32(&rec[i * h.record_length], static_cast<int32_t>(500'000 + i % 1000));
      write_i32(&rec[i * h.record_length + 4], static_cast<int32_t>(700'000 + i / 1000));
    }
    write_i32(&rec[12'345 * h.record_length + 4], 82'000'000);  // 13 + 82 = 95 degrees
    auto w = PointWriter::create(bad_lat, h);
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE(w->write_records(rec.data(), spec.points).ok());
    ASSERT_TRUE(w->close().ok());
    patch_bounds(bad_lat, 100.5, 100.501, 13.7, 13.70002);
  }

  auto with = [](ReprojectParams p, auto change) {
    change(p);
    return p;
  };
  const ReprojectParams to_rayong = params_for("EPSG:32647", "ldp:Rayong");
  const ReprojectParams lonlat_to_utm = params_for("EPSG:4326", "EPSG:32647");
  struct Case {
    const char* what;
    std::string input;
    ReprojectParams params;
    std::vector<std::string> texts;  // the error begins with the first, holds the others
  } cases[] = {
      {"source before target",
       utm,
       with(to_rayong,
            [](ReprojectParams& p) {
              p.source_proj = "+proj=nowhere";
              p.target_proj = "+proj=nowhere_either";
            }),
       {"source CRS: ", "\n  +proj=nowhere"}},
      {"target",
       utm,
       with(to_rayong, [](ReprojectParams& p) { p.target_proj = "+proj=nowhere"; }),
       {"target CRS: ", "\n  +proj=nowhere"}},
      {"geographic target",
       utm,
       params_for("EPSG:32647", "EPSG:4326"),
       {"WGS 84 (geographic lat/lon) is a geographic CRS: ",
        "X/Y scale of 0.001, and 0.001 of a degree is about 111 m on the ground.",
        "EPSG:32647 (WGS 84 / UTM zone 47N)"}},
      {"geographic datum target",
       utm,
       params_for("rtsd:47N", "rtsd:latlon"),
       {"Indian 1975 (Thailand RTSD) is a geographic CRS: "}},
      {"geocentric target",
       utm,
       with(to_rayong,
            [](ReprojectParams& p) {
              p.target_proj = "+proj=geocent +datum=WGS84";
              p.target_name = "ECEF";
            }),
       {"ECEF is a geocentric CRS"}},
      {"bounds",
       utm,
       params_for("EPSG:4326", "ldp:Rayong"),
       {"the input's own bounds do not project into the target CRS: "}},
      {"reach in X",
       wide,
       lonlat_to_utm,
       {"the reprojected cloud spans ",
        " m in X, but a scale of 0.0000001                  "
        "describes only 214.7483647 m either side of any offset.\nRe-scale the                  "
        "cloud to a scale of at least 2.",
        "e-6 first."}},
      {"reach in Y", tall, lonlat_to_utm, {"the reprojected cloud spans ", " m in Y, but"}},
      {"the input as output",
       utm,
       to_rayong,
       {"refusing to overwrite a file that already exists:\n  " + utm}},
      {"one point out of range",
       one_far,
       to_rayong,
       {"1 point(s) landed outside the range this file's X/Y scale and offset can store.\n"}},
      {"one point PROJ cannot take",
       bad_lat,
       lonlat_to_utm,
       {"1 point(s) could not be projected into the target CRS."}},
  };
  const std::vector<uint8_t> utm_bytes = test::read_file_bytes(utm);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out =
        std::string(c.what) == "the input as output" ? utm : dir.file("out.las");
    auto r = reproject_file(c.input, out, c.params);
    ASSERT_FALSE(r.ok()) << *r;
    EXPECT_EQ(r.error().rfind(c.texts[0], 0), 0u) << r.error();
    for (size_t i = 1; i < c.texts.size(); ++i) {
      EXPECT_NE(r.error().find(c.texts[i]), std::string::npos) << r.error();
    }
    EXPECT_FALSE(path_exists(dir.file("out.las")));
  }
  EXPECT_EQ(test::read_file_bytes(utm), utm_bytes);
}

// A result PROJ computes but no raw integer holds is counted out of range and never stored,
// whatever it is: too large, infinite or not a number.
TEST(Reproject, ResultsNoIntegerHoldsAreNeverStored) {
  for (const double v : {3e9, -3e9, double(INFINITY), -double(INFINITY), double(NAN)}) {
    int32_t raw = 77;
    EXPECT_FALSE(world_to_raw(v, 0, 1, raw)) << v;
    EXPECT_EQ(raw, 77);
  }
  // A scale of 1e300 puts every point at a finite but absurd place.
  auto huge = ProjTransform::create("+proj=longlat +datum=WGS84",
                                    "+proj=tmerc +lon_0=100 +k=1e300 +datum=WGS84");
  ASSERT_TRUE(huge.ok()) << huge.error();
  test::SynthSpec spec{.point_format = 0, .points = 600};
  std::vector<uint8_t> rec = test::synth_records(spec, 0, spec.points);
  const std::vector<uint8_t> before = rec;
  const AxisTransforms t{1e-7, 100, 1e-7, 13, 0.001, 0};
  const ChunkCounters c = reproject_chunk(rec.data(), spec.points, 20, {t, t}, *huge);
  EXPECT_EQ(c.n[kXyOutOfRange], 600u);
  EXPECT_EQ(c.n[kReprojected], 0u);
  EXPECT_EQ(rec, before);
}

}  // namespace
}  // namespace ferlo
