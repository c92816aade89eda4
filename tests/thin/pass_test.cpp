// The thin pass: what it writes (LAS, LAZ, CSV), how it marks thinned points, and that every
// failure leaves no output behind.
#include "thin/pass.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <thread>

#include "base/bytes.hpp"
#include "base/files.hpp"
#include "base/pool.hpp"
#include "base/text.hpp"
#include "lasio/layout.hpp"
#include "lasio/reader.hpp"
#include "lasio/writer.hpp"
#include "support/test_support.hpp"
#include "thin/csv.hpp"
#include "thin/index.hpp"
#include "thin/thin_fixture.hpp"

namespace ferlo::thin {
namespace {

using test::Pt;

// A progress callback that keeps every call in `calls` and never cancels.
ProgressCallback recording(std::vector<std::pair<uint64_t, uint64_t>>& calls) {
  return [&calls](uint64_t d, uint64_t t) {
    calls.emplace_back(d, t);
    return true;
  };
}

ThinParams params(ThinMethod method, Keep keep = Keep::First) {
  ThinParams p;
  p.method = method;
  p.keep = keep;
  return p;
}

// The first point of every cell of side `cell` laid from the points' own minimum, in file
// order: what a grid over the points' extent keeps. Given `over`, the cells are laid over
// those bounds instead, a point beyond them taking the edge cell of its axis.
std::vector<int64_t> first_per_cell(const std::vector<uint8_t>& records, size_t len,
                                    const AxisTransforms& t, double cell, bool cube,
                                    const Bounds* over = nullptr) {
  std::vector<Xyz> pts;
  Xyz lo{1e300, 1e300, 1e300};
  for (size_t at = 0; at < records.size(); at += len) {
    const Xyz p = point_xyz(records.data() + at, len, t);
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    pts.push_back(p);
  }
  // The last cell of each axis, where there is one.
  int64_t nx = 0, ny = 0, nz = 0;
  if (over) {
    lo = {over->min_x, over->min_y, over->min_z};
    const auto last = [&](double from, double to) {
      return static_cast<int64_t>(std::floor((to - from) / cell));
    };
    nx = last(lo.x, over->max_x), ny = last(lo.y, over->max_y), nz = last(lo.z, over->max_z);
  }
  std::map<std::tuple<int64_t, int64_t, int64_t>, int64_t> first;
  for (size_t i = 0; i < pts.size(); ++i) {
    const auto at = [&](double v, double from, int64_t n) {
      const int64_t c = static_cast<int64_t>(std::floor((v - from) / cell));
      return over ? std::clamp<int64_t>(c, 0, n) : c;
    };
    first.try_emplace(
        {at(pts[i].x, lo.x, nx), at(pts[i].y, lo.y, ny), cube ? at(pts[i].z, lo.z, nz) : 0},
        static_cast<int64_t>(i));
  }
  std::vector<int64_t> kept;
  for (const auto& [key, i] : first) kept.push_back(i);
  std::sort(kept.begin(), kept.end());
  return kept;
}

// 200 points over a 5 m square: a 1 m grid keeps at most 25 of them.
std::vector<Pt> crowded(uint64_t seed) { return test::random_points(200, 5, 2, seed); }

TEST(ThinPass, WithholdSetsTheFlagOfEveryPointFormatAndNothingElse) {
  test::TempDir dir;
  for (uint8_t f = 0; f <= 10; ++f) {
    SCOPED_TRACE(int(f));
    const test::CloudSpec spec{.point_format = f, .seed = f, .clear_withheld = true};
    const std::string in = dir.file(format("in{}.las", f));
    const std::string out = dir.file(format("out{}.laz", f));
    test::write_cloud(in, crowded(f), spec);
    ThinParams p;
    p.method = Grid2D{1};
    p.thinned = Withhold{};
    const std::string report = test::thin_ok(in, out, p);
    const size_t len = test::cloud_record_length(spec);
    const auto a = test::split_records(test::read_all_records(in), len);
    const auto b = test::split_records(test::read_all_records(out), len);
    ASSERT_EQ(a.size(), b.size());
    const bool ext = f >= 6;
    size_t withheld = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      std::vector<uint8_t> expect = a[i];
      if (b[i] != a[i]) {
        expect[15] |= ext ? 0x04 : 0x80;  // formats 6-10: bit 2 of the flags byte
        ++withheld;
      }
      ASSERT_EQ(b[i], expect) << "record " << i;
      EXPECT_EQ(record_class(b[i].data(), ext), record_class(a[i].data(), ext));
    }
    EXPECT_GT(withheld, 150u);
    EXPECT_NE(report.find(format("  withheld        {}  (", withheld)), std::string::npos)
        << report;
  }
}

TEST(ThinPass, PointsAlreadyWithheldAreThinnedLikeAnyOther) {
  test::TempDir dir;
  std::vector<Pt> pts = crowded(3);
  test::write_cloud(dir.file("clear.las"), pts, {.point_format = 1, .clear_withheld = true});
  test::write_cloud(dir.file("marked.las"), pts, {.point_format = 1});
  // Every point of the second file withheld.
  {
    std::vector<uint8_t> bytes = test::read_file_bytes(dir.file("marked.las"));
    auto r = open_point_file(dir.file("marked.las"));
    ASSERT_TRUE(r.ok());
    const size_t start = bytes.size() - pts.size() * 28;
    for (size_t i = 0; i < pts.size(); ++i) bytes[start + i * 28 + 15] |= 0x80;
    std::remove(dir.file("marked.las").c_str());
    test::write_file_bytes(dir.file("marked.las"), bytes);
  }
  ThinParams p;
  p.method = Grid2D{1};
  const std::string a = test::thin_ok(dir.file("clear.las"), dir.file("a.las"), p);
  const std::string b = test::thin_ok(dir.file("marked.las"), dir.file("b.las"), p);
  EXPECT_EQ(a.substr(0, a.find("  points read")).size(),
            b.substr(0, b.find("  points read")).size());
  EXPECT_EQ(a.substr(a.find("  kept"), 40), b.substr(b.find("  kept"), 40));
}

TEST(ThinPass, ReclassifyChangesOnlyTheClassAndMustFitTheFormat) {
  test::TempDir dir;
  test::write_cloud(dir.file("f1.las"), crowded(5), {.point_format = 1});
  ThinParams p;
  p.method = Grid2D{1};
  p.thinned = Reclassify{40};
  auto refused = check_thin_args(dir.file("f1.las"), dir.file("o1.las"), p);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "class 40 does not fit point format 1, which stores the class in 5 bits and can hold "
            "0 to 31.\nUse --withhold instead, or convert the file to point format 6 or later.");
  EXPECT_FALSE(path_exists(dir.file("o1.las")));

