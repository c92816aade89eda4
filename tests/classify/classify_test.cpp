// The classify driver end to end on generated files: classes against the scene's truth in
// point formats 1 and 6, the bytes it leaves alone, the class-fit rule for every format, the
// refusals before anything is written, progress and cancellation in every pass, failures
// that leave nothing (and remove nothing they did not make), and the same file for any
// worker count.
#include "classify/classify.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "base/bytes.hpp"
#include "base/files.hpp"
#include "base/pool.hpp"
#include "base/text.hpp"
#include "classify/classify_support.hpp"
#include "copc/index.hpp"

namespace ferlo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

template <class... Args>
std::string format_text(fmt::format_string<Args...> f, Args&&... args) {
  return fmt::format(f, std::forward<Args>(args)...);
}

std::vector<std::string> folder_names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Every record of the two files is equal but for the class (the low five bits of byte 15,
// or byte 16 from point format 6 on).
void expect_only_classes_differ(const std::string& in, const std::string& out) {
  auto a = open_point_file(in);
  auto b = open_point_file(out);
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_EQ(a->header().point_count, b->header().point_count);
  ASSERT_EQ(a->header().point_format, b->header().point_format);
  ASSERT_EQ(a->header().transforms, b->header().transforms);
  const std::vector<uint8_t> x = test::read_all_records(in), y = test::read_all_records(out);
  ASSERT_EQ(x.size(), y.size());
  const size_t len = a->header().record_length;
  const bool extended = is_extended_format(a->header().point_format);
  for (size_t i = 0; i < x.size(); ++i) {
    const size_t at = i % len;
    if (extended && at == 16) continue;
    if (!extended && at == 15) {
      ASSERT_EQ(x[i] & 0xE0, y[i] & 0xE0) << "record " << i / len;
      continue;
    }
    ASSERT_EQ(x[i], y[i]) << "record " << i / len << ", byte " << at;
  }
}

struct Land {
  const char* name;
  const char* terrain;
  Scene scene;
  bool tin;
  // The counts of ground and building points within these shares of the truth's (a negative
  // share: not judged), and at least this share of the true ground given the ground class.
  double ground, building, ground_recall;
};

void PrintTo(const Land& l, std::ostream* os) { *os << l.name; }

class GeneratedScene : public testing::TestWithParam<Land> {};

TEST_P(GeneratedScene, ClassesMatchTheTruthInFormatsOneAndSix) {
  const Land& land = GetParam();
  TempDir dir;
  test::Classes first;
  for (const int format : {1, 6}) {
    SCOPED_TRACE(format);
    // The true classes are written, so the true low noise is ignored as noise comes ignored.
    const std::string in =
        test::make_cloud(dir, "in" + std::to_string(format) + ".las",
                         "--points 600000 --classified --terrain " + std::string(land.terrain) +
                             " --format " + std::to_string(format));
    const std::string out = dir.file("out" + std::to_string(format) + ".las");
    ClassifyParams p = test::default_params();
    p.csf.scene = land.scene;
    if (land.tin) p.tin = test::default_tin();
    p.vegetation = VegetationBands{0.5, 2, 3, 4, 5};
    p.buildings = BuildingSettings{1, 0.15, 10, 1.5, 4, 6};
    p.noise = Noise{3, 7};
    auto r = classify_file(in, out, p);
    ASSERT_TRUE(r.ok()) << r.error();
    expect_only_classes_differ(in, out);
    const test::Classes c = test::classes_of(out);
    const double ground = static_cast<double>(c.count(2)), truth = static_cast<double>(c.truly(2));
    std::printf(
        "  %-12s format %d: ground %llu of %llu true (%.1f %% of them), building %llu of %llu\n",
        land.name, format, static_cast<unsigned long long>(c.count(2)),
        static_cast<unsigned long long>(c.truly(2)),
        100.0 * static_cast<double>(c.given(2, 2)) / truth,
        static_cast<unsigned long long>(c.count(6)), static_cast<unsigned long long>(c.truly(6)));
    EXPECT_NEAR(ground / truth, 1, land.ground);
    if (land.building >= 0) {
      EXPECT_NEAR(static_cast<double>(c.count(6)) / static_cast<double>(c.truly(6)), 1,
                  land.building);
    }
    EXPECT_GE(static_cast<double>(c.given(2, 2)) / truth, land.ground_recall);
    // The true low noise was ignored and kept its class; it shaped nothing.
    EXPECT_EQ(c.given(7, 7), c.truly(7));
    EXPECT_GT(c.truly(7), 0u);
    if (format == 1) {
      first = c;
    } else {
      // The same decisions whatever the record's layout.
      EXPECT_EQ(c.cls, first.cls);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lands, GeneratedScene,
    testing::Values(Land{"flat_cloth", "flat", Scene::Flat, false, 0.03, 0.10, 0.97},
                    Land{"flat_tin", "flat", Scene::Flat, true, 0.03, 0.10, 0.98},
                    Land{"hilly_cloth", "hilly", Scene::Relief, false, 0.13, 0.25, 0.85},
                    Land{"hilly_tin", "hilly", Scene::Relief, true, 0.10, 0.30, 0.90},
                    // The terrace steps of steep land read as flat roofs over the ground.
                    Land{"steep_tin", "steep", Scene::Steep, true, 0.12, -1, 0.87}),
    [](const testing::TestParamInfo<Land>& p) { return p.param.name; });

TEST(Classify, AClassAboveThirtyOneFitsOnlyTheExtendedFormats) {
  TempDir dir;
  for (int format = 0; format <= 10; ++format) {
    SCOPED_TRACE(format);
    const std::string in =
        test::make_cloud(dir, format_text("f{}.las", format),
                         format_text("--points 20000 --terrain flat --format {}", format));
    const std::string out = dir.file(format_text("o{}.las", format));
    ClassifyParams p = test::default_params();
    p.buildings = BuildingSettings{1, 0.15, 10, 1.5, 4, 40};
    auto r = classify_file(in, out, p);
    if (format <= 5) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), format_text("class 40 does not fit point format {}, which stores the "
                                       "class in 5 bits and can hold 0 to 31.\nConvert the file "
                                       "to point format 6 or later, or choose a lower class.",
                                       format));
      EXPECT_FALSE(path_exists(out));
    } else {
      ASSERT_TRUE(r.ok()) << r.error();
      p.ground_class = 41;
      const std::string out41 = dir.file(format_text("g{}.las", format));
      ASSERT_TRUE(classify_file(in, out41, p).ok());
      EXPECT_GT(test::classes_of(out41).count(41), 0u);
    }
  }
  // The classes are tried in their order: ground first.
  ClassifyParams p = test::default_params();
  p.ground_class = 33;
  p.other_class = 44;
  auto r = classify_file(dir.file("f1.las"), dir.file("x.las"), p);
  EXPECT_EQ(r.error().substr(0, 40), "class 33 does not fit point format 1, wh");
}

