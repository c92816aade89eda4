// Every real sample file thinned by a 2D grid into LAZ and into COPC: the independent
// decoders of tests/oracle read back exactly the records the grid keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "base/bytes.hpp"
#include "base/files.hpp"
#include "base/pool.hpp"
#include "base/text.hpp"
#include "copc/index.hpp"
#include "copc/records.hpp"
#include "lasio/layout.hpp"
#include "lasio/reader.hpp"
#include "main/handlers.hpp"
#include "support/oracle.hpp"
#include "support/test_support.hpp"
#include "thin/params.hpp"
#include "thin/pass.hpp"

namespace ferlo::thin {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> sample_files() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(test::shared_data_folder())) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file() && (name.ends_with(".las") || name.ends_with(".laz"))) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A cell that splits the header's extent into about 30 columns.
double cell_for(const LasHeader& h) {
  const double side =
      std::max(h.bounds.max_x - h.bounds.min_x, h.bounds.max_y - h.bounds.min_y) / 30;
  return side > 0 && std::isfinite(side) ? side : 1.0;
}

// The first point of every cell of the header's extent, a point outside it taking the
// nearest cell of each axis.
std::vector<uint8_t> grid_survivors(const LasHeader& h, const std::vector<uint8_t>& recs,
                                    double cell) {
  const size_t len = h.record_length;
  auto count = [&](double lo, double hi) {
    const double f = std::floor((hi - lo) / cell);
    return f >= 0 ? static_cast<int64_t>(f) + 1 : int64_t{1};
  };
  const int64_t nx = count(h.bounds.min_x, h.bounds.max_x);
  const int64_t ny = count(h.bounds.min_y, h.bounds.max_y);
  auto index = [&](double v, double lo, int64_t n) {
    const double f = std::floor((v - lo) / cell);
    return f >= 0 ? std::min<int64_t>(static_cast<int64_t>(std::min(f, 9e18)), n - 1) : 0;
  };
  std::map<int64_t, bool> seen;
  std::vector<uint8_t> out;
  for (size_t at = 0; at < recs.size(); at += len) {
    const Xyz p = point_xyz(recs.data() + at, len, h.transforms);
    const int64_t c = index(p.y, h.bounds.min_y, ny) * nx + index(p.x, h.bounds.min_x, nx);
    if (seen.emplace(c, true).second) {
      out.insert(out.end(), recs.begin() + static_cast<std::ptrdiff_t>(at),
                 recs.begin() + static_cast<std::ptrdiff_t>(at + len));
    }
  }
  return out;
}

bool laz_perf_decodes(uint8_t format) { return format <= 3 || (format >= 6 && format <= 8); }

// The records a COPC file made from these holds, as the indexer converts them.
std::vector<uint8_t> as_copc_records(const LasHeader& h, const std::vector<uint8_t>& recs) {
  auto layout = copc_output_format(h.point_format, h.record_length);
  EXPECT_TRUE(layout.ok());
  if (!layout.ok() || layout->copy_as_is) return recs;
  const size_t n = recs.size() / h.record_length;
  std::vector<uint8_t> out(n * layout->output_record_length);
  for (size_t i = 0; i < n; ++i) {
    extend_point_record(*layout, recs.data() + i * h.record_length,
                        out.data() + i * layout->output_record_length);
  }
  return out;
}