  struct Row {
    uint8_t format;
    uint8_t to;
  };
  for (const Row& row : {Row{6, 40}, Row{3, 7}, Row{1, 31}}) {
    SCOPED_TRACE(int(row.format));
    const test::CloudSpec spec{.point_format = row.format, .seed = row.format};
    const std::string in = dir.file(format("r{}.las", row.format));
    const std::string out = dir.file(format("r{}-out.las", row.format));
    test::write_cloud(in, crowded(row.format), spec);
    p.thinned = Reclassify{row.to};
    const std::string report = test::thin_ok(in, out, p);
    const bool ext = row.format >= 6;
    const size_t len = test::cloud_record_length(spec);
    const auto a = test::split_records(test::read_all_records(in), len);
    const auto b = test::split_records(test::read_all_records(out), len);
    ASSERT_EQ(a.size(), b.size());
    size_t moved = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      if (b[i] == a[i]) continue;
      ++moved;
      std::vector<uint8_t> expect = a[i];
      set_record_class(expect.data(), ext, row.to);  // formats 0-5 keep the three flag bits
      ASSERT_EQ(b[i], expect) << i;
    }
    EXPECT_GT(moved, 150u);
    EXPECT_NE(report.find(format("  moved to {:<6} {}  (", row.to, moved)), std::string::npos)
        << report;
  }
}

TEST(ThinPass, CsvRowsFollowTheScalesAndTheHeaderFlag) {
  test::TempDir dir;
  const std::vector<Pt> pts = {
      {661000.25, 1521000.5, 12.125}, {-3.07, 0.01, -0.0005}, {661002.99, 1521003, 100}};
  const std::string in = dir.file("in.las");
  test::write_cloud(in, pts, {.point_format = 0, .scale = 0.01, .z_scale = 0.001});
  ThinParams p;
  p.method = ByOrder{2};  // keeps the first and the third
  const std::string report = test::thin_ok(in, dir.file("out.CSV"), p);
  const std::vector<uint8_t> bytes = test::read_file_bytes(dir.file("out.CSV"));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            "E,N,Z\r\n661000.25,1521000.50,12.125\r\n661002.99,1521003.00,100.000\r\n");
  EXPECT_NE(report.find("  format          CSV, one E,N,Z row per point (2, 2, 3 decimals), "
                        "with a header row\n"),
            std::string::npos)
      << report;
  EXPECT_EQ(report.find("LAS 1.4"), std::string::npos);  // no version note for a CSV

  p.csv_header = false;
  p.method = ByOrder{3};
  const std::string plain = test::thin_ok(in, dir.file("plain.csv"), p);
  const std::vector<uint8_t> rows = test::read_file_bytes(dir.file("plain.csv"));
  EXPECT_EQ(std::string(rows.begin(), rows.end()), "661000.25,1521000.50,12.125\r\n");
  EXPECT_NE(plain.find("(2, 2, 3 decimals)\n"), std::string::npos) << plain;

  struct Decimals {
    double scale;
    int decimals;
  };
  const Decimals table[] = {
      {0.01, 2}, {0.001, 3}, {0.0025, 3},       {1, 0},
      {10, 0},   {0.1, 1},   {0.5, 1},          {1e-12, 9},
      {0, 3},    {-0.01, 3}, {std::nan(""), 3}, {std::numeric_limits<double>::infinity(), 3}};
  for (const Decimals& d : table) EXPECT_EQ(csv_decimals(d.scale), d.decimals) << d.scale;
}

// Many rows, formatted in slices on 8 workers and over two batches, read back exactly as
// one row per written point.
TEST(ThinPass, CsvOfManyPointsMatchesRowByRow) {
  rebuild_pool_for_tests(8);
  test::TempDir dir;
  const std::vector<Pt> pts = test::random_points(1'100'000, 2000, 50, 21);
  const test::CloudSpec spec{.point_format = 6, .scale = 0.001};
  test::write_cloud(dir.file("in.laz"), pts, spec);
  ThinParams p;
  p.method = ByOrder{3};
  test::thin_ok(dir.file("in.laz"), dir.file("out.csv"), p);
  std::string expected = "E,N,Z\r\n";
  char row[128];
  for (size_t i = 0; i < pts.size(); i += 3) {
    std::snprintf(row, sizeof row, "%.3f,%.3f,%.3f\r\n", pts[i].x, pts[i].y, pts[i].z);
    expected += row;
  }
  const std::vector<uint8_t> bytes = test::read_file_bytes(dir.file("out.csv"));
  EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == expected);
}

TEST(ThinPass, OlderFilesBecomeLas14WithTheirFormatAndRecords) {
  test::TempDir dir;
  test::CloudSpec spec{.point_format = 3, .version_minor = 2};
  test::write_cloud(dir.file("in.las"), crowded(8), spec);
  ThinParams p;
  p.method = Grid3D{1};
  const std::string report = test::thin_ok(dir.file("in.las"), dir.file("out.laz"), p);
  auto h = open_point_file(dir.file("out.laz"));
  ASSERT_TRUE(h.ok()) << h.error();
  EXPECT_EQ(h->header().version_minor, 4);
  EXPECT_EQ(h->header().point_format, 3);
  EXPECT_TRUE(h->header().compressed);
  EXPECT_NE(report.find("  format          written as LAS 1.4, because the input was older\n"
                        "                  and only 1.4 can record more than 5 returns\n"),
            std::string::npos)
      << report;
  // LAS 1.4 input: no note.
  spec.version_minor = 4;
  test::write_cloud(dir.file("in14.las"), crowded(8), spec);
  const std::string r14 = test::thin_ok(dir.file("in14.las"), dir.file("out14.las"), p);
  EXPECT_EQ(r14.find("written as LAS 1.4"), std::string::npos);
}

TEST(ThinPass, LaszipAndCopcRecordsAreDroppedAndOthersKept) {
  test::TempDir dir;
  LasHeader h = test::cloud_header({.point_format = 6});
  auto rec = [](const char* user, uint16_t id) {
    Vlr v;
    v.user_id = user;
    v.record_id = id;
    v.description = "x";
    v.data = {9, 8, 7};
    return v;
  };
  h.vlrs.push_back(rec("copc", 1));
  h.vlrs.push_back(rec("someone", 22204));  // a LASzip record id, whatever its user
  h.evlrs.push_back(rec("copc", 1000));
  h.evlrs.push_back(rec("keep me", 5));
  {
    auto w = PointWriter::create(dir.file("in.las"), h);
    ASSERT_TRUE(w.ok()) << w.error();
    const std::vector<uint8_t> recs = test::cloud_records(crowded(9), {.point_format = 6});
    ASSERT_TRUE(w->write_records(recs.data(), 200).ok());
    ASSERT_TRUE(w->close().ok());
  }
  ThinParams p;
  p.method = Grid2D{1};
  for (const char* name : {"out.las", "out.laz"}) {
    test::thin_ok(dir.file("in.las"), dir.file(name), p);
    auto out = open_point_file(dir.file(name));
    ASSERT_TRUE(out.ok()) << out.error();
    std::vector<std::string> vlrs, evlrs;
    for (const Vlr& v : out->header().vlrs) vlrs.push_back(trimmed_user_id(v));
    for (const Vlr& v : out->header().evlrs) evlrs.push_back(trimmed_user_id(v));
    const bool laz = std::string(name) == "out.laz";
    EXPECT_EQ(vlrs, laz ? (std::vector<std::string>{"ferlo", "laszip encoded"})
                        : (std::vector<std::string>{"ferlo"}))
        << name;
    EXPECT_EQ(evlrs, (std::vector<std::string>{"keep me"})) << name;
  }
}