TEST(Classify, RefusalsBeforeAnythingIsWritten) {
  TempDir dir;
  const std::string in = test::make_cloud(dir, "in.las", "--points 30000 --terrain hilly");
  const ClassifyParams p = test::default_params();
  EXPECT_EQ(classify_file(in, dir.path() + "/./in.las", p).error(),
            dir.path() + "/./in.las is both the input and the output");
  const std::string taken = dir.file("taken.las");
  test::write_file_bytes(taken, {9, 9});
  EXPECT_EQ(classify_file(in, taken, p).error(),
            "refusing to overwrite a file that already exists:\n  " + taken);
  EXPECT_EQ(test::read_file_bytes(taken), (std::vector<uint8_t>{9, 9}));
  // Bad settings come first, before the paths.
  ClassifyParams bad = p;
  bad.cloth_resolution = 0;
  EXPECT_EQ(classify_file(in, taken, bad).error(), "cloth resolution must be positive, not 0");

  // No point to build a surface from: all withheld, or all in ignored classes.
  const std::string withheld = dir.file("withheld.las");
  test::copy_with(in, withheld,
                  [](uint8_t* rec, bool extended) { set_record_withheld(rec, extended); });
  const std::string none =
      "every point is withheld or in an ignored class, so there is no surface to build";
  EXPECT_EQ(classify_file(withheld, dir.file("a.las"), p).error(), none);
  ClassifyParams ignore_all = p;
  ignore_all.ignore_classes = {1};
  EXPECT_EQ(classify_file(in, dir.file("a.las"), ignore_all).error(), none);

  // A cloth still falling at its limit writes nothing.
  ClassifyParams short_run = p;
  short_run.csf.iterations = 3;
  auto falling = classify_file(in, dir.file("a.las"), short_run);
  ASSERT_FALSE(falling.ok());
  EXPECT_EQ(falling.error().rfind("the cloth was still falling after 3 iterations (", 0), 0u)
      << falling.error();
  EXPECT_NE(falling.error().find(" a step), so some of the terrain was never reached and would be "
                                 "left out of the ground.\nThis cloud spans "),
            std::string::npos);
  EXPECT_NE(falling.error().find(" in height. Raise --iterations."), std::string::npos);

  // Memory ceilings, with the option that raises them where raising it helps.
  ClassifyParams tiny = p;
  tiny.max_ram_gb = 1e-6;
  auto grid = classify_file(in, dir.file("a.las"), tiny);
  EXPECT_NE(grid.error().find(" cloth is too large (limit 13 cells); use a coarser cloth "
                              "resolution\nOr raise --max-ram-gb."),
            std::string::npos)
      << grid.error();
  tiny.tin = test::default_tin();
  EXPECT_NE(classify_file(in, dir.file("a.las"), tiny)
                .error()
                .find(" grid is too large (limit 13 cells); use a coarser cloth resolution\nOr "
                      "raise --max-ram-gb."),
            std::string::npos);
  // A cloth too large to number its nodes is refused as such: a larger ceiling would not help.
  ClassifyParams fine = p;
  fine.cloth_resolution = 0.0005;
  fine.max_ram_gb = 1e6;
  const std::string numbered = classify_file(in, dir.file("a.las"), fine).error();
  EXPECT_NE(numbered.find(" cloth has more nodes than the 4294967295 a cloth can number; use a "
                          "coarser cloth resolution"),
            std::string::npos)
      << numbered;
  EXPECT_EQ(numbered.find("--max-ram-gb"), std::string::npos);
  ClassifyParams buildings = p;
  buildings.buildings = BuildingSettings{1, 0.15, 10, 1.5, 1e-6, 6};
  const std::string b = classify_file(in, dir.file("a.las"), buildings).error();
  EXPECT_NE(b.find(" building grid is too large (limit 12 cells); use a coarser cell size\nOr "
                   "raise --building-max-ram-gb."),
            std::string::npos)
      << b;
  ClassifyParams overhang = p;
  overhang.overhang = OverhangSettings{1, 0.0001, 2};
  EXPECT_EQ(classify_file(in, dir.file("a.las"), overhang)
                .error()
                .rfind("the overhang grid would be ", 0),
            0u);
  EXPECT_EQ(folder_names(dir.path()),
            (std::vector<std::string>{"in.las", "taken.las", "withheld.las"}));
}

