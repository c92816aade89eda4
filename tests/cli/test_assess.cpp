// ferlo assess: the ground-class sets and the patch arguments read by the command line, and
// the whole road (suggest, prepare, a person's decisions written through our writer, score)
// against golden reports.
#include <gtest/gtest.h>

#include <filesystem>

#include "assess/pair_fixture.hpp"
#include "base/pool.hpp"
#include "base/text.hpp"
#include "cli/cli_test_util.hpp"
#include "lasio/layout.hpp"
#include "support/test_support.hpp"

namespace ferlo::cli::test {
namespace {

// Drives the assess subcommands in process and checks their argument reading, refusals and
// reports. The first tests call the readers of class sets and patches directly, or run commands on
// absent files to see which check comes first. The last test follows the whole chain: two clouds
// that differ only in some classes go through suggest and prepare, decide edits the patch files,
// and score reads the edited copies. Each step needs the files of the one before, so it stops at
// the first command that fails.
Outcome run(const std::vector<std::string>& args) { return run_ferlo(args); }

// Replaces each occurrence, searching from the start again after each one. It therefore needs a
// non-empty `from` that does not occur in `to`, or the loop would not end.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
  return text;
}

// Repeated classes collapse, so "2;3;2" gives {2, 3}. A list of only blanks and separators counts
// as empty and is refused.
TEST(CliAssess, GroundSetsNeedAClassAndCountEachOnce) {
  auto sets = assess_ground_sets("ground", "2;3;2");
  ASSERT_TRUE(sets.ok()) << sets.error();
  EXPECT_EQ(sets->first, (std::vector<uint8_t>{2}));
  EXPECT_EQ(sets->second, (std::vector<uint8_t>{2, 3}));
  for (const std::string empty : {"", "  ", " , ;"}) {
    // The other side gets a valid class each time, so the message must name the option that is
    // really at fault.
    auto a = assess_ground_sets(empty, "2");
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error(), "--a-ground needs at least one class");
    auto b = assess_ground_sets("2", empty);
    ASSERT_FALSE(b.ok());
    EXPECT_EQ(b.error(), "--b-ground needs at least one class");
  }
  // A bad class is the class list's own text, and nothing is opened.
  const Outcome r = run({"assess", "suggest", "/no/a.las", "/no/b.las", "--b-ground", "grond"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("error: ", 0), 0u);
  // Neither path exists, so an error that opened the first file would name it. Its absence shows
  // that the class list is read before the files.
  EXPECT_EQ(r.err.find("/no/a.las"), std::string::npos) << r.err;
}

TEST(CliAssess, PatchArgumentsAreReadInOrder) {
  struct Case {
    std::vector<std::string> values;
    // The size for patches that give none of their own; a fourth value in the patch overrides it.
    double size;
    std::string error;  // empty: accepted
    std::vector<PatchSpec> patches;
  };
  // Blanks around a number are dropped, but blanks in a name are kept, as " b " shows. Values are
  // read from left to right, so "x:1: n :s" is refused for its northing and not for its size. One
  // bad patch refuses the whole list, even after a good one.
  const std::vector<Case> cases = {
      {{"steep:719040:1404720"}, 40, "", {{"steep", 719040, 1404720, 40}}},
      {{"steep:719040:1404720"}, 25, "", {{"steep", 719040, 1404720, 25}}},
      {{"veg:719100:1404900:50"}, 25, "", {{"veg", 719100, 1404900, 50}}},
      {{"a: 719040 :1404720"}, 40, "", {{"a", 719040, 1404720, 40}}},
      {{" b :1:2:4"}, 40, "", {{" b ", 1, 2, 4}}},
      {{"x:1"}, 40, "--patch x:1: write NAME:E:N or NAME:E:N:SIZE", {}},
      {{"x:1:2:3:4"}, 40, "--patch x:1:2:3:4: write NAME:E:N or NAME:E:N:SIZE", {}},
      {{"ok:1:2", "x:e:2"}, 40, "--patch x:e:2: e is not a number", {}},
      {{"x:1: n :s"}, 40, "--patch x:1: n :s:  n  is not a number", {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.values[0]);
    Prepare p;
    p.patches = k.values;
    p.size = k.size;
    auto r = assess_patches_of(p);
    if (!k.error.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), k.error);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    // The sizes must agree before the loop below indexes both lists.
    ASSERT_EQ(r->size(), k.patches.size());
    for (size_t i = 0; i < r->size(); ++i) {
      EXPECT_EQ((*r)[i].name, k.patches[i].name);
      EXPECT_EQ((*r)[i].easting, k.patches[i].easting);
      EXPECT_EQ((*r)[i].northing, k.patches[i].northing);
      EXPECT_EQ((*r)[i].size, k.patches[i].size);
    }
  }
}

// Both inputs are missing, and the first is the one named. The patch 4 m wide is refused for its
// width although the files are missing too, so that check runs before any file is opened.
TEST(CliAssess, MissingFilesFailWithTheirPaths) {
  ferlo::test::TempDir dir;
  const std::string a = dir.file("a.las"), b = dir.file("b.las");
  const std::string missing = "error: " + a + ": No such file or directory (os error 2)\n";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"assess", "suggest", a, b}, missing},
      {{"assess", "prepare", a, b, "--out", dir.file("out"), "--patch", "p:1:2"}, missing},
      {{"assess", "prepare", a, b, "--out", dir.file("out"), "--patch", "p:1:2:4"},
       "error: patch p is 4 m wide; it must be at least 5 m\n"},
      {{"assess", "score", dir.file("p.copc.laz")},
       "error: " + dir.file("p.copc.laz") + ": No such file or directory (os error 2)\n"},
  };
  for (const auto& [args, err] : cases) {
    const Outcome r = run(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, err);
    // A refused prepare must not leave its output folder behind.
    EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
  }
}