TEST(ThinPass, AnEmptyInputGivesAnEmptyOutputAndAReportOfZeros) {
  test::TempDir dir;
  test::write_cloud(dir.file("none.las"), {}, {.point_format = 6});
  ThinParams p;
  p.method = ByDensity{4, 0.25};
  const std::string report = test::thin_ok(dir.file("none.las"), dir.file("none.laz"), p);
  EXPECT_NE(report.find("  points read     0\n  kept            0  (0.0%)\n"
                        "  deleted         0  (0.0%)\n  points written  0\n  took"),
            std::string::npos)
      << report;
  auto h = open_point_file(dir.file("none.laz"));
  ASSERT_TRUE(h.ok()) << h.error();
  EXPECT_EQ(h->header().point_count, 0u);
  p.keep = Keep::Lowest;
  const std::string picked = test::thin_ok(dir.file("none.las"), dir.file("picked.csv"), p);
  EXPECT_NE(picked.find("  index           0.0 MB for 0 cells\n"), std::string::npos) << picked;
  const std::vector<uint8_t> csv = test::read_file_bytes(dir.file("picked.csv"));
  EXPECT_EQ(std::string(csv.begin(), csv.end()), "E,N,Z\r\n");
}

// ---- Failures ----

TEST(ThinPass, ABadMemoryCeilingIsRefusedBeforeAnyOutput) {
  test::TempDir dir;
  test::write_cloud(dir.file("in.las"), crowded(1));
  struct Row {
    double gb;
    const char* text;
  };
  for (const Row& r : {Row{0, "0"}, Row{-1, "-1"}, Row{std::nan(""), "NaN"},
                       Row{std::numeric_limits<double>::infinity(), "inf"}}) {
    ThinParams p;
    p.method = ByDensity{1, 1};
    p.max_index_gb = r.gb;
    auto out = check_thin_args(dir.file("in.las"), dir.file("o.laz"), p);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), std::string(r.text) + " is not a memory ceiling in gigabytes");
    EXPECT_FALSE(path_exists(dir.file("o.laz")));
  }
}

TEST(ThinPass, IndexCeilingsLeaveNoOutput) {
  test::TempDir dir;
  // Far apart points: by density keeps every one.
  std::vector<Pt> spread = test::random_points(70'000, 2000, 1, 4);
  test::write_cloud(dir.file("spread.las"), spread, {.point_format = 0, .scale = 0.01});
  ThinParams p;
  p.method = ByDensity{0.001, 0.001};
  p.max_index_gb = 1e-6;  // 1,000 bytes
  auto over = check_thin_args(dir.file("spread.las"), dir.file("o.laz"), p);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().rfind("the index has reached 0.00 GB after keeping 65536 points, over "
                               "the 0.00 GB allowed.\nBy-density thinning holds every point it "
                               "keeps, so the memory is set by how much survives. Use a larger "
                               "--distance or --dz, or raise --max-index-gb if the machine has "
                               "the memory.",
                               0),
            0u)
      << over.error();
  EXPECT_FALSE(path_exists(dir.file("o.laz")));

  // Below 65,536 kept points the ceiling is not looked at.
  spread.resize(65'535);
  test::write_cloud(dir.file("fewer.las"), spread, {.point_format = 0, .scale = 0.01});
  p.max_index_gb = 1e-9;
  test::thin_ok(dir.file("fewer.las"), dir.file("fewer.laz"), p);

  // A cell pick over its allowance: refused after its first read, before any output.
  p.method = Grid2D{0.001};
  p.keep = Keep::Lowest;
  auto pick = check_thin_args(dir.file("spread.las"), dir.file("pick.csv"), p);
  ASSERT_FALSE(pick.ok());
  EXPECT_EQ(pick.error(),
            "choosing the lowest point in each cell needs one entry per cell, and that has "
            "reached\n  0.00 GB after 70000 points, over the 0.00 GB allowed.\n  It is costing "
            "40 bytes a cell, so use larger cells -- a bigger\n  --distance or --dz, or a bigger "
            "--grid -- or raise\n  --max-index-gb if the machine has the memory.");
  EXPECT_FALSE(path_exists(dir.file("pick.csv")));

  // An occupancy map over 2^28 bytes: refused before any output, whatever the ceiling.
  p.keep = Keep::First;
  p.max_index_gb = 1e6;
  p.method = Grid3D{0.0001};
  auto map = check_thin_args(dir.file("spread.las"), dir.file("map.las"), p);
  ASSERT_FALSE(map.ok());
  EXPECT_EQ(map.error().rfind("that cell size needs ", 0), 0u) << map.error();
  EXPECT_NE(map.error().find(" cells over this cloud's extent, which is "), std::string::npos);
  EXPECT_FALSE(path_exists(dir.file("map.las")));
}

TEST(ThinPass, ProgressOverOneAndTwoReadsAndCancelLeavesNoOutput) {
  test::TempDir dir;
  const std::string in = dir.file("in.las");
  test::write_cloud(in, test::random_points(1'500'000, 500, 10, 6), {.point_format = 1});
  using Calls = std::vector<std::pair<uint64_t, uint64_t>>;
  ThinParams first;
  first.method = Grid2D{1};
  ThinParams lowest = first;
  lowest.keep = Keep::Lowest;
  {
    Calls calls;
    auto r = thin_file(in, dir.file("a.laz"), first, recording(calls));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(calls, (Calls{{1'000'000, 1'500'000}, {1'500'000, 1'500'000}}));
  }
  {
    Calls calls;
    auto r = thin_file(in, dir.file("b.laz"), lowest, recording(calls));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(calls, (Calls{{1'000'000, 3'000'000},
                            {1'500'000, 3'000'000},
                            {2'500'000, 3'000'000},
                            {3'000'000, 3'000'000}}));
  }
  // Cancelled after the first batch of the only read, of the first read and of the main read.
  struct Cancel {
    const ThinParams* params;
    int answer_false_at;
    std::string out;
  };
  for (const Cancel& c :
       {Cancel{&first, 1, "c1.laz"}, Cancel{&lowest, 1, "c2.csv"}, Cancel{&lowest, 3, "c3.las"}}) {
    SCOPED_TRACE(c.out);
    int calls = 0;
    auto r = thin_file(in, dir.file(c.out), *c.params,
                       [&](uint64_t, uint64_t) { return ++calls < c.answer_false_at; });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "cancelled");
    EXPECT_EQ(calls, c.answer_false_at);
    EXPECT_FALSE(path_exists(dir.file(c.out)));
  }
}

