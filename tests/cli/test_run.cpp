// Whole runs: the built program end to end, and in-process runs of the dispatch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <regex>

#include "cli_test_util.hpp"
#include "lasio/layout.hpp"
#include "lasio/reader.hpp"
#include "support/grid_fixture.hpp"
#include "support/oracle.hpp"
#include "support/test_support.hpp"

namespace ferlo::cli::test {
namespace {

const std::string kFerlo = std::string(FERLO_BINARY_DIR) + "/src/main/ferlo";

// Runs in process, with the streams captured.
Outcome run_in_process(const std::string& line) { return run_ferlo(words(line)); }

// Runs the built program through the shell; standard error is captured in a file.
Outcome run_binary(const std::string& args, const ferlo::test::TempDir& dir) {
  Outcome r{0, {}, {}};
  const std::string err_path = dir.file("stderr.txt");
  r.code = ferlo::test::run_command(kFerlo + " " + args + " 2>" + err_path, &r.out);
  const auto bytes = ferlo::test::read_file_bytes(err_path);
  r.err.assign(bytes.begin(), bytes.end());
  return r;
}

TEST(CliRun, LevelShiftEndToEndAndNoOverwrite) {
  FERLO_REQUIRE_SHARED_DATA();
  ferlo::test::TempDir dir;
  const std::string in = dir.file("in.las"), out = dir.file("out.las");
  std::filesystem::copy_file(ferlo::test::data_path("simple.las"), in);
  const Outcome first = run_binary("height " + in + " " + out + " --level-shift -0.35", dir);
  EXPECT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_NE(first.out.find("wrote " + out + "\n"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("-0.350 m"), std::string::npos) << first.out;
  const auto written = ferlo::test::read_file_bytes(out);
  ASSERT_FALSE(written.empty());
  // The heights written, not only the report: every record's Z moved by the shift in the
  // file's Z units, every other byte as it was.
  auto before = open_point_file(in);
  auto after = open_point_file(out);
  ASSERT_TRUE(before.ok() && after.ok());
  const LasHeader& h = before->header();
  EXPECT_EQ(after->header().point_count, h.point_count);
  EXPECT_EQ(after->header().transforms, h.transforms);
  const int32_t dz = static_cast<int32_t>(std::lround(-0.35 / h.transforms.z_scale));
  ASSERT_NE(dz, 0);
  const std::vector<uint8_t> a = ferlo::test::read_all_records(in);
  const std::vector<uint8_t> b = ferlo::test::read_all_records(out);
  ASSERT_EQ(a.size(), b.size());
  ASSERT_EQ(a.size(), h.point_count * h.record_length);
  size_t wrong_z = 0, other_bytes = 0;
  for (size_t at = 0; at < a.size(); at += h.record_length) {
    if (read_i32(&b[at + 8]) - read_i32(&a[at + 8]) != dz) ++wrong_z;
    for (size_t i = 0; i < h.record_length; ++i) {
      if ((i < 8 || i >= 12) && a[at + i] != b[at + i]) ++other_bytes;
    }
  }
  EXPECT_EQ(wrong_z, 0u) << "records whose Z did not move by " << dz;
  EXPECT_EQ(other_bytes, 0u);
  EXPECT_NEAR(after->header().bounds.min_z, h.bounds.min_z - 0.35, 1e-9);
  EXPECT_NEAR(after->header().bounds.max_z, h.bounds.max_z - 0.35, 1e-9);

  const Outcome again = run_binary("height " + in + " " + out + " --level-shift -0.35", dir);
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "error: refusing to overwrite a file that already exists:\n  " + out + "\n");
  EXPECT_EQ(ferlo::test::read_file_bytes(out), written);
}

// A worker count the machine cannot start is refused before anything is read or created;
// the largest one that runs is named in the took line.
TEST(CliRun, ThreadCountsThePoolCannotStart) {
  FERLO_REQUIRE_SHARED_DATA();
  ferlo::test::TempDir dir;
  const std::string in = ferlo::test::data_path("simple.las");
  for (const char* threads : {"1025", "100000", "4294967295", "18446744073709551615"}) {
    const std::string out = dir.file(std::string("t") + threads + ".las");
    const Outcome r = run_binary(
        std::string("--threads ") + threads + " height " + in + " " + out + " --level-shift 1",
        dir);
    EXPECT_EQ(r.code, 1) << threads;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(std::string("error: --threads ") + threads +
                              " is more than ferlo can start: it runs at most 1024 worker threads",
                          0),
              0u)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  const Outcome most = run_binary(
      "--threads 1024 height " + in + " " + dir.file("most.las") + " --level-shift 1", dir);
  EXPECT_EQ(most.code, 0) << most.err;
  EXPECT_EQ(most.err, "");
  EXPECT_NE(most.out.find(", 1024 threads)\n"), std::string::npos) << most.out;
}

// Every real LAZ and COPC file (of any writer, size and chunking) reads in full through the
// built program: the records a zero level shift writes are the ones an independent decoder
// gets from the input. Files join by being in the folder; those that cannot be compared
// with laz-perf are compared with the plain copies reference tools made of them.
TEST(CliRun, EveryRealLazAndCopcFileReadsInFullThroughHeight) {
  FERLO_REQUIRE_SHARED_DATA();
  namespace fs = std::filesystem;
  // Point formats laz-perf does not decode: the reference decoder's plain copy instead.
  const std::map<std::string, std::string> plain_copy = {
      {"fullwave.laz", "derived/fullwave.pf10.las"},
      {"derived/simple1_3.pf4.laszip.laz", "simple1_3.las"},
  };
  // LASzip 1.x files are refused by design, with a request to re-compress them.
  const std::string old_laz = "simple-laszip-compressor-version-1.2r0.laz";
  std::vector<std::string> files;
  for (const std::string sub : {"", "derived/"}) {
    for (const auto& e : fs::directory_iterator(ferlo::test::data_path(sub))) {
      if (e.path().extension() == ".laz") files.push_back(sub + e.path().filename().string());
    }
  }
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 23u);
  ferlo::test::TempDir dir;
  const bool oracle = ferlo::test::oracle_required();
  size_t compared = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& name = files[i];
    SCOPED_TRACE(name);
    const std::string in = ferlo::test::data_path(name);
    const std::string out = dir.file("out" + std::to_string(i) + ".las");
    const Outcome r =
        run_binary("--threads 8 height '" + in + "' '" + out + "' --level-shift 0", dir);
    if (name == old_laz) {
      EXPECT_EQ(r.code, 1);
      EXPECT_NE(r.err.find("re-compress it with a current LAZ tool"), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(out));
      continue;
    }
    ASSERT_EQ(r.code, 0) << r.err;
    auto header = read_las_header(in);
    ASSERT_TRUE(header.ok()) << header.error();
    const std::string n = std::to_string(header->point_count);
    EXPECT_NE(r.out.find("\n  points          " + n + "\n  shifted         " + n + "\n"),
              std::string::npos)
        << r.out;
    const std::vector<uint8_t> written = ferlo::test::read_all_records(out);
    EXPECT_EQ(written.size(), header->point_count * header->record_length);
    const auto copy = plain_copy.find(name);
    if (copy != plain_copy.end()) {
      EXPECT_TRUE(written == ferlo::test::read_all_records(ferlo::test::data_path(copy->second)));
      ++compared;
      continue;
    }
    if (!oracle) continue;
    EXPECT_EQ(ferlo::test::sha256_hex(written), ferlo::test::oracle_laz_hash(in))
        << "the records written differ from laz-perf's decoding of the input";
    ++compared;
  }
  if (oracle) {
    EXPECT_EQ(compared, files.size() - 1);
  }
}

