// The merge plan: which inputs belong together (and the text of every refusal), and the
// merged header it settles.
#include "merge/plan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "lasio/layout.hpp"
#include "lasio/reader.hpp"
#include "merge/tiles.hpp"
#include "support/crs_fixture.hpp"
#include "support/test_support.hpp"

namespace ferlo {
namespace {

using test::TileSpec;
using test::wkt_record;
using test::write_tile;

// The first quoted string is the name that the refusals print for this system. The tests also
// compare crs_wkt with the whole text, so a change here alters both expectations.
const std::string kUtm47 =
    R"(PROJCS["WGS 84 / UTM zone 47N",GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]]],PROJECTION["Transverse_Mercator"],PARAMETER["central_meridian",99],UNIT["metre",1]])";
// Differs from kUtm47 only in white space outside the quotes: line breaks, spaces, a tab and the
// non-ASCII space U+3000. The quoted names must stay exactly as in kUtm47, or the two would stop
// being one system.
const std::string kUtm47Spaced =
    "\n  PROJCS[\"WGS 84 / UTM zone 47N\",\n    GEOGCS[\"WGS 84\", DATUM[\"WGS_1984\", "
    "SPHEROID[\"WGS 84\",6378137,298.257223563]]],\n    PROJECTION[\"Transverse_Mercator\"],"
    "\tPARAMETER[\"central_meridian\",99],\u3000UNIT[\"metre\",1]]  ";
// Differs from kUtm47 in its name and in the central meridian, 105 instead of 99.
const std::string kUtm48 =
    R"(PROJCS["WGS 84 / UTM zone 48N",GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]]],PROJECTION["Transverse_Mercator"],PARAMETER["central_meridian",105],UNIT["metre",1]])";
// The fixed middle of the out-of-reach refusal. A test puts the span, axis, scale and reach before
// it, and the scale that would be coarse enough after it.
const std::string kReachTail =
    " m either side of an offset.\nThese files are too far apart to share one header. A scale of ";

// Only the closing hint varies: it offers --drop-extra-bytes when the point formats agree and the
// drop was not asked for, and otherwise asks for one point format.
std::string layout_sentence(const std::string& hint) {
  return ".\nRecords are copied whole, so the layouts must match -- promoting the simpler file "
         "would mean inventing the fields it does not have. " +
         hint;
}

// a and b are paths in the order the inputs were listed, na and nb the printed names of their
// systems. Swapping a pair changes the expected text.
std::string different_systems(const std::string& a, const std::string& b, const std::string& na,
                              const std::string& nb) {
  return a + " and " + b + " declare different coordinate systems:\n  " + na + "\n  " + nb +
         "\nReproject one of them first. Merging clouds in different systems produces a file "
         "that looks finished and is wrong by the difference between them.";
}

// la and lb are the height labels, each printed right after its own file, so a label and its path
// must be passed as a pair.
std::string different_heights(const std::string& a, const std::string& la, const std::string& b,
                              const std::string& lb) {
  return a + " declares " + la + " and " + b + " declares " + lb +
         ".\nMerging them would put a step of about twice the geoid undulation -- some 55 m in "
         "Thailand -- through the middle of the result, and both halves would still look like "
         "heights. Convert one with `ferlo height` first.";
}

// A tile written as `spec` describes, in the folder; its path.
std::string tile(const test::TempDir& dir, const std::string& name, TileSpec spec) {
  const std::string path = dir.file(name);
  write_tile(path, spec);
  return path;
}

// Replaces the records of the spec and leaves its other fields alone, so a caller can pass scales
// or extra bytes as the second argument and still get both.
TileSpec with_records(std::vector<Vlr> vlrs, TileSpec spec = {}) {
  spec.vlrs = std::move(vlrs);
  return spec;
}

// The files are written once and then combined in a table of cases. Each case compares the
// complete message, so any change in the wording of a refusal must be made here too.
TEST(MergePlanRefusals, EveryRefusalWithItsText) {
  test::TempDir dir;
  // The default spec gives point format 3 without extra bytes and without a coordinate system,
  // which makes this file the neutral partner in many cases below.
  const std::string plain = tile(dir, "plain.las", {});
  const std::string eb2 = tile(dir, "eb2.las", {.extra_bytes = 2});
  const std::string eb4 = tile(dir, "eb4.las", {.extra_bytes = 4});
  const std::string pf1 = tile(dir, "pf1.las", {.point_format = 1});
  const std::string utm47 = tile(dir, "utm47.las", with_records({wkt_record(kUtm47)}));
  const std::string utm48 = tile(dir, "utm48.las", with_records({wkt_record(kUtm48)}));
  // EPSG:32647 is the code of WGS 84 / UTM zone 47N, the same system as kUtm47. The refusal of
  // this pair is therefore about the kind of record, not about a real difference.
  const std::string keys47 = tile(dir, "keys47.las", with_records(test::geokey_records(32647)));
  const std::string keys48 = tile(dir, "keys48.las", with_records(test::geokey_records(32648)));
  // The horizontal part is the same kUtm47 as in ellipsoidal.las, so the comparison of systems
  // passes and only the heights can cause the refusal.
  const std::string ortho =
      tile(dir, "ortho.las",
           with_records({wkt_record(vertical_datum_wkt(kUtm47, VerticalDatum::Msl, "TGM2017"))}));
  const std::string ellipsoidal =
      tile(dir, "ellipsoidal.las",
           with_records({wkt_record(vertical_datum_wkt(kUtm47, VerticalDatum::Ellipsoidal, {}))}));
  // An orthometric vertical part without a name is labelled by its kind.
  const std::string unnamed = tile(
      dir, "unnamed.las",
      with_records({wkt_record("COMPD_CS[\"x\"," + kUtm47 +
                               R"(,VERT_CS["",VERT_DATUM["Geoid",2005],UNIT["metre",1.0]]])")}));
  // The last argument is the vertical citation, and the refusal is expected to use it as the label
  // of these heights.
  const std::string keys_ortho = tile(
      dir, "keys_ortho.las", with_records(test::geokey_records(32647, 5703, "", "NAVD88 height")));
  // No vertical citation is given here, so the label "WGS 84 ellipsoidal height" has to come from
  // the vertical code alone.
  const std::string keys_ellipsoidal =
      tile(dir, "keys_ellipsoidal.las", with_records(test::geokey_records(32647, 5030)));
  // Two empty files are needed, because one empty input beside inputs with points is accepted, as
  // FinestScaleAndOffsetsOnWholeKilometres shows.
  const std::string empty1 = tile(dir, "empty1.las", {.points = 0});
  const std::string empty2 = tile(dir, "empty2.las", {.points = 0});
  const std::string zero_scale = tile(dir, "zero_scale.las", {});
  const double zero = 0;
  // The LAS header holds the X, Y and Z scales as three consecutive 8-byte doubles, so Y is at
  // byte 139 and Z follows at 139 + 8 = 147.
  test::patch_file(zero_scale, 139, &zero, 8);  // the Y scale
  // A negative scale still describes every point, so only merge, which settles one scale for
  // all inputs, refuses it.
  const std::string negative_scale = tile(dir, "negative_scale.las", {});
  const double negative = -0.01;
  test::patch_file(negative_scale, 147, &negative, 8);  // the Z scale
  // Scale 0.0001 reaches 214,748.3647 m either side: a span of 429,600 m is too much.
  const TileSpec fine{.transforms = {0.0001, 1000000, 0.0001, 1521000, 0.0001, 0},
                      .x0 = 1000000,
                      .y0 = 1521000,
                      .size = 100};
  const std::string west = tile(dir, "west.las", fine);
  const std::string east = tile(dir, "east.las", fine);
  // Only the declared bounds change; the points stay where the tile writer put them. The plan is
  // thus shown to judge the reach by the headers.
  test::patch_header_bounds(west, {1000000, 1000100, 1521000, 1521100, 0, 10});
  // The union in X is 1,000,000 .. 1,429,600 with centre 1,214,800, which rounds to the offset
  // 1,215,000. The farther edge is 215,000 m away, and 215,000 / 2,147,483,647 gives the suggested
  // scale 1.0011717681778463e-4.
  test::patch_header_bounds(east, {1429400, 1429600, 1521000, 1521100, 0, 10});
  const std::string not_las = dir.file("notes.las");
  // At 300 bytes the file is longer than a 227-byte LAS 1.2 header, but it does not begin with the
  // LASF signature.
  test::write_file_bytes(not_las, std::vector<uint8_t>(300, 'x'));
  const std::string missing = dir.file("missing.las");

  // Neither file carries both kinds of record, so nothing links the WKT to the keys.
  // GeoTiffKeysAreComparedByTheSystemTheyDefine has the counterpart, where one input with both
  // makes the comparison possible.
  const std::string wkt_keys_text =
      utm47 + " declares its coordinate system only as WKT and " + keys47 +
      " only as GeoTIFF keys, so the two cannot be compared:\n  WGS 84 / UTM zone 47N\n  GeoTIFF "
      "keys: projected EPSG:32647\nGive both files the same kind of coordinate-system record "
      "first. Merging clouds in different systems produces a file that looks finished and is "
      "wrong by the difference between them.";

  // The order of the inputs matters, since the messages name files in that order. drop is passed
  // on as the request to drop extra bytes.
  struct Case {
    std::vector<std::string> inputs;
    bool drop;
    std::string error;
  };
  // A folder given as an input gets the same text as a missing file. For a file the reader cannot
  // open, the expectation is the reader's own error, so the plan must pass it on without a prefix.
  const std::vector<Case> cases = {
      {{plain}, false, "merging needs at least two files; one file is a copy"},
      {{}, false, "merging needs at least two files; one file is a copy"},
      {{plain, dir.path()}, false, dir.path() + " does not exist"},
      // The first missing input stops the plan: the unreadable one after it is not opened.
      {{plain, missing, not_las}, false, missing + " does not exist"},
      {{plain, not_las}, false, open_point_file(not_las).error()},
      {{eb2, eb4},
       false,
       eb2 + " is point format 3 with 2 extra bytes per point and " + eb4 +
           " is point format 3 with 4 extra bytes per point" +
           layout_sentence("Convert them to one layout first, or drop the extra bytes "
                           "(--drop-extra-bytes).")},
      {{pf1, eb2},
       true,
       pf1 + " is point format 1 and " + eb2 + " is point format 3 with 2 extra bytes per point" +
           layout_sentence("Convert them to one point format first.")},
      // Formats that differ are not mended by dropping extra bytes, so that is not offered.
      {{plain, pf1},
       false,
       plain + " is point format 3 and " + pf1 + " is point format 1" +
           layout_sentence("Convert them to one point format first.")},
      {{pf1, eb2},
       false,
       pf1 + " is point format 1 and " + eb2 + " is point format 3 with 2 extra bytes per point" +
           layout_sentence("Convert them to one point format first.")},
      {{plain, eb2},
       false,
       plain + " is point format 3 and " + eb2 + " is point format 3 with 2 extra bytes per point" +
           layout_sentence("Convert them to one layout first, or drop the extra bytes "
                           "(--drop-extra-bytes).")},
      // An input without a system between them is skipped, not compared.
      {{utm47, plain, utm48},
       false,
       different_systems(utm47, utm48, "WGS 84 / UTM zone 47N", "WGS 84 / UTM zone 48N")},
      {{keys47, plain, keys48},
       false,
       different_systems(keys47, keys48, "GeoTIFF keys: projected EPSG:32647",
                         "GeoTIFF keys: projected EPSG:32648")},
      {{utm47, keys47}, false, wkt_keys_text},
      {{plain, ortho, plain, ellipsoidal},
       false,
       different_heights(ortho, "TGM2017 height", ellipsoidal, "WGS 84 ellipsoidal height")},
      {{unnamed, ellipsoidal},
       false,
       different_heights(unnamed, "Orthometric height", ellipsoidal, "WGS 84 ellipsoidal height")},
      {{keys_ortho, keys_ellipsoidal},
       false,
       different_heights(keys_ortho, "NAVD88 height", keys_ellipsoidal,
                         "WGS 84 ellipsoidal height")},
      {{empty1, empty2}, false, "every input is empty; there is nothing to merge"},
      // Refused as every command refuses it, when the file is opened.
      {{plain, zero_scale},
       false,
       zero_scale + " has a damaged header: its Y scale is 0, and a scale must be a finite number "
                    "other than 0.\nCheck it with `ferlo info`."},
      {{plain, negative_scale},
       false,
       negative_scale + " has a damaged header: its Z scale is -0.01, and a scale must be a "
                        "positive number.\nCheck it with `ferlo info`."},
      {{west, east},
       false,
       "the merged cloud would span 429600 m in X, but a scale of 0.0001 describes only "
       "214748.3647" +
           kReachTail +
           "1.0011717681778463e-4 or coarser would reach, at that much less precision."},
  };
  for (const Case& c : cases) {
    // Adds the expected text to a failure message, which is the only thing there that tells which
    // case failed.
    SCOPED_TRACE(c.error);
    auto plan = build_merge_plan(c.inputs, c.drop);
    // ASSERT leaves the whole test when a case is planned after all, so the cases after it do not
    // run. The EXPECT on the text lets the loop go on.
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.error(), c.error);
  }
}

// What counts is the distance from the rounded offset to the farther edge, not half the span. With
// a scale of 0.0001 that distance may be at most 2,147,483,647 * 0.0001 = 214,748.3647 m.
TEST(MergePlanRefusals, ReachIsMeasuredFromTheRoundedOffset) {
  test::TempDir dir;
  const TileSpec fine{.transforms = {0.0001, 1000000, 0.0001, 1521000, 0.0001, 0},
                      .x0 = 1000000,
                      .y0 = 1521000,
                      .size = 100};
  const std::string west = tile(dir, "west.las", fine);
  const std::string east = tile(dir, "east.las", fine);
  // 429,400 m is within twice the reach, but the centre 1,214,700 rounds to the offset
  // 1,215,000, from which the west edge is 215,000 m away: points there could not be stored.
  test::patch_header_bounds(west, {1000000, 1000100, 1521000, 1521100, 0, 10});
  test::patch_header_bounds(east, {1429300, 1429400, 1521000, 1521100, 0, 10});
  auto refused = build_merge_plan({west, east}, false);
  ASSERT_FALSE(refused.ok());
  // The suggested scale equals the one for the 429,600 m span above: both centres round to
  // 1,215,000, and in both the west edge is 215,000 m away.
  EXPECT_EQ(refused.error(),
            "the merged cloud would span 429400 m in X, but a scale of 0.0001 describes only "
            "214748.3647" +
                kReachTail +
                "1.0011717681778463e-4 or coarser would reach, at that much less precision.");
  // Centred on a whole kilometre, 429,000 m fits.
  test::patch_header_bounds(west, {1000500, 1000600, 1521000, 1521100, 0, 10});
  // The union is now 1,000,500 .. 1,429,500 with centre 1,215,000, so rounding moves nothing and
  // both edges lie 214,500 m away, within the 214,748.3647 m.
  test::patch_header_bounds(east, {1429400, 1429500, 1521000, 1521100, 0, 10});
  auto planned = build_merge_plan({west, east}, false);
  ASSERT_TRUE(planned.ok()) << planned.error();
  EXPECT_EQ(planned->transforms.x_offset, 1215000);
  // Y and Z are checked too, each naming its axis.
  test::patch_header_bounds(east, {1429400, 1429500, 1521000, 1521100, 0, 430000});
  // X and Y still fit, so the refusal must come from Z: 0 .. 430,000 has its centre at 215,000,
  // which puts both edges 215,000 m from the offset.
  auto z = build_merge_plan({west, east}, false);
  ASSERT_FALSE(z.ok());
  // Only the part that names the axis is checked; the full wording is covered by the X case.
  EXPECT_NE(z.error().find(" m in Z, but a scale of 0.0001 "), std::string::npos) << z.error();
}

TEST(MergePlan, SystemsThatAgreeAndWhatThePlanKeeps) {
  test::TempDir dir;
  const std::string none = tile(dir, "none.las", {.transforms = {0.01, 0, 0.01, 0, 0.01, 0}});
  // The scales differ between the axes on purpose, so that the plan has to choose the finest one
  // for each axis separately.
  const std::string a = tile(
      dir, "a.las",
      with_records({wkt_record(kUtm47)}, {.transforms = {0.001, 661000, 0.001, 1521000, 0.01, 0}}));
  // The same system spelled with other white space, and with a vertical part of its own.
  const std::string b = tile(dir, "b.las", with_records({wkt_record(kUtm47Spaced)}));
  const std::string c =
      tile(dir, "c.las",
           with_records({wkt_record(vertical_datum_wkt(kUtm47, VerticalDatum::Msl, "TGM2017"))}));
  const std::string d =
      tile(dir, "d.las",
           with_records({wkt_record(vertical_datum_wkt(kUtm47, VerticalDatum::Msl, "EGM2008"))}));
  // The file without a system comes first, so the plan has to look past the first input to find
  // what the output declares.
  auto plan = build_merge_plan({none, a, b, c, d, a}, false);
  ASSERT_TRUE(plan.ok()) << plan.error();
  // The text is that of a.las byte for byte, not the spaced spelling of b.las: white space is
  // ignored in the comparison but kept in the result.
  EXPECT_EQ(plan->crs_wkt, kUtm47);
  EXPECT_FALSE(plan->crs_keys.has_value());
  EXPECT_EQ(plan->inputs_without_crs, 1u);
  // Two orthometric inputs with different names are not refused; the plan names what the
  // output declares (the first WKT's, a.las: no vertical system), and the first two
  // declarations that differ.
  EXPECT_EQ(plan->vertical_kind, std::nullopt);
  EXPECT_EQ(plan->vertical_name, std::nullopt);
  // b.las has no vertical part either, so it agrees with a.las and c.las is the first to differ.
  // d.las differs too but is not listed, as only one pair is reported.
  EXPECT_EQ(plan->vertical_mismatch, a + ": no vertical datum; " + c + ": TGM2017 height");
  // With c.las in front its vertical system becomes the output's. The mismatch now pairs c.las
  // with d.las, and a.las, which declares no heights, comes too late to be named.
  auto ordered = build_merge_plan({c, d, a}, false);
  ASSERT_TRUE(ordered.ok()) << ordered.error();
  EXPECT_EQ(ordered->vertical_kind, VerticalDatum::Msl);
  EXPECT_EQ(ordered->vertical_name, "TGM2017 height");
  EXPECT_EQ(ordered->vertical_mismatch,
            c + ": TGM2017 height; " + d + ": Orthometric height (EGM2008)");
  // An input listed twice is planned twice.
  EXPECT_EQ(plan->inputs, (std::vector<std::string>{none, a, b, c, d, a}));
  // Each tile holds 100 points and a.las counts twice: 6 * 100.
  EXPECT_EQ(plan->total_points, 600u);
  EXPECT_EQ(plan->transforms.x_scale, 0.001);
  EXPECT_EQ(plan->transforms.y_scale, 0.001);
  // No input has a Z scale finer than 0.01, so Z keeps it although X and Y go to 0.001.
  EXPECT_EQ(plan->transforms.z_scale, 0.01);
  EXPECT_TRUE(plan->scales_differ);
  // The axes differ, so three numbers are printed. When they are equal one number is enough, as
  // for the bare plan below, and the remark in brackets appears only when the flag passed in is
  // true.
  EXPECT_EQ(format_merge_scale(*plan, plan->scales_differ),
            "0.001 0.001 0.01  (the finest of the inputs')");
  // The output is LAS 1.4 although no input is newer than 1.2. The two versions are kept apart so
  // that the inputs' highest remains known.
  EXPECT_EQ(plan->output_version, (LasVersion{1, 4}));
  EXPECT_EQ(plan->highest_input_version, (LasVersion{1, 2}));
  EXPECT_EQ(plan->header.version_minor, 4);

  // Inputs of which none declares a system.
  auto bare = build_merge_plan({none, none}, false);
  ASSERT_TRUE(bare.ok());
  EXPECT_FALSE(bare->has_crs());
  EXPECT_EQ(bare->inputs_without_crs, 2u);
  EXPECT_FALSE(bare->vertical_kind.has_value());
  EXPECT_FALSE(bare->scales_differ);
  EXPECT_EQ(format_merge_scale(*bare, bare->scales_differ), "0.01");
}

TEST(MergePlan, FinestScaleAndOffsetsOnWholeKilometres) {
  test::TempDir dir;
  const std::string coarse =
      tile(dir, "coarse.las", {.transforms = {0.01, 742000, 0.01, -2000, 0.01, 1000}});
  // Both inputs store the Y offset -2000, while the plan is expected to give -3000. An offset
  // copied from an input would therefore be noticed.
  const std::string fine =
      tile(dir, "fine.las", {.transforms = {0.001, 742000, 0.001, -2000, 0.001, 1000}});
  // Centres: X 742,499.9, Y -2,500 (a half, rounded away from zero), Z 1,499.9.
  test::patch_header_bounds(coarse, {741999.9, 742500, -3000, -2500, 999.9, 1200});
  // Neither file covers the other: the lower limits of the union come from coarse.las and the
  // upper ones from fine.las, on each axis.
  test::patch_header_bounds(fine, {742400, 742999.9, -2800, -2000, 1300, 1999.9});
  auto plan = build_merge_plan({coarse, fine}, false);
  ASSERT_TRUE(plan.ok()) << plan.error();
  // The centres go to the nearest multiple of 1000: 742,499.9 to 742,000, -2,500 to -3,000 and
  // 1,499.9 to 1,000. The values just below a half would show a rounding that always goes up.
  EXPECT_EQ(plan->transforms, (AxisTransforms{0.001, 742000, 0.001, -3000, 0.001, 1000}));
  EXPECT_EQ(plan->extent, (Bounds{741999.9, 742999.9, -3000, -2000, 999.9, 1999.9}));
  EXPECT_EQ(format_merge_scale(*plan, plan->scales_differ), "0.001  (the finest of the inputs')");
  // An empty input's bounds (here 0 .. 0) are no place where points are.
  const std::string empty =
      tile(dir, "empty.las", {.transforms = {0.01, 0, 0.01, 0, 0.01, 0}, .points = 0});
  // If the 0 .. 0 bounds counted, X would start at 0 and Y would end at 0 instead of -2000, which
  // would move both the extent and the offsets.
  auto with_empty = build_merge_plan({coarse, empty, fine}, false);
  ASSERT_TRUE(with_empty.ok()) << with_empty.error();
  EXPECT_EQ(with_empty->extent, plan->extent);
  EXPECT_EQ(with_empty->transforms, plan->transforms);
}

TEST(MergePlan, ExtraBytesDroppedAndTheHeaderPrepared) {
  test::TempDir dir;
  Vlr extra_bytes;
  extra_bytes.user_id = "LASF_Spec";
  // User id LASF_Spec together with record id 4 marks the record that describes extra bytes; 192
  // bytes is the size of one such description.
  extra_bytes.record_id = 4;
  extra_bytes.data.assign(192, 0);
  // Shares its record id with the LASzip record but has another user id, so a filter that looked
  // at the number alone would lose it.
  Vlr other_22204 = test::crs_vlr(22204, {1, 2, 3}, "someone else");
  // The length 6 is needed because a std::string made from the bare literal would end at the first
  // zero byte. With the padding kept, the COPC record has to be recognised despite the trailing
  // zeros.
  Vlr copc = test::crs_vlr(1, {4, 5}, std::string("copc\0\0", 6));
  // The extra-bytes record is put first, which the check on vlrs.front() at the end of this test
  // relies on.
  const std::string eb2 =
      tile(dir, "eb2.las", with_records({extra_bytes, other_22204, copc}, {.extra_bytes = 2}));
  // A .laz file, so its header brings a LASzip record that belongs to the input's compression and
  // must not reach the merged header.
  const std::string eb4 = tile(dir, "eb4.laz", {.version_minor = 3, .extra_bytes = 4});
  auto plan = build_merge_plan({eb2, eb4}, true);
  ASSERT_TRUE(plan.ok()) << plan.error();
  // The larger of the inputs' counts, 2 and 4, not their sum or the first one.
  EXPECT_EQ(plan->extra_bytes_dropped, 4);
  EXPECT_EQ(plan->header.extra_bytes, 0);
  // The record length must shrink along with the extra bytes. If it kept the old value, the header
  // would describe records longer than those written.
  EXPECT_EQ(plan->header.record_length, core_record_length(3));
  EXPECT_EQ(plan->highest_input_version, (LasVersion{1, 3}));
  // The description of the dropped bytes goes, and so do the COPC record and the input's
  // LASzip record; a record 22204 of another writer stays.
  std::vector<std::pair<std::string, uint16_t>> kept;
  for (const Vlr& v : plan->header.vlrs) kept.emplace_back(trimmed_user_id(v), v.record_id);
  // The whole list is compared, so a record that is wrongly kept fails the test just as a lost one
  // does.
  EXPECT_EQ(kept, (std::vector<std::pair<std::string, uint16_t>>{{"someone else", 22204}}));
  // Without dropping, layouts that agree keep their extra bytes and the description.
  auto kept_bytes = build_merge_plan({eb2, eb2}, false);
  ASSERT_TRUE(kept_bytes.ok());
  EXPECT_EQ(kept_bytes->extra_bytes_dropped, 0);
  EXPECT_EQ(kept_bytes->header.extra_bytes, 2);
  EXPECT_EQ(kept_bytes->header.vlrs.front().record_id, 4);
}

TEST(MergePlan, TheCodecsRefusalOfTheHeaderIsTheError) {
  // A header the codec will not build: never replaced by a copy that keeps extra bytes the
  // records would no longer carry.
  LasHeader bad;
  bad.version_minor = 2;
  bad.point_format = 6;  // needs LAS 1.4
  // A format 6 record takes 30 bytes, so 33 leaves three extra bytes for the preparation to deal
  // with.
  bad.record_length = 33;
  auto prepared = prepare_merge_header(bad, true);
  ASSERT_FALSE(prepared.ok());
  EXPECT_EQ(prepared.error(), "point format 6 needs LAS 1.4 or later, not LAS 1.2");

  // Such a header in a file: version 1.2 written over a format 6 file's.
  test::TempDir dir;
  // The extra bytes in only one of the files make dropping necessary, so the plan really has to
  // prepare a changed header.
  const std::string a =
      tile(dir, "a.las", {.point_format = 6, .version_minor = 4, .extra_bytes = 3});
  const std::string b = tile(dir, "b.las", {.point_format = 6, .version_minor = 4});
  const uint8_t minor = 2;
  // Byte 25 of a LAS header is the minor version. Overwriting it leaves a format 6 file that
  // claims to be LAS 1.2.
  test::patch_file(a, 25, &minor, 1);
  auto plan = build_merge_plan({a, b}, true);
  ASSERT_FALSE(plan.ok());
  // The codec's sentence is the same as for the direct call, behind a prefix that tells at which
  // step it arose.
  EXPECT_EQ(plan.error(),
            "building the merged header: point format 6 needs LAS 1.4 or later, not LAS 1.2");
}

TEST(MergePlan, VerticalKindIsReadFromTheVerticalElementOnly) {
  // WKT 2 names an ELLIPSOID in every horizontal part; the heights are still orthometric.
  const std::string compound =
      R"(COMPOUNDCRS["WGS 84 / UTM zone 47N + EGM2008 height",PROJCRS["WGS 84 / UTM zone 47N",BASEGEOGCRS["WGS 84",DATUM["World Geodetic System 1984",ELLIPSOID["WGS 84",6378137,298.257223563]]],CONVERSION["UTM zone 47N",METHOD["Transverse Mercator"]]],VERTCRS["EGM2008 height",VDATUM["EGM2008 geoid"]]])";
  test::TempDir dir;
  const std::string a = tile(dir, "a.las", with_records({wkt_record(compound)}));
  // The same file twice meets the minimum of two inputs and rules out any disagreement, leaving
  // only the reading of the vertical part to test.
  auto plan = build_merge_plan({a, a}, false);
  ASSERT_TRUE(plan.ok()) << plan.error();
  EXPECT_EQ(plan->vertical_kind, VerticalDatum::Msl);
  // The name comes from the VERTCRS element, not from the compound name that stands first in the
  // text.
  EXPECT_EQ(plan->vertical_name, "EGM2008 height");
  // Against an input that states orthometric heights by its keys, linked by the same keys.
  std::vector<Vlr> both = {wkt_record(compound)};
  for (const Vlr& v : test::geokey_records(32647)) both.push_back(v);
  // Its keys state only the horizontal code 32647 and say nothing of heights, so the vertical kind
  // has to come from the WKT.
  const std::string with_keys = tile(dir, "with_keys.las", with_records(both));
  const std::string keys_only = tile(
      dir, "keys_only.las", with_records(test::geokey_records(32647, 5773, "", "EGM96 height")));
  // The shared code 32647 settles the horizontal part. EGM2008 and EGM96 heights are both
  // orthometric, and a difference in name alone is no reason to refuse.
  auto mixed = build_merge_plan({with_keys, keys_only}, false);
  ASSERT_TRUE(mixed.ok()) << mixed.error();
  EXPECT_EQ(mixed->crs_wkt, compound);
  EXPECT_EQ(mixed->vertical_kind, VerticalDatum::Msl);
}

TEST(MergePlan, GeoTiffKeysAreComparedByTheSystemTheyDefine) {
  test::TempDir dir;
  // One code, different redundant keys and citations: one system.
  const std::string lean = tile(dir, "lean.las", with_records(test::geokey_records(32647)));
  const std::string cited =
      tile(dir, "cited.las", with_records(test::geokey_records(32647, 0, "WGS 84 / UTM zone 47N")));
  auto plan = build_merge_plan({lean, cited}, false);
  ASSERT_TRUE(plan.ok()) << plan.error();
  EXPECT_FALSE(plan->crs_wkt.has_value());
  ASSERT_TRUE(plan->crs_keys.has_value());
  EXPECT_TRUE(plan->has_crs());
  EXPECT_EQ(plan->inputs_without_crs, 0u);
  // The first input's records, as they are.
  const auto first = find_geokeys(open_point_file(lean)->header());
  // Reads lean.las again and compares the records themselves, so keys rebuilt from the EPSG code
  // would not do if they differed in any byte.
  EXPECT_EQ(plan->crs_keys->records, first->records);

  // A WKT input with keys links the inputs that have only keys.
  std::vector<Vlr> both = {wkt_record(kUtm47)};
  for (const Vlr& v : test::geokey_records(32647)) both.push_back(v);
  const std::string linked = tile(dir, "linked.las", with_records(both));
  const std::string plain = tile(dir, "plain.las", {});
  // lean.las comes before the file with WKT, yet the output takes the WKT and no keys. Only
  // plain.las counts as having no system.
  auto with_wkt = build_merge_plan({plain, lean, linked}, false);
  ASSERT_TRUE(with_wkt.ok()) << with_wkt.error();
  EXPECT_EQ(with_wkt->crs_wkt, kUtm47);
  EXPECT_FALSE(with_wkt->crs_keys.has_value());
  EXPECT_EQ(with_wkt->inputs_without_crs, 1u);
  // ... and holds them to its keys, in whatever order the inputs come.
  const std::string other = tile(dir, "other.las", with_records(test::geokey_records(32648)));
  // Both orders are tried because the keys-only file may be met before the WKT that it has to be
  // compared with. The paths in the message swap places, so only the common phrase is searched
  // for.
  for (const auto& order :
       {std::vector<std::string>{linked, other}, std::vector<std::string>{other, linked}}) {
    auto refused = build_merge_plan(order, false);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("declare different coordinate systems"), std::string::npos);
  }