// The took line counts the whole run, a cell pick's first read too: a second spent in the
// first read's progress call is in it. (A lower bound only: the time cannot come out shorter
// than the pause, however busy the machine.)
TEST(ThinPass, TheTookLineCountsBothReads) {
  test::TempDir dir;
  const std::string in = dir.file("in.las");
  test::write_cloud(in, test::random_points(1'200'000, 500, 10, 8), {.point_format = 1});
  const ThinParams runs[] = {params(Grid2D{1}, Keep::Lowest), params(Grid3D{1}, Keep::Highest),
                             params(ByDensity{1, 0}, Keep::Central)};
  int n = 0;
  for (const ThinParams& p : runs) {
    SCOPED_TRACE(n);
    bool paused = false;
    auto r = thin_file(in, dir.file(format("t{}.las", n++)), p, [&](uint64_t done, uint64_t total) {
      if (!paused && done < total / 2) {
        paused = true;
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
      return true;
    });
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(paused);
    const size_t at = r->find("  took            ");
    ASSERT_NE(at, std::string::npos) << *r;
    EXPECT_GE(std::stod(r->substr(at + 18)), 1.0) << r->substr(at);
  }
}

TEST(ThinPass, AReadErrorMidFileLeavesNoOutput) {
  test::TempDir dir;
  for (const char* name : {"in.las", "in.laz"}) {
    SCOPED_TRACE(name);
    const std::string in = dir.file(name);
    // The LAS reader reads one batch ahead and the LAZ reader decodes two reads ahead, so the
    // input needs enough batches for the loss to reach a read that is still to come.
    const bool laz = std::string(name) == "in.laz";
    test::write_cloud(in, test::random_points(laz ? 4'500'000 : 3'500'000, 500, 10, 7),
                      {.point_format = 1});
    // After the first batch the input loses most of its points, as a failing disk would.
    const uint64_t size = *file_size(in);
    for (const ThinParams& p : {params(Grid2D{1}), params(Grid2D{1}, Keep::Central)}) {
      const std::string out = dir.file(std::string(name) + ".out.laz");
      int calls = 0;
      const std::string copy = dir.file(laz ? "copy.laz" : "copy.las");
      test::write_file_bytes(copy, test::read_file_bytes(in));
      auto r = thin_file(copy, out, p, [&](uint64_t, uint64_t) {
        if (++calls == 1) {
          EXPECT_EQ(::truncate(copy.c_str(), static_cast<off_t>(size / 3)), 0);
        }
        return true;
      });
      std::remove(copy.c_str());
      ASSERT_FALSE(r.ok()) << *r;
      EXPECT_EQ(r.error().rfind("reading " + copy + ": ", 0), 0u) << r.error();
      EXPECT_FALSE(path_exists(out));
    }
  }
}

// While it lives, no file of this process may grow past `bytes`, as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{bytes, saved_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_);
  }

 private:
  rlimit saved_{};
  sighandler_t old_{};
};

TEST(ThinPass, AWriteFailureLeavesNoOutput) {
  test::TempDir dir;
  test::write_cloud(dir.file("in.las"), test::random_points(300'000, 2000, 10, 8));
  ThinParams p;
  p.method = ByOrder{2};
  for (const char* name : {"out.las", "out.laz", "out.csv"}) {
    SCOPED_TRACE(name);
    const std::string out = dir.file(name);
    Result<std::string> r = make_error("not run");
    {
      const FileSizeLimit limit(500'000);
      r = check_thin_args(dir.file("in.las"), out, p);
    }
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().rfind("writing " + out + ": File too large (os error 27)", 0) == 0 ||
                r.error().rfind("closing " + out + ": File too large (os error 27)", 0) == 0)
        << r.error();
    EXPECT_FALSE(path_exists(out));
  }
}

// What this run did not create, it never removes: an output that appears after the checks
// (here: thin_file asked to write over one) makes the pass fail and stays as it was.
TEST(ThinPass, AFailureRemovesOnlyWhatThisRunCreated) {
  test::TempDir dir;
  test::write_cloud(dir.file("in.las"), crowded(2));
  for (const char* name : {"there.laz", "there.csv"}) {
    const std::string out = dir.file(name);
    test::write_file_bytes(out, {1, 2, 3});
    ThinParams p;
    p.method = Grid2D{1};
    auto r = thin_file(dir.file("in.las"), out, p);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), out + ": File exists (os error 17)");
    EXPECT_EQ(test::read_file_bytes(out), (std::vector<uint8_t>{1, 2, 3}));
  }
  ThinParams p;
  auto missing = thin_file(dir.file("in.las"), dir.file("no/such/folder.csv"), p);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), dir.file("no/such/folder.csv") + ": the output's folder " +
                                 dir.file("no/such") + " does not exist");
}

// A header whose bounds are smaller than its points: the points outside are not thinned into
// the edge cells of a map over those bounds, and nothing is read or written out of bounds
// while they are met (the sanitizer build runs this too): the grid is laid again over the
// points' own extent.
TEST(ThinPass, AStaleHeaderIsThinnedWithinItsMaps) {
  test::TempDir dir;
  std::vector<Pt> pts = test::random_points(3000, 10, 10, 9);
  // Far beyond the stated maximum: unclamped, their cells would lie past the end of the map.
  for (double far : {500.0, 900.0, 2000.0}) pts.push_back({far, far / 2, far / 3});
  pts.push_back({0.5, 1500, 3});
  const std::string in = dir.file("stale.las");
  test::write_cloud(in, pts, {.point_format = 0});
  test::patch_header_bounds(in, Bounds{2, 5, 2, 5, 2, 5});
  auto h = open_point_file(in);
  ASSERT_TRUE(h.ok()) << h.error();
  ASSERT_EQ(h->header().bounds.max_x, 5);
  const std::vector<uint8_t> records = test::read_all_records(in);
  ASSERT_EQ(records.size(), pts.size() * 20);
  for (bool cube : {false, true}) {
    SCOPED_TRACE(cube);
    const std::vector<int64_t> expected =
        first_per_cell(records, 20, h->header().transforms, 1, cube);
    ASSERT_GT(expected.size(), cube ? 50u : 15u);
    ThinParams p;
    p.method = cube ? ThinMethod{Grid3D{1}} : ThinMethod{Grid2D{1}};
    const std::string out = dir.file(cube ? "cube.las" : "plan.las");
    const std::string report = test::thin_ok(in, out, p);
    EXPECT_EQ(test::positions_in_input(records, test::read_all_records(out), 20), expected);
    EXPECT_NE(report.find("the header's bounds are not the points', so they were measured\n"),
              std::string::npos)
        << report;
  }
  // The other structures take any coordinate: the cell pick and by density, with cells so
  // small that their indices saturate at the 32-bit limits.
  for (const ThinParams& p : {params(Grid2D{1}, Keep::Central), params(ByDensity{1e-9, 1e-9}),
                              params(ByDensity{1e-9, 1e-9}, Keep::Highest)}) {
    const std::string out = dir.file("other.laz");
    std::remove(out.c_str());
    test::thin_ok(in, out, p);
  }
}

}  // namespace
}  // namespace ferlo::thin

