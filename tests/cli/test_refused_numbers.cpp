// A number the user gave that is refused is shown in the refusal as it was typed, or in its
// shortest form that reads back, never as hundreds of digits: 1e308 and 1e-320 across the
// options that refuse them, with exit code 1 and nothing printed, saved or written. A length
// too small for any cloud (1e-320) is refused as a length that is not positive is, and a count
// that overflows says "more than" its largest figure.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/files.hpp"
#include "base/text.hpp"
#include "cli_test_util.hpp"
#include "crs/ldp.hpp"
#include "support/grid_fixture.hpp"
#include "support/test_support.hpp"

namespace ferlo::cli::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    names.push_back(fs::relative(e.path(), folder).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(RefusedNumbers, AreShownAsTypedWithNothingPrintedOrSaved) {
  ferlo::test::TempHome home;
  ferlo::test::TempDir dir;
  const std::string cloud = dir.file("site.las");
  ASSERT_EQ(ferlo::test::run_command(ferlo::test::fixture_tool() + " --out " + cloud +
                                     " --points 2000 --terrain flat >/dev/null"),
            0);
  const std::string grid = ferlo::test::constant_grid(dir, "g.gtx", -29.4567f);
  const std::vector<std::string> before = names_in(dir.path());
  const std::string out = dir.file("out.las");
  const std::string exported = dir.file("out.json");
  const std::vector<std::string> ldp = {"ldp", "--name", "A",        "--at",  "100.5",
                                        "13",  "--save", "--export", exported};
  const auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<std::string> classify = {"classify", cloud, out};
  const std::string extent_tail =
      " is not a half-width of a site: it must be more than 0 and at most 20000000 m, about half "
      "way round the Earth";
  struct Case {
    std::vector<std::string> args;
    std::string error;  // the whole text, or a part of it when `part` is set
    bool part = false;
  };
  const std::vector<Case> cases = {
      {with(ldp, {"--k0", "1e308"}), "--k0 1e308 is not a scale factor"},
      {with(ldp, {"--k0", "1e-320"}), "--k0 1e-320 is not a scale factor"},
      {with(ldp, {"--k0", "1", "--extent", "1e308"}), "--extent 1e308" + extent_tail},
      {with(ldp, {"--k0", "1", "--extent=-1e-320"}), "--extent -1e-320" + extent_tail},
      {with(ldp, {"--k0", "1", "--false-northing=-1e308"}),
       "--false-northing: -1e308 is not a false easting or northing in metres: it must be a "
       "finite number no further than 1000000000 from 0"},
      {{"ldp", "--name", "A", "--at", "1e308", "13", "--k0", "1", "--save"},
       "--at longitude: 1e308 is outside -180 .. 180 degrees"},
      {with(ldp, {"--height", "1e308", "--height-is", "ellipsoidal"}),
       "--height 1e308 m gives a scale factor of " +
           shortest_exponent(1 + 1e308 / ldp_mean_radius(13)) +
           ": no site on Earth is that high or that deep"},
      {with(classify, {"--mark-noise", "7", "--noise-margin=-1e308"}),
       "the noise margin (-1e308) must be at least the ground threshold (0.1), or a point could "
       "be both"},
      {with(classify, {"--mark-noise", "7", "--noise-margin", "1e-320"}),
       "the noise margin (1e-320) must be at least the ground threshold (0.1), or a point could "
       "be both"},
      {with(classify, {"--overhang", "2", "--overhang-cell=-1e308"}),
       "overhang cell size must be positive, not -1e308"},
      {with(classify, {"--overhang", "2", "--overhang-cell", "1e-320"}),
       "overhang cell size must be positive, not 1e-320"},
      {{"thin", cloud, out, "--grid=-1e308"},
       "cell size must be a positive number of metres, not -1e308"},
      // A length below the smallest double held to full precision is no size a cloud can use:
      // refused in each option's usual words, never run with it.
      {with(classify, {"--threshold", "1e-320"}), "threshold must be positive, not 1e-320"},
      {with(classify, {"--cloth", "1e-320"}), "cloth resolution must be positive, not 1e-320"},
      {with(classify, {"--tin", "--tin-structure", "1e-320"}),
       "structure size must be positive, not 1e-320"},
      {with(classify, {"--tin", "--tin-distance", "4e-324"}),
       "iteration distance must be positive, not 5e-324"},
      {with(classify, {"--buildings", "--building-cell", "1e-320"}),
       "building cell size must be positive, not 1e-320"},
      {with(classify, {"--buildings", "--building-min-area", "1e-320"}),
       "the minimum building area must be positive, not 1e-320"},
      {with(classify, {"--vegetation", "--veg-low-high", "1e-320"}),
       "the low/medium vegetation height must be positive, not 1e-320"},
      {with(classify, {"--despike", "1e-320"}), "despike depth must be positive, not 1e-320"},
      {with(classify, {"--pull", "1e-320"}), "pull must be positive, not 1e-320"},
      {{"thin", cloud, out, "--grid", "1e-320"},
       "cell size must be a positive number of metres, not 1e-320"},
      {{"thin", cloud, out, "--grid3d", "1e-320"},
       "cell size must be a positive number of metres, not 1e-320"},
      {{"thin", cloud, out, "--distance", "1e-320", "--dz", "1"},
       "distance must be a positive number of metres, not 1e-320"},
      {{"thin", cloud, out, "--distance", "1", "--dz", "1e-320"},
       "dz must be a positive number of metres, not 1e-320"},
      {{"thin", cloud, out, "--density", "1e-320"}, "1e-320 is not a density in points per m2"},
      // A usable length that still makes more cells than 64 bits can count says so, never the
      // saturated count as if it were one.
      {{"thin", cloud, out, "--grid", "1e-300"},
       "that cell size needs more than 18446744073709551615 cells over this cloud's extent, which "
       "is more than 2305843009.2 GB of occupancy map.\nUse a larger cell, or the by-density "
       "method, which costs memory per *kept* point rather than per cell."},
      {{"thin", cloud, out, "--grid3d", "1e-300"},
       "that cell size needs more than 18446744073709551615 cells over this cloud's extent, which "
       "is more than 2305843009.2 GB of occupancy map.\nUse a larger cell, or the by-density "
       "method, which costs memory per *kept* point rather than per cell."},
      {with(classify, {"--cloth", "1e-300"}),
       "a more than 18446744073709551615 x more than 18446744073709551615 cloth is too large "
       "(limit 166666666 cells); use a coarser cloth resolution\nOr raise --max-ram-gb."},
      {with(classify, {"--buildings", "--building-cell", "1e-300"}),
       "a more than 18446744073709551615 x more than 18446744073709551615 building grid is too "
       "large (limit 50000000 cells); use a coarser cell size\nOr raise --building-max-ram-gb."},
      {with(classify, {"--overhang", "2", "--overhang-cell", "1e-300"}),
       "the overhang grid would be more than 18446744073709551615 x more than "
       "18446744073709551615 cells of 1e-300, more than ",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const Outcome r = run_ferlo(c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    if (c.part) {
      EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, "error: " + c.error + "\n");
    }
    // A figure that overflowed shows as one, never as the largest count alone.
    for (size_t at = r.err.find("18446744073709551615"); at != std::string::npos;
         at = r.err.find("18446744073709551615", at + 1)) {
      EXPECT_EQ(r.err.substr(at < 10 ? 0 : at - 10, std::min<size_t>(at, 10)), "more than ")
          << r.err;
    }
    EXPECT_FALSE(path_exists(home.presets()));
    EXPECT_EQ(names_in(dir.path()), before);
  }

  // A probe outside the grid prints the grid's two lines first, as always, then the point as
  // it was given.
  const Outcome probe = run_ferlo({"height", "--geoid", grid, "--probe", "1e308", "1e-320"});
  EXPECT_EQ(probe.code, 1);
  EXPECT_EQ(probe.out,
            "grid " + grid + "\n  extent  lon 100.0000 .. 102.0000   lat 12.0000 .. 14.0000\n");
  EXPECT_EQ(probe.err, "error: lon=1e308, lat=1e-320 lies outside that extent\n");
  EXPECT_EQ(names_in(dir.path()), before);
}

}  // namespace
}  // namespace ferlo::cli::test