TEST(Classify, AnIndexedInputIsRefusedUnlessAllowed) {
  TempDir dir;
  const std::string in = test::make_cloud(dir, "in.las", "--points 30000 --format 6");
  const std::string copc = dir.file("in.copc.laz");
  ASSERT_TRUE(index_to_copc(in, copc, {4, 128}).ok());
  ClassifyParams p = test::default_params();
  auto r = classify_file(copc, dir.file("out.laz"), p);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind(copc + " is already indexed as COPC.\nClassify the point cloud before "
                                   "indexing it, not after",
                            0),
            0u);
  EXPECT_NE(r.error().find("pass --allow-indexed-input on the command line."), std::string::npos);
  EXPECT_FALSE(path_exists(dir.file("out.laz")));
  // The content decides, not the name: the same file named plainly is refused too.
  fs::copy_file(copc, dir.file("plain.laz"));
  EXPECT_FALSE(classify_file(dir.file("plain.laz"), dir.file("out.laz"), p).ok());
  p.allow_indexed_input = true;
  ASSERT_TRUE(classify_file(copc, dir.file("out.laz"), p).ok());
  // An ordinary LAZ: no COPC records are carried over.
  auto out = open_point_file(dir.file("out.laz"));
  ASSERT_TRUE(out.ok());
  for (const Vlr& v : out->header().vlrs) EXPECT_NE(trimmed_user_id(v), "copc");
  EXPECT_FALSE(read_copc_hierarchy(dir.file("out.laz")).ok());
  expect_only_classes_differ(copc, dir.file("out.laz"));
}