  // User-defined systems are compared key by key, citations aside.
  const auto user_defined = [&](const std::string& name, double false_easting,
                                const std::string& citation) {
    // Each entry is key, location, count and value. Location 0 puts the value in the entry itself,
    // 34736 points into the record of doubles and 34737 into the text record. 32767 stands for a
    // user-defined system.
    std::vector<std::array<uint16_t, 4>> keys = {
        {1024, 0, 1, 1}, {3072, 0, 1, 32767}, {3075, 0, 1, 1}, {3082, 34736, 1, 0}};
    std::string ascii;
    if (!citation.empty()) {
      // The count includes the closing "|" that the text record needs: "Site grid" has 9
      // characters, so 10 is stored.
      keys.push_back({3073, 34737, static_cast<uint16_t>(citation.size() + 1), 0});
      ascii = citation + "|";
    }
    std::vector<uint8_t> doubles(8);
    std::memcpy(doubles.data(), &false_easting, 8);
    std::vector<Vlr> records = {test::crs_vlr(34735, test::key_directory(keys)),
                                test::crs_vlr(34736, doubles)};
    // Without a citation there is neither a key for it nor a text record, so site_b.las lacks
    // both.
    if (!ascii.empty()) records.push_back(test::crs_vlr(34737, test::bytes_of(ascii)));
    return tile(dir, name, with_records(records));
  };
  const std::string site_a = user_defined("site_a.las", 500000, "Site grid");
  const std::string site_b = user_defined("site_b.las", 500000, "");
  const std::string site_c = user_defined("site_c.las", 400000, "Site grid");
  // The two agree in the false easting of 500000, and one of them merely lacks the citation.
  EXPECT_TRUE(build_merge_plan({site_a, site_b}, false).ok());
  auto moved = build_merge_plan({site_a, site_c}, false);
  ASSERT_FALSE(moved.ok());
  // Both systems print the same name, because the label is the citation, while the refusal comes
  // from the false easting, 500000 against 400000.
  EXPECT_EQ(moved.error(),
            different_systems(site_a, site_c, "GeoTIFF keys: user-defined \"Site grid\"",
                              "GeoTIFF keys: user-defined \"Site grid\""));
}

