// The checks that refuse a thin request before any file is opened or created.
#include "thin/params.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/files.hpp"
#include "support/test_support.hpp"

namespace ferlo::thin {
namespace {

// Runs check_thin_args over a table of requests and compares the whole error text, then tests
// output clashes, then the two path helpers, same_typed_path and is_csv_output, by themselves. The
// requests in the table name an input that does not exist, so one that passes the value checks
// still fails, but with the system's error for the missing input. That difference is how an
// accepted request is told from a refused one.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Expected when ByOrder meets a keep rule other than First. The text is compared whole, so its
// line breaks and two-space indents count.
const std::string kByOrderKeep =
    "by order has no neighbourhoods, so there is nothing for a keep\n"
    "  rule to choose between: it takes every Nth point of the file\n"
    "  wherever those points happen to be.\n"
    "  Use --keep first with --every, or choose a method with cells\n"
    "  -- --distance with --dz, --grid, or --grid3d.";
// Expected for Withhold and Reclassify with a CSV output; Delete to the same kind of name passes,
// as it marks nothing.
const std::string kCsvMark =
    "a CSV holds only E, N and Z: it has no class or withheld flag, so a thinned point could "
    "only be left out, not marked.\nDrop --to-class / --withhold, or write a LAS/LAZ.";

// For a double, min() is the smallest positive normal value, about 2.2e-308, not the most negative
// one. The 5e-324, 1e-320 and 1e-310 rows lie below it: above zero, yet refused.
constexpr double kSmallest = std::numeric_limits<double>::min();

struct Case {
  ThinMethod method;
  Keep keep;
  ThinnedAction thinned;
  std::string output_name;
  std::string refusal;  // empty: the checks pass (and the missing input is what fails)
};

// Rows with two faults pin the order of the checks. ByDensity{0, kNaN} reports the distance, so
// that comes before dz; Grid2D{0} with Withhold to o.csv reports the cell size, not the CSV;
// ByOrder{1} with Lowest reports 1 in 1, not the keep rule.
TEST(ThinChecks, RefuseBadValuesAndOutputsInOrderWithoutTouchingAFile) {
  const Case cases[] = {
      {ByDensity{0, kNaN}, Keep::First, Delete{}, "o.laz",
       "distance must be a positive number of metres, not 0"},
      {ByDensity{4, -0.25}, Keep::First, Delete{}, "o.laz",
       "dz must be a positive number of metres, not -0.25"},
      {ByDensity{kNaN, 1}, Keep::Lowest, Delete{}, "o.laz",
       "distance must be a positive number of metres, not NaN"},
      // The smallest length held to full precision passes; one below it is no usable size.
      {ByDensity{kSmallest, kSmallest}, Keep::First, Delete{}, "o.laz", ""},
      {ByDensity{5e-324, 5e-324}, Keep::First, Delete{}, "o.laz",
       "distance must be a positive number of metres, not 5e-324"},
      {ByDensity{1, 1e-320}, Keep::First, Delete{}, "o.laz",
       "dz must be a positive number of metres, not 1e-320"},
      {Grid2D{1e-310}, Keep::First, Delete{}, "o.laz",
       "cell size must be a positive number of metres, not 1e-310"},
      {Grid2D{kNaN}, Keep::First, Delete{}, "o.laz",
       "cell size must be a positive number of metres, not NaN"},
      {Grid3D{kInf}, Keep::First, Delete{}, "o.laz",
       "cell size must be a positive number of metres, not inf"},
      {Grid2D{-kInf}, Keep::First, Delete{}, "o.laz",
       "cell size must be a positive number of metres, not -inf"},
      {Grid3D{-2}, Keep::First, Delete{}, "o.laz",
       "cell size must be a positive number of metres, not -2"},
      {Grid2D{0}, Keep::First, Withhold{}, "o.csv",
       "cell size must be a positive number of metres, not 0"},
      {ByOrder{0}, Keep::First, Delete{}, "o.laz",
       "keeping 1 in 1 would thin nothing; use 2 or more"},
      {ByOrder{1}, Keep::Lowest, Delete{}, "o.laz",
       "keeping 1 in 1 would thin nothing; use 2 or more"},
      {ByOrder{2}, Keep::First, Delete{}, "o.laz", ""},
      {ByOrder{10}, Keep::Lowest, Delete{}, "o.laz", kByOrderKeep},
      {ByOrder{10}, Keep::Central, Delete{}, "o.laz", kByOrderKeep},
      {Grid3D{0.5}, Keep::Lowest, Delete{}, "o.laz", ""},
      {ByDensity{4, 0.25}, Keep::Highest, Delete{}, "o.laz", ""},
      {Grid2D{1}, Keep::First, Withhold{}, "points.CSV", kCsvMark},
      {Grid2D{1}, Keep::First, Reclassify{7}, "points.csv", kCsvMark},
      {Grid2D{1}, Keep::First, Delete{}, "points.CSV", ""},
      {Grid2D{1}, Keep::First, Withhold{}, "points.csv.laz", ""},
      {Grid2D{1}, Keep::First, Withhold{}, ".csv", ""},
  };
  test::TempDir dir;
  // Never created: the rows with an empty refusal depend on its absence.
  const std::string input = dir.file("missing.laz");
  for (const Case& c : cases) {
    const std::string out = dir.file(c.output_name);
    SCOPED_TRACE(c.output_name + " / " + c.refusal);
    ThinParams p;
    p.method = c.method;
    p.keep = c.keep;
    p.thinned = c.thinned;
    auto r = check_thin_args(input, out, p);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              c.refusal.empty() ? input + ": No such file or directory (os error 2)" : c.refusal);
    // Holds for accepted rows too, since the missing input stops them before an output is made.
    EXPECT_FALSE(path_exists(out));
  }
}

TEST(ThinChecks, TheSameFileAndAnExistingOutput) {
  test::TempDir dir;
  ThinParams p;
  // As typed: both separators count, letter case and a leading "." do not vanish.
  auto same = check_thin_args("a\\b.laz", "a/b.laz", p);
  // Neither path exists, so the match can only come from the text. The message quotes the output's
  // spelling, not the input's.
  ASSERT_FALSE(same.ok());
  EXPECT_EQ(same.error(), "a/b.laz is both the input and the output");

  // An existing output is refused before the input is opened, even when there is none.
  const std::string existing = dir.file("there.laz");
  // These two bytes are read back after each refusal below, which would expose a check that
  // truncated or rewrote the file.
  test::write_file_bytes(existing, {7, 7});
  auto ex = check_thin_args(dir.file("missing.laz"), existing, p);
  ASSERT_FALSE(ex.ok());
  EXPECT_EQ(ex.error(), "refusing to overwrite a file that already exists:\n  " + existing);
  EXPECT_EQ(test::read_file_bytes(existing), (std::vector<uint8_t>{7, 7}));

  // The same existing file as both: named as the same file first.
  auto both = check_thin_args(existing, dir.path() + "//there.laz", p);
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(both.error(), dir.path() + "//there.laz is both the input and the output");
  EXPECT_EQ(test::read_file_bytes(existing), (std::vector<uint8_t>{7, 7}));
}

// The comparison is textual: doubled separators, an inner "." and a trailing slash drop out, but
// ".." is not resolved, so a/../b.laz and b.laz differ.
TEST(ThinChecks, PathRules) {
  struct Same {
    const char* a;
    const char* b;
    bool same;
  };
  const Same cases[] = {
      {"out\\cloud.laz", "out/cloud.laz", true},     {"out//cloud.laz", "out/./cloud.laz", true},
      {"out/cloud.laz/", "out/cloud.laz", true},     {"OUT\\cloud.laz", "out/cloud.laz", false},
      {".\\out\\cloud.laz", "out/cloud.laz", false}, {"./out/cloud.laz", ".\\out/cloud.laz", true},
      {"/out/cloud.laz", "out/cloud.laz", false},    {"a/../b.laz", "b.laz", false},
  };
  for (const Same& c : cases) EXPECT_EQ(same_typed_path(c.a, c.b), c.same) << c.a << " " << c.b;

  struct Csv {
    const char* path;
    bool csv;
  };
  // Only the last extension of the last path component counts, in either case: thin.csv.laz and
  // dir.csv/x are not CSV, and .csv is a bare name without an extension.
  const Csv csvs[] = {{"thin.CSV", true},      {"dir/thin.csv", true}, {".csv", false},
                      {"thin.csv.laz", false}, {"thin.csvx", false},   {"dir.csv/x", false},
                      {"csv", false},          {"a/..", false}};
  for (const Csv& c : csvs) EXPECT_EQ(is_csv_output(c.path), c.csv) << c.path;
}

}  // namespace
}  // namespace ferlo::thin