TEST(ThinSharedData, EverySampleThinsByGridIntoLazAndCopcHoldingTheKeptRecords) {
  FERLO_REQUIRE_SHARED_DATA();
  const bool oracle = test::oracle_required();
  test::TempDir dir;
  size_t laz_checked = 0, copc_checked = 0;
  for (const std::string& name : sample_files()) {
    SCOPED_TRACE(name);
    const std::string in = test::data_path(name);
    auto opened = open_point_file(in);
    ThinParams p;
    p.method = Grid2D{opened.ok() ? cell_for(opened->header()) : 1.0};
    const std::string laz = dir.file(name + ".thin.laz");
    if (!opened.ok()) {
      // A file the reader refuses is refused by the pass with the reader's text.
      auto r = check_thin_args(in, laz, p);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), opened.error());
      EXPECT_FALSE(path_exists(laz));
      continue;
    }
    const LasHeader h = opened->header();
    const std::vector<uint8_t> kept =
        grid_survivors(h, test::read_all_records(in), std::get<Grid2D>(p.method).cell);

    auto r = check_thin_args(in, laz, p);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(test::read_all_records(laz) == kept);
    if (oracle && laz_perf_decodes(h.point_format)) {
      EXPECT_EQ(test::oracle_laz_hash(laz), test::sha256_hex(kept));
      ++laz_checked;
    }

    const std::string copc = dir.file(name + ".copc.laz");
    cli::Thin args;
    args.src = in;
    args.dst = copc;
    args.grid = std::get<Grid2D>(p.method).cell;
    std::string out;
    cli::Console console{[&](std::string_view t) { out += t; }, [](std::string_view) {}};
    Status st = cli::handle_thin(args, console);
    const bool waveform = !copc_output_format(h.point_format, h.record_length).ok();
    if (waveform || kept.empty()) {
      // COPC holds no waveform formats and no empty clouds: the thinned result is kept as
      // an ordinary LAZ under the requested name, and the run says so.
      ASSERT_FALSE(st.ok());
      EXPECT_NE(st.error().find("indexing " + copc + " as COPC failed:"), std::string::npos)
          << st.error();
      EXPECT_TRUE(test::read_all_records(copc) == kept);
      continue;
    }
    ASSERT_TRUE(st.ok()) << st.error();
    EXPECT_EQ(out.rfind("wrote " + copc + "\n", 0), 0u) << out;
    const std::vector<uint8_t> records = as_copc_records(h, kept);
    const size_t out_len = as_copc_records(h, std::vector<uint8_t>(h.record_length)).size();
    const std::string digest =
        test::record_multiset_digest(records.data(), records.size() / out_len, out_len);
    if (!oracle) continue;
    const std::string json = test::oracle_copc_check(copc);
    if (json.empty()) {
      // The copc package refuses some files' Extra Bytes records (a "type" it does not
      // know) whatever wrote them: the input indexed straight is refused the same way, and
      // the records are compared through this project's reader instead.
      const std::string direct = dir.file(name + ".direct.copc.laz");
      ASSERT_TRUE(index_to_copc(in, direct, {}).ok());
      EXPECT_EQ(test::oracle_copc_check(direct), "");
      const std::vector<uint8_t> back = test::read_all_records(copc);
      EXPECT_EQ(test::record_multiset_digest(back.data(), back.size() / out_len, out_len), digest);
      continue;
    }
    const nlohmann::json report = nlohmann::json::parse(json);
    EXPECT_TRUE(report["ok"].get<bool>()) << report["failures"].dump();
    EXPECT_EQ(report["records"]["count"], kept.size() / h.record_length);
    EXPECT_EQ(report["records"]["sorted_sha256"], digest);
    ++copc_checked;
  }
  if (oracle) {
    EXPECT_GE(laz_checked, 25u);
    EXPECT_GE(copc_checked, 25u);
  }
}

