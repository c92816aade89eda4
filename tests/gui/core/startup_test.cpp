// The window-system-free steps of start-up, with a temporary home and working folder.
#include "bin/gui/startup.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/pool.hpp"
#include "support/fakes.hpp"
#include "support/print.hpp"
#include "support/test_support.hpp"

namespace ferlo::gui {
namespace {

namespace fs = std::filesystem;

// Fixture for tests that drive the start-up functions directly, with fakes in place of the real
// environment and platform. Tests first lay out files under home() and work(), then call start()
// or one single step, and read the results from window_ and core_. The window and the core are new
// for each test, so nothing a test sets in them reaches the next.
class StartUp : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps two test programs running at the same time out of each other's folders.
    root_ = fs::temp_directory_path() / ("ferlo-start-" + std::to_string(::getpid()));
    // A folder left by an earlier process with the same id would otherwise offer its old grids and
    // settings to this test.
    fs::remove_all(root_);
    fs::create_directories(home() / ".ferlo");
    fs::create_directories(work());
    // Only the fake environment and the fake platform learn of these folders. The process's own
    // HOME and working folder stay as they are, so the code under test finds the files only by
    // asking the services.
    fakes_.env->vars["HOME"] = home().string();
    fakes_.platform->working = work();
    core_ = std::make_shared<CoreContext>();
    core_->services = fakes_.services();
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path home() const { return root_ / "home"; }
  fs::path work() const { return root_ / "work"; }
  // Creates the parent folders as well, so a test can name a deep path in one call. The content is
  // a single letter, not a real grid or point cloud, which is enough because the steps tested here
  // choose files without parsing them.
  static void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
  }
  // Binary mode writes the text byte for byte, so a test decides itself whether lines end in CR LF
  // or LF.
  void settings_file(const std::string& text) {
    std::ofstream(home() / ".ferlo" / "settings.tsv", std::ios::binary) << text;
  }
  // Steps from the environment to the greeting, as start-up runs them.
  void start(const QStringList& args = {}) {
    // The order matters: the values filled in last depend on the settings loaded before them, such
    // as the saved grid and the output extension.
    apply_start_environment(window_, *fakes_.env);
    load_start_settings(window_, *core_);
    fill_start_values(window_, anchor(window_), *core_, args);
  }

  // Ties a handler or step to the calling thread and to the given window. Tests call it from the
  // thread that made the window, which therefore counts as the UI thread.
  static UiAnchor anchor(MainWindowState& w) { return {std::this_thread::get_id(), &w}; }

  fs::path root_;
  test::FakeServices fakes_;
  std::shared_ptr<CoreContext> core_;
  MainWindowState window_;
};

TEST_F(StartUp, SettingsAGoneGridAndTheGreeting) {
  // The file mixes CR LF line ends, a blank line and comments with three real settings. The
  // numbers are written in unusual but accepted forms: "+8" must be read as 8 and "1e1" as 10.
  settings_file(
      "# Ferlo settings\r\ngeoid\t/nowhere/old.gtx\r\n\r\n# comment\r\nthreads\t+8\r\n"
      "ortho_ram_gb\t1e1\r\n");
  // The saved grid does not exist, so this one in the working folder's geoid subfolder is the
  // replacement that the log has to name.
  touch(work() / "geoid" / "tgm2017.gtx");
  start();
  const QString found = QString::fromStdString((work() / "geoid" / "tgm2017.gtx").string());
  // The message about the grid comes before the greeting, and "Ready." is the last line.
  EXPECT_EQ(window_.log_text(),
            u"Saved geoid grid /nowhere/old.gtx is no longer there; using "_qs + found +
                u" instead.\nFerlo 1.0.1.171 (641adfd) - 219 CRS entries, 89 TH-LDP zones built "
                u"in.\nReady."_qs);
  EXPECT_EQ(window_.adjust_geoid(), found);
  // The thread count from the file must reach the worker pool itself, not just the settings and
  // the page that shows them.
  EXPECT_EQ(pool_workers(), 8u);
  const GuiSettings s = core_->settings->snapshot();
  EXPECT_EQ(s.threads, 8u);
  EXPECT_EQ(s.ortho_ram_gb, 10.0);
  EXPECT_EQ(s.geoid, "/nowhere/old.gtx");  // the settings themselves are not changed
  EXPECT_EQ(window_.settings_threads(), u"8");
  EXPECT_EQ(window_.settings_ortho_ram(), u"10");
  EXPECT_TRUE(window_.about_details().contains(u"\nthreads: 8 (of 12 cores)\n"));
  EXPECT_TRUE(window_.about_details().contains(u"\northo RAM ceiling: 10 GB\n"));
}