using Calls = std::vector<std::pair<uint64_t, uint64_t>>;

// The header's bounds (at bytes 179 to 226: max X, min X, max Y, min Y, max Z, min Z) or one
// of its scales (bytes 131, 139, 147) overwritten in a copy of the file.
std::string with_header_doubles(const TempDir& dir, const std::string& in, const std::string& name,
                                const std::vector<std::pair<size_t, double>>& values) {
  std::vector<uint8_t> bytes = test::read_file_bytes(in);
  for (const auto& [at, v] : values) store_le<double>(bytes.data() + at, v);
  const std::string out = dir.file(name);
  test::write_file_bytes(out, bytes);
  return out;
}

// The "cloth" line's cols x rows, from a report.
std::pair<uint64_t, uint64_t> cloth_size(const std::string& report) {
  const std::string label = "\n  cloth           ";
  const size_t at = report.find(label);
  EXPECT_NE(at, std::string::npos) << report;
  if (at == std::string::npos) return {0, 0};
  std::istringstream line(report.substr(at + label.size()));
  uint64_t cols = 0, rows = 0;
  char x = 0;
  line >> cols >> x >> rows;
  return {cols, rows};
}

// Bounds that claim too much, too little or nothing a number can say cost nothing: the grids
// lie over the points the run uses, and where the points are those of the intact file, so
// are the grid and the classes. The header's bounds stay where they are true.
TEST(Classify, TheGridsLieOverThePointsWhateverTheHeaderClaims) {
  TempDir dir;
  const std::string intact = test::make_cloud(dir, "intact.las", "--points 60000 --terrain hilly");
  const Bounds b = read_las_header(intact)->bounds;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<std::pair<size_t, double>> header;
  };
  const Case cases[] = {
      {"max Y doubled", {{195, 2 * b.max_y}}},
      {"max X and Y short of the points", {{179, b.min_x + 10}, {195, b.min_y + 20}}},
      {"max Z a kilometre up", {{211, b.max_z + 1000}}},
      {"min Y 50 m low", {{203, b.min_y - 50}}},
      {"min X 20 m high", {{187, b.min_x + 20}}},
      {"every bound NaN", {{179, nan}, {187, nan}, {195, nan}, {203, nan}, {211, nan}, {219, nan}}},
  };
  for (const bool tin : {false, true}) {
    ClassifyParams p = test::default_params();
    if (tin) p.tin = test::default_tin();
    p.buildings = BuildingSettings{1, 0.15, 10, 1.5, 4, 6};
    p.overhang = OverhangSettings{1, 0.5, 2};
    const std::string kind = tin ? "tin" : "cloth";
    auto first = classify_file(intact, dir.file(kind + "-intact.las"), p);
    ASSERT_TRUE(first.ok()) << first.error();
    const std::vector<uint8_t> classes = test::classes_of(dir.file(kind + "-intact.las")).cls;
    const auto size = cloth_size(*first);
    EXPECT_LT(size.first * size.second, 20000u) << *first;
    int n = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(kind + ", " + c.name);
      const std::string name = kind + std::to_string(n++);
      const std::string in = with_header_doubles(dir, intact, name + ".las", c.header);
      auto r = classify_file(in, dir.file(name + "-out.las"), p);
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(cloth_size(*r), size);
      EXPECT_EQ(test::classes_of(dir.file(name + "-out.las")).cls, classes);
    }
  }
  // Bounds a little wider than the points, as a header often stores them before rounding:
  // true, so the grid is the one they give.
  const std::string wide = with_header_doubles(
      dir, intact, "wide.las",
      {{179, b.max_x + 0.9}, {187, b.min_x - 0.9}, {195, b.max_y + 0.9}, {203, b.min_y - 0.9}});
  auto r = classify_file(wide, dir.file("wide-out.las"), test::default_params());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(cloth_size(*r), (std::pair<uint64_t, uint64_t>{
                                static_cast<uint64_t>(std::floor(b.max_x - b.min_x + 1.8)) + 4,
                                static_cast<uint64_t>(std::floor(b.max_y - b.min_y + 1.8)) + 4}));
}

