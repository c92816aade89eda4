// The merge pass: every point re-expressed in the merged scale and offset, in input order,
// the output's header and records, the report, and the runs that must leave nothing behind.
#include "merge/pass.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "base/files.hpp"
#include "base/pool.hpp"
#include "base/text.hpp"
#include "lasio/layout.hpp"
#include "lasio/reader.hpp"
#include "merge/plan.hpp"
#include "merge/tiles.hpp"
#include "support/crs_fixture.hpp"
#include "support/test_support.hpp"

namespace ferlo {
namespace {

using test::expect_points_follow_inputs;
using test::TileSpec;

// Tests compare this text with the record read back from the output, and embed it in a compound
// system, so it stays on one line with no added blanks.
const std::string kUtm47 =
    R"(PROJCS["WGS 84 / UTM zone 47N",GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]]],PROJECTION["Transverse_Mercator"],PARAMETER["central_meridian",99],UNIT["metre",1]])";

// The path is returned because plans, merges and the point checks all take paths, and the order in
// which a test lists them is the input order.
std::string tile(const test::TempDir& dir, const std::string& name, const TileSpec& spec) {
  const std::string path = dir.file(name);
  test::write_tile(path, spec);
  return path;
}

// A plan that can't be built is recorded as a test failure and an empty plan is returned. ASSERT
// macros can't be used here, because they return without a value.
MergePlan plan_of(const std::vector<std::string>& inputs, bool drop = false) {
  auto plan = build_merge_plan(inputs, drop);
  if (!plan.ok()) {
    ADD_FAILURE() << plan.error();
    return {};
  }
  return std::move(plan).value();
}

// The report without its took line, whose time varies.
std::string without_took(const std::string& report) {
  // Everything from the took line on is dropped, so a line after it would go uncompared. A report
  // without that line comes back whole, which is why its presence is checked separately.
  const size_t at = report.find("  took            ");
  return at == std::string::npos ? report : report.substr(0, at);
}

TEST(MergePass, TwoScalesAndOffsetsBecomeOneWithEveryPointInPlace) {
  // A fixed worker count makes the "8 threads" at the end of the report predictable on any
  // machine.
  rebuild_pool_for_tests(8);
  test::TempDir dir;
  // Two batches for the first tile, the second holding one chunk and one record more.
  const std::string coarse =
      tile(dir, "coarse.las",
           {.transforms = {0.01, 500000, 0.01, 1500000, 0.01, 0}, .points = 1'016'385, .seed = 3});
  const std::string fine = tile(dir, "fine.las",
                                {.transforms = {0.001, 662000, 0.001, 1522000, 0.001, 100},
                                 .points = 40'000,
                                 .seed = 4,
                                 .x0 = 661500,
                                 .y0 = 1521800,
                                 .z0 = 20});
  const MergePlan plan = plan_of({coarse, fine});
  const std::string out = dir.file("merged.las");
  auto report = merge_files(plan, out);
  ASSERT_TRUE(report.ok()) << report.error();
  // The points are checked against the inputs in the order given to the plan, so points out of
  // place count as a failure as well as wrong coordinates.
  expect_points_follow_inputs({coarse, fine}, out);

  auto merged = open_point_file(out);
  ASSERT_TRUE(merged.ok());
  const LasHeader& h = merged->header();
  const AxisTransforms& t = h.transforms;
  // The inputs have scales 0.01 and 0.001; the finer one is taken on each axis, so coordinates
  // from both can be expressed without losing digits.
  EXPECT_EQ(t.x_scale, 0.001);
  EXPECT_EQ(t.y_scale, 0.001);
  EXPECT_EQ(t.z_scale, 0.001);
  // A remainder of 0 means a whole multiple of 1000, which holds for zero and for negative offsets
  // too.
  for (double offset : {t.x_offset, t.y_offset, t.z_offset}) {
    EXPECT_EQ(std::fmod(offset, 1000), 0) << offset;
  }
  const Bounds& e = plan.extent;
  // The expected offset is worked out again from the plan's extent: the middle, rounded to the
  // nearest thousand. A middle of 661,750 would give 662,000.
  EXPECT_EQ(t.x_offset, std::round((e.min_x + e.max_x) / 2 / 1000) * 1000);
  EXPECT_EQ(t.y_offset, std::round((e.min_y + e.max_y) / 2 / 1000) * 1000);
  EXPECT_EQ(t.z_offset, 0);
  // 1,016,385 points from the first tile plus 40,000 from the second.
  EXPECT_EQ(h.point_count, 1'056'385u);
  EXPECT_EQ(h.version_minor, 4);
  EXPECT_EQ(h.generating_software, "ferlo 1.0.1.171 (641adfd)");
  EXPECT_EQ(h.system_identifier, "merge tests");
  // Rounding to the merged scale may move a bound by up to a step of 0.001; the little extra
  // allows for floating-point error.
  EXPECT_NEAR(h.bounds.min_x, e.min_x, 0.0011);
  EXPECT_NEAR(h.bounds.max_y, e.max_y, 0.0011);
  // The extent comes from the plan and the offsets from the header of the written file, so the
  // report is held to what the file really contains.
  EXPECT_EQ(without_took(*report),
            format("wrote {}\n"
                   "  merged          2 files\n"
                   "  format          LAS 1.4, point format 3\n"
                   "                  inputs were LAS 1.2; 1.4 is written because only it can\n"
                   "                  record more than 5 returns or more than 4.3 billion points\n"
                   "  points          1056385\n"
                   "{}\n"
                   "  scale           0.001  (the finest of the inputs')\n"
                   "  xy offset       {:.3f}, {:.3f}  (centred on the merged extent)\n"
                   "  CRS             none; no input declared one\n"
                   "  heights         untouched, vertical datum not declared\n"
                   "  overlap         not resolved; a point in two inputs is written twice\n",
                   out, merge_extent_text(e), t.x_offset, t.y_offset));
  EXPECT_NE(report->find("  took            "), std::string::npos);
  // Only the end of the line is fixed; the time and the speed before it change from run to run.
  EXPECT_NE(report->find(" M pts/s, 8 threads)\n"), std::string::npos);
}

TEST(MergePass, LazWithExtraBytesDroppedIsTheSameForAnyWorkerCount) {
  test::TempDir dir;
  // The two tiles differ in compression and in extra bytes, 2 against 4 per point, so dropping has
  // to work for records of different lengths.
  const std::string a = tile(dir, "a.laz", {.extra_bytes = 2, .points = 70'000, .seed = 5});
  const std::string b = tile(dir, "b.las",
                             {.extra_bytes = 4,
                              .transforms = {0.001, 662000, 0.001, 1522000, 0.001, 0},
                              .points = 30'000,
                              .seed = 6});
  // The first tile is listed twice on purpose: an input may repeat, and its points are then
  // written again, 70,000 + 30,000 + 70,000 = 170,000. The flag asks for the extra bytes to be
  // dropped.
  const MergePlan plan = plan_of({a, b, a}, true);
  std::vector<uint8_t> first;
  // The run with one worker comes first, and its bytes become the reference for the run with
  // eight.
  for (unsigned workers : {1u, 8u}) {
    SCOPED_TRACE(workers);
    rebuild_pool_for_tests(workers);
    // The upper-case extension must select compressed output just as the lower-case one does.
    const std::string out = dir.file("out" + std::to_string(workers) + ".LAZ");
    auto report = merge_files(plan, out);
    ASSERT_TRUE(report.ok()) << report.error();
    EXPECT_NE(report->find("\n  extra bytes     dropped; the output carries none (the inputs "
                           "held up to 4 per point)\n  points          170000\n"),
              std::string::npos)
        << *report;
    auto merged = open_point_file(out);
    ASSERT_TRUE(merged.ok());
    EXPECT_TRUE(merged->header().compressed);
    EXPECT_EQ(merged->header().extra_bytes, 0);
    // With the extra bytes gone, a record is exactly as long as point format 3 alone requires.
    EXPECT_EQ(merged->header().record_length, core_record_length(3));
    expect_points_follow_inputs({a, b, a}, out);
    const std::vector<uint8_t> bytes = test::read_file_bytes(out);
    if (first.empty()) {
      first = bytes;
    } else {
      // The files are compared inside EXPECT_TRUE so that a difference prints this message and not
      // the contents of two whole files.
      EXPECT_TRUE(bytes == first) << "the output depends on the worker count";
    }
  }
}

TEST(MergePass, AHeaderThatLiesAboutItsPointsFailsWithNoOutput) {
  rebuild_pool_for_tests(8);
  test::TempDir dir;
  // Points some 20,000 km east, stored at scale 0.01, while the header claims 100 m near the
  // other tile: at the merged scale of 0.001 they cannot be stored.
  const std::string liar = tile(dir, "liar.las",
                                {.transforms = {0.01, 0, 0.01, 0, 0.01, 0},
                                 .points = 20'000,
                                 .seed = 8,
                                 .x0 = 20'000'000,
                                 .y0 = 1521000});
  // The header is changed after the tile is written, so the points stay where they are. At scale
  // 0.01, 20,000,000 m is 2.0 billion steps, which fits a 32-bit integer. At 0.001 and an offset
  // near the other tile it would need over 19 billion, while the limit is about 2.1 billion.
  test::patch_header_bounds(liar, {661000, 661100, 1521000, 1522000, 0, 50});
  const std::string honest =
      tile(dir, "honest.laz",
           {.transforms = {0.001, 661000, 0.001, 1521000, 0.001, 0}, .points = 5'000});
  // The plan builds without complaint because it relies on the declared bounds. The good tile
  // comes first, so points that fit have been handled before the bad ones turn up.
  const MergePlan plan = plan_of({honest, liar});
  // Both output forms are tried, since each has to leave nothing behind after a failure this late.
  for (const std::string name : {"out.las", "out.laz"}) {
    const std::string out = dir.file(name);
    auto r = merge_files(plan, out);
    ASSERT_FALSE(r.ok());
    // The count is exactly the second tile's 20,000 points: the merge counts all the misfits
    // instead of stopping at the first, and none of the good tile's 5,000 is among them.
    EXPECT_EQ(r.error(),
              "20000 points did not fit the merged header, although every input's declared "
              "bounds did.\nAt least one input's header disagrees with its own points; check them "
              "with `ferlo info`.");
    EXPECT_FALSE(path_exists(out));
  }
}

TEST(MergePass, RefusalsBeforeAnythingIsWritten) {
  test::TempDir dir;
  const std::string a = tile(dir, "a.las", {});
  const std::string b = tile(dir, "b.las", {.seed = 2});
  const MergePlan plan = plan_of({a, b});
  // An output that is one of the inputs, compared as paths.
  const std::string same = dir.path() + "/./b.las";
  auto r = merge_files(plan, same);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), same + " is both an input and the output");
  const std::string existing = dir.file("existing.las");
  // Three known bytes are enough to show afterwards that the refused merge did not touch the file.
  test::write_file_bytes(existing, {1, 2, 3});
  auto e = merge_files(plan, existing);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error(), "refusing to overwrite a file that already exists:\n  " + existing);
  EXPECT_EQ(test::read_file_bytes(existing), (std::vector<uint8_t>{1, 2, 3}));
  // A folder that cannot hold the output: the writer's own text, after the path.
  const std::string nowhere = dir.file("no/such/folder/out.las");
  auto n = merge_files(plan, nowhere);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().rfind(nowhere + ": ", 0), 0u) << n.error();
}

TEST(MergePass, AnInputChangedSinceThePlanIsNotCopied) {
  test::TempDir dir;
  const std::string a = tile(dir, "a.las", {});
  const std::string b = tile(dir, "b.las", {});
  // The plan is made while both tiles still have plain records, and it isn't rebuilt after the
  // change below.
  const MergePlan plan = plan_of({a, b});
  remove_file_quietly(b);
  // The new tile keeps the name and the point format but has 6 extra bytes per point, so its
  // records are longer than the planned ones.
  test::write_tile(b, {.extra_bytes = 6});
  const std::string out = dir.file("out.las");
  auto r = merge_files(plan, out);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), b + " has changed since the merge was planned: it is now point format 3 "
                           "with 6 extra bytes per point, and the merged file is point format 3. "
                           "Run the merge again.");
  // The first input is unchanged and could be copied, so this also checks that no output with only
  // part of the points remains.
  EXPECT_FALSE(path_exists(out));
}