// simple1_3.las stores its header's bounds unscaled (about 499 km by 103 km for points that
// span about 499 m by 103 m): a 1 m grid is laid over the points' own extent, keeps the first
// point of each of its cells, and the report says the header's bounds are not the points'.
TEST(ThinSharedData, AHeaderWithUnscaledBoundsIsThinnedOverThePointsExtent) {
  FERLO_REQUIRE_SHARED_DATA();
  test::TempDir dir;
  const std::string in = test::data_path("simple1_3.las");
  auto opened = open_point_file(in);
  ASSERT_TRUE(opened.ok()) << opened.error();
  LasHeader h = opened->header();
  const std::vector<uint8_t> records = test::read_all_records(in);
  Bounds points{1e300, -1e300, 1e300, -1e300, 1e300, -1e300};
  for (size_t at = 0; at < records.size(); at += h.record_length) {
    const Xyz p = point_xyz(records.data() + at, h.record_length, h.transforms);
    points = {std::min(points.min_x, p.x), std::max(points.max_x, p.x),
              std::min(points.min_y, p.y), std::max(points.max_y, p.y),
              std::min(points.min_z, p.z), std::max(points.max_z, p.z)};
  }
  ASSERT_GT(h.bounds.max_x - h.bounds.min_x, 1000 * (points.max_x - points.min_x));
  h.bounds = points;
  const std::vector<uint8_t> kept = grid_survivors(h, records, 1);
  ASSERT_GT(kept.size(), 100 * h.record_length);
  ASSERT_LT(kept.size(), records.size());

  const std::string out = dir.file("out.laz");
  std::string report;
  std::string err;
  cli::Console console{[&](std::string_view t) { report += t; },
                       [&](std::string_view t) { err += t; }};
  cli::Thin args;
  args.src = in;
  args.dst = out;
  args.grid = 1;
  Status st = cli::handle_thin(args, console);
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_TRUE(test::read_all_records(out) == kept);
  EXPECT_NE(report.find("  method          2D grid, 1 m cells\n                  over the "
                        "points' own extent, " +
                        format("{:.3f} x {:.3f} m", points.max_x - points.min_x,
                               points.max_y - points.min_y) +
                        ":\n                  the header's bounds are not the points', so they "
                        "were measured\n"),
            std::string::npos)
      << report;

  // A keep rule's cells, a decimetre wide, are laid from the points too: one point survives
  // in each occupied cell, not one in all.
  std::set<std::pair<int64_t, int64_t>> cells;
  for (size_t at = 0; at < records.size(); at += h.record_length) {
    const Xyz p = point_xyz(records.data() + at, h.record_length, h.transforms);
    cells.insert({static_cast<int64_t>(std::floor((p.x - points.min_x) / 0.1)),
                  static_cast<int64_t>(std::floor((p.y - points.min_y) / 0.1))});
  }
  ThinParams lowest;
  lowest.method = Grid2D{0.1};
  lowest.keep = Keep::Lowest;
  auto r = check_thin_args(in, dir.file("lowest.laz"), lowest);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(test::read_all_records(dir.file("lowest.laz")).size(), cells.size() * h.record_length);
  EXPECT_GT(cells.size(), 900u);
}

}  // namespace
}  // namespace ferlo::thin

namespace ferlo::thin {
namespace {

// A real cloud in feet whose header's bounds were cut down to a 10 ft square at its minimum:
// a grid keeps what it keeps under the true header, the same records, and says why it
// measured. A header that stores its bounds before rounding to the scale (test_utm16's are up
// to a step inside its points) is no such header: it is thinned in one read, over its bounds.
TEST(ThinSharedData, AHeaderSmallerThanItsPointsKeepsWhatTheTrueHeaderKeeps) {
  FERLO_REQUIRE_SHARED_DATA();
  test::TempDir dir;
  const std::string honest = test::data_path("autzen_trim.las");
  std::vector<uint8_t> bytes = test::read_file_bytes(honest);
  const double min_x = load_le<double>(bytes.data() + 187);
  const double min_y = load_le<double>(bytes.data() + 203);
  store_le<double>(bytes.data() + 179, min_x + 10);
  store_le<double>(bytes.data() + 195, min_y + 10);
  const std::string cut = dir.file("cut.las");
  test::write_file_bytes(cut, bytes);
  for (const ThinMethod& m : {ThinMethod{Grid2D{5}}, ThinMethod{Grid3D{5}}}) {
    ThinParams p;
    p.method = m;
    for (const char* ext : {"las", "laz"}) {
      SCOPED_TRACE(format("{} {}", m.index(), ext));
      const std::string a = dir.file(format("from_true{}.{}", m.index(), ext));
      const std::string b = dir.file(format("from_cut{}.{}", m.index(), ext));
      auto ra = check_thin_args(honest, a, p);
      auto rb = check_thin_args(cut, b, p);
      ASSERT_TRUE(ra.ok()) << ra.error();
      ASSERT_TRUE(rb.ok()) << rb.error();
      const std::vector<uint8_t> kept = test::read_all_records(a);
      EXPECT_TRUE(test::read_all_records(b) == kept);
      if (std::holds_alternative<Grid2D>(m)) {
        EXPECT_NE(rb->find("  kept            15830  ("), std::string::npos) << *rb;
      }
      EXPECT_EQ(ra->find("so they were measured"), std::string::npos) << *ra;
      EXPECT_NE(rb->find("\n                  the header's bounds are not the points', so they "
                         "were measured\n"),
                std::string::npos)
          << *rb;
    }
  }

  const std::string rounded = test::data_path("test_utm16.las");
  auto opened = open_point_file(rounded);
  ASSERT_TRUE(opened.ok()) << opened.error();
  const LasHeader h = opened->header();
  const std::vector<uint8_t> records = test::read_all_records(rounded);
  bool outside = false;
  for (size_t at = 0; at < records.size(); at += h.record_length) {
    const Xyz q = point_xyz(records.data() + at, h.record_length, h.transforms);
    outside |= q.x < h.bounds.min_x || q.x > h.bounds.max_x || q.y < h.bounds.min_y ||
               q.y > h.bounds.max_y;
  }
  ASSERT_TRUE(outside);  // by less than a step
  for (const ThinMethod& m : {ThinMethod{Grid2D{1}}, ThinMethod{Grid3D{0.1}}}) {
    SCOPED_TRACE(m.index());
    ThinParams p;
    p.method = m;
    uint64_t calls = 0;
    const std::string out = dir.file(format("utm{}.las", m.index()));
    auto r = thin_file(rounded, out, p, [&](uint64_t, uint64_t) { return ++calls > 0; });
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(r->find("so they were measured"), std::string::npos) << *r;
  }
}

}  // namespace
}  // namespace ferlo::thin

