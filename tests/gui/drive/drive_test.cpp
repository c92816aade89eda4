// The real program and its test driver, as child processes, headless.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "copc/copc_check.hpp"
#include "copc/hierarchy.hpp"
#include "copc/index.hpp"
#include "crs/resolve.hpp"
#include "drive/drive_fixture.hpp"
#include "lasio/reader.hpp"
#include "support/child.hpp"
#include "support/crs_fixture.hpp"
#include "support/print.hpp"
#include "support/test_support.hpp"

namespace ferlo::gui::test {
namespace {

namespace fs = std::filesystem;

// Runs the program as a child process under its test driver and judges it from outside: by exit
// code, by what it prints and by the files it leaves. A test hands drive() a list of commands that
// act on named items and print properties; echo commands put marker lines into the output, and
// lines_between or between cut it apart at them. The commands run in order, so a frames,
// wait-match or wait-idle step stands before a check that depends on the window or a job having
// caught up. The derived fixtures start the program on one page through FERLO_TAB and generate
// their clouds with the fixture program in a scan folder under the test's own home.
TEST_F(Drive, StartsAndClosesCleanly) {
  const ChildResult r = drive({"close"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Compared whole, so one more line on the error stream, such as a Qt or QML warning, fails the
  // test. The fixture sets FERLO_NO_3D, which is why the line speaks of no 3D viewer.
  EXPECT_EQ(r.err, "graphics: default backend (no 3D viewer)\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(Drive, CloseThroughItsAccessiblePressActionEndsTheProgram) {
  // No tab has the index 99, so the wait can never be met. An exit code of 0 therefore shows that
  // the press ended the program; a wait that gave up would end the driver with 3.
  const ChildResult r = drive({"press quit_app", "wait current_tab 99"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "graphics: default backend (no 3D viewer)\n");
}

TEST_F(Drive, AnUnusablePlatformIsAnError) {
  // The plain program and the driver are both tried, each without arguments, so neither one's
  // start-up may differ in how it reports the failure.
  for (const std::string& program : {std::string(FERLO_GUI), std::string(FERLO_GUI_DRIVE)}) {
    const ChildResult r = run_child({program}, env("nosuch"), {"USERPROFILE"});
    EXPECT_EQ(r.exit_code, 1) << program << "\n" << r.err;
    EXPECT_NE(r.err.find("\nError: "), std::string::npos) << r.err;
    // The graphics line must be absent: the failure comes before the program reports a backend.
    EXPECT_EQ(r.err.find("graphics:"), std::string::npos) << r.err;
  }
}

TEST_F(Drive, PropertiesAccessibilityAndPictures) {
  // One byte is enough, as nothing reads the cloud here: the path alone is used, to derive the
  // name of the output.
  std::ofstream(home_ / "site.las") << "x";
  const std::string shot = (home_ / "window.png").string();
  // job_running is set by hand, with no job behind it, so that the dump catches the window as it
  // looks during one. It is set back before wait-idle. The cloud's path goes to the program as its
  // own argument, after the driver's commands.
  const ChildResult r = drive(
      {"print current_tab", "print adjust_output", "set status_text a\\tb", "print status_text",
       "set job_running true", "wait job_running true", "dump", "set job_running false",
       "wait-idle", "print thin_class_menu", "resize 1000 720", "frames 2", "shot " + shot},
      {(home_ / "site.las").string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Three prints in order: tab 0, the output named after the input given as argument, and the
  // status, in which the driver turned the typed \t into a real tab.
  const std::string expect_start = "0\n" + (home_ / "site_adjusted.laz").string() + "\na\tb\n";
  EXPECT_EQ(r.out.substr(0, expect_start.size()), expect_start) << r.out;
  // Close is listed as disabled because the dump was taken while job_running was true.
  EXPECT_NE(r.out.find("button \"Close\" actions=Press,SetFocus #quit_app disabled\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("text \"a\tb\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Any class\n2 (ground)\n"), std::string::npos) << r.out;
  // A bound on the size shows that a picture was written, not what is in it.
  EXPECT_TRUE(fs::file_size(shot) > 1000);
}

// The named items of one `items` dump: each name with its indentation depth, in tree order.
struct DumpedItem {
  // Half the number of leading spaces on the item's line, as the dump indents by two per level; 0
  // is a top item.
  int depth;
  std::string name;
  bool hidden;
};

TEST_F(Drive, WhichPartsExistOnEveryTab) {
  // The overlays and panels are switched on once, before the first tab, so any difference between
  // the blocks comes from the tab alone.
  std::vector<std::string> commands{"set edit_points_shown true", "set display_classes_shown true",
                                    "set settings_shown true", "set confirm_copc_shown true",
                                    "set about_shown true"};
  // Runs one step past both ends of the valid range 0 to 7, to see that no page is shown there and
  // the rest of the window stays.
  for (int tab = -1; tab <= 8; ++tab) {
    commands.push_back("set current_tab " + std::to_string(tab));
    commands.push_back("frames 1");
    // The printed number opens the block of this tab in the output; the parser below takes each
    // such line as the start of a new one.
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
  // A value no tab has. Output that came before the first tab number would be filed under it and
  // make the count of blocks 11 instead of 10.
  int tab = -100;
  while (std::getline(out, line)) {
    // A line of digits and minus signs without a space is a printed tab, such as -1 or 7. Item
    // lines carry numbers too, but after a name and spaces.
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
      // The length is tested first because rest.size() - 7 is unsigned: for a shorter line it
      // would wrap round and substr would throw.
      items[tab].push_back({static_cast<int>(indent / 2), name,
                            rest.size() > 7 && rest.substr(rest.size() - 7) == " hidden"});
    }
  }
  // Ten blocks, for the tabs -1 to 8. ASSERT, since the loop below would pass without checking
  // anything if the map were empty.
  ASSERT_EQ(items.size(), 10u) << r.out;

  const std::vector<std::string> pages{"AdjustGeoidTab", "ReprojectTab", "ColorizeTab", "MergeTab",
                                       "ThinTab",        "ClassifyTab",  "IndexTab",    "ViewTab"};
  for (const auto& [t, list] : items) {
    std::vector<std::string> shown_pages;
    std::vector<std::string> overlays;
    std::set<std::string> names;
    std::string top;
    for (const DumpedItem& i : list) {
      // Remembers the last item of depth 0. The dump is in tree order, so a depth-1 item belongs
      // to the top item seen just before it.
      if (i.depth == 0) top = i.name;
      names.insert(i.name);
      if (std::find(pages.begin(), pages.end(), i.name) != pages.end()) {
        shown_pages.push_back(i.name);
      }
      // The overlays hang from the window's content, after the column.
      if (i.depth == 1 && top != "main_column" && !i.hidden) overlays.push_back(i.name);
    }
    // The range is tested before pages[t] is used, as -1 and 8 would read outside the list.
    if (t >= 0 && t <= 7) {
      EXPECT_EQ(shown_pages, std::vector<std::string>{pages[t]}) << t;
    } else {
      EXPECT_TRUE(shown_pages.empty()) << t;
    }
    for (const char* cell : {"JobLogPanel", "JobProgressBar", "StartCancelButton"}) {
      // The job's log, progress bar and button are on the window for each tab but the 3D View, tab
      // 7. For -1 and 8 they are expected as well.
      EXPECT_EQ(names.count(cell), t == 7 ? 0u : 1u) << t << " " << cell;
    }
    // The 3D View's panels lie under every dialog and pop-up.
    std::vector<std::string> expected;
    // The order of this list counts, not just its members: the vectors are compared in tree order,
    // in which later siblings are drawn over earlier ones by default.
    if (t == 7) {
      expected.push_back("EditPointsPanel");
      expected.push_back("DisplayClassesPanel");
    }
    expected.push_back("SettingsDialog");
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
  // tolower is undefined for negative values, which a plain char holds for the bytes of a UTF-8
  // name, hence the cast to unsigned char first.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST_F(Drive, TheCrsPickerFromTheReprojectTarget) {
  // The unfiltered list is printed before the query is typed, so the test can work out from it
  // what the filtered list has to be.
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
  // The four prints before the marker: the picker is shown, its title, the item with the focus,
  // and the target it was opened for.
  EXPECT_EQ(r.out.substr(0, r.out.find("--all--")), "true\nReproject to\ncrs_picker_query\nr-to\n")
      << r.out;
  const std::vector<std::string> all = lines_between(r.out, "--all--", "--typed--");
  const std::vector<std::string> typed = lines_between(r.out, "--typed--", "--end--");
  // A floor rather than an exact count, so the catalogue may grow without touching the test; it
  // also keeps the filter below from running on a nearly empty list.
  ASSERT_GT(all.size(), 200u);
  // Exactly the entries holding both words, in the catalogue's order.
  std::vector<std::string> expect;
  // Filters the full list here with a plain search for both words. Upper and lower case are folded
  // for "utm" alone, as "47" has none.
  for (const std::string& l : all) {
    if (lower(l).find("utm") != std::string::npos && l.find("47") != std::string::npos) {
      expect.push_back(l);
    }
  }
  ASSERT_FALSE(expect.empty());
  EXPECT_EQ(typed, expect);
  // The code of an entry ends at the first double space; the click on the first row must put just
  // that code into the target field.
  const std::string first_code = typed.front().substr(0, typed.front().find("  "));
  // After the marker, whose 8 characters are skipped: open after the out-of-range calls, open
  // after Escape and the absorbed click, then the chosen code and a closed picker. The click on
  // the dimmed area closes it again and leaves the code as it was.
  EXPECT_EQ(r.out.substr(r.out.find("--end--\n") + 8),
            "true\ntrue\n" + first_code + "\nfalse\nfalse\n" + first_code + "\n")
      << r.out;
}

// The Index (COPC) page's job through the real window, on generated clouds.
class DriveIndex : public Drive {
 protected:
  void SetUp() override {
    Drive::SetUp();
    // A folder apart from the rest of the home, so that scan_names lists clouds and outputs but
    // not the runtime or settings folders. It needs home_, so the base SetUp runs first.
    fs::create_directories(home_ / "scan");
  }
  // A generated LAZ cloud of `points` points in the scan folder.
  std::string cloud(const std::string& name, uint64_t points) const {
    const std::string path = (home_ / "scan" / name).string();
    const ChildResult r =
        run_child({FERLO_FIXTURE, "--out", path, "--points", std::to_string(points)});
    // EXPECT rather than ASSERT, because gtest's ASSERT can be used only in functions that return
    // void. If the generator fails, the path is still returned and later steps fail too.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return path;
  }
  // Starts on the Index page, index 6. The derived fixtures declare a run of their own with
  // another tab, which hides this one; it is not virtual.
  ChildResult run(const std::vector<std::string>& commands) const {
    return drive(commands, {}, {{"FERLO_TAB", "6"}});
  }
  std::string scan(const std::string& name) const { return (home_ / "scan" / name).string(); }
  std::vector<std::string> scan_names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(home_ / "scan")) {
      names.push_back(e.path().filename().string());
    }
    // directory_iterator gives names in no fixed order, so they are sorted for comparison with a
    // literal list.
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Reads without newline translation. A file that cannot be opened gives an empty string, so a
// missing output shows up as a failed comparison, not as an error.
std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(DriveIndex, AJobFromTheBrowseButtonToAValidCopcFile) {
  // Two million points keep the job running long enough for several progress texts to be recorded;
  // the check below wants at least two.
  const std::string input = cloud("site.laz", 2000000);
  const std::string output = scan("site.copc.laz");
  // The answer command is given before the button is pressed, because it supplies what the file
  // dialog will return. Recording of the status begins after the settings are made and before
  // Start, so the first recorded text is the job's first.
  const ChildResult r =
      run({"answer " + input, "press index_input/browse", "print index_input", "print index_output",
           // The node-size list, from the keyboard: one entry down.
           "type index_node_size", "key Down", "print index_node_size", "record status_text",
           "press StartCancelButton", "wait-idle", "print status_text", "print progress",
           "echo --statuses--", "recorded status_text", "echo --log--", "print log_text",
           "echo --end--"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The prints before the marker: the chosen input, the output derived from it, the index of the
  // node size after one step down, the final status, and the progress at its full value of 1.
  EXPECT_EQ(r.out.substr(0, r.out.find("--statuses--")), input + "\n" + output + "\n3\ndone\n1\n");
  const std::vector<std::string> statuses = lines_between(r.out, "--statuses--", "--log--");
  ASSERT_GE(statuses.size(), 3u);
  EXPECT_EQ(statuses.front(), "starting...");
  EXPECT_EQ(statuses.back(), "done");
  // Counts the texts of the form "done / total points" by their ending and the slash, leaving out
  // the other phases' texts.
  const auto counted = std::count_if(statuses.begin(), statuses.end(), [](const std::string& s) {
    return s.size() > 7 && s.substr(s.size() - 7) == " points" &&
           s.find(" / ") != std::string::npos;
  });
  EXPECT_GE(counted, 2) << r.out;
  const std::string log = r.out.substr(r.out.find("--log--\n") + 8);
  // The log is compared as one run of text, so its order is checked too: the Ready line, a blank
  // line, the job's heading with its settings, then what was written.
  EXPECT_NE(log.find("Ready.\n\nIndex\n  points  2000000\n  span    256\n  ->      " + output +
                     "\nwrote " + output + "\n  points          2000000\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("span 256"), std::string::npos);
  ferlo::test::expect_valid_copc(output, input);
}

TEST_F(DriveIndex, CancelLeavesNothingAndTheNextStartRuns) {
  // Large enough for the job to be still at work when the cancel arrives after the first progress
  // text.
  const std::string input = cloud("big.laz", 5000000);
  const std::string output = scan("big.copc.laz");
  // The same button starts and cancels. Waiting for a count in the status makes sure the second
  // press falls inside the running job. The recording is not restarted, so it covers the cancelled
  // run and the one after it.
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
  // The cancel is also the last line of the log at that moment; the log was printed before the
  // second start.
  EXPECT_EQ(log.back(), "error: cancelled");
  EXPECT_EQ(lines_between(r.out, "--again--", "--statuses--"), std::vector<std::string>{"done"});
  const std::vector<std::string> statuses = lines_between(r.out, "--statuses--", "--end--");
  // Looked up in the recorded texts, as this status is passing: by the time the job is idle the
  // text is already "cancelled".
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "cancelling..."), statuses.end());
  // The listing is taken after both runs, so the output is the second run's. A partial or
  // temporary file of either would appear as a third name.
  EXPECT_EQ(scan_names(), (std::vector<std::string>{"big.copc.laz", "big.laz"}));
}

// The close command comes while the count is moving, so the program has to end the job before it
// ends itself.
TEST_F(DriveIndex, ClosingTheWindowDuringAJobWaitsForItAndLeavesNothing) {
  const std::string input = cloud("big.laz", 5000000);
  const ChildResult r =
      run({"set index_input " + input, "set index_output " + scan("big.copc.laz"),
           "press StartCancelButton", "wait-match status_text ^[0-9]+ / [0-9]+ points$", "close"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // rfind with position 0 tests for a prefix: more lines may follow the graphics line here, as
  // long as the next check finds no error among them.
  EXPECT_EQ(r.err.rfind("graphics: default backend (no 3D viewer)\n", 0), 0u) << r.err;
  // Leaving out the first letter matches both "Error" and "error".
  EXPECT_EQ(r.err.find("rror"), std::string::npos) << r.err;
  EXPECT_EQ(scan_names(), std::vector<std::string>{"big.laz"});
}

TEST_F(DriveIndex, AnExistingOutputIsKeptOrReplaced) {
  const std::string input = cloud("site.laz", 20000);
  const std::string output = scan("site.copc.laz");
  // Plain text in place of a cloud, so that one comparison of bytes tells whether the file was
  // touched.
  std::ofstream(output) << "the old output";
  // The first of two runs over the same files. It refuses the replacement, so the old output is
  // still there for the second run to replace.
  const ChildResult keep =
      run({"set index_input " + input, "set index_output " + output, "press StartCancelButton",
           "frames 1", "print confirm_replace_shown", "dump", "press keep_output", "frames 1",
           "print confirm_replace_shown", "echo --log--", "print log_text"});
  ASSERT_EQ(keep.exit_code, 0) << keep.err;
  EXPECT_EQ(keep.out.substr(0, 5), "true\n");
  EXPECT_NE(keep.out.find("text \"Replace the output file?\""), std::string::npos) << keep.out;
  EXPECT_NE(keep.out.find("text \"" + output + "\""), std::string::npos) << keep.out;
  // The log is the last thing printed, so no marker follows it; one is added here because
  // lines_between gives nothing without its end marker.
  const std::vector<std::string> kept = lines_between(keep.out + "--end--\n", "--log--", "--end--");
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.back(), "kept " + output + "; nothing was written");
  EXPECT_EQ(read_bytes(output), "the old output");

  const ChildResult replace =
      run({"set index_input " + input, "set index_output " + output, "press StartCancelButton",
           "frames 1", "press replace_output", "wait-idle", "print status_text", "echo --log--",
           "print log_text"});
  ASSERT_EQ(replace.exit_code, 0) << replace.err;
  // The first five characters are the whole status line "done" and its newline; the log comes
  // after them.
  EXPECT_EQ(replace.out.substr(0, 5), "done\n");
  // The log tells of the replacement before the job's heading, as a paragraph of its own.
  EXPECT_NE(replace.out.find("\n\nreplaced " + output + "\n\nIndex\n"), std::string::npos)
      << replace.out;
  ferlo::test::expect_valid_copc(output, input);
}

TEST_F(DriveIndex, AFolderAtTheOutputIsNeverReplaced) {
  const std::string input = cloud("site.laz", 20000);
  // Both kinds are tried because they fail differently: a simple remove call would delete an empty
  // folder but not a full one.
  fs::create_directories(home_ / "scan" / "empty.copc.laz");
  fs::create_directories(home_ / "scan" / "full.copc.laz");
  std::ofstream(home_ / "scan" / "full.copc.laz" / "keep.txt") << "x";
  for (const char* name : {"empty.copc.laz", "full.copc.laz"}) {
    // The question is asked for a folder as for a file, and the user agrees; the refusal comes
    // only after that, so no job is running at the end.
    const ChildResult r = run({"set index_input " + input, "set index_output " + scan(name),
                               "press StartCancelButton", "frames 1", "print confirm_replace_file",
                               "press replace_output", "frames 1", "print job_running",
                               "echo --log--", "print log_text", "echo --end--"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find("--log--")), scan(name) + "\nfalse\n");
    const std::vector<std::string> log = lines_between(r.out, "--log--", "--end--");
    ASSERT_FALSE(log.empty());
    // The full line, with the system's own wording and its number, is the last of the log; nothing
    // was started after it.
    EXPECT_EQ(log.back(),
              "error: could not replace " + scan(name) + ": Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(home_ / "scan" / name)) << name;
  }
  // The folder's content is checked as well as the folder, since one emptied or made anew would
  // pass the test above.
  EXPECT_TRUE(fs::exists(home_ / "scan" / "full.copc.laz" / "keep.txt"));
}

TEST_F(DriveIndex, AMissingInputStartsNothing) {
  // A long path of Thai names: the status keeps 90 characters of it, not 90 bytes.
  std::string missing = (home_ / "scan").string();
  // Each turn adds a slash and five Thai letters of three bytes each: 6 characters but 16 bytes.
  // Eight turns give 48 characters in 128 bytes.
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
  // left counts UTF-16 units, and each of these letters is one, so this is a cut after 90
  // characters. A cut after 90 bytes would come earlier and could split a letter.
  EXPECT_EQ(status, u"not started: "_qs + QString::fromStdString(error).left(90));
  // Guards the test itself: 90 characters with k three-byte letters take 90 + 2k bytes, so at
  // least six such letters must lie inside the cut for the two ways of counting to differ clearly.
  EXPECT_GT(QString::fromStdString(error).left(90).toUtf8().size(), 100);
  EXPECT_NE(r.out.find("\nfalse\n--log--\n"), std::string::npos) << r.out;
  const std::vector<std::string> log = lines_between(r.out, "--log--", "--end--");
  ASSERT_GE(log.size(), 3u);
  // An empty line sets the error apart from what the log held before. The log has the whole
  // message, not the shortened one of the status.
  EXPECT_EQ(log[log.size() - 2], "");
  EXPECT_EQ(log.back(), "error: " + error);
  // The missing folders were not created either, and no output was begun.
  EXPECT_TRUE(scan_names().empty());
}

// The text between two markers of a driver's output.
std::string between(const std::string& out, const std::string& from, const std::string& to) {
  const size_t a = out.find(from);
  // The search for the end marker starts at the first one, so an earlier copy of it is not taken.
  // If the first is missing, a is npos and nothing is found for b either, which gives an empty
  // text.
  const size_t b = out.find(to, a);
  if (a == std::string::npos || b == std::string::npos) return {};
  return out.substr(a + from.size(), b - a - from.size());
}

// The Merge page through the real window, on generated tiles.
class DriveMerge : public DriveIndex {
 protected:
  // Hides the run of DriveIndex, so that these tests start on the Merge page, index 3, while
  // cloud, scan and scan_names are shared.
  ChildResult run(const std::vector<std::string>& commands) const {
    return drive(commands, {}, {{"FERLO_TAB", "3"}});
  }
  // The y of each named item of an `items` dump.
  static std::map<std::string, double> tops(const std::string& out) {
    std::map<std::string, double> y;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string name;
      double x = 0, top = 0;
      // A line counts when a name and two numbers can be read from it; the second number is the y.
      // Other lines are passed over, and a name met twice keeps its last position.
      if (words >> name >> x >> top) y[name] = top;
    }
    return y;
  }
};

TEST_F(DriveMerge, TheListFromItsButtonsAndRows) {
  const std::string north = cloud("north.laz", 20000);
  const std::string south = cloud("south.laz", 30000);
  // An answer with a tab in it stands for two files picked at once in the dialog. The log is
  // printed before and after the second adding, so the two texts can be compared, and the later
  // steps work on the list those left.
  const ChildResult r = run({"answer " + north + "\t" + south,
                             "press merge_add_files",
                             "frames 1",
                             "echo --dump1--",
                             "dump",
                             "print merge_output",
                             "echo --items--",
                             "items",
                             "echo --again--",
                             "print log_text",
                             "answer " + north,
                             "press merge_add_files",
                             "echo --again2--",
                             "print log_text",
                             "echo --click--",
                             "click merge_row_0/path",
                             "frames 1",
                             "print merge_file_list",
                             "echo --items2--",
                             "items",
                             "echo --clear--",
                             "press merge_clear",
                             "frames 1",
                             "print merge_file_list",
                             "print merge_output",
                             "echo --dump2--",
                             "dump",
                             "echo --end--"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string dump1 = r.out.substr(0, r.out.find("--items--"));
  EXPECT_NE(dump1.find("text \"2 file(s), merged in this order\""), std::string::npos) << dump1;
  // The newline right after the name matters: a disabled button would have " disabled" there.
  EXPECT_NE(dump1.find("button \"Clear\" actions=Press,SetFocus #merge_clear\n"), std::string::npos)
      << dump1;
  // The output named after the first file, printed last before the items.
  const std::string named = scan("north_merged.laz") + '\n';
  EXPECT_TRUE(dump1.ends_with(named)) << dump1;
  // The rows stand at 0 and 24 in the list.
  const auto y = tops(between(r.out, "--items--", "--again--"));
  ASSERT_EQ(y.count("merge_row_0"), 1u) << r.out;
  ASSERT_EQ(y.count("merge_row_1"), 1u) << r.out;
  // Positions are taken relative to the list, not to the window, so the rest of the page may move.
  // Row 0 starts at the list's top and row 1 is 24 below it.
  EXPECT_EQ(y.at("merge_row_0") - y.at("merge_file_list"), 0);
  EXPECT_EQ(y.at("merge_row_1") - y.at("merge_file_list"), 24);
  // Adding the first file again adds nothing and says so after an empty line.
  const std::string log1 = between(r.out, "--again--\n", "--again2--\n");
  const std::string log2 = between(r.out, "--again2--\n", "--click--\n");
  // Not only a check of the log: size() - 1 below would wrap round on an empty text.
  ASSERT_FALSE(log1.empty());
  // The print command ends the text with a newline, which is dropped from the first print before
  // the addition is joined on. The whole log is compared, so nothing else may have been written
  // between the two.
  EXPECT_EQ(log2, log1.substr(0, log1.size() - 1) +
                      std::string("\n\n1 file(s) were already in the list and were not added "
                                  "again.\n"));
  // A click on the path text of row 0 takes the first file out; one row is left, at 0.
  EXPECT_EQ(lines_between(r.out, "--click--", "--items2--"), std::vector<std::string>{south});
  // With the first file gone the other one moves up: the name merge_row_0 now stands for the
  // second file, again at the top.
  const auto y2 = tops(between(r.out, "--items2--", "--clear--"));
  EXPECT_EQ(y2.at("merge_row_0") - y2.at("merge_file_list"), 0);
  EXPECT_EQ(y2.count("merge_row_1"), 0u);
  // Clear empties the list, keeps the output and disables itself.
  EXPECT_EQ(lines_between(r.out, "--clear--", "--dump2--"),
            (std::vector<std::string>{"", scan("north_merged.laz")}));
  // From the last dump to the end of the output, as the states of the button and of the empty list
  // are checked in the dump taken after Clear.
  const std::string dump2 = r.out.substr(r.out.find("--dump2--"));
  EXPECT_NE(dump2.find("text \"none chosen yet\""), std::string::npos) << dump2;
  EXPECT_NE(dump2.find("#merge_clear disabled\n"), std::string::npos) << dump2;
}

TEST_F(DriveMerge, StartMergesTheTilesIntoOneCloud) {
  const std::string north = cloud("north.laz", 20000);
  const std::string south = cloud("south.laz", 30000);
  const std::string output = scan("north_merged.laz");
  // Kept to show later that naming this input as the output did not touch it.
  const std::string north_bytes = read_bytes(north);
  // Three starts in one run: with one file, with an input as output, and with a valid output. The
  // first two are refused on the page, so the third needs no reset of anything but the output
  // field.
  const ChildResult r =
      run({"answer " + north, "press merge_add_files", "press StartCancelButton", "frames 1",
           "print status_text", "answer " + south, "press merge_add_files",
           // The output named as one of the inputs: refused before anything is asked.
           "set merge_output " + north, "press StartCancelButton", "frames 1", "print status_text",
           "print confirm_replace_shown", "set merge_output " + output, "press StartCancelButton",
           "wait-idle", "print status_text", "echo --log--", "print log_text", "echo --end--"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The second status is cut to 90. The path is plain ASCII, so bytes and characters agree here
  // and substr will do. The "false" after it shows that no question about replacing was asked for
  // the refused output.
  EXPECT_EQ(r.out.substr(0, r.out.find("--log--")),
            "not started: choose at least two point clouds to merge\nnot started: " +
                (north + " is both an input and the output").substr(0, 90) + "\nfalse\ndone\n");
  const std::string log = r.out.substr(r.out.find("--log--\n") + 8);
  // The log has the same error uncut.
  EXPECT_NE(log.find("\n\nerror: " + north + " is both an input and the output\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\n\nMerge\n  files 2\n  points 50000\n  ->    " + output + "\nwrote " +
                     output + "\n  merged          2 files\n"),
            std::string::npos)
      << log;
  auto merged = open_point_file(output);
  ASSERT_TRUE(merged.ok()) << merged.error();
  // 20,000 + 30,000 points: none lost and none taken twice.
  EXPECT_EQ(merged->header().point_count, 50000u);
  EXPECT_EQ(read_bytes(north), north_bytes);
  EXPECT_EQ(scan_names(), (std::vector<std::string>{"north.laz", "north_merged.laz", "south.laz"}));
}

// The Thin Points page through the real window, on generated clouds.
class DriveThin : public DriveIndex {
 protected:
  // The Thin Points page, index 4.
  ChildResult run(const std::vector<std::string>& commands) const {
    return drive(commands, {}, {{"FERLO_TAB", "4"}});
  }
};

TEST_F(DriveThin, AGridIntoLazAndThePresetIntoCsv) {
  const std::string input = cloud("site.laz", 300000);
  const std::string grid = scan("site_thinned.laz");
  const std::string csv = scan("ground.csv");
  // Two jobs in one run. The second one's output is typed as ground.laz before the preset is
  // chosen, which shows what the preset does to a name the user gave.
  const ChildResult r =
      run({"answer " + input, "press thin_input/browse", "print thin_output",
           // 2D grid, one down the method list; its cell field already says 0.5.
           "type thin_method", "key Down", "print thin_method", "print thin_cell",
           "press StartCancelButton", "wait-idle", "print status_text", "echo --log1--",
           "print log_text", "echo --preset--",
           // The preset from its list, with an output of its own.
           "type thin_output/edit", "key Ctrl+A", "key Backspace",
           "type thin_output/edit " + scan("ground.laz"), "type thin_preset", "key Down",
           "print thin_output", "press StartCancelButton", "wait-idle", "print status_text",
           "echo --log2--", "print log_text", "echo --end--"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The output derived from the input, index 1 in the method list after one step down, the cell
  // size that was there without typing, and the final status.
  EXPECT_EQ(r.out.substr(0, r.out.find("--log1--")), grid + "\n1\n0.5\ndone\n");
  const std::string log1 = between(r.out, "--log1--\n", "--preset--");
  EXPECT_NE(log1.find("\n\nThin\n  in    " + input + "\n  ->    " + grid + "\nwrote " + grid +
                      "\n  method          "),
            std::string::npos)
      << log1;
  auto thinned = open_point_file(grid);
  ASSERT_TRUE(thinned.ok()) << thinned.error();
  // The bounds on both sides rule out an empty result and an untouched copy; the exact number
  // depends on the generated points.
  EXPECT_GT(thinned->header().point_count, 0u);
  EXPECT_LT(thinned->header().point_count, 300000u);
  // The preset changed the ending of the typed name and kept the rest: ground.laz became
  // ground.csv.
  EXPECT_EQ(between(r.out, "--preset--\n", "--log2--"), csv + "\ndone\n");
  const std::string log2 = between(r.out, "--log2--\n", "--end--");
  EXPECT_NE(log2.find("\n\nThin\n  in    " + input + "\n  ->    " + csv + "\nwrote " + csv),
            std::string::npos)
      << log2;
  // The header line is 7 bytes long with its carriage return and newline; reading in binary keeps
  // both visible.
  EXPECT_EQ(read_bytes(csv).substr(0, 7), "E,N,Z\r\n");
  // There is no ground.laz: the name was replaced before the job started.
  EXPECT_EQ(scan_names(), (std::vector<std::string>{"ground.csv", "site.laz", "site_thinned.laz"}));
}

TEST_F(DriveThin, ACopcOutputIsWrittenPendingThenIndexed) {
  const std::string input = cloud("site.laz", 200000);
  const std::string output = scan("out.copc.laz");
  const ChildResult r =
      run({"set thin_input " + input, "set thin_output " + output, "type thin_method", "key Down",
           "record status_text", "press StartCancelButton", "wait-idle", "print status_text",
           "echo --log--", "print log_text", "echo --end--"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("--log--")), "done\n");
  const std::string log = between(r.out, "--log--\n", "--end--");
  // The points go through a file of another name first; that name must not show in the log, which
  // speaks of the output the user asked for.
  EXPECT_EQ(log.find("pending-index"), std::string::npos) << log;
  EXPECT_NE(log.find("\nwrote " + output + "\n"), std::string::npos) << log;
  // The pending file is gone by the end, with the input and the finished output left.
  EXPECT_EQ(scan_names(), (std::vector<std::string>{"out.copc.laz", "site.laz"}));
  // That the hierarchy can be read tells a COPC file from an ordinary LAZ with the same ending.
  EXPECT_TRUE(read_copc_hierarchy(output).ok());
}

TEST_F(DriveThin, RefusalsStartNothingOrTouchNothing) {
  const std::string input = cloud("site.laz", 20000);
  // Three refusals after one another on the same page; each block of keys undoes the last wrong
  // setting before making the next. The ending in capitals shows that the CSV rule does not depend
  // on case.
  const ChildResult r =
      run({"set thin_input " + input,
           // A CSV output with thinned points marked withheld: the run refuses it.
           "set thin_output " + scan("result.CSV"), "type thin_thinned_action", "key Down",
           "press StartCancelButton", "wait-idle", "print status_text", "echo --log--",
           "print log_text", "echo --every--",
           // Keep 1 in, typed as 10.0.
           "set thin_output " + scan("t.laz"), "type thin_thinned_action", "key Up",
           "type thin_method", "key End", "type thin_every/edit", "key Ctrl+A", "key Backspace",
           "type thin_every/edit 10.0", "press StartCancelButton", "frames 1", "print status_text",
           // A class name as the class to move to.
           "type thin_every/edit", "key Ctrl+A", "key Backspace", "type thin_every/edit 10",
           "type thin_thinned_action", "key Down", "key Down", "type thin_to_class", "key Ctrl+A",
           "key Backspace", "type thin_to_class noise", "press StartCancelButton", "frames 1",
           "print status_text", "print job_running"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The status is "failed", not "not started": this combination is refused by the job after the
  // start, unlike the two below, which are caught from the fields.
  EXPECT_EQ(r.out.substr(0, r.out.find("--log--")), "failed\n");
  EXPECT_NE(between(r.out, "--log--\n", "--every--")
                .find("\nerror: a CSV holds only E, N and Z: it has no class or withheld flag"),
            std::string::npos)
      << r.out;
  // The text is judged as typed, so 10.0 is refused although its value is whole, and a class has
  // to be given by number even if the name is a known one.
  EXPECT_EQ(r.out.substr(r.out.find("--every--\n") + 10),
            "not started: Keep 1 in is not a whole number: \"10.0\"\n"
            "not started: Class is not a number 0-255: \"noise\"\nfalse\n");
  // Neither the failed run nor the refused starts left a file.
  EXPECT_EQ(scan_names(), std::vector<std::string>{"site.laz"});
}

TEST_F(DriveThin, ACancelInTheSecondReadingLeavesNothing) {
  const std::string input = cloud("big.laz", 4000000);
  // The job reads 4,000,000 points twice, so its scale ends at 8,000,000. The pattern takes counts
  // from 5,000,000 to 7,999,999, which lie at least a million into the second reading, and the
  // cancel comes there.
  const ChildResult r =
      run({"set thin_input " + input, "set thin_output " + scan("low.laz"), "type thin_method",
           "key Down", "type thin_keep", "key Down", "print thin_keep", "press StartCancelButton",
           // The second reading counts on from the first, against twice the points.
           "wait-match status_text ^[5-7][0-9]{6} / 8000000 points$", "press StartCancelButton",
           "wait-idle", "print status_text"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The 1 is the index of the keep setting printed before the start.
  EXPECT_EQ(r.out, "1\ncancelled\n");
  EXPECT_EQ(scan_names(), std::vector<std::string>{"big.laz"});
}

// The Classify page's job through the real window, on generated scenes.
class DriveClassify : public DriveIndex {
 protected:
  // The Classify page, index 5.
  ChildResult run(const std::vector<std::string>& commands) const {
    return drive(commands, {}, {{"FERLO_TAB", "5"}});
  }
  // Like cloud, but with a chosen point format, as the place of the class in a record depends on
  // it.
  std::string scene(const std::string& name, uint64_t points, int format) const {
    const std::string path = scan(name);
    const ChildResult r = run_child({FERLO_FIXTURE, "--out", path, "--points",
                                     std::to_string(points), "--format", std::to_string(format)});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return path;
  }
  // The "done / total points" statuses among the recorded ones.
  static std::vector<std::pair<uint64_t, uint64_t>> progress_of(
      const std::vector<std::string>& statuses) {
    std::vector<std::pair<uint64_t, uint64_t>> seen;
    for (const std::string& s : statuses) {
      unsigned long long d = 0, t = 0;
      // Seven characters and the closing zero, matching the width in %7s, so a longer word is cut
      // and cannot overrun the buffer.
      char tail[8] = {};
      // All three parts must be read and the word must be "points". Texts such as "starting..."
      // give fewer parts and are left out.
      if (std::sscanf(s.c_str(), "%llu / %llu %7s", &d, &t, tail) == 3 &&
          std::string(tail) == "points") {
        seen.push_back({d, t});
      }
    }
    return seen;
  }
};

// Every record of the two files is equal but for the class bits.
void expect_only_classes_differ(const std::string& in, const std::string& out) {
  auto header = open_point_file(in);
  ASSERT_TRUE(header.ok());
  // Format and record length are taken from the input alone; an output written in another layout
  // shows up as a difference in size or bytes.
  const int format = header->header().point_format;
  const size_t len = header->header().record_length;
  const std::vector<uint8_t> a = ferlo::test::read_all_records(in);
  const std::vector<uint8_t> b = ferlo::test::read_all_records(out);
  // Must hold before the loop, which uses one index for both buffers.
  ASSERT_EQ(a.size(), b.size());
  ASSERT_EQ(a.size() % len, 0u);
  size_t changed = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const size_t at = i % len;
    // From format 6 on the class has byte 16 to itself, so any change there is allowed and
    // counted.
    if (format >= 6 && at == 16) {
      changed += a[i] != b[i];
      continue;
    }
    if (format < 6 && at == 15) {
      // Below format 6 the class shares byte 15 with three flag bits at the top, which must not
      // change. From 0x21 to 0x22 passes, as both give 0x20 under the mask; from 0x21 to 0x41
      // fails, 0x20 against 0x40.
      ASSERT_EQ(a[i] & 0xE0, b[i] & 0xE0) << "record " << i / len;
      changed += a[i] != b[i];
      continue;
    }
    ASSERT_EQ(a[i], b[i]) << "record " << i / len << ", byte " << at;
  }
  // Without this a plain copy of the input would pass.
  EXPECT_GT(changed, 0u);
}

TEST_F(DriveClassify, AJobAtTheDefaultSettingsFromTheBrowseButton) {
  const uint64_t n = 1200000;
  const std::string input = scene("site.las", n, 1);
  const std::string output = scan("site_classified.laz");
  // No setting is touched between choosing the input and Start, so the run shows what the page's
  // defaults do.
  const ChildResult r =
      run({"answer " + input, "press classify_input/browse", "print classify_output",
           "record status_text", "press StartCancelButton", "wait-idle", "print status_text",
           "echo --statuses--", "recorded status_text", "echo --log--", "print log_text",
           "echo --end--"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("--statuses--")), output + "\ndone\n");
  const auto seen = progress_of(lines_between(r.out, "--statuses--", "--log--"));
  // At least three reports, so that a start, an end and something between them were seen.
  ASSERT_GE(seen.size(), 3u) << r.out;
  // One scale, twice the count, from 0 to its end.
  for (const auto& [done, total] : seen) EXPECT_EQ(total, 2 * n);
  // The count starts at 0 and ends at 2,400,000, twice the 1,200,000 points, as the cloud is read
  // twice. The total must be the same in each report, or the bar would jump back at the second
  // reading.
  EXPECT_EQ(seen.front().first, 0u);
  EXPECT_EQ(seen.back().first, 2 * n);
  const std::string log = r.out.substr(r.out.find("--log--\n") + 8);
  EXPECT_NE(log.find("Ready.\n\nClassify\n  cloth  1 (threshold 0.25)\n  in     " + input +
                     "\n  ->     " + output + "\nwrote " + output + "\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("progressive TIN"), std::string::npos) << log;
  // Also shows that the records come out in the order they went in, as they are compared place by
  // place.
  expect_only_classes_differ(input, output);
}

TEST_F(DriveClassify, BuildingsAndTallObjectsReadTheCloudFourTimes) {
  const uint64_t n = 1200000;
  const std::string input = scene("site.las", n, 1);
  // Pressing a check box turns it over; the prints confirm that both are on before the job is
  // started.
  const ChildResult r = run(
      {"set classify_input " + input, "set classify_output " + scan("out.laz"),
       "press classify_buildings", "press classify_tall_objects", "print classify_buildings",
       "print classify_tall_objects", "record status_text", "press StartCancelButton", "wait-idle",
       "print status_text", "echo --statuses--", "recorded status_text", "echo --end--"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("--statuses--")), "true\ntrue\ndone\n");
  const auto seen = progress_of(lines_between(r.out, "--statuses--", "--end--"));
  ASSERT_FALSE(seen.empty());
  // Four readings of 1,200,000 points make one scale of 4,800,000 for the whole job.
  for (const auto& [done, total] : seen) EXPECT_EQ(total, 4 * n);
  // The reports past the first reading's share start at one quarter: the building reading's
  // first batch is counted on top of it.
  const auto past =
      std::find_if(seen.begin(), seen.end(), [&](const auto& p) { return p.first > n; });
  // Checked before past is read, as end() must not be dereferenced.
  ASSERT_NE(past, seen.end());
  // 1,200,000 from the first reading plus a first batch of 1,000,000 gives 2,200,000. A second
  // reading that began its count at 0 again would not give this number.
  EXPECT_EQ(past->first, n + 1000000);
  EXPECT_EQ(seen.back().first, 4 * n);
}

TEST_F(DriveClassify, ACopcInputAsksFirstAndThenTheOutput) {
  const std::string plain = scene("plain.las", 30000, 1);
  const std::string copc = scan("site.copc.laz");
  // Indexed in this process through the library, so the tested program meets a ready COPC file.
  ASSERT_TRUE(index_to_copc(plain, copc, {}).ok());
  const std::string output = scan("out.laz");
  // The output exists already, which makes both questions due: the one about the COPC input and
  // the one about replacing.
  std::ofstream(output) << "the old output";
  const ChildResult cancel =
      run({"set classify_input " + copc, "set classify_output " + output, "press StartCancelButton",
           "frames 1", "print confirm_copc_shown", "print confirm_replace_shown", "dump",
           "press cancel_copc_classify", "frames 1", "print confirm_copc_shown",
           "print job_running", "echo --log--", "print log_text", "echo --end--"});
  ASSERT_EQ(cancel.exit_code, 0) << cancel.err;
  // The first 11 characters are the two prints, "true" and "false": the COPC question is up and
  // the other one has not been asked yet.
  EXPECT_EQ(cancel.out.substr(0, 11), "true\nfalse\n");
  EXPECT_NE(cancel.out.find("text \"This point cloud is already indexed as COPC\""),
            std::string::npos)
      << cancel.out;
  EXPECT_NE(cancel.out.find("text \"" + copc + "\""), std::string::npos) << cancel.out;
  EXPECT_NE(cancel.out.find("\nfalse\nfalse\n--log--\n"), std::string::npos) << cancel.out;
  const std::string log = cancel.out.substr(cancel.out.find("--log--\n") + 8);
  // The cancel is logged right after the Ready line and nothing follows it, so no job was begun.
  EXPECT_NE(log.find("Ready.\n\ncancelled: " + copc + " is already indexed as COPC\n--end--"),
            std::string::npos)
      << log;
  EXPECT_EQ(read_bytes(output), "the old output");

  // The same start again, this time agreeing to both questions. The prints between the presses
  // show the second one come up once the first is answered.
  const ChildResult anyway =
      run({"set classify_input " + copc, "set classify_output " + output, "press StartCancelButton",
           "frames 1", "press classify_copc_anyway", "frames 1", "print confirm_copc_shown",
           "print confirm_replace_shown", "print confirm_replace_file", "press replace_output",
           "wait-idle", "print status_text", "echo --log--", "print log_text", "echo --end--"});
  ASSERT_EQ(anyway.exit_code, 0) << anyway.err;
  // The COPC question is closed, the replace question is open and names the output, and after it
  // the job runs to its end.
  EXPECT_EQ(anyway.out.substr(0, anyway.out.find("--log--")),
            "false\ntrue\n" + output + "\ndone\n");
  const std::string written = anyway.out.substr(anyway.out.find("--log--\n") + 8);
  EXPECT_NE(written.find("\n\nreplaced " + output + "\n\nClassify\n"), std::string::npos)
      << written;
  EXPECT_NE(written.find("the input was already indexed as COPC"), std::string::npos) << written;
  // An ordinary LAZ, its points those of the COPC file with only classes changed.
  EXPECT_FALSE(read_copc_hierarchy(output).ok());
  // Compared with the COPC file, not with the plain scene it was made from, because indexing may
  // put the points in another order.
  expect_only_classes_differ(copc, output);
}

TEST_F(Drive, AFailedStepEndsTheDriverWithThree) {
  struct Case {
    std::vector<std::string> commands;
    std::string want;
  };
  // The line in the message is the number of the command in the list, counted from 1: the wait
  // that gives up is the second. The short limit of 0.2 keeps that case from holding up the test.
  const std::vector<Case> cases = {
      {{"press no_such_item"}, "drive: line 1: no item named no_such_item"},
      {{"key PgDn"}, "drive: line 1: no key named PgDn"},
      {{"wait-limit 0.2", "wait current_tab 42"}, "drive: line 2: gave up waiting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commands.front());
    const ChildResult r = drive(c.commands);
    // 3 is the driver's code for a failed step; a program that cannot start at all ends with 1.
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_NE(r.err.find(c.want), std::string::npos) << r.err;
  }
}

// The Settings dialog from the gear button, in a home without settings.tsv.
TEST_F(Drive, SettingsAreShownEditedSavedAndCancelled) {
  const std::string file = (home_ / ".ferlo" / "settings.tsv").string();
  // One run through the dialog's life: defaults shown, a save, edits thrown away by Cancel, and an
  // emptied field. Each part reads the fields again after reopening, so it sees what was stored
  // and not what was typed.
  const ChildResult r =
      drive({"press open_settings", "frames 1", "echo --shown--", "read settings_geoid/edit text",
             "read settings_geoid/edit placeholderText", "read settings_crs/edit text",
             "read settings_output_ext displayText", "read settings_threads text",
             "read settings_ortho_ram text", "read settings_thin_index text",
             "read settings_saved_in text",
             // Worker threads 8, from the keyboard, then Save.
             "echo --saved--", "type settings_threads", "key Ctrl+A", "type settings_threads 8",
             "press apply_settings", "frames 1", "print settings_shown", "print log_text",
             // Edits, then Cancel: the next opening shows what was saved.
             "echo --cancelled--", "press open_settings", "frames 1", "read settings_threads text",
             "type settings_threads", "key Ctrl+A", "type settings_threads 3",
             "type settings_ortho_ram 5", "press close_settings", "frames 1",
             "print settings_shown", "press open_settings", "frames 1",
             "read settings_threads text", "read settings_ortho_ram text",
             // An emptied Default CRS saves the default.
             "echo --crs--", "type settings_crs/edit", "key Ctrl+A", "key Backspace",
             "read settings_crs/edit text", "press apply_settings", "frames 1",
             "print settings_shown", "echo --end--"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(lines_between(r.out, "--shown--", "--saved--"),
            (std::vector<std::string>{"", "prefilled on the Adjust to Geoid tab", "EPSG:32647",
                                      ".laz  -  compressed, smaller and faster", "0", "12", "4",
                                      "Saved in " + file}));
  const std::vector<std::string> saved = lines_between(r.out, "--saved--", "--cancelled--");
  // Four lines at least: the printed "false" and the last three of the log, which are taken by
  // counting back from the end.
  ASSERT_GE(saved.size(), 4u) << r.out;
  EXPECT_EQ(saved[0], "false");
  EXPECT_EQ(std::vector<std::string>(saved.end() - 3, saved.end()),
            (std::vector<std::string>{"", "Settings saved to " + file,
                                      "  the thread count applies the next time Ferlo starts"}));
  // After reopening 8 is shown; the edits to 3 and 5 are cancelled and the dialog is closed;
  // opened again it shows 8 and the default 12.
  EXPECT_EQ(lines_between(r.out, "--cancelled--", "--crs--"),
            (std::vector<std::string>{"8", "false", "8", "12"}));
  EXPECT_EQ(lines_between(r.out, "--crs--", "--end--"), (std::vector<std::string>{"", "false"}));
  const std::string text = read_bytes(file);
  // The field was empty when saved, yet the file has the default code.
  EXPECT_NE(text.find("\ncrs\tEPSG:32647\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nthreads\t8\n"), std::string::npos) << text;
  // Still 12: the 5 typed before Cancel never reached the file.
  EXPECT_NE(text.find("\northo_ram_gb\t12\n"), std::string::npos) << text;
}

// The Settings dialog holds the keyboard in the real program, however it is opened: Tab goes
// round its own controls and never on to About or Start behind it, and closing it gives the
// focus back to the gear.
TEST_F(Drive, TheSettingsDialogHoldsTheKeyboard) {
  // Each printed focus is the name of one item, so the lists below are the path of the keyboard
  // through the window. Starting on the Thin page gives the window behind the dialog controls Tab
  // could wrongly reach.
  std::vector<std::string> commands{"set current_tab 4",
                                    "frames 1",
                                    "click open_settings",
                                    "frames 2",
                                    "echo --opened--",
                                    "focus",
                                    "key Tab",
                                    "focus",
                                    "key Tab",
                                    "focus",
                                    "echo --round--"};
  // On round the other eight of its eleven controls, back to the first one.
  for (int i = 0; i < 9; ++i) commands.push_back("key Tab");
  // After the full round the focus is back on the first control, and Shift+Tab goes over the edge
  // the other way. The second Shift+Tab lands on Cancel, which Space then presses, so the dialog
  // is closed from the keyboard alone.
  for (const char* c : {"focus",
                        "key Shift+Tab",
                        "focus",
                        "key Shift+Tab",
                        "focus",
                        "echo --cancel--",
                        "key Space",
                        "frames 2",
                        "print settings_shown",
                        "focus",
                        "echo --behind--",
                        "key Tab",
                        "focus",
                        "key Tab",
                        "focus",
                        "echo --pressed--",
                        "press open_settings",
                        "frames 2",
                        "focus",
                        "key Shift+Tab",
                        "focus",
                        "key Return",
                        "click close_settings",
                        "frames 2",
                        "focus",
                        "print job_running",
                        "echo --end--"}) {
    commands.push_back(c);
  }
  const ChildResult r = drive(commands);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  using Lines = std::vector<std::string>;
  EXPECT_EQ(lines_between(r.out, "--opened--", "--round--"),
            (Lines{"settings_geoid/edit", "settings_geoid/browse", "open_geoid_folder"}));
  // Back from the first control comes the last, Save, and before that Cancel.
  EXPECT_EQ(lines_between(r.out, "--round--", "--cancel--"),
            (Lines{"settings_geoid/edit", "apply_settings", "close_settings"}));
  EXPECT_EQ(lines_between(r.out, "--cancel--", "--behind--"), (Lines{"false", "open_settings"}));
  // With the dialog closed Tab goes on through the window again.
  EXPECT_EQ(lines_between(r.out, "--behind--", "--pressed--"),
            (Lines{"show_about", "StartCancelButton"}));
  // The dialog opened by its accessible action behaves as when clicked: the first control has the
  // focus, and the gear gets it back at the end. Return was pressed with Save in focus, and no job
  // started behind the dialog.
  EXPECT_EQ(lines_between(r.out, "--pressed--", "--end--"),
            (Lines{"settings_geoid/edit", "apply_settings", "open_settings", "false"}));
  EXPECT_EQ(r.out.find("Point cloud is empty"), std::string::npos) << r.out;
}

TEST_F(Drive, ARefusedSaveIsToldInTheLogAndInTheDialog) {
  // Three refused saves in one dialog, which stays open between them. The log is printed after the
  // first, the line in the dialog after each one.
  const ChildResult r = drive(
      {"press open_settings", "type settings_threads", "key Ctrl+A", "type settings_threads abc",
       "press apply_settings", "frames 1", "print settings_shown", "read settings_threads text",
       "read settings_saved_in text", "print log_text", "echo --ortho--",
       // Threads mended, Ortho RAM 0.
       "type settings_threads", "key Ctrl+A", "type settings_threads 2", "type settings_ortho_ram",
       "key Ctrl+A", "type settings_ortho_ram 0", "press apply_settings", "frames 1",
       "read settings_saved_in text", "echo --both--",
       // Threads and the thin index both wrong: only threads is told.
       "type settings_threads", "key Ctrl+A", "type settings_threads x", "type settings_ortho_ram",
       "key Ctrl+A", "type settings_ortho_ram 1", "type settings_thin_index", "key Ctrl+A",
       "type settings_thin_index y", "press apply_settings", "frames 1",
       "read settings_saved_in text", "print settings_shown", "echo --end--"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string error = "error: Worker threads is not a whole number: \"abc\"";
  // A prefix test: the dialog is still shown, the wrong text is still in its field, and the line
  // that otherwise tells where the settings are saved has the error.
  EXPECT_EQ(r.out.substr(0, r.out.find("--ortho--")).rfind("true\nabc\n" + error + "\n", 0), 0u)
      << r.out;
  EXPECT_NE(r.out.find("Ready.\n\n" + error + "\n--ortho--"), std::string::npos) << r.out;
  EXPECT_EQ(lines_between(r.out, "--ortho--", "--both--"),
            std::vector<std::string>{"error: Ortho RAM must be more than zero, not 0"});
  // The fields are checked in a fixed order that stops at the first error, so the thin index "y"
  // is not mentioned until the threads are right.
  EXPECT_EQ(
      lines_between(r.out, "--both--", "--end--"),
      (std::vector<std::string>{"error: Worker threads is not a whole number: \"x\"", "true"}));
  // Valid fields were not saved apart from the wrong ones; no file was written at all.
  EXPECT_FALSE(fs::exists(home_ / ".ferlo" / "settings.tsv"));
}

TEST_F(Drive, WithoutAHomeFolderTheSettingsHaveNowhereToGo) {
  // Has to be set before drive, which reads it when it puts together the environment. HOME is then
  // unset, which is not the same as empty.
  homeless_ = true;
  const ChildResult r =
      drive({"press open_settings", "frames 1", "read settings_saved_in text",
             "read settings_folder_hint text", "press open_geoid_folder", "press apply_settings",
             "frames 1", "print settings_shown", "echo --log--", "print log_text", "echo --end--"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The empty first line is the saved-in text, as there is no path to name. The last print shows
  // that the dialog stays open after the failed save.
  EXPECT_EQ(r.out.substr(0, r.out.find("--log--")),
            "\nPut grids you download beside the program.\ntrue\n");
  const std::vector<std::string> log = lines_between(r.out, "--log--", "--end--");
  ASSERT_GE(log.size(), 3u);
  // The last three lines come from two buttons: the folder button's message, then a blank line and
  // the refused save.
  EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
            (std::vector<std::string>{"Could not work out where your home folder is.", "",
                                      "error: no home directory to save into"}));
}

// The LDP design dialog from the Reproject target's CRS picker, as a user works it.
class DriveLdp : public Drive {
 protected:
  std::string presets() const { return (home_ / ".ferlo" / "presets.tsv").string(); }
  // The Reproject target's "...", then the picker's "Design a site LDP...".
  static std::vector<std::string> open_designer() {
    // The steps a user takes from any state of the window without an open dialog; each press needs
    // the item of the step before to be there, hence the frames between them.
    return {"set current_tab 1",     "frames 1", "press reproject_to/browse", "frames 1",
            "press open_ldp_design", "frames 1"};
  }
  static std::vector<std::string> retype(const std::string& field, const std::string& text) {
    // Typing adds to what the field holds, so the old text is selected and deleted first. The text
    // is the rest of the command and may contain spaces.
    return {"type " + field, "key Ctrl+A", "key Backspace", "type " + field + " " + text};
  }
  // Lets a test mix these helpers with lists of single commands; the parts are joined in the order
  // given.
  static std::vector<std::string> join(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  }
};

TEST_F(DriveLdp, DesignedSavedOnceAndUsableAtOnce) {
  // Three designs in one run: a new one that is saved, the same name refused twice, and the same
  // name accepted once saving is switched off. Clearing the log before each refused try leaves
  // just the new message to compare.
  const ChildResult r = drive(join({
      open_designer(),
      {"type crs_picker_query utm"},
      retype("ldp_name/edit", "Metro Station A"),
      retype("ldp_lat", "13 44 45.6"),
      retype("ldp_lon", "100 31 22.8"),
      retype("ldp_k0", "1.000002"),
      {"print ldp_lat", "print ldp_lon", "print ldp_preview", "press create_ldp", "frames 1",
       "print ldp_design_shown", "print crs_picker_shown", "print reproject_to", "echo --log--",
       "print log_text", "echo --again--"},
      // The same name again, and in other letters: refused, the dialog stays.
      open_designer(),
      {"set log_text ", "press create_ldp", "frames 1", "print ldp_design_shown", "print log_text"},
      retype("ldp_name/edit", "metro station a"),
      {"set log_text ", "press create_ldp", "frames 1", "print ldp_design_shown", "print log_text",
       "echo --unsaved--"},
      // Not saved: a second live entry of the same code.
      retype("ldp_name/edit", "Metro Station A"),
      {"press ldp_save_for_reuse", "press create_ldp", "frames 1", "print ldp_design_shown",
       "press reproject_to/browse", "frames 1", "type crs_picker_query metro station",
       "print crs_picker_results", "echo --end--"},
  }));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The literal is split after \xb0 because a hex escape takes in every hex digit that follows;
  // the 44 would otherwise become part of it.
  const std::string dms_lat =
      "13\xc2\xb0"
      "44'45.6000\"";
  const std::string dms_lon =
      "100\xc2\xb0"
      "31'22.8000\"";
  // The typed angles as decimals: 13 + 44/60 + 45.6/3600 = 13.746 and 100 + 31/60 + 22.8/3600 =
  // 100.523. The scale is written with nine decimals.
  const std::string proj =
      "+proj=tmerc +lat_0=13.746 +lon_0=100.523 +k=1.000002000 +x_0=10000 +y_0=10000 "
      "+ellps=WGS84 +towgs84=0,0,0,0,0,0,0 +units=m +no_defs";
  // A scale of 1.000002 is 2 parts in a million above 1; over an earth radius of about 6,359 km
  // that makes the 12.72 m shown. Both windows are closed and the new code stands in the target
  // field.
  EXPECT_EQ(r.out.substr(0, r.out.find("--log--")),
            dms_lat + "\n" + dms_lon +
                "\n13.74600000, 100.52300000 dd   |   +2.00 ppm   |   surface +12.72 m "
                "ellipsoidal\nfalse\nfalse\nmy:Metro Station A\n");
  const std::vector<std::string> log = lines_between(r.out, "--log--", "--again--");
  const std::vector<std::string> designed{"Designed my:Metro Station A",
                                          "  origin  Lat " + dms_lat + "   Lon " + dms_lon,
                                          "  k0      1.000002000  (+2.00 ppm)",
                                          "  surface +12.718 m ellipsoidal",
                                          "  saved to " + presets(),
                                          proj};
  ASSERT_GE(log.size(), designed.size() + 1);
  // The last seven lines are the blank one that sets the report apart and the six of the report
  // itself, built here in one vector for a single comparison.
  EXPECT_EQ(std::vector<std::string>(log.end() - 7, log.end()), [&] {
    std::vector<std::string> v{""};
    v.insert(v.end(), designed.begin(), designed.end());
    return v;
  }()) << r.out;
  // "metro station a" is refused as well, so names are compared without regard to case, while the
  // message repeats the name as typed. The "true" lines show the dialog kept open.
  EXPECT_EQ(
      lines_between(r.out, "--again--", "--unsaved--"),
      (std::vector<std::string>{"true", "",
                                "error: my:Metro Station A already exists. Pick another name, or "
                                "edit " +
                                    presets() + " by hand.",
                                "true", "",
                                "error: my:metro station a already exists. Pick another name, or "
                                "edit " +
                                    presets() + " by hand."}));
  const std::vector<std::string> after = lines_between(r.out, "--unsaved--", "--end--");
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.front(), "false");
  const std::string entry =
      "my:Metro Station A  \xe2\x80\x94  Metro Station A  (site LDP, surface +12.7 m)";
  // Once from the saved design and once from the unsaved one, which the running program accepts
  // beside it.
  EXPECT_EQ(std::count(after.begin(), after.end(), entry), 2) << r.out;
  // presets.tsv gained exactly one line.
  const std::string saved = read_bytes(presets());
  // One newline in the whole file, so the refused tries and the unsaved design wrote nothing.
  ASSERT_EQ(std::count(saved.begin(), saved.end(), '\n'), 1) << saved;
  // The fields are parted by tabs: code, name, note, the PROJ string and then the WKT, whose start
  // is checked here and whose end below.
  EXPECT_EQ(saved.rfind("my:Metro Station A\tMetro Station A\tsite LDP, surface +12.7 m\t" + proj +
                            "\tPROJCS[\"Metro Station A\",GEOGCS[\"WGS 84\"",
                        0),
            0u)
      << saved;
  const std::string tail = "AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH]]\n";
  EXPECT_EQ(saved.substr(saved.size() - tail.size()), tail);

  // A fresh program reads it back from presets.tsv.
  const ChildResult again =
      drive({"set current_tab 1", "frames 1", "press reproject_to/browse", "frames 1",
             "type crs_picker_query metro station", "print crs_picker_results"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  // One entry this time: the unsaved design lasted only as long as the program that made it.
  EXPECT_EQ(again.out, entry + "\n");
  // So does the library in this process, whose catalogue is built on first use; PROJ maps the
  // origin onto the false easting and northing.
  ::setenv("HOME", home_.c_str(), 1);
  const Result<ResolvedCrs> resolved = resolve_crs("my:Metro Station A");
  ASSERT_TRUE(resolved) << resolved.error();
  FERLO_REQUIRE_TOOL("cs2cs");
  std::string out;
  // cs2cs reads longitude before latitude here. The point given is the origin of the projection,
  // where the result must be the false easting and northing themselves.
  ASSERT_EQ(ferlo::test::run_command("echo '100.523 13.746' | cs2cs -f %.4f +proj=longlat "
                                     "+datum=WGS84 +to " +
                                         resolved->proj,
                                     &out),
            0);
  double e = 0;
  double n = 0;
  ASSERT_EQ(std::sscanf(out.c_str(), "%lf %lf", &e, &n), 2) << out;
  // Within a millimetre of 10,000; the command prints four decimals, so rounding stays well below
  // that.
  EXPECT_NEAR(e, 10000, 0.001) << out;
  EXPECT_NEAR(n, 10000, 0.001) << out;
}

TEST_F(DriveLdp, ABackupExportedAndImportedThroughTheButtons) {
  const std::string backup = (home_ / "Metro Station A.json").string();
  // A file already at the chosen place, so that the export has to replace its content.
  std::ofstream(backup) << "an older backup";
  // Exports a form, changes name, scale and projection, then imports the file again. What the
  // fields show at the end can therefore come only from the file for these three.
  const ChildResult r = drive(join({
      open_designer(),
      retype("ldp_name/edit", "Metro Station A"),
      retype("ldp_lat", "13.746"),
      retype("ldp_lon", "100.523"),
      retype("ldp_false_easting", "500123.45"),
      {"type ldp_projection_type", "key Down", "answer " + backup, "press export_ldp_definitions",
       "frames 1", "print ldp_design_shown"},
      retype("ldp_name/edit", "Something Else"),
      retype("ldp_k0", "1.00001"),
      {"type ldp_projection_type", "key Up", "answer " + backup, "press import_ldp_definitions",
       "frames 1", "echo --form--", "read ldp_name/edit text",
       "read ldp_projection_type displayText", "read ldp_lat text", "read ldp_lon text",
       "read ldp_k0 text", "read ldp_false_easting text", "read ldp_false_northing text",
       "echo --log--", "print log_text", "echo --end--"},
  }));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("--form--")), "true\n");
  // The scale was never typed before the export, so the file carried the default of 1 and it
  // replaced the 1.00001. The latitude was typed as a decimal and is shown in degrees, minutes and
  // seconds.
  EXPECT_EQ(lines_between(r.out, "--form--", "--log--"),
            (std::vector<std::string>{"Metro Station A", "LCC  -  Lambert Conformal Conic",
                                      "13\xc2\xb0"
                                      "44'45.6000\"",
                                      "100\xc2\xb0"
                                      "31'22.8000\"",
                                      "1.000000000", "500123.45", "10000"}));
  const std::vector<std::string> log = lines_between(r.out, "--log--", "--end--");
  ASSERT_GE(log.size(), 5u);
  // The import's summary has one line per definition. A scale of exactly 1 puts the surface at
  // +0.0 m.
  EXPECT_EQ(std::vector<std::string>(log.end() - 5, log.end()),
            (std::vector<std::string>{"Exported Metro Station A to " + backup, "",
                                      "Imported 1 definition(s) from " + backup,
                                      "  my:Metro Station A   Lat 13\xc2\xb0"
                                      "44'45.6000\"  Lon 100\xc2\xb0"
                                      "31'22.8000\"  k0 1.000000000  surface +0.0 m",
                                      "  usable now; Create saves the one in the form"}))
      << r.out;
  const std::string text = read_bytes(backup);
  // The chosen projection is written by its short name, LCC, not by the longer text the list
  // shows.
  EXPECT_NE(text.find("\"name\": \"Metro Station A\",\n      \"projection_type\": \"LCC\"\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"false_easting\": 500123.45,"), std::string::npos) << text;
}

TEST_F(DriveLdp, AnImportedDefinitionIsSavedByCreateAndTheCommandLineSeesIt) {
  const std::string backup = (home_ / "office.json").string();
  // Written by hand rather than exported, with more decimals than the form shows, to see that a
  // foreign file is accepted and its values are taken into the form.
  std::ofstream(backup) << R"({"kind": "quorvant_my_ldp_backup", "definitions": [
      {"name": "Imported Site", "projection_type": "TM", "lat_origin_dd": 13.74612345678,
       "lon_origin_dd": 100.52398765432, "k0": 1.0000025, "false_easting": 5000.5,
       "false_northing": 10000}]})";
  // Makes sure that the single line found at the end was written by this run.
  ASSERT_FALSE(fs::exists(presets()));
  const ChildResult r = drive(join({
      open_designer(),
      {"answer " + backup, "press import_ldp_definitions", "frames 1", "press create_ldp",
       "frames 1", "print ldp_design_shown", "print reproject_to", "echo --log--", "print log_text",
       "echo --end--"},
  }));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("--log--")), "false\nmy:Imported Site\n");
  const std::vector<std::string> log = lines_between(r.out, "--log--", "--end--");
  EXPECT_NE(std::find(log.begin(), log.end(), "  saved to " + presets()), log.end()) << r.out;
  // presets.tsv holds the definition once, as the import made it usable.
  const std::string saved = read_bytes(presets());
  // The import has already made the definition known to the program, yet Create saves it without
  // calling it a duplicate, and once.
  ASSERT_EQ(std::count(saved.begin(), saved.end(), '\n'), 1) << saved;
  // The scale 1.0000025 is 2.5 parts in a million, about 15.9 m over the earth's radius. The note
  // says "imported" although the line was saved through Create.
  EXPECT_EQ(saved.rfind("my:Imported Site\tImported Site\timported LDP, surface +15.9 m\t", 0), 0u)
      << saved;
  // The command line finds it there.
  const ChildResult crs = run_child({FERLO_CLI, "crs", "my:Imported Site"},
                                    {{"HOME", home_.string()}}, {"USERPROFILE"});
  ASSERT_EQ(crs.exit_code, 0) << crs.err;
  EXPECT_EQ(crs.out.rfind("my:Imported Site  \xe2\x80\x94  Imported Site  (imported LDP", 0), 0u)
      << crs.out;
}

// Texts no field can hold and files that are not files: the program starts, says what it
// passed over, and never waits on a FIFO.
TEST_F(DriveLdp, ABackupNameLongerThanAFieldIsRefusedWithTheFile) {
  // The name in the file is 40,000 characters long, above the limit of 32,767 for a field. The
  // rest of the definition is complete, so the name alone causes the refusal.
  const std::string backup = (home_ / "long.json").string();
  std::ofstream(backup) << R"({"kind": "quorvant_my_ldp_backup", "definitions": [{"name": ")" +
                               std::string(40000, 'n') +
                               R"(", "lat_origin_dd": 13.7, "lon_origin_dd": 100.5}]})";
  const ChildResult r = drive(join({
      open_designer(),
      retype("ldp_name/edit", "Kept"),
      {"answer " + backup, "press import_ldp_definitions", "frames 2", "read ldp_name/edit text",
       "print log_text"},
  }));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The form keeps what was in it: the file is refused before any of it is shown.
  EXPECT_EQ(r.out.rfind("Kept\n", 0), 0u) << r.out.substr(0, 200);
  EXPECT_NE(r.out.find("\n\nerror: " + backup +
                       ": definition 1: its \"name\" holds 40000 characters, more than the 32767 a "
                       "field can show\n"),
            std::string::npos)
      << r.out.substr(0, 400);
}

TEST_F(Drive, ASettingsFileWithALongLineAndALatin1ByteKeepsItsGoodLines) {
  const fs::path folder = home_ / ".ferlo";
  fs::create_directories(folder);
  // Five lines: a comment, two good settings, a crs whose value is too long, and a path with the
  // single byte E9, which is not valid UTF-8 by itself. The fourth names the same key as the
  // second, so a skipped line must not disturb an earlier good one.
  const std::string damaged = "# Ferlo settings\ncrs\tEPSG:4326\northo_ram_gb\t5\ncrs\t" +
                              std::string(50000, 'x') + "\ngeoid\tD:\\r\xe9seau.gtx\n";
  std::ofstream(folder / "settings.tsv", std::ios::binary) << damaged;
  const ChildResult r =
      drive({"print adjust_crs", "echo --log--", "print log_text", "echo --saved--",
             "press open_settings", "frames 1", "read settings_crs/edit text",
             "read settings_ortho_ram text", "press apply_settings", "frames 1",
             "print settings_shown", "echo --end--"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("--log--")), "EPSG:4326\n");
  const std::string file = (folder / "settings.tsv").string();
  const std::vector<std::string> log = lines_between(r.out, "--log--", "--saved--");
  ASSERT_GE(log.size(), 4u) << r.out;
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 4),
            (std::vector<std::string>{
                "Settings: " + file + " was not read whole; its other lines are in use.",
                "  skipped line 4 holds 50000 characters, more than the 32767 a field can show",
                "  skipped line 5 is not UTF-8 text",
                "  Before the settings are next saved, the file is kept beside them as "
                "settings.tsv.unreadable."}));
  const std::vector<std::string> saved = lines_between(r.out, "--saved--", "--end--");
  ASSERT_EQ(saved.size(), 3u) << r.out;
  EXPECT_EQ(saved, (std::vector<std::string>{"EPSG:4326", "5", "false"}));
  // The file that could not be read whole survives beside the new one.
  EXPECT_EQ(read_bytes(folder / "settings.tsv.unreadable"), damaged);
  const std::string fresh = read_bytes(folder / "settings.tsv");
  EXPECT_NE(fresh.find("\ncrs\tEPSG:4326\n"), std::string::npos) << fresh;
  EXPECT_NE(fresh.find("\northo_ram_gb\t5\n"), std::string::npos) << fresh;
}

// Lines that are UTF-8 text but set nothing (a NUL or a byte-order mark in a key, a misspelt
// key, values their settings cannot take) are each named at start; Save keeps the file aside as it
// was and writes the good lines' values.
TEST_F(Drive, ASettingsFileWithLinesThatSetNothingNamesEachAndKeepsItAside) {
  const fs::path folder = home_ / ".ferlo";
  fs::create_directories(folder);
  // The bytes are given with their length, 23, because a C string would end at the zero inside the
  // key: 7 up to the tab, 15 for the path and the newline. The byte-order mark at the very start
  // of the file is allowed; the one inside the last key is not.
  const std::string damaged = std::string("\xEF\xBB\xBF# Ferlo settings\ncrs\tEPSG:4326\n") +
                              std::string("ge\0oid\t/grids/mine.gtx\n", 23) +
                              "Threads\t4\nthreads\tmany\northo_ram_gb\tnan\nthin_index_gb\t2\n"
                              "output_ext\tcsv\nthin\xEF\xBB\xBF_index_gb\t9\n";
  std::ofstream(folder / "settings.tsv", std::ios::binary) << damaged;
  const ChildResult r =
      drive({"print adjust_crs", "echo --log--", "print log_text", "echo --saved--",
             "press open_settings", "frames 1", "read settings_crs/edit text",
             "read settings_thin_index text", "read settings_threads text", "press apply_settings",
             "frames 1", "print settings_shown", "echo --end--"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("--log--")), "EPSG:4326\n");
  const std::string file = (folder / "settings.tsv").string();
  const std::vector<std::string> log = lines_between(r.out, "--log--", "--saved--");
  ASSERT_GE(log.size(), 8u) << r.out;
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 8),
            (std::vector<std::string>{
                "Settings: " + file + " was not read whole; its other lines are in use.",
                "  skipped line 3 holds the control character U+0000 in its key",
                "  skipped line 4 has the unknown key \"Threads\"",
                "  skipped line 5 gives threads \"many\", not a whole number 0 or more",
                "  skipped line 6 gives ortho_ram_gb \"nan\", not a number more than zero",
                "  skipped line 8 gives output_ext \"csv\", neither las nor laz",
                "  skipped line 9 holds a byte-order mark in its key",
                "  Before the settings are next saved, the file is kept beside them as "
                "settings.tsv.unreadable."}))
      << r.out;
  const std::vector<std::string> saved = lines_between(r.out, "--saved--", "--end--");
  ASSERT_EQ(saved.size(), 4u) << r.out;
  EXPECT_EQ(saved, (std::vector<std::string>{"EPSG:4326", "2", "0", "false"}));
  EXPECT_EQ(read_bytes(folder / "settings.tsv.unreadable"), damaged);
  const std::string fresh = read_bytes(folder / "settings.tsv");
  EXPECT_NE(fresh.find("\ncrs\tEPSG:4326\n"), std::string::npos) << fresh;
  EXPECT_NE(fresh.find("\nthin_index_gb\t2\n"), std::string::npos) << fresh;
}

TEST_F(DriveLdp, FifosInPlaceOfTheProgramsFilesAreNeverWaitedOn) {
  const fs::path folder = home_ / ".ferlo";
  fs::create_directories(folder);
  // Opening a FIFO to read waits until someone opens it to write, and here no one does. A plain
  // open of any of the three at start would hang the program and the test.
  for (const char* name : {"settings.tsv", "views.tsv", "presets.tsv"}) {
    ASSERT_EQ(::mkfifo((folder / name).c_str(), 0600), 0) << name;
  }
  const std::string backup = (home_ / "backup.json").string();
  ASSERT_EQ(::mkfifo(backup.c_str(), 0600), 0);
  const std::string settings = (folder / "settings.tsv").string();
  // Goes through the places where the files are used: the start, an import, Create, which writes
  // presets.tsv, and Save, which writes settings.tsv. The dialogs are closed in between, so that
  // the next one can be reached.
  const ChildResult r = drive(join({
      {"print adjust_crs", "echo --start--", "print log_text", "echo --picked--", "set log_text "},
      open_designer(),
      retype("ldp_name/edit", "Fifo Site"),
      retype("ldp_lat", "13.7"),
      retype("ldp_lon", "100.5"),
      {"answer " + backup, "press import_ldp_definitions", "frames 1", "press create_ldp",
       "frames 1", "print ldp_design_shown", "print log_text", "echo --saved--", "set log_text ",
       "press close_ldp_design", "press close_crs_picker", "press open_settings", "frames 1",
       "press apply_settings", "frames 1", "print log_text", "echo --end--"},
  }));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("--start--")), "EPSG:32647\n");
  const std::string not_read = "not a regular file, so it is not read";
  // The unreadable file is told once in the log and the defaults are used, as the printed
  // EPSG:32647 shows.
  EXPECT_NE(r.out.find("Settings: cannot read " + settings + ": " + not_read +
                       "; Ferlo starts with the default settings.\n"),
            std::string::npos)
      << r.out;
  // The import and Create are each refused with a line of their own, and the design dialog stays
  // open.
  EXPECT_EQ(lines_between(r.out, "--picked--", "--saved--"),
            (std::vector<std::string>{
                "true", "", "error: cannot read " + backup + ": " + not_read, "",
                "error: " + presets() + ": not a regular file, so nothing is written to it"}));
  EXPECT_EQ(lines_between(r.out, "--saved--", "--end--"),
            (std::vector<std::string>{"", "Settings saved to " + settings,
                                      "  the settings file that could not be read is kept as " +
                                          settings + ".unreadable"}));
  // The FIFO itself was moved aside under the new name, unread, and an ordinary file was written
  // in its place.
  EXPECT_TRUE(fs::is_fifo(settings + ".unreadable"));
  EXPECT_TRUE(fs::is_regular_file(settings));
  // presets.tsv is treated differently from the settings: nothing is written to it and it is left
  // where it is.
  EXPECT_TRUE(fs::is_fifo(presets()));
}

TEST_F(Drive, AViewPathLongerThanAFieldIsToldAndNotOpened) {
  // A slash, 40,000 letters and the 9 characters of the ending make the 40,010 told in the log.
  const std::string path = "/" + std::string(40000, 'v') + ".copc.laz";
  const ChildResult r = drive({"print current_tab", "print view_file", "print log_text"}, {},
                              {{"FERLO_OPEN_VIEW", path}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Tab 0 and an empty file field come first: the variable did not switch to the 3D View, as it
  // does with a path that fits. The message gives the length and leaves out the path.
  EXPECT_EQ(r.out.rfind("0\n\nFERLO_OPEN_VIEW holds 40010 characters, more than the 32767 a field "
                        "can show; no cloud is opened.\n",
                        0),
            0u)
      << r.out.substr(0, 300);
}

}  // namespace
}  // namespace ferlo::gui::test
