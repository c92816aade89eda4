// The batch pipeline through its simplest pass: a constant height shift.
#include "lasio/level_shift.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cmath>
#include <limits>

#include "base/bytes.hpp"
#include "base/files.hpp"
#include "base/pool.hpp"
#include "lasio/layout.hpp"
#include "lasio/reader.hpp"
#include "lasio/synth.hpp"
#include "lasio/writer.hpp"
#include "support/crs_fixture.hpp"
#include "support/test_support.hpp"
#include "vertical/crs_records.hpp"

namespace ferlo {
namespace {

using test::SynthSpec;

// Compares two record sets: Z must differ by exactly `dz_raw`, every other byte equal.
void expect_only_z_shifted(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t len,
                           int32_t dz_raw) {
  // The length must be the full record length with extra bytes, or the offsets drift from the
  // second record on. Two empty sets pass, so a caller that needs points has to check for them
  // itself.
  ASSERT_EQ(a.size(), b.size());
  for (size_t off = 0; off < a.size(); off += len) {
    for (size_t i = 0; i < len; ++i) {
      // Bytes 8 to 11 hold Z as a little-endian int32 in all point formats, which is why one
      // helper serves them all.
      if (i >= 8 && i < 12) continue;
      ASSERT_EQ(a[off + i], b[off + i]) << "record " << off / len << " byte " << i;
    }
    ASSERT_EQ(read_i32(&b[off + 8]) - read_i32(&a[off + 8]), dz_raw) << "record " << off / len;
  }
}

TEST(LevelShift, EveryPointFormatChangesOnlyZ) {
  test::TempDir dir;
  for (uint8_t f = 0; f <= 10; ++f) {
    SCOPED_TRACE(int(f));
    // The lowest version that has the format: 1.2 for 0 to 3, 1.3 for 4 and 5, 1.4 for 6 to 10.
    // Extended records are requested with 1.4 alone.
    const uint8_t minor = f >= 6 ? 4 : (f >= 4 ? 3 : 2);
    const SynthSpec spec{.point_format = f,
                         .version_minor = minor,
                         .extra_bytes = uint16_t(f % 3 * 5),
                         .points = 3000,
                         .seed = f,
                         .evlr = minor == 4};
    const std::string in = dir.file("in" + std::to_string(f) + ".las");
    const std::string out = dir.file("out" + std::to_string(f) + ".las");
    test::write_synth(in, spec);
    auto report = level_shift_file(in, out, 1.25);
    ASSERT_TRUE(report.ok()) << report.error();
    // 1.25 m at the Z scale of 0.001 is 1250 steps.
    expect_only_z_shifted(test::read_all_records(in), test::read_all_records(out),
                          core_record_length(f) + spec.extra_bytes, 1250);
    auto a = open_point_file(in);
    auto b = open_point_file(out);
    ASSERT_TRUE(a.ok() && b.ok());
    // Both files are LAS, so no LASzip record comes or goes and the lists can be compared whole.
    EXPECT_EQ(a->header().vlrs, b->header().vlrs);
    EXPECT_EQ(a->header().evlrs, b->header().evlrs);
    EXPECT_EQ(b->header().extra_bytes, spec.extra_bytes);
    EXPECT_EQ(b->header().counts_by_return, a->header().counts_by_return);
    EXPECT_EQ(b->header().bounds.min_x, a->header().bounds.min_x);
    // The new bound is computed from shifted integers, not by adding 1.25 to the old double, so
    // the last bits may differ.
    EXPECT_NEAR(b->header().bounds.max_z, a->header().bounds.max_z + 1.25, 1e-9);
  }
}

TEST(LevelShift, LazInAndOutForEveryPointFormat) {
  test::TempDir dir;
  for (uint8_t f = 0; f <= 10; ++f) {
    SCOPED_TRACE(int(f));
    const uint8_t minor = f >= 6 ? 4 : (f >= 4 ? 3 : 2);
    const SynthSpec spec{.point_format = f,
                         .version_minor = minor,
                         .extra_bytes = uint16_t(f % 4),
                         .points = 70'000,
                         .seed = 40u + f,
                         .evlr = minor == 4};
    const std::string las = dir.file("in" + std::to_string(f) + ".las");
    const std::string laz = dir.file("in" + std::to_string(f) + ".laz");
    // The upper-case extension is deliberate: the compressed flag checked below shows that the
    // output format is chosen without regard to case.
    const std::string back = dir.file("back" + std::to_string(f) + ".LAZ");
    test::write_synth(las, spec);
    // LAS to LAZ, then LAZ to LAZ: two shifts, and only Z may differ.
    ASSERT_TRUE(level_shift_file(las, laz, 0.25).ok());
    auto r = level_shift_file(laz, back, -1.0);
    ASSERT_TRUE(r.ok()) << r.error();
    // +250 steps in the first pass and -1000 in the second leave -750 against the original.
    expect_only_z_shifted(test::read_all_records(las), test::read_all_records(back),
                          core_record_length(f) + spec.extra_bytes, -750);
    auto h = open_point_file(back);
    ASSERT_TRUE(h.ok());
    EXPECT_TRUE(h->header().compressed);
    EXPECT_EQ(h->header().point_count, spec.points);
    auto orig = open_point_file(las);
    // Compared with the first input, not the intermediate LAZ, so a loss in either pass would
    // show.
    EXPECT_EQ(h->header().evlrs, orig->header().evlrs);
    // The rewritten file carries one LASzip record: ours, not the input's.
    int laszip = 0;
    // 22204 is the record id of the LASzip VLR; the comparison adds 1 per match. Copying the
    // input's record beside the new one would give 2.
    for (const Vlr& v : h->header().vlrs) laszip += v.record_id == 22204;
    EXPECT_EQ(laszip, 1);
  }
}

TEST(LevelShift, ReportLines) {
  test::TempDir dir;
  test::write_synth(dir.file("in.las"), {.points = 10});
  auto r = level_shift_file(dir.file("in.las"), dir.file("out.las"), 2.5);
  ASSERT_TRUE(r.ok()) << r.error();
  // Ends just before the time taken, which differs from run to run.
  const std::string expected_head =
      "wrote " + dir.file("out.las") +
      "\n  adjustment      constant level, every height +2.500 m"
      "\n  points          10\n  shifted         10\n  took            ";
  EXPECT_EQ(r->substr(0, expected_head.size()), expected_head);
  EXPECT_EQ(r->back(), '\n');

  auto neg = level_shift_file(dir.file("in.las"), dir.file("neg.las"), -0.35);
  ASSERT_TRUE(neg.ok());
  EXPECT_NE(neg->find("every height -0.350 m\n"), std::string::npos);
  // A shift of zero still prints a sign and still counts all points as shifted, though the records
  // come out unchanged.
  auto zero = level_shift_file(dir.file("in.las"), dir.file("zero.las"), 0.0);
  ASSERT_TRUE(zero.ok());
  EXPECT_NE(zero->find("every height +0.000 m\n"), std::string::npos);
  EXPECT_NE(zero->find("  shifted         10\n"), std::string::npos);
  EXPECT_EQ(test::read_all_records(dir.file("in.las")),
            test::read_all_records(dir.file("zero.las")));
}

// A copy of a point file with every CRS record replaced by the given ones; the points as
// they were.
void relabel(const std::string& in, const std::string& out, const std::optional<std::string>& wkt,
             std::vector<Vlr> keys = {}) {
  // The edit sees the header before it is written. The keys are pushed after h has been replaced
  // by the stripped header; put in earlier, they would be among the CRS records to be removed.
  HeaderEdit edit = [&](LasHeader& h) -> Status {
    FERLO_ASSIGN(h, strip_crs_records(h, wkt, std::nullopt));
    for (Vlr& k : keys) h.vlrs.push_back(k);
    return ok_status();
  };
  // A body that touches no byte and returns zero counters, so the points pass through the pipeline
  // as they are.
  ChunkBody same = [](uint8_t*, size_t, uint16_t, const TransformPair&) { return ChunkCounters{}; };
  auto r = rewrite_point_file(in, out, edit, same, {});
  ASSERT_TRUE(r.ok()) << r.error();
}

// The unit argument is a complete UNIT node and becomes the linear unit of the projection. The
// degree unit inside GEOGCS is a different one and must not be taken for it.
std::string utm_wkt(const std::string& name, const std::string& unit) {
  return "PROJCS[\"" + name +
         "\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
         "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],"
         "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",0],"
         "PARAMETER[\"central_meridian\",99],PARAMETER[\"scale_factor\",0.9996],"
         "PARAMETER[\"false_easting\",500000],PARAMETER[\"false_northing\",0]," +
         unit + ",AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH]]";
}

// Joins a horizontal system and a height system whose units may differ, which lets the cases below
// tell which of the two is used.
std::string compound_wkt(const std::string& horizontal, const std::string& vertical_unit) {
  return "COMPD_CS[\"site\"," + horizontal + ",VERT_CS[\"height\",VERT_DATUM[\"unknown\",2005]," +
         vertical_unit + ",AXIS[\"Up\",UP]]]";
}

// The shift is given in metres and applied in the unit the file's own system gives its
// heights: the vertical unit of a compound WKT, else the linear unit of the WKT or of the
// GeoTIFF keys' code; the report names that unit and its factor.
TEST(LevelShift, TheShiftInMetresIsAppliedInTheHeightsOwnUnit) {
  test::TempDir dir;
  const std::string plain = dir.file("plain.las");
  test::write_synth(plain, {.points = 20'000, .seed = 7});
  // The factors are metres per unit. The report prints the inverse: 1 / 0.3048 = 3.2808399 and 1 /
  // 0.304800609601219 = 3.2808333.
  const std::string metre = "UNIT[\"metre\",1]";
  const std::string us_ft = "UNIT[\"US survey foot\",0.304800609601219]";
  const std::string ft = "UNIT[\"foot\",0.3048]";
  const std::string us_line = "  heights in      US survey foot (shift converted, x 3.2808333)\n";
  const std::string ft_line = "  heights in      foot (shift converted, x 3.2808399)\n";
  // 100 m at the Z scale of 0.001: 100000 steps, 328083.33 in US survey feet, 328083.99 in feet.
  const struct {
    // The unit line is empty for metres and for a file with no system, as the report then leaves
    // it out. The two compound cases have opposite units for plane and height, so using the
    // horizontal unit would fail both. The GeoTIFF case sets key 1024 to projected and key 3072 to
    // a system code but gives no unit key, so the feet must come from the code.
    std::string name;
    std::optional<std::string> wkt;
    std::vector<Vlr> keys;
    int32_t dz_raw;
    std::string unit_line;
  } cases[] = {
      {"no system", std::nullopt, {}, 100000, ""},
      {"metres", utm_wkt("utm", metre), {}, 100000, ""},
      {"US survey feet", utm_wkt("utm ftUS", us_ft), {}, 328083, us_line},
      {"feet", utm_wkt("utm ft", ft), {}, 328084, ft_line},
      {"compound, heights in US survey feet",
       compound_wkt(utm_wkt("utm", metre), us_ft),
       {},
       328083,
       us_line},
      {"compound, heights in metres", compound_wkt(utm_wkt("utm ft", ft), metre), {}, 100000, ""},
      {"GeoTIFF code in feet",
       std::nullopt,
       {test::crs_vlr(kGeoKeyDirectoryRecordId,
                      test::key_directory({{1024, 0, 1, 1}, {3072, 0, 1, 2992}}))},
       328084,
       ft_line},
  };
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = dir.file("in" + std::to_string(k) + ".las");
    // The counter moves on here, after the input's name has used it, so both files of a case carry
    // the same number.
    const std::string out = dir.file("out" + std::to_string(k++) + ".las");
    relabel(plain, in, c.wkt, c.keys);
    // 100 m is large enough to tell the two feet apart. At 1 m they would give 3280.83 and 3280.84
    // steps, both rounded to 3281.
    auto r = level_shift_file(in, out, 100);
    ASSERT_TRUE(r.ok()) << r.error();
    // 34 bytes is a format 3 record without extra bytes.
    expect_only_z_shifted(test::read_all_records(in), test::read_all_records(out), 34, c.dz_raw);
    const std::string head = "wrote " + out +
                             "\n  adjustment      constant level, every height +100.000 m\n" +
                             c.unit_line + "  points          20000\n  shifted         20000\n";
    EXPECT_EQ(r->substr(0, head.size()), head) << *r;
  }
}

TEST(LevelShift, HeaderTotalsDescribeTheWrittenRecords) {
  test::TempDir dir;
  const std::string in = dir.file("in.las");
  // Several slices of the writer's parallel tally, so their sums are tested too.
  const SynthSpec spec{.point_format = 6, .version_minor = 4, .points = 50'000};
  test::write_synth(in, spec);
  // The input's totals are made wrong on purpose (PointWriter wrote them right): the 15
  // counts by return of the LAS 1.4 header and the six bounds.
  {
    std::vector<uint8_t> bytes = test::read_file_bytes(in);
    // In the LAS 1.4 header the 15 counts are 64-bit values from byte 255 on.
    for (size_t r = 0; r < 15; ++r) store_le<uint64_t>(bytes.data() + 255 + 8 * r, 1000 + r);
    const double wrong_bounds[6] = {9e6, -9e6, 8e6, -8e6, 7e6, -7e6};  // max/min of X, Y, Z
    // The bounds start at byte 179, with the maximum before the minimum for each axis; Bounds
    // lists the minimum first, hence the changed order in the check below.
    for (size_t i = 0; i < 6; ++i) store_le<double>(bytes.data() + 179 + 8 * i, wrong_bounds[i]);
    remove_file_quietly(in);
    test::write_file_bytes(in, bytes);
  }
  {
    // Shows that the wrong values landed where intended and that the reader hands them on
    // uncorrected. Without this the test could pass by copying the input's totals.
    auto patched = open_point_file(in);
    ASSERT_TRUE(patched.ok()) << patched.error();
    const LasHeader& p = patched->header();
    for (size_t r = 0; r < 15; ++r) ASSERT_EQ(p.counts_by_return[r], 1000 + r);
    ASSERT_EQ(p.bounds, (Bounds{-9e6, 9e6, -8e6, 8e6, -7e6, 7e6}));
  }
  // The expected totals are worked out here from the raw records, independently of any header. The
  // patch changed header bytes alone, so the points are intact.
  const std::vector<uint8_t> recs = test::read_all_records(in);
  std::array<uint64_t, 15> by_return{};
  int32_t lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    lo[a] = std::numeric_limits<int32_t>::max();
    hi[a] = std::numeric_limits<int32_t>::min();
  }
  // A format 6 record has 30 bytes. X, Y and Z are its first three int32 values, and the low 4
  // bits of byte 14 are the return number, counted from 1.
  for (size_t off = 0; off < recs.size(); off += 30) {
    ++by_return[(recs[off + 14] & 0x0F) - 1];
    for (size_t a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], read_i32(&recs[off + 4 * a]));
      hi[a] = std::max(hi[a], read_i32(&recs[off + 4 * a]));
    }
  }
  ASSERT_TRUE(level_shift_file(in, dir.file("out.laz.tmp"), -10).ok());
  auto out = open_point_file(dir.file("out.laz.tmp"));
  ASSERT_TRUE(out.ok()) << out.error();
  const LasHeader& h = out->header();
  EXPECT_FALSE(h.compressed);  // only a "laz" extension compresses
  EXPECT_EQ(h.point_count, 50'000u);
  // The input's header claimed 1000, 1001 and so on, so a match here can only come from a fresh
  // tally.
  EXPECT_EQ(h.counts_by_return, by_return);
  const AxisTransforms& t = h.transforms;
  EXPECT_DOUBLE_EQ(h.bounds.min_x, lo[0] * t.x_scale + t.x_offset);
  EXPECT_DOUBLE_EQ(h.bounds.max_x, hi[0] * t.x_scale + t.x_offset);
  EXPECT_DOUBLE_EQ(h.bounds.min_y, lo[1] * t.y_scale + t.y_offset);
  EXPECT_DOUBLE_EQ(h.bounds.max_y, hi[1] * t.y_scale + t.y_offset);
  // -10 m is -10000 steps at the scale 0.001; the offset of 100 is added after scaling, as for x
  // and y above.
  EXPECT_DOUBLE_EQ(h.bounds.min_z, (lo[2] - 10000) * 0.001 + 100);
  EXPECT_DOUBLE_EQ(h.bounds.max_z, (hi[2] - 10000) * 0.001 + 100);
}

TEST(LevelShift, BatchAndChunkBoundaries) {
  test::TempDir dir;
  // 0 gives no batch at all, 16,385 is one record more than a chunk of 16,384, and 1,000,001 is
  // one more than a full batch. A last piece of a single record is where a wrong bound would show.
  for (uint64_t n : {uint64_t{0}, uint64_t{16'385}, uint64_t{1'000'001}}) {
    SCOPED_TRACE(n);
    const std::string in = dir.file("in" + std::to_string(n) + ".las");
    const std::string out = dir.file("out" + std::to_string(n) + ".las");
    test::write_synth(in, {.point_format = 0, .points = n});
    std::vector<std::pair<uint64_t, uint64_t>> calls;
    // Progress is recorded as pairs of done and total; returning true lets the run go on.
    auto r = level_shift_file(in, out, 0.5, [&](uint64_t done, uint64_t total) {
      calls.emplace_back(done, total);
      return true;
    });
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_NE(r->find("  shifted         " + std::to_string(n) + "\n"), std::string::npos);
    expect_only_z_shifted(test::read_all_records(in), test::read_all_records(out), 20, 500);
    if (n == 1'000'001) {
      // One call follows the full batch of 1,000,000 and one the batch with the last record, and
      // the final call reports done equal to total.
      EXPECT_EQ(calls, (std::vector<std::pair<uint64_t, uint64_t>>{{1'000'000, n}, {n, n}}));
    } else if (n == 0) {
      // With no batch there is no progress call, yet a readable file with 0 points must still be
      // written.
      EXPECT_TRUE(calls.empty());
      auto h = open_point_file(out);
      ASSERT_TRUE(h.ok());
      EXPECT_EQ(h->header().point_count, 0u);
    }
  }
}

TEST(LevelShift, ChunkBodyCountsAndRange) {
  // 16,385 records: the pipeline hands them out as two chunks; the body itself is exact.
  std::vector<uint8_t> recs(3 * 20, 0);
  // With records of 20 bytes the three Z fields lie at 8, 28 and 48.
  write_i32(&recs[8], 0);
  // 1 m adds 1000 steps, and 2147483000 + 1000 is past the int32 maximum of 2147483647.
  write_i32(&recs[28], 2147483000);
  write_i32(&recs[48], -5);
  // Both transforms of the pair are the same, so the shift is the sole cause of a changed Z.
  const TransformPair t{{0.01, 0, 0.01, 0, 0.001, 0}, {0.01, 0, 0.01, 0, 0.001, 0}};
  ChunkCounters c = level_shift_chunk(recs.data(), 3, 20, t, 1.0);
  // The chunk is edited in place. A height that does not fit is counted and skipped, and the
  // records after it are still shifted, as the third one shows.
  EXPECT_EQ(c.n[kShifted], 2u);
  EXPECT_EQ(c.n[kOutOfRange], 1u);
  EXPECT_EQ(read_i32(&recs[8]), 1000);
  EXPECT_EQ(read_i32(&recs[28]), 2147483000);  // left unchanged
  EXPECT_EQ(read_i32(&recs[48]), 995);
  // Halves round away from zero.
  write_i32(&recs[8], 0);
  level_shift_chunk(recs.data(), 1, 20, t, -0.0005);
  // -0.0005 m is exactly half a step down. Rounding half to even, or adding 0.5 and taking the
  // floor, would give 0 here.
  EXPECT_EQ(read_i32(&recs[8]), -1);
}

TEST(LevelShift, OutOfRangeHeightsFailTheRunAndLeaveNoOutput) {
  test::TempDir dir;
  test::write_synth(dir.file("in.las"), {.points = 100});
  // Z scale 0.001, offset 100: a shift of 2,200,000 m cannot be stored by any record.
  auto r = level_shift_file(dir.file("in.las"), dir.file("out.las"), 2'200'000);
  // 2,200,000 m is 2.2 billion steps, beyond the int32 maximum of about 2.147 billion.
  ASSERT_FALSE(r.ok());
  // The count is 100, so the error gives the total number of failed heights and not just the first
  // one met.
  EXPECT_EQ(
      r.error(),
      "100 shifted height(s) exceeded the range this file's Z scale/offset can store. Re-scale "
      "the cloud (a larger z scale, or a z offset nearer the new heights) and run again.");
  EXPECT_FALSE(path_exists(dir.file("out.las")));
}

TEST(LevelShift, RefusalsTouchNothing) {
  test::TempDir dir;
  const std::string in = dir.file("in.las");
  test::write_synth(in, {.points = 100});
  const std::vector<uint8_t> before = test::read_file_bytes(in);

  // Naming the input as its own output is caught by the rule against existing files; the bytes are
  // compared to show that the input was not opened for writing and emptied.
  auto same = level_shift_file(in, in, 1);
  ASSERT_FALSE(same.ok());
  EXPECT_EQ(same.error(), "refusing to overwrite a file that already exists:\n  " + in);
  EXPECT_EQ(test::read_file_bytes(in), before);

  const std::string existing = dir.file("existing.las");
  test::write_file_bytes(existing, {9, 9, 9});
  auto ex = level_shift_file(in, existing, 1);
  ASSERT_FALSE(ex.ok());
  EXPECT_EQ(ex.error(), "refusing to overwrite a file that already exists:\n  " + existing);
  EXPECT_EQ(test::read_file_bytes(existing), (std::vector<uint8_t>{9, 9, 9}));

  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    auto r = level_shift_file(in, dir.file("nf.las"), bad);
    ASSERT_FALSE(r.ok());
    // Just the opening is compared, since the words after it depend on the value. The NaN spelling
    // is pinned separately below.
    EXPECT_EQ(r.error().rfind("the level shift must be a finite number of metres, not ", 0), 0u);
    EXPECT_FALSE(path_exists(dir.file("nf.las")));
  }
  auto nan = level_shift_file(in, dir.file("nf.las"), std::nan(""));
  EXPECT_EQ(nan.error(), "the level shift must be a finite number of metres, not NaN");

  auto missing = level_shift_file(dir.file("none.las"), dir.file("o.las"), 1);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), dir.file("none.las") + ": No such file or directory (os error 2)");
  // The output must not be created before the input has been opened.
  EXPECT_FALSE(path_exists(dir.file("o.las")));
}