// A Y scale doubled puts every point far outside the header's box, over twice its extent:
// the grid follows them, about twice the intact file's, and every point is classified.
TEST(Classify, PointsFarOutsideTheHeaderBoxAreClassifiedOverTheirOwnExtent) {
  TempDir dir;
  const std::string intact =
      test::make_cloud(dir, "intact.las", "--points 60000 --terrain hilly --offset-y 0");
  const LasHeader h = *read_las_header(intact);
  const std::string damaged =
      with_header_doubles(dir, intact, "damaged.las", {{139, 2 * h.transforms.y_scale}});
  const ClassifyParams p = test::default_params();
  auto a = classify_file(intact, dir.file("a.las"), p);
  auto d = classify_file(damaged, dir.file("d.las"), p);
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(d.ok()) << d.error();
  const auto intact_size = cloth_size(*a), damaged_size = cloth_size(*d);
  EXPECT_EQ(damaged_size.first, intact_size.first);
  EXPECT_GE(damaged_size.second - 4, 2 * (intact_size.second - 4)) << *d;
  EXPECT_LE(damaged_size.second - 4, 2 * (intact_size.second - 4) + 1) << *d;
  EXPECT_NE(d->find("\n  ground          "), std::string::npos) << *d;
}

// Read in more than one batch, strip by strip, on eight workers: the window that grows while
// the first pass reads and the grid laid anew after a second read give the intact file's
// output byte for byte, and the second read holds the progress where the first pass ended.
TEST(Classify, BothRoadsToTheGridGiveTheSameFile) {
  TempDir dir;
  const std::string intact = test::make_cloud(dir, "intact.las", "--points 1100000 --terrain flat");
  const Bounds b = read_las_header(intact)->bounds;
  const std::string tall = with_header_doubles(dir, intact, "tall.las", {{195, b.max_y + 5000}});
  const std::string low = with_header_doubles(dir, intact, "low.las", {{203, b.min_y - 30}});
  rebuild_pool_for_tests(8);
  const ClassifyParams p = test::default_params();
  ASSERT_TRUE(classify_file(intact, dir.file("intact-out.las"), p).ok());
  ASSERT_TRUE(classify_file(tall, dir.file("tall-out.las"), p).ok());
  Calls calls;
  auto r = classify_file(low, dir.file("low-out.las"), p, [&](uint64_t d, uint64_t t) {
    calls.push_back({d, t});
    return true;
  });
  rebuild_pool_for_tests(0);
  ASSERT_TRUE(r.ok()) << r.error();
  const std::vector<uint8_t> want = test::read_all_records(dir.file("intact-out.las"));
  EXPECT_TRUE(test::read_all_records(dir.file("tall-out.las")) == want);
  EXPECT_TRUE(test::read_all_records(dir.file("low-out.las")) == want);
  const uint64_t n = 1'100'000, m = 1'000'000;
  EXPECT_EQ(calls, (Calls{{m, 2 * n},
                          {n, 2 * n},  // pass 1
                          {n, 2 * n},
                          {n, 2 * n},  // read again into the grid laid anew
                          {n, 2 * n},  // the surface is ready
                          {n + m, 2 * n},
                          {2 * n, 2 * n}}));
}