// What presets.tsv could not give the CRS picker is told in the log, one line per warning of
// the catalogue (tests/crs: the warnings themselves).
TEST_F(StartUp, PresetsFileWarningsGoToTheLog) {
  // The log starts with a line, so the check also covers the line feed put between old and new
  // text. An empty list of warnings must add neither text nor a line feed.
  window_.set_log_text(u"Ready."_qs);
  log_presets_file_warnings(window_, {});
  EXPECT_EQ(window_.log_text(), u"Ready.");
  log_presets_file_warnings(
      window_, {"/h/.ferlo/presets.tsv: line 2 is not UTF-8 text and is skipped; the presets on "
                "its other lines are in use"});
  EXPECT_EQ(window_.log_text(),
            u"Ready.\nPresets: /h/.ferlo/presets.tsv: line 2 is not UTF-8 text and is skipped; "
            u"the presets on its other lines are in use");
}

// End to end: start-up builds the catalogue and tells what presets.tsv could not give it. The
// catalogue reads the file once per process, so the check runs in a test program started anew.
TEST_F(StartUp, ADamagedPresetsLineIsToldInTheLog) {
  // The presets file is placed through this object's path, not in the fixture's home().
  ferlo::test::TempHome process_home;
  const std::string path = process_home.presets();
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary)
      << "\xEF\xBB\xBFmy:a\tA\t\t+proj=utm +zone=47\t\nmy:r\xe9mi\tR\t\t+proj=utm +zone=48\t\n"
      << "my:four\tFour\t\t+proj=utm +zone=48\n";
  // Each line that sets no preset, with why; the mark that starts the file is not one.
  const QString line = QString::fromStdString(
      "Presets: " + path +
      ": line 2 is not UTF-8 text and is skipped; the presets on its other lines are in use\n"
      "Presets: " +
      path +
      ": line 3 has fewer than 5 tab-separated fields and is skipped; the presets on its other "
      "lines are in use\n");
  // In this style GoogleTest starts the test program again and runs this test in it from the
  // beginning, so the child makes its own folders and its own expected text before it reaches the
  // statement below.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        start();
        if (!window_.log_text().contains(line)) {
          // GoogleTest captures the child's standard error and shows it when the exit code is
          // wrong, so a failure displays the log that was really written.
          std::fprintf(stderr, "%s\n", window_.log_text().toStdString().c_str());
          std::exit(1);
        }
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

// With no settings.tsv, loading must leave a default-constructed GuiSettings, report no error in
// the log and show no grid, since none was placed in the folders.
TEST_F(StartUp, NoSettingsFileKeepsTheDefaultsAndThePool) {
  start();
  EXPECT_EQ(core_->settings->snapshot(), GuiSettings{});
  EXPECT_EQ(window_.log_text(),
            u"Ferlo 1.0.1.171 (641adfd) - 219 CRS entries, 89 TH-LDP zones built in.\nReady.");
  EXPECT_EQ(window_.adjust_crs(), u"EPSG:32647");
  EXPECT_EQ(window_.reproject_from(), u"EPSG:32647");
  EXPECT_EQ(window_.about_title(), u"Ferlo 1.0.1.171 (641adfd)");
  EXPECT_FALSE(window_.about_credit_line().isEmpty());
  EXPECT_EQ(window_.adjust_geoid(), u"");
  EXPECT_EQ(window_.about_details(),
            u"Ferlo 1.0.1.171 (641adfd)\nbuilt for linux\nthreads: every core (of 12 cores)\n"
            u"output: .laz\northo RAM ceiling: 12 GB\ngeoid: none\nsettings: "_qs +
                QString::fromStdString((home() / ".ferlo" / "settings.tsv").string()) +
                u"\ncatalogue: 219 entries"_qs);
  // The classes are not in numeric order, for example 2, 1, 0, 6, so the whole list is compared to
  // fix each position. "Any class" stays first and "Several classes..." last.
  EXPECT_EQ(window_.thin_class_menu(),
            (QStringList{u"Any class"_qs, u"2 (ground)"_qs, u"1 (unclassified)"_qs,
                         u"0 (created, never classified)"_qs, u"6 (building)"_qs,
                         u"5 (high vegetation)"_qs, u"4 (medium vegetation)"_qs,
                         u"3 (low vegetation)"_qs, u"9 (water)"_qs, u"11 (road surface)"_qs,
                         u"7 (low point)"_qs, u"17 (bridge deck)"_qs, u"Several classes..."_qs}));
  EXPECT_TRUE(window_.about_notices().contains(u"oneTBB"));
}