TEST(MergePass, ProgressIsCalledPerBatchAndCanCancel) {
  rebuild_pool_for_tests(4);
  test::TempDir dir;
  // A batch holds at most 1,000,000 points, so this tile makes two, of 1,000,000 and 200,000. The
  // 10 points of the next tile form a batch of their own, as batches don't run across files.
  const std::string a = tile(dir, "a.las", {.points = 1'200'000});
  const std::string b = tile(dir, "b.las", {.points = 10});
  const MergePlan plan = plan_of({a, b});
  std::vector<std::pair<uint64_t, uint64_t>> calls;
  const std::string out = dir.file("out.las");
  // The first number is the running total over all the inputs, the second the total of the whole
  // merge. Returning true lets the merge go on.
  auto done = merge_files(plan, out, [&](uint64_t d, uint64_t t) {
    calls.emplace_back(d, t);
    return true;
  });
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(calls, (std::vector<std::pair<uint64_t, uint64_t>>{
                       {1'000'000, 1'200'010}, {1'200'000, 1'200'010}, {1'200'010, 1'200'010}}));
  const std::string cancelled = dir.file("cancelled.laz");
  // Returning false on the first call stops the merge with the error "cancelled", and the file
  // begun by then must be gone.
  auto stop = merge_files(plan, cancelled, [](uint64_t, uint64_t) { return false; });
  ASSERT_FALSE(stop.ok());
  EXPECT_EQ(stop.error(), "cancelled");
  EXPECT_FALSE(path_exists(cancelled));
}