TEST(Classify, ProgressCountsEveryPassOnOneScale) {
  TempDir dir;
  // More than one batch in every pass.
  const std::string in = test::make_cloud(dir, "in.las", "--points 1200000 --terrain flat");
  const uint64_t n = 1'200'000, m = 1'000'000;
  ClassifyParams p = test::default_params();
  p.buildings = BuildingSettings{1, 0.15, 10, 1.5, 4, 6};
  p.overhang = OverhangSettings{1, 0.5, 2};
  Calls calls;
  ProgressCallback record = [&](uint64_t d, uint64_t t) {
    calls.push_back({d, t});
    return true;
  };
  ASSERT_TRUE(classify_file(in, dir.file("all.las"), p, record).ok());
  const uint64_t t4 = 4 * n;
  EXPECT_EQ(calls, (Calls{{m, t4},
                          {n, t4},  // pass 1
                          {n, t4},  // the surface is ready
                          {n + m, t4},
                          {2 * n, t4},  // buildings
                          {2 * n + m, t4},
                          {3 * n, t4},  // overhang
                          {3 * n + m, t4},
                          {4 * n, t4}}));  // output

  // The TIN reports its rounds within the first pass's share.
  calls.clear();
  ClassifyParams tin = test::default_params();
  tin.tin = test::default_tin();
  auto r = classify_file(in, dir.file("tin.las"), tin, record);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_GE(calls.size(), 5u);
  EXPECT_EQ(calls[0], (std::pair<uint64_t, uint64_t>{m, 2 * n}));
  EXPECT_EQ(calls[1], (std::pair<uint64_t, uint64_t>{n, 2 * n}));
  const size_t rounds = calls.size() - 5;
  for (size_t i = 0; i < rounds; ++i) {
    EXPECT_EQ(calls[2 + i], (std::pair<uint64_t, uint64_t>{(i + 1) * n / 60, 2 * n}));
  }
  EXPECT_EQ(calls[2 + rounds], (std::pair<uint64_t, uint64_t>{n, 2 * n}));
  EXPECT_EQ(calls[3 + rounds], (std::pair<uint64_t, uint64_t>{n + m, 2 * n}));
  EXPECT_EQ(calls[4 + rounds], (std::pair<uint64_t, uint64_t>{2 * n, 2 * n}));
  EXPECT_NE(r->find("nodes in " + std::to_string(rounds + 1) + " rounds"), std::string::npos) << *r;

  // A cancel at any report ends the run with "cancelled" and leaves nothing behind.
  for (const bool use_tin : {false, true}) {
    const ClassifyParams& q = use_tin ? tin : p;
    const size_t count = use_tin ? calls.size() : 9;
    for (size_t stop = 0; stop < count; ++stop) {
      SCOPED_TRACE(std::to_string(stop) + (use_tin ? " tin" : " cloth"));
      size_t seen = 0;
      auto cancel = [&](uint64_t, uint64_t) { return seen++ < stop; };
      const std::string out = dir.file("cancelled.laz");
      auto c = classify_file(in, out, q, cancel);
      ASSERT_FALSE(c.ok());
      EXPECT_EQ(c.error(), "cancelled");
      EXPECT_EQ(seen, stop + 1);
      EXPECT_FALSE(path_exists(out));
    }
  }
}

TEST(Classify, TheProgressPlanPlacesEveryReading) {
  struct Case {
    bool buildings, overhang;
    ClassifyProgressPlan plan;
  };
  const uint64_t n = 1000;
  const Case cases[] = {
      {false, false, {n, 2, 2 * n, n, n, n}},
      {true, false, {n, 3, 3 * n, n, 2 * n, 2 * n}},
      {false, true, {n, 3, 3 * n, n, n, 2 * n}},
      {true, true, {n, 4, 4 * n, n, 2 * n, 3 * n}},
  };
  for (const Case& c : cases) {
    ClassifyParams p = test::default_params();
    if (c.buildings) p.buildings = BuildingSettings{1, 0.15, 10, 1.5, 4, 6};
    if (c.overhang) p.overhang = OverhangSettings{1, 0.5, 2};
    EXPECT_EQ(classify_progress_plan(n, p), c.plan) << c.buildings << c.overhang;
  }
  // A count too large to multiply saturates instead of wrapping.
  ClassifyParams all = test::default_params();
  all.buildings = BuildingSettings{1, 0.15, 10, 1.5, 4, 6};
  all.overhang = OverhangSettings{1, 0.5, 2};
  const uint64_t huge = UINT64_MAX / 3;
  const ClassifyProgressPlan h = classify_progress_plan(huge, all);
  EXPECT_EQ(h.total, UINT64_MAX);
  EXPECT_EQ(h.overhang_offset, 2 * huge);
  EXPECT_EQ(h.writing_offset, UINT64_MAX);
}