TEST_F(StartUp, TheGridSearchOrder) {
  // A saved grid that exists is used as typed, even relative.
  touch(work() / "grids" / "mine.gtx");
  // The path is relative and exists only below the fake working folder, so it has to be resolved
  // against that folder while the field keeps the text as typed. The bundled grid in the user's
  // folder must not replace it.
  settings_file("geoid\tgrids/mine.gtx\n");
  touch(home() / ".ferlo" / "geoid" / "tgm2017.gtx");
  start();
  EXPECT_EQ(window_.adjust_geoid(), u"grids/mine.gtx");
  // The notice belongs to a saved grid that is gone; here the saved one was found.
  EXPECT_FALSE(window_.log_text().contains(u"Saved geoid"));
}

// Grids are placed in three locations, then the current winner is deleted before each further
// search, so each result shows which location comes next. Every search gets its own window, which
// keeps an earlier result out of the field.
TEST_F(StartUp, TheUserGridFolderComesFirstThenTheWorkingFolderThenTheProgramsFolder) {
  touch(home() / ".ferlo" / "geoid" / "tgm2017.gtx");
  touch(work() / "tgm2017.gtx");
  // The program's folder is searched too, here through a subfolder named after the grid.
  fakes_.platform->exe_folder = root_ / "bin";
  touch(root_ / "bin" / "tgm2017" / "tgm2017.gtx");
  start();
  EXPECT_EQ(window_.adjust_geoid().toStdString(),
            (home() / ".ferlo" / "geoid" / "tgm2017.gtx").string());

  MainWindowState second;
  fs::remove(home() / ".ferlo" / "geoid" / "tgm2017.gtx");
  // Default settings name no grid, so this tests the search alone, without the rest of start-up.
  find_default_geoid(second, GuiSettings{}, *core_);
  EXPECT_EQ(second.adjust_geoid().toStdString(), (work() / "tgm2017.gtx").string());

  MainWindowState third;
  fs::remove(work() / "tgm2017.gtx");
  find_default_geoid(third, GuiSettings{}, *core_);
  EXPECT_EQ(third.adjust_geoid().toStdString(),
            (root_ / "bin" / "tgm2017" / "tgm2017.gtx").string());

  // Last case: no grid is left anywhere and the saved one is missing too. The field stays empty
  // and the log asks the user to choose, in place of the text that names a replacement.
  MainWindowState none;
  fs::remove_all(root_ / "bin");
  GuiSettings saved;
  saved.geoid = "/old/grid.gtx";
  find_default_geoid(none, saved, *core_);
  EXPECT_EQ(none.adjust_geoid(), u"");
  EXPECT_EQ(none.log_text(),
            u"Saved geoid grid /old/grid.gtx is no longer there, and no bundled "
            u"grid was found. Choose one in Settings.");
}

// The first argument fills the input and output of the adjust, reproject and colorize pages; the
// second is ignored and the thin page stays empty. With output_ext set to las, scan/site.las gives
// scan/site_adjusted.las on the first page. The relative path is kept as typed, although the file
// is found below the fake working folder.
TEST_F(StartUp, AFileOnTheCommandLineFillsThreePages) {
  touch(work() / "scan" / "site.las");
  settings_file("output_ext\tlas\n");
  start({u"scan/site.las"_qs, u"ignored"_qs});
  EXPECT_EQ(window_.adjust_input(), u"scan/site.las");
  EXPECT_EQ(window_.adjust_output(), u"scan/site_adjusted.las");
  EXPECT_EQ(window_.reproject_input(), u"scan/site.las");
  EXPECT_EQ(window_.reproject_output(), u"scan/site_reprojected.las");
  EXPECT_EQ(window_.colorize_input(), u"scan/site.las");
  EXPECT_EQ(window_.colorize_output(), u"scan/site_coloured.las");
  EXPECT_EQ(window_.thin_input(), u"");
}

// A path must name an existing file. "scan" exists but is a folder, and "scan/missing.las" does
// not exist, so neither may fill an input or derive an output name.
TEST_F(StartUp, AFolderOrAMissingFileFillsNothing) {
  fs::create_directories(work() / "scan");
  for (const QString& arg : {u"scan"_qs, u"scan/missing.las"_qs}) {
    MainWindowState w;
    fill_start_values(w, anchor(w), *core_, {arg});
    EXPECT_EQ(w.adjust_input(), u"") << arg.toStdString();
    EXPECT_EQ(w.adjust_output(), u"");
    EXPECT_EQ(w.colorize_output(), u"");
  }
}

