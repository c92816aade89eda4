// What a run says as a new user meets it: refusals that suggest only what would let the run
// go on, numbers at the precision of their column, counts that agree with their noun, and
// texts of the files shown with their control characters escaped.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "assess/pair_fixture.hpp"
#include "base/pool.hpp"
#include "base/text.hpp"
#include "cli_test_util.hpp"
#include "edits/edit_file.hpp"
#include "lasio/layout.hpp"
#include "support/crs_fixture.hpp"
#include "support/grid_fixture.hpp"
#include "support/test_support.hpp"

namespace ferlo::cli::test {
namespace {

using ferlo::test::data_path;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

const std::string kLayouts =
    ".\nRecords are copied whole, so the layouts must match -- promoting the simpler file would "
    "mean inventing the fields it does not have. ";

// Each refusal in full: what the run stops on and what would let it go on.
TEST(CliPlainTexts, RefusalsSayWhatWouldLetTheRunGoOn) {
  FERLO_REQUIRE_SHARED_DATA();
  ferlo::test::TempDir dir;
  const std::string grid = ferlo::test::constant_grid(dir, "g.gtx", -30);
  const std::string cloud = dir.file("site.copc.laz");
  std::filesystem::copy_file(data_path("simple.copc.laz"), cloud);
  struct Case {
    std::string line;
    std::string err;
  };
  const std::vector<Case> cases = {
      // Formats that differ: dropping extra bytes (there are none) would change nothing.
      {"merge " + data_path("point10.las") + " " + data_path("point-color.las") + " --out " +
           dir.file("a.laz"),
       data_path("point10.las") + " is point format 0 and " + data_path("point-color.las") +
           " is point format 2" + kLayouts + "Convert them to one point format first."},
      // One format, extra bytes only on one side: dropping them is what lets it run (below).
      {"merge " + data_path("simple.las") + " " + data_path("extrabytes.las") + " --out " +
           dir.file("b.laz"),
       data_path("simple.las") + " is point format 3 and " + data_path("extrabytes.las") +
           " is point format 3 with 27 extra bytes per point" + kLayouts +
           "Convert them to one layout first, or drop the extra bytes (--drop-extra-bytes)."},
      {"classify " + data_path("no-points-1.3.laz") + " " + dir.file("c.laz"),
       data_path("no-points-1.3.laz") + " holds no points, so there is no surface to build"},
      {"classify " + data_path("no-points-1.3.las") + " " + dir.file("c.las"),
       data_path("no-points-1.3.las") + " holds no points, so there is no surface to build"},
      {"apply-edits " + cloud + " " + dir.file("d.copc.laz"),
       "no edits were saved for " + cloud + ": there is no " + cloud +
           ".ferlo-edits beside it.\nThe 3D viewer saves a cloud's edits beside it as they are "
           "made; to apply a list kept elsewhere, give it with --edits."},
      {"geoid " + grid + " --crop " + dir.file("e.tif") + " --bbox 106 5 97 21",
       "106, 5 .. 97, 21 is not a window: its south-west corner 106, 5 is not left of its "
       "north-east corner 97, 21 (west 106 must be less than east 97)"},
      {"geoid " + grid + " --crop " + dir.file("e.tif") + " --bbox 97 21 106 5",
       "97, 21 .. 106, 5 is not a window: its south-west corner 97, 21 is not below its "
       "north-east corner 106, 5 (south 21 must be less than north 5)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Outcome r = run_ferlo(words(c.line));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "error: " + c.err + "\n");
  }
  // The suggestion made is one that works.
  const Outcome dropped = run_ferlo(words(cases[1].line.substr(0, cases[1].line.find(" --out")) +
                                          " --drop-extra-bytes --out " + dir.file("b.laz")));
  EXPECT_EQ(dropped.code, 0) << dropped.err;
  for (const char* name : {"a.laz", "c.laz", "c.las", "d.copc.laz", "e.tif"}) {
    EXPECT_FALSE(std::filesystem::exists(dir.file(name))) << name;
  }
}

// A stale list's times are dates and times, not seconds.
TEST(CliPlainTexts, AStaleEditListGivesItsTimesAsDates) {
  FERLO_REQUIRE_SHARED_DATA();
  ferlo::test::TempDir dir;
  const std::string cloud = dir.file("site.copc.laz");
  std::filesystem::copy_file(data_path("simple.copc.laz"), cloud);
  auto stamp = identity_stamp(cloud);
  ASSERT_TRUE(stamp.ok());
  const std::string list = cloud + ".ferlo-edits";
  ASSERT_TRUE(write_edit_list(EditList{}, list, stamp->size, 1798438437).ok());
  const Outcome r = run_ferlo({"apply-edits", cloud, dir.file("out.copc.laz")});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: " + list +
                       " was made for a different version of the point cloud (it was " +
                       std::to_string(stamp->size) +
                       " bytes, saved at 2026-12-28 06:13:57 UTC; the file is now " +
                       std::to_string(stamp->size) + " bytes, saved at " +
                       utc_time_text(static_cast<int64_t>(stamp->modified)) +
                       ").\nIts edits name points by position, and would land on the wrong "
                       "ones.\n");
}

TEST(CliPlainTexts, CountsAgreeAndZerosCarryNoSign) {
  FERLO_REQUIRE_SHARED_DATA();
  ferlo::test::TempDir dir;
  struct Case {
    std::string line;
    std::string wanted;  // a whole line of the output
  };
  const std::vector<Case> cases = {
      // The header stores an offset of -0.
      {"info " + data_path("point10.las"), "  offset          0.000 0.000 0.000"},
      {"info " + data_path("simple.las"), "  offset          0.000 0.000 0.000"},
      {"info " + data_path("vegetation_1_3.las"),
       "  offset          -98436.000 -55989.000 -81457.000"},
      {"info " + data_path("autzen.copc.laz"),
       "  COPC index      yes - 1 octree node, 1 level, 30.671 foot spacing at the root"},
      {"info " + data_path("simple.copc.laz"),
       "  COPC index      yes - 65 octree nodes, 4 levels, 36.217 m spacing at the root"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Outcome r = run_ferlo(words(c.line));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(has_line(r.out, c.wanted)) << r.out;
  }
  // One point makes one node of one level; more make more.
  const Outcome one = run_ferlo({"index", data_path("1.0_0.las"), dir.file("one.copc.laz")});
  ASSERT_EQ(one.code, 0) << one.err;
  EXPECT_NE(one.out.find("\n  octree          1 node, 1 level deep, span "), std::string::npos)
      << one.out;
  const Outcome many = run_ferlo({"index", data_path("autzen_trim.las"), dir.file("m.copc.laz")});
  ASSERT_EQ(many.code, 0) << many.err;
  EXPECT_NE(many.out.find(" nodes, "), std::string::npos) << many.out;
  EXPECT_NE(many.out.find(" levels deep, span "), std::string::npos) << many.out;
}

// The zone table's columns are as wide as their longest entry, listed whole or filtered.
TEST(CliPlainTexts, ZoneColumnsAsWideAsTheirLongestEntry) {
  for (const std::vector<std::string>& line :
       {std::vector<std::string>{"zones"}, std::vector<std::string>{"zones", "nakhon"}}) {
    const Outcome r = run_ferlo(line);
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> rows = lines_of(r.out);
    rows.resize(rows.size() - 2);  // the blank line and the count
    ASSERT_GT(rows.size(), 5u);
    size_t longest = 0;
    for (const std::string& row : rows) longest = std::max(longest, row.find(" TH."));
    bool tight = false;
    for (const std::string& row : rows) {
      SCOPED_TRACE(row);
      // Every code starts in one column, one blank after the longest name, and every
      // projection in one column after the codes.
      ASSERT_EQ(row.substr(longest, 4), " TH.");
      tight |= row[longest - 1] != ' ';
      EXPECT_TRUE(row.ends_with(" TM") || row.ends_with(" LCC"));
      EXPECT_EQ(row.find_last_of(' ') - longest, 8u);
    }
    EXPECT_TRUE(tight);
    EXPECT_NE(r.out.find("\nNakhon Ratchasima North"), std::string::npos);
  }
}

// Tile centres at the file's own scale, in columns as wide as their longest entry, for a
// cloud whose centres sum to numbers that print with a long tail in shortest form.
TEST(CliPlainTexts, SuggestCentresAtTheFilesScale) {
  rebuild_pool_for_tests(8);
  ferlo::test::TempDir dir;
  const std::string generated = dir.file("g.laz");
  ferlo::test::generate_classified(generated, 60'000, 6, 5);
  ferlo::test::Cloud cloud = ferlo::test::read_cloud(generated);
  // Far out in a grid whose northings take eight digits before the point.
  cloud.header.transforms.x_offset += 849'065.2;
  cloud.header.transforms.y_offset += 10'521'000.7;
  const std::string a = dir.file("a.las"), b = dir.file("b.las");
  ferlo::test::write_cloud(a, cloud);
  for (size_t i = 0; i < cloud.count(); i += 7) {
    uint8_t* rec = cloud.record(i);
    set_record_class(rec, true, record_class(rec, true) == 2 ? 1 : 2);
  }
  ferlo::test::write_cloud(b, cloud);
  const int x_decimals = scale_decimals(cloud.header.transforms.x_scale);
  const int y_decimals = scale_decimals(cloud.header.transforms.y_scale);
  ASSERT_GT(x_decimals, 0);

  const Outcome r = run_ferlo({"assess", "suggest", a, b, "--b-ground", "ground", "--count", "6"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> lines = lines_of(r.out);
  size_t rows = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].ends_with("relief(m)")) continue;
    const std::string& heading = lines[i];
    const size_t e_end = heading.find('E') + 1, n_end = heading.find('N') + 1;
    for (size_t j = i + 1; j < lines.size() && !lines[j].empty(); ++j, ++rows) {
      SCOPED_TRACE(lines[j]);
      std::istringstream words(lines[j]);
      std::string e, n;
      words >> e >> n;
      // The file's decimals, and each entry ending under its heading's letter.
      ASSERT_NE(e.find('.'), std::string::npos);
      EXPECT_EQ(e.size() - e.find('.') - 1, static_cast<size_t>(x_decimals));
      EXPECT_EQ(n.size() - n.find('.') - 1, static_cast<size_t>(y_decimals));
      EXPECT_EQ(lines[j].find(e) + e.size(), e_end);
      EXPECT_EQ(lines[j].find(" " + n) + 1 + n.size(), n_end);
      EXPECT_GE(n.size(), 11u);
    }
  }
  EXPECT_GE(rows, 4u);
}

// A file's texts reach the terminal with their control characters escaped, as the desktop's
// messages show them: a WKT name holding ESC, SOH and DEL cannot send a sequence.
TEST(CliPlainTexts, ControlCharactersOfAFileTextAreEscaped) {
  ferlo::test::TempDir dir;
  const std::string wkt =
      "PROJCS[\"Site \x1b[2J\x1b]0;owned\x07 grid\x01\x7f\",GEOGCS[\"WGS 84\"]]";
  LasHeader h = ferlo::test::header_with({ferlo::test::crs_vlr(2112, ferlo::test::bytes_of(wkt))});
  h.system_identifier = "rig\x1b[31m";
  const std::string path = dir.file("esc.las");
  ferlo::test::write_las(path, h);
  for (const std::vector<std::string>& line :
       {std::vector<std::string>{"info", path}, std::vector<std::string>{"info", path, "--wkt"}}) {
    const Outcome r = run_ferlo(line);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.find_first_of(std::string("\x1b\x07\x01\x7f", 4)), std::string::npos);
    EXPECT_TRUE(has_line(r.out,
                         "  CRS             Site \\u{1b}[2J\\u{1b}]0;owned\\u{7} "
                         "grid\\u{1}\\u{7f}"))
        << r.out;
    EXPECT_TRUE(has_line(r.out, "  system id       rig\\u{1b}[31m")) << r.out;
    if (line.size() == 3) {
      EXPECT_TRUE(has_line(r.out, printable_text(wkt))) << r.out;
    }
  }
  // Errors too: a text the user typed is shown the same way.
  const Outcome missing = run_ferlo({"info", dir.file("a\x1b[2Jb.las")});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "error: " + dir.file("a\\u{1b}[2Jb.las") +
                             ": No such file or directory (os error 2)\n");
}

}  // namespace
}  // namespace ferlo::cli::test