TEST(Classify, ThePlanHookIsToldThePlanBeforeTheFirstReading) {
  TempDir dir;
  const std::string in = test::make_cloud(dir, "in.las", "--points 1200000 --terrain flat");
  ClassifyParams p = test::default_params();
  p.buildings = BuildingSettings{1, 0.15, 10, 1.5, 4, 6};
  std::vector<std::string> events;
  ProgressCallback record = [&](uint64_t d, uint64_t t) {
    events.push_back(std::to_string(d) + "/" + std::to_string(t));
    return true;
  };
  ProgressPlanHook told = [&](const ClassifyProgressPlan& plan) {
    events.push_back("plan " + std::to_string(plan.total));
    EXPECT_EQ(plan, classify_progress_plan(1'200'000, p));
    return true;
  };
  auto r = classify_steps(in, dir.file("out.las"), p, record, told);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), "plan 3600000");
  EXPECT_EQ(std::count(events.begin(), events.end(), "plan 3600000"), 1);
  EXPECT_EQ(events.back(), "3600000/3600000");
  // The same steps as the command line's road: the same report but for its time, the same file.
  auto cli = classify_file(in, dir.file("cli.las"), p);
  ASSERT_TRUE(cli.ok()) << cli.error();
  EXPECT_EQ(test::read_all_records(dir.file("out.las")),
            test::read_all_records(dir.file("cli.las")));

  // A hook that says stop ends the run before anything is read or written.
  events.clear();
  auto stopped = classify_steps(in, dir.file("stopped.las"), p, record,
                                [](const ClassifyProgressPlan&) { return false; });
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error(), "cancelled");
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(path_exists(dir.file("stopped.las")));
  // The refusals come before the plan: a hook is not told of a run that cannot start.
  bool asked = false;
  auto refused = classify_steps(in, dir.file("out.las"), p, record, [&](const auto&) {
    asked = true;
    return true;
  });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("refusing to overwrite", 0), 0u) << refused.error();
  EXPECT_FALSE(asked);
}

TEST(Classify, AFailureRemovesOnlyWhatTheRunMade) {
  TempDir dir;
  // Three batches: the reader holds at most the batch after the one handed out, so a cut
  // made once the output pass has written its first batch always reaches a read to come.
  const std::string in = test::make_cloud(dir, "in.las", "--points 2200000 --terrain hilly");
  const ClassifyParams p = test::default_params();
  // Another program makes the output while the run reads its input: the output pass refuses
  // it and leaves it as that program wrote it.
  const std::string out = dir.file("out.las");
  bool made = false;
  auto meanwhile = [&](uint64_t, uint64_t) {
    if (!made) test::write_file_bytes(out, {1, 2, 3});
    made = true;
    return true;
  };
  auto r = classify_file(in, out, p, meanwhile);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "refusing to overwrite a file that already exists:\n  " + out);
  EXPECT_EQ(test::read_file_bytes(out), (std::vector<uint8_t>{1, 2, 3}));

  // The input is cut short before the output pass: the output pass fails to read it, and
  // the file it made is removed.
  const std::string cut = dir.file("cut.las");
  fs::copy_file(in, cut);
  const std::string out2 = dir.file("out2.las");
  bool cut_short = false;
  auto truncate = [&](uint64_t done, uint64_t total) {
    // The output pass is the last of the run's passes over the points: a report past the
    // start of it comes once it has written its first batch.
    constexpr uint64_t kPoints = 2'200'000;
    if (!cut_short && total - done < kPoints) {
      fs::resize_file(cut, fs::file_size(cut) / 2);
      cut_short = true;
    }
    return true;
  };
  auto t = classify_file(cut, out2, p, truncate);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().rfind("reading " + cut + ": ", 0), 0u) << t.error();
  EXPECT_FALSE(path_exists(out2));
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"cut.las", "in.las", "out.las"}));
}