std::vector<Vlr> crs_records_of(const LasHeader& h) {
  std::vector<Vlr> out;
  // LAS 1.4 allows a coordinate system record in either list, so both are searched, the ordinary
  // records first; file order is kept within each.
  for (const auto* list : {&h.vlrs, &h.evlrs}) {
    for (const Vlr& v : *list) {
      if (is_crs_record_id(v.record_id)) out.push_back(v);
    }
  }
  return out;
}

TEST(MergePass, TheOutputDeclaresThePlansSystemAndNothingElse) {
  test::TempDir dir;
  // Inputs that state their system only as keys: the first input's keys, as they were.
  std::vector<Vlr> cited = test::geokey_records(32647, 5703, "WGS 84 / UTM zone 47N", "MSL height");
  const std::string k1 = tile(dir, "k1.las", {.vlrs = cited});
  // The horizontal system is the same as in the first keyed tile but no vertical one is given. The
  // inputs therefore agree on the CRS and differ only in their heights.
  const std::string k2 = tile(dir, "k2.las", {.vlrs = test::geokey_records(32647)});
  const std::string none = tile(dir, "none.las", {});
  // The tile without any system is listed first, so the keys have to come from the first input
  // that declares one, not simply from the first input.
  auto keyed = merge_files(plan_of({none, k1, k2}), dir.file("keyed.las"));
  ASSERT_TRUE(keyed.ok()) << keyed.error();
  // The header is copied, because the opened file is a temporary that is gone at the end of this
  // statement; a pointer into it would dangle.
  const LasHeader kh = open_point_file(dir.file("keyed.las"))->header();
  const std::vector<Vlr> records = crs_records_of(kh);
  // The count is checked with ASSERT because the loop below indexes both lists by the same number.
  ASSERT_EQ(records.size(), cited.size());
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].record_id, cited[i].record_id);
    EXPECT_EQ(records[i].data, cited[i].data);
  }
  // The height name follows the EPSG code 5703, NAVD88 height, and not the "MSL height" text
  // stored beside it. Differing heights only cause a warning; the merge still succeeds.
  EXPECT_EQ(without_took(*keyed).substr(without_took(*keyed).find("  CRS")),
            "  CRS             taken from the inputs, which agree\n"
            "  note            1 input(s) declared no CRS and were assumed to match\n"
            "  heights         NAVD88 height, unchanged\n"
            "  WARNING: the inputs declare their heights differently (" +
                k1 + ": NAVD88 height; " + k2 +
                ": no vertical datum). They are merged as they are; convert one with `ferlo "
                "height` first unless they are one system\n"
                "  overlap         not resolved; a point in two inputs is written twice\n");

  // With a WKT among them, the WKT alone; keys of the inputs are not carried.
  std::vector<Vlr> both = {test::wkt_record(kUtm47)};
  // Keys for the same zone are added behind the WKT, so the inputs state one system in two ways
  // and the output has to choose.
  for (const Vlr& v : test::geokey_records(32647)) both.push_back(v);
  const std::string w = tile(dir, "w.las", {.point_format = 1, .vlrs = both});
  const std::string w2 = tile(dir, "w2.las", {.point_format = 1, .vlrs = both});
  auto with_wkt = merge_files(plan_of({w, w2}), dir.file("wkt.laz"));
  ASSERT_TRUE(with_wkt.ok()) << with_wkt.error();
  const LasHeader wh = open_point_file(dir.file("wkt.laz"))->header();
  const std::vector<Vlr> wkt_records = crs_records_of(wh);
  ASSERT_EQ(wkt_records.size(), 1u);
  // 2112 is the record number LAS gives to a coordinate system in WKT form.
  EXPECT_EQ(wkt_records[0].record_id, 2112);
  EXPECT_EQ(find_wkt_record(wh), kUtm47);
  // This bit tells readers that the system is stored as WKT, so it has to be set whenever the WKT
  // record is the one carried over.
  EXPECT_NE(wh.global_encoding & 0x10, 0);
  EXPECT_NE(with_wkt->find("\n  format          LAS 1.4, point format 1\n                  inputs "
                           "were LAS 1.2; "),
            std::string::npos);
  EXPECT_NE(with_wkt->find("\n  CRS             taken from the inputs, which agree\n  heights"),
            std::string::npos);

  // Inputs already LAS 1.4, with an ellipsoidal vertical part that has no name of its own.
  const std::string ell = R"(COMPD_CS["x",)" + kUtm47 +
                          R"(,VERT_CS["",VERT_DATUM["WGS 84 ellipsoid",2002],UNIT["metre",1.0]]])";
  const std::string e1 =
      tile(dir, "e1.las", {.point_format = 6, .version_minor = 4, .vlrs = {test::wkt_record(ell)}});
  // One tile is merged with itself, which gives 200 points from two readings of 100.
  auto ellipsoidal = merge_files(plan_of({e1, e1}), dir.file("ell.las"));
  ASSERT_TRUE(ellipsoidal.ok()) << ellipsoidal.error();
  // The points line follows the format line directly: inputs that are already LAS 1.4 get no
  // explanation of a version change.
  EXPECT_NE(ellipsoidal->find("\n  format          LAS 1.4, point format 6\n  points          "
                              "200\n"),
            std::string::npos)
      << *ellipsoidal;
  // The vertical system's name is empty in the WKT, so the report has to describe the heights from
  // the ellipsoid datum inside it.
  EXPECT_NE(ellipsoidal->find("\n  heights         WGS 84 ellipsoidal height, unchanged\n"),
            std::string::npos);
}

}  // namespace
}  // namespace ferlo