TEST(MergePlan, DryRunText) {
  test::TempDir dir;
  const std::string a = tile(dir, "a.las", with_records({wkt_record(kUtm47)}));
  const std::string b =
      tile(dir, "b.las",
           with_records({wkt_record(kUtm47)}, {.transforms = {0.001, 0, 0.001, 0, 0.001, 0}}));
  test::patch_header_bounds(a, {661000.25, 661999.5, 1521000, 1521999.125, -1.5, 40});
  test::patch_header_bounds(b, {661500, 662400.0626, 1521500, 1522600, 2, 55.25});
  auto plan = build_merge_plan({a, b, a}, false);
  ASSERT_TRUE(plan.ok()) << plan.error();
  // The offsets follow from the extent: X has its centre at 661,700.16 and Y at 1,521,800, which
  // round to 662,000 and 1,522,000. The limits are printed with three decimals, so 662400.0626
  // becomes 662400.063.
  EXPECT_EQ(print_merge_dry_run(*plan, "site.laz"),
            "would write site.laz\n"
            "  from            " +
                a +
                "\n"
                "  from            " +
                b +
                "\n"
                "  from            " +
                a +
                "\n"
                "  points          300\n"
                "  extent          X 661000.250 .. 662400.063\n"
                "                  Y 1521000.000 .. 1522600.000\n"
                "                  Z -1.500 .. 55.250\n"
                "  scale           0.001  (the finest of the inputs')\n"
                "  xy offset       662000.000, 1522000.000\n"
                "  CRS             the inputs agree\n");
  const std::string c = tile(dir, "c.las", {});
  // The X centre 661,495 rounds down to 661,000 and the Y centre 1,521,990 up to 1,522,000, so
  // both directions show in the printed offsets.
  test::patch_header_bounds(c, {661000, 661990, 1521000, 1522980, 0, 1});
  auto bare = build_merge_plan({c, c}, false);
  ASSERT_TRUE(bare.ok());
  const std::string text = print_merge_dry_run(*bare, "x.laz");
  // Compares only the end of the text, from the scale line on. If that label were missing, find
  // would give npos and substr would throw.
  EXPECT_EQ(text.substr(text.find("  scale")),
            "  scale           0.01\n"
            "  xy offset       661000.000, 1522000.000\n"
            "  CRS             none; no input declared one\n");
}

TEST(MergePlan, ShortCrsNames) {
  EXPECT_EQ(short_crs_name(kUtm47), "WGS 84 / UTM zone 47N");
  // Without a quoted name the text itself serves as the name.
  EXPECT_EQ(short_crs_name("no quotes at all"), "no quotes at all");
  const std::string seventy(70, 'n');
  EXPECT_EQ(short_crs_name("X[\"" + seventy + "\"]"), seventy);
  // The limit is 70 bytes: a name of exactly 70 stays whole, while one of 71 is cut to 70 and gets
  // the dots in addition.
  EXPECT_EQ(short_crs_name("X[\"" + seventy + "m\"]"), seventy + "...");
  // 69 bytes and a two-byte character: the cut comes before the character, not inside it.
  const std::string name = std::string(69, 'a') + "\u00e9" + "bc";
  // The name has 73 bytes, and byte 70 is the first half of the two-byte character. Cutting there
  // would leave invalid UTF-8, so 69 bytes remain.
  EXPECT_EQ(short_crs_name("X[\"" + name + "\"]"), std::string(69, 'a') + "...");
}

}  // namespace
}  // namespace ferlo
