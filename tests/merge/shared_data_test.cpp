// Merging the real sample files of other software: those that agree merge, point for point;
// those that do not are refused for the reason they do not.
#include <gtest/gtest.h>

#include "base/files.hpp"
#include "base/pool.hpp"
#include "lasio/reader.hpp"
#include "merge/pass.hpp"
#include "merge/plan.hpp"
#include "merge/tiles.hpp"
#include "support/test_support.hpp"

namespace ferlo {
namespace {

using test::data_path;

std::string different_systems(const std::string& a, const std::string& b, const std::string& na,
                              const std::string& nb) {
  return data_path(a) + " and " + data_path(b) + " declare different coordinate systems:\n  " + na +
         "\n  " + nb +
         "\nReproject one of them first. Merging clouds in different systems produces a file "
         "that looks finished and is wrong by the difference between them.";
}

// The closing advice offers to drop the extra bytes only where the formats agree.
std::string different_layouts(const std::string& a, const std::string& la, const std::string& b,
                              const std::string& lb, bool same_format = true) {
  return data_path(a) + " is " + la + " and " + data_path(b) + " is " + lb +
         ".\nRecords are copied whole, so the layouts must match -- promoting the simpler file "
         "would mean inventing the fields it does not have. " +
         (same_format ? "Convert them to one layout first, or drop the extra bytes "
                        "(--drop-extra-bytes)."
                      : "Convert them to one point format first.");
}

std::vector<std::string> paths(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& n : names) out.push_back(data_path(n));
  return out;
}

TEST(MergeSharedData, FilesThatAgreeMergePointForPoint) {
  FERLO_REQUIRE_SHARED_DATA();
  rebuild_pool_for_tests(8);
  struct Case {
    std::vector<std::string> names;
    bool drop;
    std::string lines;  // report lines the merge must give
  };
  const std::vector<Case> cases = {
      // The same system as WKT and GeoTIFF keys in both.
      {{"point10.las", "point10.las.laz"},
       false,
       "  CRS             taken from the inputs, which agree\n"
       "  heights         untouched, vertical datum not declared\n"},
      {{"point-color.las", "point-color.las.laz"}, false, "  points          2130\n"},
      // Keys only, written by two versions of one program with different keys beside the code.
      {{"1815.las", "1815.laz"},
       false,
       "  CRS             taken from the inputs, which agree\n"
       "  heights         NAVD88 height, unchanged\n"},
      // No system at all; two codecs' LAZ beside the LAS.
      {{"simple.las", "simple.laz", "derived/simple.lazperf.laz"},
       false,
       "  CRS             none; no input declared one\n"},
      {{"autzen_trim.las", "autzen_trim.laz"}, false, "  points          220000\n"},
      {{"extrabytes.las", "extrabytes.laz", "extrabytes-1.4.las", "extrabytes-1.4.laz"},
       false,
       "  format          LAS 1.4, point format 3\n  points          4260\n"},
      {{"1_4_w_evlr.las", "1_4_w_evlr.laz"},
       false,
       "  format          LAS 1.4, point format 6\n  points          2000\n"},
      {{"simple.copc.laz", "simple_with_page.copc.laz"},
       false,
       "  heights         NAVD88 height (ftUS), unchanged\n"},
      // One without a system beside one with keys: assumed to match, and said so.
      {{"simple1_1.las", "1.1_1.las"},
       false,
       "  note            1 input(s) declared no CRS and were assumed to match\n"},
      {{"simple.las", "extrabytes.las"},
       true,
       "  extra bytes     dropped; the output carries none (the inputs held up to 27 per "
       "point)\n"},
      {{"append-bug.laz", "derived/append-bug.pf8.las"},
       false,
       "  format          LAS 1.4, point format 8\n"},
      {{"ellipsoid-1.4.laz", "ellipsoid.copc.laz"}, true, "  points          200000\n"},
  };
  test::TempDir dir;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.front() + " + " + c.names.back());
    auto plan = build_merge_plan(paths(c.names), c.drop);
    ASSERT_TRUE(plan.ok()) << plan.error();
    const std::string out = dir.file("merged" + std::to_string(n++) + ".laz");
    auto report = merge_files(*plan, out);
    ASSERT_TRUE(report.ok()) << report.error();
    EXPECT_NE(report->find(c.lines), std::string::npos) << *report;
    test::expect_points_follow_inputs(paths(c.names), out);
  }
}