TEST(LevelShift, TruncatedInputLeavesNoOutput) {
  test::TempDir dir;
  const std::string in = dir.file("in.las");
  test::write_synth(in, {.points = 1000});
  std::vector<uint8_t> b = test::read_file_bytes(in);
  // 17 bytes is less than one record of any format, so a check that merely counted whole missing
  // records could overlook the cut.
  b.resize(b.size() - 17);
  test::write_file_bytes(dir.file("cut.las"), b);
  auto r = level_shift_file(dir.file("cut.las"), dir.file("out.las"), 1);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("the file is truncated"), std::string::npos) << r.error();
  EXPECT_FALSE(path_exists(dir.file("out.las")));
}

TEST(LevelShift, CancelRemovesTheOutput) {
  test::TempDir dir;
  // More than one batch of 1,000,000, so there is work left to cancel after the first progress
  // call.
  test::write_synth(dir.file("in.las"), {.points = 1'500'000});
  int calls = 0;
  auto r = level_shift_file(dir.file("in.las"), dir.file("out.las"), 1, [&](uint64_t, uint64_t) {
    ++calls;
    return false;
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "cancelled");
  // A single call shows that the first false ends the run; going on to the second batch would make
  // a second call.
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(path_exists(dir.file("out.las")));
}

// While it lives, no file of this process may grow past `bytes`, as on a full disk; a
// write beyond fails with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // Set before the limit is lowered, so no write can meet the new limit while the signal still
    // has its default action, which ends the process.
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{bytes, saved_.rlim_max};  // only the soft limit, so it can be raised again
    ::setrlimit(RLIMIT_FSIZE, &lim);
  }
  // Undone in the same order for the same reason: the limit goes back up first, and the old
  // handler returns once no write can hit the low limit.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  // Holds the soft and hard limits as they were found, so nested or repeated use puts back the
  // previous values.
  rlimit saved_{};
  sighandler_t old_handler_{};
};

