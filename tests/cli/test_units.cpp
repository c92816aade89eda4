// Clouds whose own system is in feet: the level shift, given in metres, moves the heights by
// as many feet and says so.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/bytes.hpp"
#include "cli_test_util.hpp"
#include "lasio/reader.hpp"
#include "support/test_support.hpp"

namespace ferlo::cli::test {
namespace {

using ferlo::test::TempDir;

Outcome run(const std::string& line) { return run_ferlo(words(line)); }

std::string fixture_cloud(const TempDir& dir, const std::string& name, const std::string& crs) {
  const std::string path = dir.file(name);
  std::string out;
  EXPECT_EQ(ferlo::test::run_command(ferlo::test::fixture_tool() + " --out " + path +
                                         " --points 3000 --crs " + crs + " 2>&1",
                                     &out),
            0)
      << out;
  return path;
}

// Every record's raw Z moved by the same number of steps: that number, or none.
std::optional<int32_t> raw_z_step(const std::string& before, const std::string& after) {
  const std::vector<uint8_t> a = ferlo::test::read_all_records(before);
  const std::vector<uint8_t> b = ferlo::test::read_all_records(after);
  auto reader = open_point_file(before);
  if (!reader.ok() || a.size() != b.size() || a.empty()) return std::nullopt;
  const uint16_t len = reader->header().record_length;
  const int32_t step = read_i32(&b[8]) - read_i32(&a[8]);
  for (size_t at = 0; at < a.size(); at += len) {
    if (read_i32(&b[at + 8]) - read_i32(&a[at + 8]) != step) return std::nullopt;
  }
  return step;
}

// One metre at the Z scale of 0.01: 100 steps in metres, 328.08 in US survey feet.
TEST(CloudUnits, LevelShiftInMetresMovesHeightsInTheirOwnUnit) {
  TempDir dir;
  const struct {
    const char* crs;
    int32_t step;
    std::string unit_line;
  } cases[] = {
      {"wkt-us-ft", 328, "  heights in      US survey foot (shift converted, x 3.2808333)\n"},
      {"wkt-ft", 328, "  heights in      foot (shift converted, x 3.2808399)\n"},
      {"wkt", 100, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.crs);
    const std::string in = fixture_cloud(dir, std::string(c.crs) + ".las", c.crs);
    const std::string out = dir.file(std::string(c.crs) + "-shifted.las");
    const Outcome r = run("height " + in + " " + out + " --level-shift 1");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(
        r.out.rfind("wrote " + out + "\n  adjustment      constant level, every height +1.000 m\n" +
                        c.unit_line + "  points          3000\n  shifted         3000\n",
                    0),
        0u)
        << r.out;
    EXPECT_EQ(raw_z_step(in, out), c.step);
  }
}

}  // namespace
}  // namespace ferlo::cli::test