namespace ferlo::thin {
namespace {

// A header that lies about its point count: more than the file holds is refused before any
// output; fewer is read as declared, and the rest of the file is not looked at.
TEST(ThinPass, AHeaderThatMiscountsItsPoints) {
  test::TempDir dir;
  const std::string in = dir.file("in.las");
  test::write_cloud(in, test::random_points(1000, 20, 2, 3), {.point_format = 1});
  std::vector<uint8_t> bytes = test::read_file_bytes(in);
  ThinParams p;
  p.method = Grid2D{1};
  for (uint32_t declared : {1500u, 600u}) {
    SCOPED_TRACE(declared);
    const std::string lying = dir.file(format("lying{}.las", declared));
    store_le<uint32_t>(bytes.data() + 107, declared);
    test::write_file_bytes(lying, bytes);
    const std::string out = dir.file(format("out{}.laz", declared));
    auto r = check_thin_args(lying, out, p);
    if (declared > 1000) {
      ASSERT_FALSE(r.ok());
      EXPECT_NE(r.error().find("the file is truncated"), std::string::npos) << r.error();
      EXPECT_FALSE(path_exists(out));
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_NE(r->find("  points read     600\n"), std::string::npos) << *r;
    }
  }
}

}  // namespace
}  // namespace ferlo::thin

namespace ferlo::thin {
namespace {

// A header whose bounds are far larger than its points (a writer that stored them unscaled)
// would ask a 1 m grid for a map of many gigabytes: the points' own extent, measured in one
// more read, sizes it, and the report says why. The points run over two batches, and the
// ones that set the extent's far corners lie in the second.
TEST(ThinPass, AGridOverBoundsThatAreNotThePointsIsSizedByThePoints) {
  rebuild_pool_for_tests(8);
  test::TempDir dir;
  std::vector<Pt> pts = test::random_points(1'200'000, 400, 10, 21);
  pts[1'100'000] = {-60.25, -35.5, -4};
  pts[1'150'000] = {470.5, 455.75, 19};
  const std::string in = dir.file("unscaled.las");
  test::write_cloud(in, pts, {.point_format = 1, .offset_x = 600000, .offset_y = 1500000});
  test::patch_header_bounds(in, Bounds{-60250, 470500, -35500, 455750, -4000, 19000});
  const std::vector<uint8_t> records = test::read_all_records(in);
  const LasHeader header = open_point_file(in)->header();
  const size_t len = header.record_length;
  using Calls = std::vector<std::pair<uint64_t, uint64_t>>;
  for (bool cube : {false, true}) {
    SCOPED_TRACE(cube);
    ThinParams p;
    p.method = cube ? ThinMethod{Grid3D{1}} : ThinMethod{Grid2D{1}};
    // The header's bounds alone refuse the map.
    ASSERT_FALSE(make_thin_index(p, header, allowance_bytes(p.max_index_gb)).ok());
    const std::string out = dir.file(cube ? "cube.las" : "plan.las");
    Calls calls;
    auto r = thin_file(in, out, p, recording(calls));
    ASSERT_TRUE(r.ok()) << r.error();
    // The measuring read first, then the main read, on one scale.
    EXPECT_EQ(calls, (Calls{{1'000'000, 2'400'000},
                            {1'200'000, 2'400'000},
                            {2'200'000, 2'400'000},
                            {2'400'000, 2'400'000}}));
    const std::vector<int64_t> kept = first_per_cell(records, len, header.transforms, 1, cube);
    EXPECT_EQ(test::positions_in_input(records, test::read_all_records(out), len), kept);
    const std::string extent = cube ? "530.750 x 491.250 m, 23.000 m high" : "530.750 x 491.250 m";
    EXPECT_NE(r->find("\n                  over the points' own extent, " + extent +
                      ":\n                  the header's bounds are not the points', so they "
                      "were measured\n"),
              std::string::npos)
        << *r;
  }
  // Where even the points' extent is too large for the map, the refusal stands, its cells
  // counted over the points' extent (not the header's).
  double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
  for (size_t at = 0; at < records.size(); at += len) {
    const Xyz q = point_xyz(records.data() + at, len, header.transforms);
    x0 = std::min(x0, q.x), x1 = std::max(x1, q.x), y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
  }
  const uint64_t cells = (static_cast<uint64_t>(std::floor((x1 - x0) / 0.01)) + 1) *
                         (static_cast<uint64_t>(std::floor((y1 - y0) / 0.01)) + 1);
  ASSERT_GT(cells, uint64_t{1} << 31);
  ThinParams fine;
  fine.method = Grid2D{0.01};
  auto refused = thin_file(in, dir.file("fine.las"), fine);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            format("that cell size needs {} cells over this cloud's extent, which is {:.1f} GB of "
                   "occupancy map.\nUse a larger cell, or the by-density method, which costs "
                   "memory per *kept* point rather than per cell.",
                   cells, static_cast<double>(cells / 8 + (cells % 8 != 0)) / 1e9));
  EXPECT_FALSE(path_exists(dir.file("fine.las")));
  // Bounds that cannot be any points' (a minimum above its maximum, or not a number) would
  // put every point in one cell: the points' extent sizes the grid there too.
  for (const Bounds& b : {Bounds{470500, -60250, -35500, 455750, -4000, 19000},
                          Bounds{-60250, 470500, std::nan(""), 455750, -4000, 19000},
                          Bounds{-60.25, 470.5, -35.5, 455.75, 19, -4}}) {
    const std::string damaged = dir.file("damaged.las");
    std::filesystem::copy_file(in, damaged, std::filesystem::copy_options::overwrite_existing);
    test::patch_header_bounds(damaged, b);
    const bool plan_sound = b.min_z > b.max_z;  // only the heights are inverted
    for (bool cube : {false, true}) {
      SCOPED_TRACE(format("{} {}", b.min_x, cube));
      ThinParams p;
      p.method = cube ? ThinMethod{Grid3D{1}} : ThinMethod{Grid2D{1}};
      const std::string out = dir.file("damaged.out.las");
      std::remove(out.c_str());
      auto r = thin_file(damaged, out, p);
      ASSERT_TRUE(r.ok()) << r.error();
      const bool measured = !(plan_sound && !cube);
      EXPECT_EQ(r->find("the header's bounds are not the points'") != std::string::npos, measured);
      if (measured) {
        EXPECT_EQ(test::positions_in_input(records, test::read_all_records(out), len),
                  first_per_cell(records, len, header.transforms, 1, cube));
      }
    }
  }
  // A true header never takes the extra read.
  const std::string plain = dir.file("plain.las");
  test::write_cloud(plain, test::random_points(1000, 50, 5, 3), {.point_format = 1});
  Calls calls;
  ASSERT_TRUE(
      thin_file(plain, dir.file("plain.out.las"), params(Grid2D{1}), recording(calls)).ok());
  EXPECT_EQ(calls, (Calls{{1000, 1000}}));
}

}  // namespace
}  // namespace ferlo::thin