namespace ferlo::thin {
namespace {

// autzen_trim (in feet) with its header's minimum X and Y raised to the middle of its extent:
// every method and keep rule keeps what it keeps under the true header, the same records, and
// says that it measured.
TEST(ThinSharedData, EveryKeepRuleOverAHeaderRaisedToTheMiddleKeepsWhatTheTrueHeaderKeeps) {
  FERLO_REQUIRE_SHARED_DATA();
  rebuild_pool_for_tests(8);
  test::TempDir dir;
  const std::string honest = test::data_path("autzen_trim.las");
  std::vector<uint8_t> bytes = test::read_file_bytes(honest);
  for (const size_t max_at : {179, 195}) {
    const double max = load_le<double>(bytes.data() + max_at);
    const double min = load_le<double>(bytes.data() + max_at + 8);
    store_le<double>(bytes.data() + max_at + 8, (min + max) / 2);
  }
  const std::string raised = dir.file("raised.las");
  test::write_file_bytes(raised, bytes);
  struct Case {
    ThinMethod method;
    Keep keep;
    uint64_t kept;  // under the true header
  };
  const Case cases[] = {
      {Grid2D{8}, Keep::First, 6893},   {Grid2D{8}, Keep::Lowest, 6893},
      {Grid2D{8}, Keep::Central, 6893}, {Grid2D{8}, Keep::Highest, 6893},
      {Grid3D{8}, Keep::Lowest, 11699}, {ByDensity{6, 2}, Keep::Lowest, 26575},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(format("method {}, keep {}", c.method.index(), static_cast<int>(c.keep)));
    ThinParams p;
    p.method = c.method;
    p.keep = c.keep;
    const std::string a = dir.file("from_true.las");
    const std::string b = dir.file("from_raised.las");
    std::remove(a.c_str());
    std::remove(b.c_str());
    auto ra = check_thin_args(honest, a, p);
    auto rb = check_thin_args(raised, b, p);
    ASSERT_TRUE(ra.ok()) << ra.error();
    ASSERT_TRUE(rb.ok()) << rb.error();
    const std::string kept = format("  kept            {}  (", c.kept);
    EXPECT_NE(ra->find(kept), std::string::npos) << *ra;
    EXPECT_NE(rb->find(kept), std::string::npos) << *rb;
    EXPECT_TRUE(test::read_all_records(b) == test::read_all_records(a));
    EXPECT_NE(rb->find("the header's bounds are not the points', so they were measured\n"),
              std::string::npos)
        << *rb;
  }
}

}  // namespace
}  // namespace ferlo::thin