TEST_F(StartUp, TheStartTab) {
  struct Case {
    // nullopt leaves the variable unset, which differs from a variable set to some text.
    std::optional<std::string> value;
    int tab;
  };
  // The text must be a complete decimal number that fits 32 bits; otherwise the tab stays 0. So
  // "3x" and " 3" are refused, and 2147483648 is one too large while -2147483648 just fits. The
  // number is not limited to tabs that exist: -1 and 12 pass through.
  const Case cases[] = {{"+3", 3},
                        {"-1", -1},
                        {"12", 12},
                        {"3x", 0},
                        {" 3", 0},
                        {"+", 0},
                        {"", 0},
                        {std::nullopt, 0},
                        {"6", 6},
                        {"2147483648", 0},
                        {"-2147483648", INT32_MIN},
                        {"\xff", 0}};
  for (const Case& c : cases) {
    test::FakeEnvironment env;
    if (c.value) env.vars["FERLO_TAB"] = *c.value;
    MainWindowState w;
    apply_start_environment(w, env);
    EXPECT_EQ(w.current_tab(), c.tab) << (c.value ? *c.value : "(unset)");
  }
}

TEST_F(StartUp, OpenViewAsksTheViewerThenTheStartTabWins) {
  test::FakeEnvironment env;
  env.vars["FERLO_OPEN_VIEW"] = "/clouds/site.copc.laz";
  env.vars["FERLO_TAB"] = "2";
  MainWindowState w;
  // Both spies are attached before the call, because the signals are emitted while it runs.
  QSignalSpy opened(&w, &MainWindowState::view_tab_on_open);
  QSignalSpy tabs(&w, &MainWindowState::current_tab_changed);
  apply_start_environment(w, env);
  // ASSERT stops the test here when the signal is missing, since the next line reads the first
  // recorded emission.
  ASSERT_EQ(opened.count(), 1);
  EXPECT_EQ(opened[0][0].toString(), u"/clouds/site.copc.laz");
  EXPECT_EQ(w.view_file(), u"/clouds/site.copc.laz");
  EXPECT_EQ(w.current_tab(), 2);
  EXPECT_EQ(tabs.count(), 2);  // 7, then 2

  // Without a start tab to override it, the tab chosen for the viewer remains: 7.
  env.vars.erase("FERLO_TAB");
  env.vars["FERLO_OPEN_VIEW"] = "";
  MainWindowState empty;
  QSignalSpy opened_empty(&empty, &MainWindowState::view_tab_on_open);
  apply_start_environment(empty, env);
  EXPECT_EQ(empty.current_tab(), 7);
  EXPECT_EQ(opened_empty.count(), 1);

  // C3 announces a two-byte UTF-8 character, but "(" cannot be its second byte. The value is
  // ignored and the tab stays 0.
  env.vars["FERLO_OPEN_VIEW"] = "\xc3(";
  MainWindowState invalid;
  apply_start_environment(invalid, env);
  EXPECT_EQ(invalid.current_tab(), 0);
}

// Tests the parser behind FERLO_TAB on its own. It returns a value that can be missing, so "-0"
// gives a real 0 while "--1", "1 " and "0x1" give nothing, a difference the window's tab cannot
// show.
TEST(StartTab, ParsesThirtyTwoBitDecimals) {
  EXPECT_EQ(parse_start_tab("+7"), 7);
  EXPECT_EQ(parse_start_tab("-0"), 0);
  EXPECT_EQ(parse_start_tab("2147483647"), INT32_MAX);
  EXPECT_FALSE(parse_start_tab("--1"));
  EXPECT_FALSE(parse_start_tab("1 "));
  EXPECT_FALSE(parse_start_tab("0x1"));
}

TEST(Log, LinesAreJoinedByLineFeeds) {
  MainWindowState w;
  append_log_line(w, u"one"_qs);
  // The separator is added even when the new text starts with its own line feed, so one blank line
  // appears between the two. The first line, added to an empty log, gets no separator.
  append_log_line(w, u"\nerror: two"_qs);
  EXPECT_EQ(w.log_text(), u"one\n\nerror: two");
}

// A report that quotes a file's text (a CRS name holding ESC, BEL, DEL or a C1 control) shows
// its control characters escaped, as the command line prints them; line feeds and tabs stay.
TEST(Log, ControlCharactersOfAReportAreShownEscaped) {
  MainWindowState w;
  append_log_line(w, QString::fromUtf8("CRS  Site \x1b[2J\x07\x7f\xc2\x9b grid\n\tnext"));
  EXPECT_EQ(w.log_text(), u"CRS  Site \\u{1b}[2J\\u{7}\\u{7f}\\u{9b} grid\n\tnext");
}

}  // namespace
}  // namespace ferlo::gui
