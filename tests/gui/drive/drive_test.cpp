// The real program and its test driver, as child processes, headless.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "copc/copc_check.hpp"
#include "drive/drive_fixture.hpp"
#include "support/child.hpp"
#include "support/print.hpp"

namespace ferlo::gui::test {
namespace {

namespace fs = std::filesystem;

TEST_F(Drive, StartsAndClosesCleanly) {
  const ChildResult r = drive({"close"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "graphics: default backend (no 3D viewer)\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(Drive, CloseThroughItsAccessiblePressActionEndsTheProgram) {
  const ChildResult r = drive({"press quit_app", "wait current_tab 99"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "graphics: default backend (no 3D viewer)\n");
}

TEST_F(Drive, AnUnusablePlatformIsAnError) {
  for (const std::string& program : {std::string(FERLO_GUI), std::string(FERLO_GUI_DRIVE)}) {
    const ChildResult r = run_child({program}, env("nosuch"), {"USERPROFILE"});
    EXPECT_EQ(r.exit_code, 1) << program << "\n" << r.err;
    EXPECT_NE(r.err.find("\nError: "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("graphics:"), std::string::npos) << r.err;
  }
}

TEST_F(Drive, PropertiesAccessibilityAndPictures) {
  std::ofstream(home_ / "site.las") << "x";
  const std::string shot = (home_ / "window.png").string();
  const ChildResult r = drive(
      {"print current_tab", "print adjust_output", "set status_text a\\tb", "print status_text",
       "set job_running true", "wait job_running true", "dump", "set job_running false",
       "wait-idle", "print thin_class_menu", "resize 1000 720", "frames 2", "shot " + shot},
      {(home_ / "site.las").string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string expect_start = "0\n" + (home_ / "site_adjusted.laz").string() + "\na\tb\n";
  EXPECT_EQ(r.out.substr(0, expect_start.size()), expect_start) << r.out;
  EXPECT_NE(r.out.find("button \"Close\" actions=Press,SetFocus #quit_app disabled\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("text \"a\tb\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Any class\n2 (ground)\n"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::file_size(shot) > 1000);
}

// The named items of one `items` dump: each name with its indentation depth, in tree order.
struct DumpedItem {
  int depth;
  std::string name;
  bool hidden;
};

TEST_F(Drive, WhichPartsExistOnEveryTab) {
  std::vector<std::string> commands{"set edit_points_shown true", "set display_classes_shown true",
                                    "set settings_shown true", "set confirm_copc_shown true",
                                    "set about_shown true"};
  for (int tab = -1; tab <= 8; ++tab) {
    commands.push_back("set current_tab " + std::to_string(tab));
    commands.push_back("frames 1");
    commands.push_back("print current_tab");
    commands.push_back("items");
    commands.push_back("dump");
  }
  const ChildResult r = drive(commands);
  ASSERT_EQ(r.exit_code, 0) << r.err;

  // Split the output into one block per tab: the printed tab, then its dumps.
  std::map<int, std::vector<DumpedItem>> items;
  std::map<int, std::string> accessible;
  std::istringstream out(r.out);
  std::string line;
  int tab = -100;
  while (std::getline(out, line)) {
    if (!line.empty() && line.find(' ') == std::string::npos &&
        line.find_first_not_of("-0123456789") == std::string::npos) {
      tab = std::stoi(line);
      continue;
    }
    const size_t indent = line.find_first_not_of(' ');
    const std::string rest = line.substr(indent);
    const std::string name = rest.substr(0, rest.find(' '));
    // Accessible lines begin with a role word and a quoted name; item lines with a name and
    // four numbers.
    if (rest.find(" \"") != std::string::npos || name == "window" || name == "client") {
      accessible[tab] += line + "\n";
    } else {
      items[tab].push_back({static_cast<int>(indent / 2), name,
                            rest.size() > 7 && rest.substr(rest.size() - 7) == " hidden"});
    }
  }
  ASSERT_EQ(items.size(), 10u) << r.out;

  const std::vector<std::string> pages{"AdjustGeoidTab", "ReprojectTab", "ColorizeTab", "MergeTab",
                                       "ThinTab",        "ClassifyTab",  "IndexTab",    "ViewTab"};
  for (const auto& [t, list] : items) {
    std::vector<std::string> shown_pages;
    std::vector<std::string> overlays;
    std::set<std::string> names;
    std::string top;
    for (const DumpedItem& i : list) {
      if (i.depth == 0) top = i.name;
      names.insert(i.name);
      if (std::find(pages.begin(), pages.end(), i.name) != pages.end()) {
        shown_pages.push_back(i.name);
      }
      // The overlays hang from the window's content, after the column.
      if (i.depth == 1 && top != "main_column" && !i.hidden) overlays.push_back(i.name);
    }
    if (t >= 0 && t <= 7) {
      EXPECT_EQ(shown_pages, std::vector<std::string>{pages[t]}) << t;
    } else {
      EXPECT_TRUE(shown_pages.empty()) << t;
    }
    for (const char* cell : {"JobLogPanel", "JobProgressBar", "StartCancelButton"}) {
      EXPECT_EQ(names.count(cell), t == 7 ? 0u : 1u) << t << " " << cell;
    }
    std::vector<std::string> expected{"SettingsDialog"};
    if (t == 7) {
      expected.push_back("EditPointsPanel");
      expected.push_back("DisplayClassesPanel");
    }
    expected.push_back("ConfirmClassifyCopc");
    expected.push_back("AboutDialog");
    EXPECT_EQ(overlays, expected) << t;
    // The window's own accessible items are there on every tab.
    EXPECT_NE(accessible[t].find("button \"Close\""), std::string::npos) << t;
    EXPECT_NE(accessible[t].find("#open_settings"), std::string::npos) << t;
    EXPECT_NE(accessible[t].find("#status_text"), std::string::npos) << t;
  }
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST_F(Drive, TheCrsPickerFromTheReprojectTarget) {
  const ChildResult r = drive(
      {"set current_tab 1",
       // The "..." of "To:" invokes this.
       "call pick_path r-to", "frames 1", "print crs_picker_shown", "print crs_picker_title",
       "focus", "print crs_picker_target", "echo --all--", "print crs_picker_results",
       "echo --typed--", "type crs_picker_query utm 47", "print crs_picker_results", "echo --end--",
       // Out of range: nothing, and the picker stays.
       "call choose_crs 100000", "call choose_crs -1", "frames 1", "print crs_picker_shown",
       // Escape adds nothing; a click on the panel's empty corner is absorbed.
       "key Escape", "click panel_touch 5 5", "frames 1", "print crs_picker_shown",
       "click CrsPickerRow", "frames 1", "print reproject_to", "print crs_picker_shown",
       // Again, then the dimmed area.
       "call pick_path r-to", "frames 1", "click backdrop_touch 5 5", "frames 1",
       "print crs_picker_shown", "print reproject_to"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("--all--")), "true\nReproject to\ncrs_picker_query\nr-to\n")
      << r.out;
  const std::vector<std::string> all = lines_between(r.out, "--all--", "--typed--");
  const std::vector<std::string> typed = lines_between(r.out, "--typed--", "--end--");
  ASSERT_GT(all.size(), 200u);
  // Exactly the entries holding both words, in the catalogue's order.
  std::vector<std::string> expect;
  for (const std::string& l : all) {
    if (lower(l).find("utm") != std::string::npos && l.find("47") != std::string::npos) {
      expect.push_back(l);
    }
  }
  ASSERT_FALSE(expect.empty());
  EXPECT_EQ(typed, expect);
  const std::string first_code = typed.front().substr(0, typed.front().find("  "));
  EXPECT_EQ(r.out.substr(r.out.find("--end--\n") + 8),
            "true\ntrue\n" + first_code + "\nfalse\nfalse\n" + first_code + "\n")
      << r.out;
}

// The Index (COPC) page's job through the real window, on generated clouds.
class DriveIndex : public Drive {
 protected:
  void SetUp() override {
    Drive::SetUp();
    fs::create_directories(home_ / "scan");
  }
  // A generated LAZ cloud of `points` points in the scan folder.
  std::string cloud(const std::string& name, uint64_t points) const {
    const std::string path = (home_ / "scan" / name).string();
    const ChildResult r =
        run_child({FERLO_FIXTURE, "--out", path, "--points", std::to_string(points)});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return path;
  }
  ChildResult run(const std::vector<std::string>& commands) const {
    return drive(commands, {}, {{"FERLO_TAB", "6"}});
  }
  std::string scan(const std::string& name) const { return (home_ / "scan" / name).string(); }
  std::vector<std::string> scan_names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(home_ / "scan")) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(DriveIndex, AJobFromTheBrowseButtonToAValidCopcFile) {
  const std::string input = cloud("site.laz", 2000000);
  const std::string output = scan("site.copc.laz");
  const ChildResult r =
      run({"answer " + input, "press index_input/browse", "print index_input", "print index_output",
           // The node-size list, from the keyboard: one entry down.
           "type index_node_size", "key Down", "print index_node_size", "record status_text",
           "press StartCancelButton", "wait-idle", "print status_text", "print progress",
           "echo --statuses--", "recorded status_text", "echo --log--", "print log_text",
           "echo --end--"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("--statuses--")), input + "\n" + output + "\n3\ndone\n1\n");
  const std::vector<std::string> statuses = lines_between(r.out, "--statuses--", "--log--");
  ASSERT_GE(statuses.size(), 3u);
  EXPECT_EQ(statuses.front(), "starting...");
  EXPECT_EQ(statuses.back(), "done");
  const auto counted = std::count_if(statuses.begin(), statuses.end(), [](const std::string& s) {
    return s.size() > 7 && s.substr(s.size() - 7) == " points" &&
           s.find(" / ") != std::string::npos;
  });
  EXPECT_GE(counted, 2) << r.out;
  const std::string log = r.out.substr(r.out.find("--log--\n") + 8);
  EXPECT_NE(log.find("Ready.\n\nIndex\n  points  2000000\n  span    256\n  ->      " + output +
                     "\nwrote " + output + "\n  points          2000000\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("span 256"), std::string::npos);
  ferlo::test::expect_valid_copc(output, input);
}

TEST_F(DriveIndex, CancelLeavesNothingAndTheNextStartRuns) {
  const std::string input = cloud("big.laz", 5000000);
  const std::string output = scan("big.copc.laz");
  const ChildResult r =
      run({"set index_input " + input, "set index_output " + output, "record status_text",
           "press StartCancelButton", "wait-match status_text ^[0-9]+ / [0-9]+ points$",
           "press StartCancelButton", "wait-idle", "print status_text", "echo --log--",
           "print log_text", "echo --again--", "press StartCancelButton", "wait-idle",
           "print status_text", "echo --statuses--", "recorded status_text", "echo --end--"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("--log--")), "cancelled\n");
  const std::vector<std::string> log = lines_between(r.out, "--log--", "--again--");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "error: cancelled");
  EXPECT_EQ(lines_between(r.out, "--again--", "--statuses--"), std::vector<std::string>{"done"});
  const std::vector<std::string> statuses = lines_between(r.out, "--statuses--", "--end--");
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "cancelling..."), statuses.end());
  EXPECT_EQ(scan_names(), (std::vector<std::string>{"big.copc.laz", "big.laz"}));
}

TEST_F(DriveIndex, ClosingTheWindowDuringAJobWaitsForItAndLeavesNothing) {
  const std::string input = cloud("big.laz", 5000000);
  const ChildResult r =
      run({"set index_input " + input, "set index_output " + scan("big.copc.laz"),
           "press StartCancelButton", "wait-match status_text ^[0-9]+ / [0-9]+ points$", "close"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.rfind("graphics: default backend (no 3D viewer)\n", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find("rror"), std::string::npos) << r.err;
  EXPECT_EQ(scan_names(), std::vector<std::string>{"big.laz"});
}

TEST_F(DriveIndex, AnExistingOutputIsKeptOrReplaced) {
  const std::string input = cloud("site.laz", 20000);
  const std::string output = scan("site.copc.laz");
  std::ofstream(output) << "the old output";
  const ChildResult keep =
      run({"set index_input " + input, "set index_output " + output, "press StartCancelButton",
           "frames 1", "print confirm_replace_shown", "dump", "press keep_output", "frames 1",
           "print confirm_replace_shown", "echo --log--", "print log_text"});
  ASSERT_EQ(keep.exit_code, 0) << keep.err;
  EXPECT_EQ(keep.out.substr(0, 5), "true\n");
  EXPECT_NE(keep.out.find("text \"Replace the output file?\""), std::string::npos) << keep.out;
  EXPECT_NE(keep.out.find("text \"" + output + "\""), std::string::npos) << keep.out;
  const std::vector<std::string> kept = lines_between(keep.out + "--end--\n", "--log--", "--end--");
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.back(), "kept " + output + "; nothing was written");
  EXPECT_EQ(read_bytes(output), "the old output");

  const ChildResult replace =
      run({"set index_input " + input, "set index_output " + output, "press StartCancelButton",
           "frames 1", "press replace_output", "wait-idle", "print status_text", "echo --log--",
           "print log_text"});
  ASSERT_EQ(replace.exit_code, 0) << replace.err;
  EXPECT_EQ(replace.out.substr(0, 5), "done\n");
  EXPECT_NE(replace.out.find("\n\nreplaced " + output + "\n\nIndex\n"), std::string::npos)
      << replace.out;
  ferlo::test::expect_valid_copc(output, input);
}

TEST_F(DriveIndex, AFolderAtTheOutputIsNeverReplaced) {
  const std::string input = cloud("site.laz", 20000);
  fs::create_directories(home_ / "scan" / "empty.copc.laz");
  fs::create_directories(home_ / "scan" / "full.copc.laz");
  std::ofstream(home_ / "scan" / "full.copc.laz" / "keep.txt") << "x";
  for (const char* name : {"empty.copc.laz", "full.copc.laz"}) {
    const ChildResult r = run({"set index_input " + input, "set index_output " + scan(name),
                               "press StartCancelButton", "frames 1", "print confirm_replace_file",
                               "press replace_output", "frames 1", "print job_running",
                               "echo --log--", "print log_text", "echo --end--"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find("--log--")), scan(name) + "\nfalse\n");
    const std::vector<std::string> log = lines_between(r.out, "--log--", "--end--");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(),
              "error: could not replace " + scan(name) + ": Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(home_ / "scan" / name)) << name;
  }
  EXPECT_TRUE(fs::exists(home_ / "scan" / "full.copc.laz" / "keep.txt"));
}

TEST_F(DriveIndex, AMissingInputStartsNothing) {
  // A long path of Thai names: the status keeps 90 characters of it, not 90 bytes.
  std::string missing = (home_ / "scan").string();
  for (int i = 0; i < 8; ++i)
    missing += "/\xe0\xb8\x97\xe0\xb8\x94\xe0\xb8\xaa\xe0\xb8\xad\xe0\xb8\x9a";
  missing += "/site.las";
  const std::string error = missing + " does not exist";
  const ChildResult r =
      run({"set index_input " + missing, "set index_output " + scan("x.copc.laz"),
           "press StartCancelButton", "frames 1", "print status_text", "print job_running",
           "echo --log--", "print log_text", "echo --end--"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const QString status = QString::fromStdString(r.out.substr(0, r.out.find('\n')));
  EXPECT_EQ(status, u"not started: "_qs + QString::fromStdString(error).left(90));
  EXPECT_GT(QString::fromStdString(error).left(90).toUtf8().size(), 100);
  EXPECT_NE(r.out.find("\nfalse\n--log--\n"), std::string::npos) << r.out;
  const std::vector<std::string> log = lines_between(r.out, "--log--", "--end--");
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[log.size() - 2], "");
  EXPECT_EQ(log.back(), "error: " + error);
  EXPECT_TRUE(scan_names().empty());
}

TEST_F(Drive, AFailedStepEndsTheDriverWithThree) {
  const ChildResult r = drive({"press no_such_item"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_NE(r.err.find("drive: line 1: no item named no_such_item"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace ferlo::gui::test
