// The real sample files reprojected from the coordinate system they declare: every file that
// declares a projected system goes into the WGS 84 UTM zone it lies in, each point where
// cs2cs puts it and Z untouched; a file declaring a geographic system, or none at all (taken
// for WGS 84 degrees, as a reader without a declaration would), is refused by the trial of
// its bounds with the pass's own text before any file is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli_test_util.hpp"
#include "crs/resolve.hpp"
#include "inspect/inspect.hpp"
#include "lasio/layout.hpp"
#include "lasio/reader.hpp"
#include "support/crs_fixture.hpp"
#include "support/test_support.hpp"
#include "tiff/tiff_file.hpp"
#include "vertical/crs_records.hpp"

namespace ferlo::cli::test {
namespace {

namespace fs = std::filesystem;
using ferlo::test::TempDir;

Outcome run_args(const std::vector<std::string>& args) { return run_ferlo(args); }

enum class Kind { Projected, Geographic, None };

struct Declared {
  Kind kind = Kind::None;
  std::string proj;  // the declared system as PROJ writes it
};

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// PROJ's string for a WKT or an authority code, as projinfo gives it. "+nadgrids=@null" is
// PROJ's old spelling of "no datum shift" (Web Mercator uses it), which our checks refuse as a
// grid: it is written as the shift of zero it means.
std::string proj_of(const TempDir& dir, const std::string& definition) {
  const std::string file = dir.file("definition.txt");
  {
    std::ofstream f(file);
    f << definition;
  }
  std::string out;
  EXPECT_EQ(ferlo::test::run_command("projinfo -q -o PROJ \"$(cat '" + file + "')\"", &out), 0)
      << definition;
  std::string proj = trim(out);
  const size_t grid = proj.find("+nadgrids=@null");
  if (grid != std::string::npos) proj.replace(grid, 15, "+towgs84=0,0,0");
  return proj;
}

Declared declared(const TempDir& dir, const LasHeader& h) {
  if (const auto wkt = find_wkt_record(h)) {
    const std::string proj = proj_of(dir, horizontal_wkt(*wkt));
    return {proj.rfind("+proj=longlat", 0) == 0 ? Kind::Geographic : Kind::Projected, proj};
  }
  const HeaderSummary s = inspect_header(h);
  if (s.epsg_found && s.epsg_code != 32767) {
    return {Kind::Projected, proj_of(dir, "EPSG:" + std::to_string(s.epsg_code))};
  }
  for (const Vlr& v : h.vlrs) {
    if (v.record_id != kGeoKeyDirectoryRecordId) continue;
    std::vector<uint16_t> words(v.data.size() / 2);
    std::memcpy(words.data(), v.data.data(), words.size() * 2);
    if (const auto code = geokey_short_value(words, 2048)) {  // GeographicTypeGeoKey
      return {Kind::Geographic, proj_of(dir, "EPSG:" + std::to_string(*code))};
    }
  }
  return {};
}

std::vector<std::array<double, 2>> xy_of(const std::string& path) {
  auto reader = open_point_file(path);
  EXPECT_TRUE(reader.ok());
  const LasHeader& h = reader->header();
  const std::vector<uint8_t> rec = ferlo::test::read_all_records(path);
  std::vector<std::array<double, 2>> out;
  for (size_t at = 0; at < rec.size(); at += h.record_length) {
    const Xyz p = point_xyz(&rec[at], h.record_length, h.transforms);
    out.push_back({p.x, p.y});
  }
  return out;
}

std::vector<std::array<double, 2>> cs2cs(const TempDir& dir, const std::string& from,
                                         const std::string& to,
                                         const std::vector<std::array<double, 2>>& pts) {
  const std::string in = dir.file("cs2cs.txt");
  {
    std::ofstream f(in);
    char buf[96];
    for (const auto& p : pts) {
      std::snprintf(buf, sizeof buf, "%.6f %.6f\n", p[0], p[1]);
      f << buf;
    }
  }
  std::string out;
  EXPECT_EQ(ferlo::test::run_command("cs2cs -f %.6f " + from + " +to " + to + " < " + in, &out), 0);
  std::vector<std::array<double, 2>> xy;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    double x = INFINITY, y = INFINITY;
    std::sscanf(line.c_str(), "%lf %lf", &x, &y);
    xy.push_back({x, y});
  }
  return xy;
}

// The WGS 84 UTM zone under the centre of the header's bounds.
std::string utm_zone_code(const TempDir& dir, const std::string& proj, const LasHeader& h) {
  const auto centre =
      cs2cs(dir, proj, "+proj=longlat +datum=WGS84",
            {{(h.bounds.min_x + h.bounds.max_x) / 2, (h.bounds.min_y + h.bounds.max_y) / 2}});
  const int zone = static_cast<int>(std::floor((centre[0][0] + 180) / 6)) + 1;
  return "EPSG:" + std::to_string((centre[0][1] < 0 ? 32700 : 32600) + zone);
}

TEST(ReprojectSharedData, ProjectedFilesReprojectTheOthersAreRefused) {
  FERLO_REQUIRE_SHARED_DATA();
  FERLO_REQUIRE_TOOL("cs2cs");
  FERLO_REQUIRE_TOOL("projinfo");
  TempDir dir;
  int projected = 0, geographic = 0, none = 0;
  for (const auto& entry : fs::directory_iterator(ferlo::test::data_path(""))) {
    const std::string path = entry.path().string();
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || !(has_extension(name, "las") || has_extension(name, "laz"))) {
      continue;
    }
    auto reader = open_point_file(path);
    if (!reader) continue;  // the old LAZ form this program does not read
    SCOPED_TRACE(name);
    const LasHeader h = reader->header();
    const Declared d = declared(dir, h);
    const std::string out = dir.file(name + ".out.las");
    if (d.kind != Kind::Projected) {
      // Degrees, declared or supposed, into metres.
      const std::string from = d.kind == Kind::Geographic ? d.proj : "EPSG:4326";
      const std::string to =
          d.kind == Kind::Geographic ? utm_zone_code(dir, d.proj, h) : "EPSG:32647";
      const Outcome r = run_args({"reproject", path, out, "--from", from, "--to", to});
      EXPECT_EQ(r.code, 1) << r.out;
      const bool bounds =
          r.err.rfind("error: the input's own bounds do not project into the target CRS: ", 0) == 0;
      const bool reach = r.err.rfind("error: the reprojected cloud spans ", 0) == 0;
      EXPECT_TRUE(bounds || reach) << r.err;
      EXPECT_FALSE(fs::exists(out));
      ++(d.kind == Kind::Geographic ? geographic : none);
      continue;
    }
    ++projected;
    const std::string to = utm_zone_code(dir, d.proj, h);
    const Outcome r = run_args({"reproject", path, out, "--from", d.proj, "--to", to});
    ASSERT_EQ(r.code, 0) << d.proj << " -> " << to << "\n" << r.err;
    auto target = resolve_crs(to);
    ASSERT_TRUE(target.ok());
    const auto theirs = cs2cs(dir, d.proj, target->proj, xy_of(path));
    const auto ours = xy_of(out);
    ASSERT_EQ(ours.size(), theirs.size());
    auto written = open_point_file(out);
    ASSERT_TRUE(written.ok());
    const AxisTransforms& t = written->header().transforms;
    const double tolerance = 0.001 + std::max(t.x_scale, t.y_scale) / 2;
    double worst = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
      worst = std::max(
          {worst, std::fabs(ours[i][0] - theirs[i][0]), std::fabs(ours[i][1] - theirs[i][1])});
    }
    EXPECT_LE(worst, tolerance) << d.proj << " -> " << to;
    // Z and every other field are the input's.
    const std::vector<uint8_t> a = ferlo::test::read_all_records(path),
                               b = ferlo::test::read_all_records(out);
    ASSERT_EQ(a.size(), b.size());
    size_t changed = 0;
    for (size_t at = 0; at < a.size(); at += h.record_length) {
      changed += std::memcmp(&a[at + 8], &b[at + 8], h.record_length - 8) != 0;
    }
    EXPECT_EQ(changed, 0u);
    EXPECT_EQ(find_wkt_record(written->header()).has_value(), true);
  }
  EXPECT_GE(projected, 18);
  EXPECT_GE(geographic, 2);
  EXPECT_GE(none, 10);
}

}  // namespace
}  // namespace ferlo::cli::test