TEST(CliRun, StreamsAndExitCodesOfTheBinary) {
  ferlo::test::TempDir dir;
  const Outcome none = run_binary("", dir);
  EXPECT_EQ(none.code, 2);
  EXPECT_EQ(none.out, "");
  EXPECT_NE(none.err.find("Usage: ferlo [OPTIONS] <COMMAND>"), std::string::npos);
  for (const char* args : {"-h", "--help", "help thin", "help assess prepare", "-V"}) {
    SCOPED_TRACE(args);
    const Outcome r = run_binary(args, dir);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(r.out.empty());
  }
  const Outcome bad = run_binary("thin a b --keep Lowest", dir);
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_NE(bad.err.find("invalid value 'Lowest'"), std::string::npos);
}

// Both streams into one pipe, as `ferlo ... 2>&1 | tee log` has them: standard output is
// buffered there and standard error is not, yet every line a run printed before its error or
// warning comes before it, so the pipe holds the two streams one after the other.
TEST(CliRun, ReportLinesComeBeforeTheErrorInOnePipe) {
  ferlo::test::TempDir dir;
  const std::string grid = ferlo::test::constant_grid(dir, "g.gtx", -30);
  const std::string steep = ferlo::test::constant_grid(dir, "steep.gtx", 130);
  const std::string cloud = dir.file("cloud.las");
  ASSERT_EQ(ferlo::test::run_command(ferlo::test::fixture_tool() + " --out " + cloud +
                                     " --points 20000 --crs none >/dev/null"),
            0);
  // An orthomosaic far from the cloud: loaded and reported, then refused.
  const std::string mosaic = dir.file("far.tif");
  ferlo::test::write_tiff(mosaic, ferlo::test::rgb_tiff(30, 20, 1, 100000, 200000, 9));
  const struct {
    std::string args;
    int code;
    std::string err_start;
  } cases[] = {
      {"geoid " + grid + " --crop " + dir.file("c.tif") + " --bbox 102 12 103 13", 1,
       "error: the window is smaller than one grid cell"},
      {"geoid " + grid + " --against " + dir.file("none.gtx"), 1, "error: " + dir.file("none.gtx")},
      {"height --geoid " + grid + " --probe 50 50", 1, "error: lon=50, lat=50 lies outside"},
      {"height --geoid " + steep + " --probe 101 13", 0, "\nWARNING: |N| > 120 m"},
      {"ldp --name S --at 100.5 13 --k0 1 --export " + dir.file("no/such/folder/s.json"), 1,
       "error: "},
      {"colorize " + cloud + " " + dir.file("c.laz") + " --ortho " + mosaic, 1,
       "error: the cloud and the orthomosaic do not overlap at all."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome apart = run_binary(c.args, dir);
    ASSERT_EQ(apart.code, c.code) << apart.err;
    ASSERT_FALSE(apart.out.empty());
    ASSERT_EQ(apart.err.rfind(c.err_start, 0), 0u) << apart.err;
    std::string together;
    EXPECT_EQ(ferlo::test::run_command(kFerlo + " " + c.args + " 2>&1", &together), c.code);
    // The load time of an orthomosaic may differ between the two runs.
    const auto untimed = [](const std::string& text) {
      return std::regex_replace(text, std::regex("orthomosaic in [0-9.]+ s"), "orthomosaic in");
    };
    EXPECT_EQ(untimed(together), untimed(apart.out + apart.err));
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("c.tif")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("c.laz")));
}