namespace ferlo::thin {
namespace {

// A keep rule's cells laid from a header minimum some 5e9 m from the points: every index
// meets the 32-bit limit and all would fall into one cell. The cells are laid again from the
// points' own extent, and each keeps its lowest point (the earliest of equals).
TEST(ThinPass, AKeepRulesCellsAreLaidFromThePointsWhereTheHeaderIsFarFromThem) {
  test::TempDir dir;
  std::vector<Pt> pts = test::random_points(20'000, 60, 10, 33);
  const std::string in = dir.file("far.las");
  test::write_cloud(in, pts, {.point_format = 1});
  test::patch_header_bounds(in, Bounds{-5e9, -4e9, -5e9, -4e9, 0, 10});
  const std::vector<uint8_t> records = test::read_all_records(in);
  const LasHeader header = open_point_file(in)->header();
  const size_t len = header.record_length;
  std::vector<Xyz> xyz;
  Xyz lo{1e300, 1e300, 1e300};
  for (size_t at = 0; at < records.size(); at += len) {
    xyz.push_back(point_xyz(records.data() + at, len, header.transforms));
    lo = {std::min(lo.x, xyz.back().x), std::min(lo.y, xyz.back().y), 0};
  }
  std::map<std::pair<int64_t, int64_t>, size_t> lowest;
  for (size_t i = 0; i < xyz.size(); ++i) {
    const std::pair<int64_t, int64_t> cell{static_cast<int64_t>(std::floor((xyz[i].x - lo.x) / 2)),
                                           static_cast<int64_t>(std::floor((xyz[i].y - lo.y) / 2))};
    auto [it, fresh] = lowest.try_emplace(cell, i);
    if (!fresh && xyz[i].z < xyz[it->second].z) it->second = i;
  }
  std::vector<int64_t> expected;
  for (const auto& [cell, i] : lowest) expected.push_back(static_cast<int64_t>(i));
  std::sort(expected.begin(), expected.end());
  ASSERT_GT(expected.size(), 800u);

  using Calls = std::vector<std::pair<uint64_t, uint64_t>>;
  Calls calls;
  auto r = thin_file(in, dir.file("out.las"), params(Grid2D{2}, Keep::Lowest), recording(calls));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(test::positions_in_input(records, test::read_all_records(dir.file("out.las")), len),
            expected);
  EXPECT_NE(r->find("the header's bounds are not the points', so they were measured\n"),
            std::string::npos)
      << *r;
  // The read again stays at the end of the first read on the progress scale.
  EXPECT_EQ(calls, (Calls{{20'000, 40'000}, {20'000, 40'000}, {40'000, 40'000}}));
}

}  // namespace
}  // namespace ferlo::thin

namespace ferlo::thin {
namespace {

// A header whose bounds are smaller than its points (one not made again when points were
// added): a grid over those bounds would thin every point outside them into the edge cells.
// The first batch lies inside the bounds and the points outside come in the second; the
// grid's read stops there, its output is dropped, and the run is made again over the points'
// own extent, on one progress scale. A point within a scale step of the bounds is no sign of
// this (some writers store the bounds of the coordinates before they were rounded): it takes
// one read, like a true header.
TEST(ThinPass, AGridOverBoundsSmallerThanThePointsIsLaidAgainOverThePoints) {
  rebuild_pool_for_tests(8);
  test::TempDir dir;
  std::vector<Pt> pts = test::random_points(1'000'000, 100, 6, 51);
  for (Pt& p : pts) p = {p.x + 100, p.y + 100, p.z + 2, p.cls};
  for (const Pt& p : test::random_points(100'000, 300, 10, 52)) pts.push_back(p);
  const std::string honest = dir.file("honest.las");
  test::write_cloud(honest, pts, {.point_format = 1});
  const std::vector<uint8_t> records = test::read_all_records(honest);
  const LasHeader header = open_point_file(honest)->header();
  const size_t len = header.record_length;
  const Bounds b = header.bounds;  // the points' own: the writer measured them
  const uint64_t n = pts.size();
  using Calls = std::vector<std::pair<uint64_t, uint64_t>>;
  const Calls one_read{{1'000'000, n}, {n, n}};
  // The stopped read reached the end of the first batch; the measuring read and the main read
  // again stay there until the main read passes it.
  const Calls read_again{{1'000'000, n}, {1'000'000, n}, {1'000'000, n}, {1'000'000, n}, {n, n}};
  constexpr double kStep = 0.0004;  // less than the millimetre step of the scale
  struct Case {
    const char* name;
    Bounds declared;
    bool plan_again, cube_again;  // whether each grid is laid again over the points
  };
  const Case cases[] = {
      {"true", b, false, false},
      {"maximum too small", {b.min_x, 200, b.min_y, 200, b.min_z, b.max_z}, true, true},
      {"minimum too large", {100, b.max_x, 100, b.max_y, b.min_z, b.max_z}, true, true},
      {"heights too few", {b.min_x, b.max_x, b.min_y, b.max_y, 2, 8}, false, true},
      {"within a step",
       {b.min_x + kStep, b.max_x - kStep, b.min_y + kStep, b.max_y - kStep, b.min_z + kStep,
        b.max_z - kStep},
       false,
       false},
  };
  for (const Case& c : cases) {
    const std::string in = dir.file("declared.las");
    std::filesystem::copy_file(honest, in, std::filesystem::copy_options::overwrite_existing);
    test::patch_header_bounds(in, c.declared);
    for (bool cube : {false, true}) {
      const bool again = cube ? c.cube_again : c.plan_again;
      const std::vector<int64_t> expected =
          first_per_cell(records, len, header.transforms, 1, cube, again ? nullptr : &c.declared);
      ASSERT_GT(expected.size(), cube ? 100'000u : 20'000u);
      ThinParams p;
      p.method = cube ? ThinMethod{Grid3D{1}} : ThinMethod{Grid2D{1}};
      for (const char* ext : {"las", "laz"}) {
        SCOPED_TRACE(format("{}, {}, {}", c.name, cube ? "3D" : "2D", ext));
        const std::string out = dir.file(format("out.{}", ext));
        std::remove(out.c_str());
        Calls calls;
        auto r = thin_file(in, out, p, recording(calls));
        ASSERT_TRUE(r.ok()) << r.error();
        // Exactly the grid's survivors: nothing the stopped read wrote is left.
        EXPECT_EQ(test::positions_in_input(records, test::read_all_records(out), len), expected);
        EXPECT_NE(r->find(format("  kept            {}  (", expected.size())), std::string::npos)
            << *r;
        EXPECT_EQ(r->find("\n                  the header's bounds are not the points', so they "
                          "were measured\n") != std::string::npos,
                  again)
            << *r;
        EXPECT_EQ(calls, again ? read_again : one_read);
      }
    }
  }

  // Every keep rule, and every method's cells, are laid over the points' own extent where the
  // header's bounds are not the points', as the grid above is: each keeps what it keeps under
  // the true header, the same records, and says why it measured. Only where the header's
  // minimum lies away from the points' (on an axis the cells have) does that take a read more.
  const Case* true_case = &cases[0];
  for (const ThinMethod& m :
       {ThinMethod{Grid2D{1}}, ThinMethod{Grid3D{1}}, ThinMethod{ByDensity{1.5, 0.5}}}) {
    for (const Keep keep : {Keep::Lowest, Keep::Central, Keep::Highest}) {
      const ThinParams p = params(m, keep);
      const std::string reference = dir.file("reference.las");
      std::remove(reference.c_str());
      const std::string told = test::thin_ok(honest, reference, p);
      ASSERT_EQ(told.find("so they were measured"), std::string::npos) << told;
      const std::vector<uint8_t> kept = test::read_all_records(reference);
      ASSERT_GT(kept.size(), 20'000u * len);
      const bool flat = std::holds_alternative<Grid2D>(m);
      for (const Case& c : cases) {
        if (&c == true_case) continue;
        SCOPED_TRACE(format("{}, method {}, keep {}", c.name, m.index(), static_cast<int>(keep)));
        const std::string in = dir.file("declared.las");
        std::filesystem::copy_file(honest, in, std::filesystem::copy_options::overwrite_existing);
        test::patch_header_bounds(in, c.declared);
        const bool within = std::string_view(c.name) == "within a step";
        const bool measured = !within && (!flat || std::string_view(c.name) != "heights too few");
        const bool laid_again = measured && std::string_view(c.name) != "maximum too small";
        const std::string out = dir.file("declared.out.las");
        std::remove(out.c_str());
        Calls calls;
        auto r = thin_file(in, out, p, recording(calls));
        ASSERT_TRUE(r.ok()) << r.error();
        if (!within) {
          EXPECT_TRUE(test::read_all_records(out) == kept);
        }
        EXPECT_EQ(r->find("\n                  the header's bounds are not the points', so they "
                          "were measured\n") != std::string::npos,
                  measured)
            << *r;
        // Two batches in each read; the read again stays where the first read ended.
        Calls expected{{1'000'000, 2 * n}, {n, 2 * n}};
        if (laid_again) expected.insert(expected.end(), {{n, 2 * n}, {n, 2 * n}});
        expected.insert(expected.end(), {{n + 1'000'000, 2 * n}, {2 * n, 2 * n}});
        EXPECT_EQ(calls, expected);
      }
    }
  }

  // Where even the points' extent is too large for the map, the refusal stands, its cells
  // counted over that extent, and the output the stopped read had begun is gone.
  const std::string in = dir.file("small.las");
  std::filesystem::copy_file(honest, in);
  test::patch_header_bounds(in, Bounds{100, 200, 100, 200, 2, 8});
  const uint64_t cells = (static_cast<uint64_t>(std::floor((b.max_x - b.min_x) / 0.005)) + 1) *
                         (static_cast<uint64_t>(std::floor((b.max_y - b.min_y) / 0.005)) + 1);
  ASSERT_GT(cells, uint64_t{1} << 31);
  ThinParams fine;
  fine.method = Grid2D{0.005};
  ASSERT_TRUE(make_thin_index(fine, open_point_file(in)->header(), allowance_bytes(4)).ok());
  for (const char* ext : {"las", "laz"}) {
    SCOPED_TRACE(ext);
    const std::string out = dir.file(format("fine.{}", ext));
    auto refused = thin_file(in, out, fine);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(),
              format("that cell size needs {} cells over this cloud's extent, which is {:.1f} GB "
                     "of occupancy map.\nUse a larger cell, or the by-density method, which "
                     "costs memory per *kept* point rather than per cell.",
                     cells, static_cast<double>(cells / 8 + (cells % 8 != 0)) / 1e9));
    EXPECT_FALSE(path_exists(out));
  }
}

// A header whose X or Y scale step is wider than the whole extent it declares holds no
// position on that axis: every method refuses it before a point is read or a file made, with
// the text the other commands give, and the input is left as it was.
TEST(ThinPass, AScaleThatHoldsNoPositionIsRefusedBeforeAnythingIsRead) {
  test::TempDir dir;
  const std::string made = dir.file("made.las");
  test::write_cloud(made, test::random_points(5000, 40, 5, 61), {.point_format = 1});
  const std::vector<uint8_t> intact = test::read_file_bytes(made);
  const Bounds b = open_point_file(made)->header().bounds;
  struct Axis {
    const char* name;
    size_t at;  // the scale's byte in the header
    double lo, hi;
  };
  const std::string in = dir.file("in.las");
  for (const Axis& a : {Axis{"X", 131, b.min_x, b.max_x}, Axis{"Y", 139, b.min_y, b.max_y}}) {
    std::vector<uint8_t> bytes = intact;
    store_le<double>(bytes.data() + a.at, 1e300);
    std::remove(in.c_str());
    test::write_file_bytes(in, bytes);
    const std::string text = format(
        "{} has a damaged header: its {} scale is 1e300, coarser than the whole {} extent "
        "it declares ({:.3f} .. {:.3f}), so its points hold no position there.\nCheck it "
        "with `ferlo info`.",
        in, a.name, a.name, a.lo, a.hi);
    for (const ThinParams& p :
         {params(Grid2D{1}), params(Grid3D{1}), params(ByDensity{1, 1}), params(ByOrder{2}),
          params(Grid2D{1}, Keep::Lowest), params(ByDensity{1, 1}, Keep::Central)}) {
      for (const char* ext : {"las", "laz", "csv"}) {
        SCOPED_TRACE(format("{} {} {}", a.name, p.method.index(), ext));
        const std::string out = dir.file(format("out.{}", ext));
        uint64_t calls = 0;
        auto r = thin_file(in, out, p, [&](uint64_t, uint64_t) { return ++calls > 0; });
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), text);
        EXPECT_EQ(calls, 0u);
        EXPECT_FALSE(path_exists(out));
      }
    }
    auto checked = check_thin_args(in, dir.file("out.las"), params(Grid2D{1}));
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error(), text);
    EXPECT_EQ(test::read_file_bytes(in), bytes);
  }
}

}  // namespace
}  // namespace ferlo::thin

