// score on small hand-marked patch files: what each kind of point counts as, the labels and
// the report's parts that come and go with the number of files and undecided points.
#include <gtest/gtest.h>

#include "assess/assess.hpp"
#include "assess/pair_fixture.hpp"
#include "base/text.hpp"
#include "lasio/layout.hpp"
#include "support/test_support.hpp"

namespace ferlo {
namespace {

struct Mark {
  uint8_t cls;
  uint8_t user;  // 1: the first file called it ground, 2: the second did
  bool withheld = false;
};

// A patch-like file of one record per mark, from a generated cloud's header.
std::string patch_file(const test::TempDir& dir, const std::string& name, uint8_t format,
                       const std::vector<Mark>& marks) {
  const std::string src = dir.file(ferlo::format("src-{}.las", name));
  test::generate_classified(src, marks.size(), format);
  test::Cloud c = test::read_cloud(src);
  const bool ext = format >= 6;
  for (size_t i = 0; i < marks.size(); ++i) {
    uint8_t* rec = c.record(i);
    rec[15] = ext ? static_cast<uint8_t>(rec[15] & ~0x04) : static_cast<uint8_t>(rec[15] & 0x1F);
    test::set_class_of(rec, format, marks[i].cls);
    rec[17] = marks[i].user;
    if (marks[i].withheld) set_record_withheld(rec, ext);
  }
  const std::string path = dir.file(name);
  test::write_cloud(path, c);
  return path;
}

TEST(Score, EachKindOfPointCountsWhereItShould) {
  test::TempDir dir;
  // Decided points both ways, for both files; a withheld ground point; another class; class 12.
  const std::vector<Mark> marks = {{2, 3},  {2, 3},  {2, 1}, {2, 2},       {2, 0},       {1, 0},
                                   {1, 0},  {1, 0},  {1, 1}, {1, 2},       {1, 2},       {1, 3},
                                   {12, 1}, {12, 2}, {7, 1}, {2, 1, true}, {12, 0, true}};
  for (const uint8_t pf : {uint8_t{1}, uint8_t{6}}) {
    SCOPED_TRACE(int(pf));
    const std::string one = patch_file(dir, ferlo::format("P{}.copc.laz", int(pf)), pf, marks);
    auto r = assess_score({one});
    ASSERT_TRUE(r.ok()) << r.error();
    const std::string label = ferlo::format("P{}", int(pf));
    // first: ground ok 3 (2,3 2,3 2,1), lost 2; not ground called 2 (1,1 1,3), ok 5.
    // second: ground ok 3 (2,3 2,3 2,2), lost 2; not ground called 3 (1,2 1,2 1,3), ok 4.
    const std::string head =
        "patch          file     ground ok ground lost not ground not ground   complete   "
        "correct     wrong\n"
        "                           called   (missed)     called         ok                    "
        "           \n";
    EXPECT_EQ(
        r->substr(0, r->find("\nWhere")),
        head + ferlo::format("{:<14} first            3          2          2          5     "
                             "60.00%    60.00%    33.33%\n"
                             "               second           3          2          3          4"
                             "     60.00%    50.00%    41.67%\n",
                             label));
    // Disagreements decided: (2,1) (2,2) (1,1) (1,2) (1,2): first right 3, second right 2.
    EXPECT_NE(
        r->find(ferlo::format("\n  {:<14}         5 points   first right         3 ( 60.0%)   "
                              "second right         2 ( 40.0%)\n\nground ok called",
                              label)),
        std::string::npos)
        << *r;
    EXPECT_NE(r->find("Not scored: 2 still in class 12 (undecided), 1 in another class, 2 "
                      "withheld (deleted).\n\nINCOMPLETE: 2 points are still in class 12."),
              std::string::npos)
        << *r;
    EXPECT_EQ(r->find("ALL PATCHES"), std::string::npos);
  }
}

TEST(Score, UndecidedPatchesAndTheSumsOfSeveral) {
  test::TempDir dir;
  const std::string undecided = patch_file(dir, "flat.copc.laz", 6, {{12, 1}, {12, 2}, {12, 1}});
  const std::string decided = patch_file(dir, "flat.laz", 6, {{2, 1}, {1, 1}, {2, 3}});
  auto r = assess_score({undecided, decided});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_NE(r->find("\nflat           first            0          0          0          0      "
                    "0.00%     0.00%     0.00%\n"),
            std::string::npos)
      << *r;
  EXPECT_NE(r->find("\n\nALL PATCHES    first            2          0          1          0    "
                    "100.00%    66.67%    33.33%\n"),
            std::string::npos)
      << *r;
  EXPECT_NE(r->find("\n  ALL PATCHES            2 points   first right         1 ( 50.0%)   "
                    "second right         1 ( 50.0%)\n"),
            std::string::npos)
      << *r;
  EXPECT_NE(r->find("INCOMPLETE: 3 points are still in class 12."), std::string::npos);
  // Without undecided points there is no warning.
  auto done = assess_score({decided});
  ASSERT_TRUE(done.ok());
  EXPECT_EQ(done->find("INCOMPLETE"), std::string::npos);
  EXPECT_TRUE(
      done->ends_with("Not scored: 0 still in class 12 (undecided), 0 in another class, "
                      "0 withheld (deleted).\nA point both files agreed on counts as "
                      "right unless you changed it, so a mistake they share that you "
                      "did not look at is not found.\n"));
}

TEST(Score, NoFilesAndUnreadableFiles) {
  auto none = assess_score({});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "no patch files given");
  test::TempDir dir;
  const std::string junk = dir.file("junk.copc.laz");
  test::write_file_bytes(junk, {1, 2, 3});
  auto bad = assess_score({junk});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind(junk + ": ", 0), 0u) << bad.error();
}

}  // namespace
}  // namespace ferlo