TEST(CliRun, HeightChecksItsRoadsBeforeAnyFile) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"height --level-shift 1", "error: src and dst are required\n"},
      {"height a.las --level-shift 1", "error: src and dst are required\n"},
      {"height a.las b.las",
       "error: --geoid is required (or --level-shift, to correct a constant error with no "
       "geoid)\n"},
      {"height --probe 101.018 12.683",
       "error: --geoid is required (or --level-shift, to correct a constant error with no "
       "geoid)\n"},
  };
  for (const auto& [line, err] : cases) {
    SCOPED_TRACE(line);
    const Outcome r = run_in_process(line);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, err);
  }
}

// Every writer refuses an output in a folder that does not exist by naming that folder: the LAS,
// LAZ, CSV and JSON writers, the COPC index and the pending file of the COPC road.
TEST(CliRun, AnOutputInAMissingFolderNamesTheFolder) {
  ferlo::test::TempDir dir;
  ferlo::test::TempHome home;
  const std::string in = dir.file("in.las");
  ASSERT_EQ(ferlo::test::run_command(ferlo::test::fixture_tool() + " --out " + in +
                                     " --points 3000 --crs wkt >/dev/null 2>&1"),
            0);
  const std::string grid = ferlo::test::constant_grid(dir, "g.gtx", -30);
  const std::string missing = dir.file("nodir");
  const struct {
    std::string line, output;
  } cases[] = {
      {"height " + in + " {} --level-shift 1", "o.las"},
      {"height " + in + " {} --level-shift 1", "o.copc.laz"},
      {"height " + in + " {} --geoid " + grid + " --crs EPSG:32647", "o.laz"},
      {"thin " + in + " {} --grid 1", "o.laz"},
      {"thin " + in + " {} --grid 1", "o.csv"},
      {"index " + in + " {}", "o.copc.laz"},
      {"classify " + in + " {}", "o.laz"},
      {"reproject " + in + " {} --from EPSG:32647 --to EPSG:32648", "o.las"},
      {"merge " + in + " " + in + " --out {}", "o.laz"},
      {"ldp --name n --at 100 13 --k0 1 --export {}", "o.json"},
  };
  for (const auto& c : cases) {
    std::string line = c.line;
    const std::string output = missing + "/" + c.output;
    line.replace(line.find("{}"), 2, output);
    SCOPED_TRACE(line);
    const Outcome r = run_in_process(line);
    EXPECT_EQ(r.code, 1);
    const std::string said = output + ": the output's folder " + missing + " does not exist\n";
    EXPECT_TRUE(r.err == "error: " + said || r.err == "error: cannot write " + said) << r.err;
    EXPECT_FALSE(std::filesystem::exists(missing));
  }
}

// Every subcommand reaches its handler: none answers that it is not built yet, and the
// ones given too little here fail without output or files.
TEST(CliRun, EverySubcommandReachesItsHandler) {
  ferlo::test::TempDir dir;
  ferlo::test::TempHome home;
  const std::string out = dir.file("o.laz");
  const std::vector<std::string> lines = {
      "assess suggest a b",
      "assess prepare a b --out " + dir.path() + " --patch p:1:2",
      "assess score p.copc.laz",
      "ldp --name n",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    const Outcome r = run_in_process(line);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.find("is not built yet"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  EXPECT_EQ(run_in_process("ldp --name n").err, "error: --at needs a longitude and a latitude\n");
}

}  // namespace
}  // namespace ferlo::cli::test