namespace ferlo::thin {
namespace {

// A cloud of no width on an axis the cells have (one point, a profile at one X, a flat cloud
// in a 3D grid) has a true header whose minimum is its maximum there: it is thinned in one
// read over those bounds, and nothing says they are not the points'. The clouds run over two
// batches with 8 workers.
TEST(ThinPass, ACloudOfNoWidthOnAnAxisIsThinnedInOneReadOverItsHeader) {
  rebuild_pool_for_tests(8);
  test::TempDir dir;
  std::vector<Pt> profile = test::random_points(1'100'000, 300, 10, 71);
  for (Pt& p : profile) p.x = 50;
  std::vector<Pt> flat = test::random_points(1'100'000, 300, 10, 72);
  for (Pt& p : flat) p.z = 3;
  struct Cloud {
    const char* name;
    std::vector<Pt> pts;
    std::vector<ThinMethod> methods;
  };
  const Cloud clouds[] = {
      {"one point", {Pt{5, 6, 7}}, {Grid2D{1}, Grid3D{1}, ByDensity{1, 1}}},
      {"profile at one X", profile, {Grid2D{1}, Grid3D{1}, ByDensity{1, 1}}},
      {"flat", flat, {Grid3D{1}, ByDensity{1, 1}}},
  };
  using Calls = std::vector<std::pair<uint64_t, uint64_t>>;
  for (const Cloud& c : clouds) {
    const std::string in = dir.file("in.las");
    std::remove(in.c_str());
    test::write_cloud(in, c.pts, {.point_format = 1, .offset_x = 600000, .offset_y = 1500000});
    const LasHeader header = open_point_file(in)->header();
    const Bounds& b = header.bounds;
    ASSERT_TRUE(b.min_x == b.max_x || b.min_z == b.max_z);
    const std::vector<uint8_t> records = test::read_all_records(in);
    const uint64_t n = c.pts.size();
    for (const ThinMethod& m : c.methods) {
      const bool cube = !std::holds_alternative<Grid2D>(m);
      const uint64_t cells =
          std::holds_alternative<ByDensity>(m)
              ? 0
              : first_per_cell(records, header.record_length, header.transforms, 1, cube).size();
      for (const Keep keep : {Keep::First, Keep::Lowest}) {
        // By density with keep first has no cells laid from the bounds.
        if (std::holds_alternative<ByDensity>(m) && keep == Keep::First) continue;
        SCOPED_TRACE(format("{}, method {}, keep {}", c.name, m.index(), static_cast<int>(keep)));
        const std::string out = dir.file("out.las");
        std::remove(out.c_str());
        Calls calls;
        auto r = thin_file(in, out, params(m, keep), recording(calls));
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->find("not the points'"), std::string::npos) << *r;
        Calls one_read;
        const uint64_t base = keep == Keep::First ? 0 : n;
        for (int read = keep == Keep::First ? 1 : 0; read < 2; ++read) {
          const uint64_t from = read == 0 ? 0 : base;
          if (n > 1'000'000) one_read.emplace_back(from + 1'000'000, base + n);
          one_read.emplace_back(from + n, base + n);
        }
        EXPECT_EQ(calls, one_read);
        if (cells > 0) {
          EXPECT_NE(r->find(format("  kept            {}  (", cells)), std::string::npos) << *r;
        }
      }
    }
  }
}

// Bounds cut to an extent a billionth of a metre wide are one position, as bounds of no width
// are: neither blames the 0.01 scale, which holds every point; both are measured and keep what
// the true header keeps, in every method and keep rule. A scale truly coarser than the extent
// is still refused.
TEST(ThinPass, BoundsCutToAHairAreMeasuredAsBoundsOfNoWidthAre) {
  rebuild_pool_for_tests(8);
  test::TempDir dir;
  const std::string honest = dir.file("honest.las");
  test::write_cloud(honest, test::random_points(1'100'000, 200, 10, 81),
                    {.point_format = 1, .scale = 0.01, .offset_x = 600000, .offset_y = 1500000});
  const Bounds b = open_point_file(honest)->header().bounds;
  const Bounds hair{b.min_x, b.min_x + 1e-9, b.min_y, b.min_y + 1e-9, b.min_z, b.max_z};
  ASSERT_GT(hair.max_x, hair.min_x);
  const Bounds none{b.min_x, b.min_x, b.min_y, b.min_y, b.min_z, b.max_z};
  for (const ThinParams& p :
       {params(Grid2D{2}), params(Grid3D{2}), params(Grid2D{2}, Keep::Lowest),
        params(Grid3D{2}, Keep::Central), params(ByDensity{2, 1}, Keep::Highest)}) {
    const std::string reference = dir.file("reference.las");
    std::remove(reference.c_str());
    test::thin_ok(honest, reference, p);
    const std::vector<uint8_t> kept = test::read_all_records(reference);
    for (const Bounds& cut : {hair, none}) {
      SCOPED_TRACE(format("method {}, keep {}, width {}", p.method.index(),
                          static_cast<int>(p.keep), cut.max_x - cut.min_x));
      const std::string in = dir.file("cut.las");
      std::filesystem::copy_file(honest, in, std::filesystem::copy_options::overwrite_existing);
      test::patch_header_bounds(in, cut);
      const std::string out = dir.file("cut.out.las");
      std::remove(out.c_str());
      auto r = check_thin_args(in, out, p);
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_TRUE(test::read_all_records(out) == kept);
      EXPECT_NE(r->find("the header's bounds are not the points', so they were measured\n"),
                std::string::npos)
          << *r;
    }
  }
  // The same cloud with an X scale a kilometre wide, coarser than its 200 m extent.
  const std::string coarse = dir.file("coarse.las");
  std::vector<uint8_t> bytes = test::read_file_bytes(honest);
  store_le<double>(bytes.data() + 131, 1000);
  test::write_file_bytes(coarse, bytes);
  auto refused = check_thin_args(coarse, dir.file("coarse.out.las"), params(Grid2D{2}));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("has a damaged header: its X scale is 1000, coarser than"),
            std::string::npos)
      << refused.error();
  EXPECT_FALSE(path_exists(dir.file("coarse.out.las")));
}

}  // namespace
}  // namespace ferlo::thin