// The address space this process may map, from its current size plus `extra` bytes, until the
// guard ends; an allocation past it fails as on a machine that has no more memory.
class AddressSpaceLimit {
 public:
  AddressSpaceLimit() { ::getrlimit(RLIMIT_AS, &saved_); }
  ~AddressSpaceLimit() { ::setrlimit(RLIMIT_AS, &saved_); }
  void allow_more(uint64_t extra) {
    std::ifstream status("/proc/self/status");
    std::string line;
    uint64_t kb = 0;
    while (std::getline(status, line)) {
      if (line.rfind("VmSize:", 0) == 0) kb = std::stoull(line.substr(7));
    }
    const rlimit lim{static_cast<rlim_t>(kb * 1024 + extra), saved_.rlim_max};
    ::setrlimit(RLIMIT_AS, &lim);
  }

 private:
  rlimit saved_{};
};

// Has every worker of the pool running: the thread library starts its workers as work comes,
// and one it had to start under an address-space limit would find no room for its stack and
// end the process, which a busy machine (workers slow to join the first loops) made happen.
[[maybe_unused]] void start_every_pool_worker() {
  const size_t threads = size_t{pool_workers()} + 1;  // the workers and the caller's slot
  std::atomic<size_t> arrived{0};
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  pool_for_each(threads, [&](size_t) {
    ++arrived;
    while (arrived.load() < threads && std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
  });
}

TEST(Classify, MemoryTheMachineCannotGiveTheFilterIsARefusal) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer maps its shadow memory past any address-space limit";
#else
  TempDir dir;
  const std::string in = test::make_cloud(dir, "in.las", "--points 300000 --terrain hilly");
  const LasHeader h = *read_las_header(in);
  // About twelve million cloth nodes: the raster fits within the ceiling and is made in the
  // first pass; the cloth's own arrays (over 300 MB more) then meet a machine that has only
  // 100 MB left.
  ClassifyParams p = test::default_params();
  p.cloth_resolution =
      std::sqrt((h.bounds.max_x - h.bounds.min_x) * (h.bounds.max_y - h.bounds.min_y) / 12e6);
  const std::string out = dir.file("out.las");
  start_every_pool_worker();
  AddressSpaceLimit limit;
  auto r = classify_file(in, out, p, [&](uint64_t done, uint64_t) {
    if (done == h.point_count) limit.allow_more(100'000'000);
    return true;
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "the ground filter needs more memory than this machine can give; use a coarser "
            "cloth resolution");
  EXPECT_FALSE(path_exists(out));
#endif
}

TEST(Classify, TheSameFileForAnyWorkerCount) {
  TempDir dir;
  const std::string in =
      test::make_cloud(dir, "in.laz", "--points 1100000 --terrain hilly --format 7");
  ClassifyParams p = test::default_params();
  p.vegetation = VegetationBands{0.5, 2, 3, 4, 5};
  p.buildings = BuildingSettings{1, 0.15, 10, 1.5, 4, 6};
  p.overhang = OverhangSettings{1, 0.5, 2};
  p.noise = Noise{3, 7};
  for (const bool tin : {false, true}) {
    SCOPED_TRACE(tin ? "tin" : "cloth");
    if (tin) p.tin = test::default_tin();
    std::vector<uint8_t> first;
    std::string first_report;
    for (const unsigned workers : {1u, 8u, 3u}) {
      rebuild_pool_for_tests(workers);
      const std::string out = dir.file(format_text("out{}{}.laz", workers, tin ? "t" : "c"));
      auto r = classify_file(in, out, p);
      ASSERT_TRUE(r.ok()) << r.error();
      const std::vector<uint8_t> bytes = test::read_file_bytes(out);
      // The report differs only in the output's name and its took line.
      std::string report = *r;
      report = report.substr(report.find('\n'), report.find("  took") - report.find('\n'));
      if (first.empty()) {
        first = bytes;
        first_report = report;
      } else {
        EXPECT_TRUE(bytes == first) << workers << " workers";
        EXPECT_EQ(report, first_report);
      }
    }
    rebuild_pool_for_tests(0);
    expect_only_classes_differ(in, dir.file(tin ? "out1t.laz" : "out1c.laz"));
  }
}

}  // namespace
}  // namespace ferlo