TEST(MergeSharedData, ARealHeaderThatLiesAboutItsPoints) {
  FERLO_REQUIRE_SHARED_DATA();
  // Its writer stored the bounds unscaled: they agree with the other file's and plan well,
  // but its points do not fit the merged header.
  const auto inputs = paths({"simple1_3.las", "derived/simple1_3.pf4.laszip.laz"});
  auto plan = build_merge_plan(inputs, false);
  ASSERT_TRUE(plan.ok()) << plan.error();
  EXPECT_EQ(plan->vertical_kind, VerticalDatum::Ellipsoidal);
  test::TempDir dir;
  const std::string out = dir.file("merged.laz");
  auto r = merge_files(*plan, out);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "1998 points did not fit the merged header, although every input's declared bounds "
            "did.\nAt least one input's header disagrees with its own points; check them with "
            "`ferlo info`.");
  EXPECT_FALSE(path_exists(out));
}

TEST(MergeSharedData, FilesThatDisagreeAreRefusedForTheirReason) {
  FERLO_REQUIRE_SHARED_DATA();
  const std::string far_text =
      "the merged cloud would span 445083.6741129736 m in X, but a scale of 0.0000001 describes "
      "only 214.7483647 m either side of an offset.\nThese files are too far apart to share one "
      "header. A scale of 1.0383434132851399e-4 or coarser would reach, at that much less "
      "precision.";
  struct Case {
    std::vector<std::string> names;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"1.0_0.las", "point10.las"},
       different_systems("1.0_0.las", "point10.las", "NAD83 / UTM zone 15N",
                         "NAD83 / UTM zone 10N")},
      {{"epsg_4326.las", "point10.las"},
       different_systems("epsg_4326.las", "point10.las", "GeoTIFF keys: geographic EPSG:4326",
                         "GeoTIFF keys: projected EPSG:26910")},
      {{"test_utm16.las", "1815.las"},
       different_systems("test_utm16.las", "1815.las", "GeoTIFF keys: projected EPSG:26916",
                         "GeoTIFF keys: projected EPSG:6580")},
      {{"autzen.copc.laz", "autzen_clip_native.copc.laz"},
       different_systems("autzen.copc.laz", "autzen_clip_native.copc.laz",
                         "NAD83 / Oregon GIC Lambert (ft) + NAVD88 height (ftUS)",
                         "NAD83 / Oregon LCC (m) + NAVD88 height (ftUS)")},
      {{"ellipsoid.copc.laz", "simple.copc.laz"},
       different_systems("ellipsoid.copc.laz", "simple.copc.laz", "WGS 84 / Pseudo-Mercator",
                         "NAD83 / Oregon LCC (m) + NAVD88 height (ftUS)")},
      {{"simple.las", "extrabytes.las"},
       different_layouts("simple.las", "point format 3", "extrabytes.las",
                         "point format 3 with 27 extra bytes per point")},
      {{"point10.las", "point-color.las"},
       different_layouts("point10.las", "point format 0", "point-color.las", "point format 2",
                         false)},
      // One system by name, but 445 km apart at a scale of a tenth of a micrometre.
      {{"simple.copc.laz", "autzen_clip_native.copc.laz"}, far_text},
      // Another program's local grid, two thousand kilometres from the other file's system.
      {{"vegetation_1_3.las", "1815.las"},
       "the merged cloud would span 2113450.898419005 m in X, but a scale of 0.00001 describes "
       "only 21474.836470000002 m either side of an offset.\nThese files are too far apart to "
       "share one header. A scale of 4.922038381505798e-4 or coarser would reach, at that much "
       "less precision."},
      {{"no-points-1.3.las", "no-points-1.3.laz"},
       "every input is empty; there is nothing to merge"},
      // Files the reader refuses: its text, unchanged.
      {{"simple.las", "negative/1.2-no-points.las"},
       open_point_file(data_path("negative/1.2-no-points.las")).error()},
      {{"simple.las", "simple-laszip-compressor-version-1.2r0.laz"},
       open_point_file(data_path("simple-laszip-compressor-version-1.2r0.laz")).error()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.front() + " + " + c.names.back());
    auto plan = build_merge_plan(paths(c.names), false);
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.error(), c.error);
  }
}

}  // namespace
}  // namespace ferlo
