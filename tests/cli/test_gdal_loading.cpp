// GDAL is loaded by the runs that write GeoTIFF keys made from a WKT, and by no other: the
// built program's shared objects as the dynamic loader reports them (LD_DEBUG=files).
#include <gtest/gtest.h>

#include <filesystem>

#include "cli_test_util.hpp"
#include "support/grid_fixture.hpp"
#include "support/test_support.hpp"

namespace ferlo::cli::test {
namespace {

const std::string kFerlo = std::string(FERLO_BINARY_DIR) + "/src/main/ferlo";
const std::string kUtm47 = "'+proj=utm +zone=47 +datum=WGS84 +units=m +no_defs'";

// One run of a program: its exit status and the loader's report of what it mapped.
struct Loaded {
  int code = 0;
  std::string objects;
  std::string out;
};

Loaded run_reporting_objects(const std::string& program, const std::string& args,
                             const ferlo::test::TempDir& dir) {
  Loaded r;
  const std::string log = dir.file("loader.txt");
  std::filesystem::remove(log);
  r.code = ferlo::test::run_command(
      "LD_DEBUG=files LD_DEBUG_OUTPUT=" + log + " " + program + " " + args + " 2>/dev/null",
      &r.out);
  // The loader writes its report to LD_DEBUG_OUTPUT.<pid>.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    if (e.path().filename().string().rfind("loader.txt.", 0) != 0) continue;
    const auto bytes = ferlo::test::read_file_bytes(e.path().string());
    r.objects.append(bytes.begin(), bytes.end());
    std::filesystem::remove(e.path());
  }
  return r;
}

// A C library whose loader reports nothing cannot show what is loaded: say so and skip.
#define FERLO_REQUIRE_LOADER_REPORT(loaded)                                     \
  do {                                                                          \
    if ((loaded).objects.find("generating link map") == std::string::npos) {    \
      GTEST_SKIP() << "the dynamic loader reports no objects (LD_DEBUG=files)"; \
    }                                                                           \
  } while (0)

bool loads_gdal(const Loaded& r) { return r.objects.find("libgdal.so") != std::string::npos; }

TEST(CliGdal, OnlyRunsThatWriteKeysFromAWktLoadGdal) {
  ferlo::test::TempDir dir;
  const std::string cloud = dir.file("cloud.las");
  ASSERT_EQ(ferlo::test::run_command(ferlo::test::fixture_tool() + " --out " + cloud +
                                     " --points 2000 --crs wkt >/dev/null"),
            0);
  const std::string grid = ferlo::test::constant_grid(dir, "g.gtx", -30);
  const Loaded version = run_reporting_objects(kFerlo, "--version", dir);
  FERLO_REQUIRE_LOADER_REPORT(version);
  const struct {
    std::string args;
    bool gdal;
  } cases[] = {
      {"--version", false},
      {"info " + cloud, false},
      {"crs EPSG:32647", false},
      {"height " + cloud + " " + dir.file("shift.las") + " --level-shift 1", false},
      // The catalogue's own keys for the WKT of its entry.
      {"height " + cloud + " " + dir.file("code.las") + " --geoid " + grid + " --crs EPSG:32647",
       false},
      {"reproject " + cloud + " " + dir.file("r.las") + " --from EPSG:32647 --to EPSG:32648",
       false},
      // The file's WKT kept beside a system named by a PROJ string: GDAL's keys for it.
      {"height " + cloud + " " + dir.file("proj.las") + " --geoid " + grid + " --crs " + kUtm47,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Loaded r = run_reporting_objects(kFerlo, c.args, dir);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(loads_gdal(r), c.gdal);
  }
  // The keys GDAL made are in the file.
  const Loaded info = run_reporting_objects(kFerlo, "info " + dir.file("proj.las"), dir);
  EXPECT_NE(info.out.find("WKT and GeoTIFF keys"), std::string::npos) << info.out;
}

// A program copied out of the build folder with the module beside it opens that one.
TEST(CliGdal, AProgramMovedAwayOpensTheModuleBesideIt) {
  ferlo::test::TempDir dir;
  const std::string cloud = dir.file("cloud.las");
  ASSERT_EQ(ferlo::test::run_command(ferlo::test::fixture_tool() + " --out " + cloud +
                                     " --points 2000 --crs wkt >/dev/null"),
            0);
  const std::string grid = ferlo::test::constant_grid(dir, "g.gtx", -30);
  const std::filesystem::path bin = std::filesystem::path(dir.path()) / "bin";
  std::filesystem::create_directories(bin);
  const std::filesystem::path module(FERLO_GDAL_KEYS_MODULE);
  std::filesystem::copy_file(kFerlo, bin / "ferlo");
  std::filesystem::copy_file(module, bin / module.filename());
  const Loaded r = run_reporting_objects(
      (bin / "ferlo").string(),
      "height " + cloud + " " + dir.file("o.las") + " --geoid " + grid + " --crs " + kUtm47, dir);
  FERLO_REQUIRE_LOADER_REPORT(r);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.objects.find("file=" + (bin / module.filename()).string()), std::string::npos)
      << r.objects.substr(0, 2000);
}

}  // namespace
}  // namespace ferlo::cli::test