TEST(LevelShift, AWriteFailureMidwayLeavesNoOutput) {
  test::TempDir dir;
  // Written before the limit is in force; its size would otherwise fail it too.
  test::write_synth(dir.file("in.las"), {.points = 200'000});
  const std::string out = dir.file("out.las");
  // Declared outside the block so that the result outlives the limit. The placeholder error would
  // not match the message expected below, so a run that never happened cannot pass.
  Result<std::string> r = make_error("not run");
  {
    // 200,000 records take at least 4 MB even at 20 bytes each, so the limit strikes after part of
    // the output has been written. The block ends before the checks, which then run without it.
    const FileSizeLimit limit(1'000'000);
    r = level_shift_file(dir.file("in.las"), out, 1);
  }
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("writing " + out + ": File too large (os error 27)", 0), 0u)
      << r.error();
  EXPECT_FALSE(path_exists(out));
}

// Makes a cloud with the fixture generator (the same seed gives the same records in LAS and
// LAZ); extra arguments follow.
void make_fixture(const std::string& path, const std::string& args) {
  std::string out;
  ASSERT_EQ(test::run_command(test::fixture_tool() + " --out " + path + " " + args + " 2>&1", &out),
            0)
      << out;
}

// Three batches (two full ones of 1,000,000 records), the LAZ input in chunks of 75,000 that
// straddle them, with 1 and 8 workers (the pool's many-worker paths start at 5): each output
// holds the input's records with only Z moved, and both counts write the same bytes.
TEST(LevelShift, OutputDoesNotDependOnTheWorkerCount) {
  test::TempDir dir;
  const uint64_t n = 2'100'000;
  const std::string las = dir.file("in.las"), laz = dir.file("in.laz");
  make_fixture(las, "--points 2100000 --format 1 --seed 12");
  make_fixture(laz, "--points 2100000 --format 1 --seed 12 --chunk-size 75000");
  const std::vector<uint8_t> records = test::read_all_records(las);
  // A format 1 record has 28 bytes.
  ASSERT_EQ(records.size(), n * 28);
  // The LAZ input must hold the same records as the LAS one, as records from the LAS file serve as
  // the reference for all the cases.
  ASSERT_TRUE(test::read_all_records(laz) == records);
  auto in = open_point_file(las);
  ASSERT_TRUE(in.ok()) << in.error();
  // Taken from the file's own Z scale, since the generator chooses it: at a scale of 0.01 the 0.75
  // m would be 75 steps.
  const int32_t dz_raw = static_cast<int32_t>(std::lround(0.75 / in->header().transforms.z_scale));
  struct Case {
    std::string input, output;
  };
  const Case cases[] = {{las, "las-to.laz"}, {laz, "laz-to.laz"}, {laz, "laz-to.las"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + " to " + c.output);
    std::vector<uint8_t> first;
    // The run with 1 worker must come first, because it fills the reference that the run with 8 is
    // compared with.
    for (unsigned workers : {1u, 8u}) {
      SCOPED_TRACE(workers);
      rebuild_pool_for_tests(workers);
      ASSERT_EQ(pool_workers(), workers);
      // The worker count is part of the name because an existing output would be refused.
      const std::string out = dir.file(std::to_string(workers) + "-" + c.output);
      auto r = level_shift_file(c.input, out, 0.75);
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_NE(r->find("  shifted         2100000\n"), std::string::npos) << *r;
      // The thread count in the report shows that the run used the rebuilt pool, without which the
      // comparison of the two runs would prove little.
      EXPECT_NE(r->find(", " + std::to_string(workers) + " threads)\n"), std::string::npos) << *r;
      auto h = open_point_file(out);
      ASSERT_TRUE(h.ok()) << h.error();
      EXPECT_EQ(h->header().compressed, is_laz_path(out));
      EXPECT_EQ(h->header().point_count, n);
      // Checked for both counts, so two outputs that were identical but wrong would not pass.
      expect_only_z_shifted(records, test::read_all_records(out), 28, dz_raw);
      std::vector<uint8_t> bytes = test::read_file_bytes(out);
      ASSERT_GT(bytes.size(), 1'000'000u);
      if (workers == 1) {
        // The bytes are moved, not copied; they are not needed again in this round.
        first = std::move(bytes);
      } else {
        EXPECT_TRUE(bytes == first) << "the output depends on the worker count";
      }
    }
  }
}

}  // namespace
}  // namespace ferlo