// A person's decisions on the patch files, written through our writer as the viewer's edited
// copies would be: most disputed points decided either way, some left, some deleted, one
// moved to another class.
std::string decide(const std::string& patch, const std::string& edited) {
  ferlo::test::Cloud c = ferlo::test::read_cloud(patch);
  // Formats from 6 on keep the class and the withheld flag in other places in the record, so the
  // setters need to know which layout this is.
  const bool ext = c.header.point_format >= 6;
  for (size_t i = 0; i < c.count(); ++i) {
    uint8_t* rec = c.record(i);
    // The first branch that matches wins, so the order matters. Point 5 becomes class 7 and point
    // 3 is withheld, whatever their classes were. Of the remaining points of class 12, i % 4 == 2
    // gives class 1, a remainder of 1 or 3 gives class 2, and 0 leaves the point undecided, unless
    // the last branch takes it: point 32 has 32 % 31 == 1 and becomes class 2.
    if (i % 97 == 5) {
      set_record_class(rec, ext, 7);
    } else if (i % 50 == 3) {
      set_record_withheld(rec, ext);
    } else if (record_class(rec, ext) == 12 && i % 4 != 0) {
      set_record_class(rec, ext, i % 4 == 2 ? 1 : 2);
    } else if (i % 31 == 1) {
      // A point the files agreed on that the person corrects.
      set_record_class(rec, ext, record_class(rec, ext) == 2 ? 1 : 2);
    }
  }
  ferlo::test::write_cloud(edited, c);
  return edited;
}

TEST(CliAssess, TheWholeRoadGivesTheGoldenReports) {
  // A fixed pool size keeps the run from depending on the machine's own.
  rebuild_pool_for_tests(8);
  ferlo::test::TempDir dir;
  const std::string a = dir.file("a.laz"), b = dir.file("b.las");
  ferlo::test::generate_classified(a, 300'000, 6, 11);
  ferlo::test::Cloud cloud = ferlo::test::read_cloud(a);
  // The centre of the disputed area is the position of one generated point, so there is data
  // around it.
  const Xyz c =
      point_xyz(cloud.record(250'000), cloud.header.record_length, cloud.header.transforms);
  for (size_t i = 0; i < cloud.count(); ++i) {
    const Xyz q = point_xyz(cloud.record(i), cloud.header.record_length, cloud.header.transforms);
    // Changes every fifth point in a square reaching 30 to each side of the centre. Class 2
    // becomes 1 and other classes become 2, so the two files disagree there and nowhere else.
    if (std::abs(q.x - c.x) > 30 || std::abs(q.y - c.y) > 30 || i % 5 != 0) continue;
    uint8_t* rec = cloud.record(i);
    set_record_class(rec, true, record_class(rec, true) == 2 ? 1 : 2);
  }
  ferlo::test::write_cloud(b, cloud);

  const Outcome s = run({"assess", "suggest", a, b, "--b-ground", "ground", "--count", "4"});
  ASSERT_EQ(s.code, 0) << s.err;
  check_golden("assess-suggest-report", s.out);

  const std::string out = dir.file("patches");
  const std::string p1 = ferlo::format("disputed:{}:{}", c.x, c.y);
  // This patch is placed on the eastern edge of the changed square and gives its own size, while
  // the first one takes the command's default.
  const std::string p2 = ferlo::format("edge:{}:{}:25", c.x + 30, c.y);
  const Outcome p = run({"assess", "prepare", a, b, "--out", out, "--patch", p1, "--patch", p2,
                         "--b-ground", "ground"});
  ASSERT_EQ(p.code, 0) << p.err;
  // The report names files in the temporary folder, whose path is masked so that the golden text
  // stays the same.
  check_golden("assess-prepare-report", replaced(p.out, dir.path(), "DIR"));

  // The edited copies keep the patch file names, so they go into a folder of their own, which must
  // exist before decide writes there.
  std::filesystem::create_directory(dir.file("edited"));
  const std::string e1 = decide(out + "/disputed.copc.laz", dir.file("edited/disputed.copc.laz"));
  const std::string e2 = decide(out + "/edge.copc.laz", dir.file("edited/edge.copc.laz"));
  // Score is given only the edited patches, neither of the two source clouds.
  const Outcome sc = run({"assess", "score", e1, e2});
  ASSERT_EQ(sc.code, 0) << sc.err;
  check_golden("assess-score-report", sc.out);
}

}  // namespace
}  // namespace ferlo::cli::test
