// The Settings dialog's handlers: the checks of Save in their order, saving and taking the
// settings into use, opening and closing, and the grid folder, with fake services.
#include "bin/gui/settings_dialog.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "bin/gui/startup.hpp"
#include "crs/resolve.hpp"
#include "support/fakes.hpp"
#include "support/print.hpp"

namespace ferlo::gui {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps CR and LF as they are, so comparisons are byte for byte. A file that is
// missing or cannot be opened reads as an empty string, which fails a comparison with any saved
// text.
std::string read_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Calls the handlers directly on a window state and a core context, with no window on screen.
// Results are read back from four places: the fields and log of w_, the store in core_, the files
// under home_, and the record kept by the fake launcher.
class SettingsHandlers : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps two runs of the tests apart, and the test name keeps tests within one
    // run apart. The folder is emptied first because a run that broke off can leave one behind
    // under a process id that is used again.
    home_ =
        fs::temp_directory_path() / ("ferlo-settings-" + std::to_string(::getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
    fakes_.env->vars["HOME"] = home_.string();
    // The handlers go on seeing the fakes through these services, so a test may still change HOME
    // or launcher->works after this point.
    core_.services = fakes_.services();
    // A known first line shows how each message is joined on: save results and refusals follow a
    // blank line, grid folder messages only a line break.
    w_.set_log_text(u"Ready."_qs);
  }
  void TearDown() override { fs::remove_all(home_); }

  // Spelled out here rather than asked of the program, so that a change of the saving place makes
  // the tests fail.
  fs::path file() const { return home_ / ".ferlo" / "settings.tsv"; }
  QString file_text() const { return QString::fromStdString(file().string()); }
  void open() { open_settings(w_, core_); }
  // The fields as a user leaves them, then Save.
  void save(const char16_t* threads, const char16_t* ortho, const char16_t* crs,
            const char16_t* thin) {
    // The grid and the output format are not set here. They stay as the test or the last opening
    // left them, so a test that needs them sets them before this call.
    w_.set_settings_threads(QString::fromUtf16(threads));
    w_.set_settings_ortho_ram(QString::fromUtf16(ortho));
    w_.set_settings_crs(QString::fromUtf16(crs));
    w_.set_settings_thin_index(QString::fromUtf16(thin));
    apply_settings(w_, core_);
  }

  fs::path home_;
  test::FakeServices fakes_;
  CoreContext core_;
  MainWindowState w_;
};

TEST_F(SettingsHandlers, ARefusalNamesTheFirstWrongFieldAndKeepsEverything) {
  // The error is given without its "error: " prefix, because the log and the dialog both add it
  // and are checked separately.
  struct Case {
    const char16_t* threads;
    const char16_t* ortho;
    const char16_t* crs;
    const char16_t* thin;
    const char* error;
  };
  // Messages quote the trimmed text, so " 8 x" is told as "8 x", and a tab, quote or backslash is
  // shown escaped. "nan" and "inf" do parse as numbers and are refused by the range check, while
  // "twelve" fails the parsing itself.
  const Case cases[] = {
      {u"abc", u"12", u"", u"4", "Worker threads is not a whole number: \"abc\""},
      {u"-1", u"12", u"", u"4", "Worker threads is not a whole number: \"-1\""},
      {u" 8 x", u"12", u"", u"4", "Worker threads is not a whole number: \"8 x\""},
      {u"99999999999999999999", u"12", u"", u"4",
       "Worker threads is not a whole number: \"99999999999999999999\""},
      {u"1\t2", u"12", u"", u"4", "Worker threads is not a whole number: \"1\\t2\""},
      {u"0", u"0", u"", u"4", "Ortho RAM must be more than zero, not 0"},
      {u"0", u" -3 ", u"", u"4", "Ortho RAM must be more than zero, not -3"},
      {u"0", u"nan", u"", u"4", "Ortho RAM must be more than zero, not NaN"},
      {u"0", u"inf", u"", u"4", "Ortho RAM must be more than zero, not inf"},
      // As typed, not as 309 digits.
      {u"0", u"-1e308", u"", u"4", "Ortho RAM must be more than zero, not -1e308"},
      {u"0", u"12", u"", u"-1e-320", "Thin index must be more than zero, not -1e-320"},
      {u"0", u"twelve", u"", u"4", "Ortho RAM is not a number: \"twelve\""},
      {u"0", u"a\"b\\", u"", u"4", "Ortho RAM is not a number: \"a\\\"b\\\\\""},
      {u"0", u"12", u"", u"0", "Thin index must be more than zero, not 0"},
      {u"0", u"12", u"", u"four", "Thin index is not a number: \"four\""},
      // Only the first refusal is told, in the dialog's order.
      {u"abc", u"12", u"", u"four", "Worker threads is not a whole number: \"abc\""},
      {u"0", u"0", u"no such crs", u"four", "Ortho RAM must be more than zero, not 0"},
  };
  for (const Case& c : cases) {
    // A refusal appends to the log and leaves the dialog open, so both are reset to keep one case
    // from passing on what the case before it left.
    w_.set_log_text(u"Ready."_qs);
    w_.set_settings_shown(true);
    save(c.threads, c.ortho, c.crs, c.thin);
    const QString error = QString::fromUtf8(c.error);
    EXPECT_EQ(w_.log_text(), u"Ready.\n\nerror: "_qs + error);
    // The log lies under the backdrop, so the dialog says it too.
    EXPECT_EQ(w_.settings_saved_in(), u"error: "_qs + error);
    EXPECT_TRUE(w_.settings_shown()) << c.error;
    // The fields keep the text exactly as typed, blanks included, although the message shows it
    // trimmed.
    EXPECT_EQ(w_.settings_threads(), QString::fromUtf16(c.threads));
    EXPECT_EQ(w_.settings_ortho_ram(), QString::fromUtf16(c.ortho));
    // Even the folder must be absent: the checks come before anything touches the disk. All cases
    // share one home, so a folder made by an earlier case would show up here as well.
    EXPECT_FALSE(fs::exists(home_ / ".ferlo")) << c.error;
  }
  EXPECT_EQ(core_.settings->snapshot(), GuiSettings{});
}

// The thin index "four" is wrong too and would be refused on its own. That it goes unmentioned
// proves the CRS is checked before it.
TEST_F(SettingsHandlers, ADefaultCrsThatDoesNotResolveIsRefusedBeforeTheThinIndex) {
  w_.set_settings_shown(true);
  save(u"0", u"12", u"EPSG:999999999", u"four");
  const QString log = w_.log_text();
  ASSERT_TRUE(log.startsWith(u"Ready.\n\nerror: Default CRS: "_qs)) << log.toStdString();
  EXPECT_FALSE(log.contains(u"Thin index"));
  EXPECT_TRUE(w_.settings_shown());
  // The same text ends the resolution's own message.
  const Result<ResolvedCrs> direct = resolve_crs("EPSG:999999999");
  ASSERT_FALSE(direct);
  EXPECT_TRUE(log.endsWith(QString::fromStdString(direct.error())));
}

TEST_F(SettingsHandlers, SaveWritesTheTrimmedValuesAndTakesThemIntoUse) {
  // The Adjust page starts with another grid, so the later check shows that saving a grid replaces
  // the one in use there.
  w_.set_adjust_geoid(u"/old/grid.gtx"_qs);
  open();
  EXPECT_TRUE(w_.settings_shown());
  w_.set_settings_geoid(u"  /grids/tgm2017.gtx "_qs);
  // Index 1 of the format list is las and index 0 is laz, the default.
  w_.set_settings_output_ext(1);
  save(u" +8 ", u" 2.5", u" EPSG:32648 ", u"1e1 ");
  EXPECT_FALSE(w_.settings_shown());
  GuiSettings expect;
  expect.geoid = "/grids/tgm2017.gtx";
  expect.crs = "EPSG:32648";
  expect.output_ext = "las";
  expect.threads = 8;
  expect.ortho_ram_gb = 2.5;
  expect.thin_index_gb = 10;
  // The exact form of the file is pinned in settings_test.cpp, so here it is enough that the file
  // holds the expected settings in that form.
  EXPECT_EQ(read_text(file()), settings_file_text(expect));
  EXPECT_EQ(core_.settings->snapshot(), expect);
  EXPECT_EQ(w_.adjust_geoid(), u"/grids/tgm2017.gtx");
  // The thread note appears because the count went from 0 to 8. The save after it keeps 8 and has
  // no note, and the last one goes back to 0 and has it again.
  EXPECT_EQ(w_.log_text(), u"Ready.\n\nSettings saved to "_qs + file_text() +
                               u"\n  the thread count applies the next time Ferlo starts"_qs);

  // Saved again as filled: the same file, and no thread note.
  open();
  // Reopening shows the values as the file writes them, not as typed: " +8 " has become "8" and
  // "1e1 " has become "10".
  EXPECT_EQ(w_.settings_threads(), u"8");
  EXPECT_EQ(w_.settings_thin_index(), u"10");
  w_.set_log_text(u"Ready."_qs);
  apply_settings(w_, core_);
  EXPECT_EQ(read_text(file()), settings_file_text(expect));
  EXPECT_EQ(w_.log_text(), u"Ready.\n\nSettings saved to "_qs + file_text());

  // Empty fields: every core, the default CRS, no grid; the Adjust page keeps its grid.
  open();
  w_.set_settings_geoid(QString());
  w_.set_settings_output_ext(0);
  save(u"", u"12", u"  ", u"4");
  EXPECT_EQ(read_text(file()), settings_file_text(GuiSettings{}));
  EXPECT_EQ(w_.adjust_geoid(), u"/grids/tgm2017.gtx");
  EXPECT_TRUE(w_.log_text().endsWith(u"the thread count applies the next time Ferlo starts"));
}

TEST_F(SettingsHandlers, OpeningDiscardsEditsAndCancelSavesNothing) {
  GuiSettings saved;
  saved.threads = 6;
  saved.ortho_ram_gb = 0.5;
  // Only the store is filled and no file is written, so the 6 shown after opening can only come
  // from the settings in use.
  core_.settings->store(saved);
  open();
  EXPECT_EQ(w_.settings_threads(), u"6");
  EXPECT_EQ(w_.settings_ortho_ram(), u"0.5");
  EXPECT_EQ(w_.settings_saved_in(), u"Saved in "_qs + file_text());
  w_.set_settings_threads(u"abc"_qs);
  // A refused save puts its error where the saving place stood. The second opening must bring that
  // text back along with the fields.
  apply_settings(w_, core_);
  ASSERT_TRUE(w_.settings_saved_in().startsWith(u"error: "_qs));
  w_.set_log_text(u"Ready."_qs);
  close_settings(w_);
  EXPECT_FALSE(w_.settings_shown());
  // Cancel keeps what was typed until the next opening, and says nothing.
  EXPECT_EQ(w_.settings_threads(), u"abc");
  EXPECT_EQ(w_.log_text(), u"Ready.");
  EXPECT_FALSE(fs::exists(home_ / ".ferlo"));
  open();
  EXPECT_EQ(w_.settings_threads(), u"6");
  EXPECT_EQ(w_.settings_saved_in(), u"Saved in "_qs + file_text());
  EXPECT_EQ(core_.settings->snapshot(), saved);
}

TEST_F(SettingsHandlers, AFileThatCannotBeWrittenIsRefusedTheSameWay) {
  { std::ofstream(home_ / ".ferlo") << "x"; }  // a file where the folder should be
  open();
  save(u"3", u"12", u"", u"4");
  const QString log = w_.log_text();
  EXPECT_TRUE(log.startsWith(u"Ready.\n\nerror: "_qs +
                             QString::fromStdString((home_ / ".ferlo").string()) + u": "_qs))
      << log.toStdString();
  EXPECT_TRUE(w_.settings_shown());
  // The log is "Ready.", two line breaks and then the error. Dropping those 6 + 2 = 8 characters
  // leaves the text that the dialog has to show.
  EXPECT_EQ(w_.settings_saved_in(), log.mid(8));
  // The new settings are taken into use only after the file is written, so a failed write leaves
  // the store as it was.
  EXPECT_EQ(core_.settings->snapshot(), GuiSettings{});
}

TEST_F(SettingsHandlers, WithoutAHomeFolder) {
  fakes_.env->vars.clear();
  open();
  EXPECT_EQ(w_.settings_saved_in(), u"");
  EXPECT_EQ(w_.settings_folder_hint(), u"Put grids you download beside the program.");
  // The fields hold the defaults filled in by the opening and pass every check, so the missing
  // home is the first thing left to refuse.
  apply_settings(w_, core_);
  EXPECT_EQ(w_.log_text(), u"Ready.\n\nerror: no home directory to save into");
  EXPECT_TRUE(w_.settings_shown());
  w_.set_log_text(u"Ready."_qs);
  open_geoid_folder(w_, core_);
  EXPECT_EQ(w_.log_text(), u"Ready.\nCould not work out where your home folder is.");
  EXPECT_TRUE(fakes_.launcher->opened.empty());
}

TEST_F(SettingsHandlers, TheGridFolderIsMadeAndHandedToTheBrowserWhole) {
  // A home with a blank in its name: the browser gets one path, not words.
  fakes_.env->vars["HOME"] = (home_ / "my home").string();
  open_geoid_folder(w_, core_);
  const fs::path folder = home_ / "my home" / ".ferlo" / "geoid";
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(fakes_.launcher->opened, std::vector<fs::path>{folder});
  EXPECT_EQ(w_.log_text(), u"Ready.");

  fakes_.launcher->works = false;
  open_geoid_folder(w_, core_);
  // The folder already exists by now, and making it again is no error. What is reported is the
  // launcher's failure alone.
  EXPECT_EQ(w_.log_text(), u"Ready.\nCould not open "_qs + QString::fromStdString(folder.string()) +
                               u". Copy the path instead."_qs);

  // A file where the folder should be is the same as no home.
  fakes_.env->vars["HOME"] = (home_ / "blocked").string();
  fs::create_directories(home_ / "blocked");
  { std::ofstream(home_ / "blocked" / ".ferlo") << "x"; }
  w_.set_log_text(u"Ready."_qs);
  open_geoid_folder(w_, core_);
  EXPECT_EQ(w_.log_text(), u"Ready.\nCould not work out where your home folder is.");
  // The fake records failed attempts too: the first call and the failed one make two. The blocked
  // home stopped before the launcher was asked.
  EXPECT_EQ(fakes_.launcher->opened.size(), 2u);
}

TEST_F(SettingsHandlers, TheCallbacksReachTheHandlersOnTheUiThreadOnly) {
  auto core = std::make_shared<CoreContext>(core_);
  const UiAnchor anchor{std::this_thread::get_id(), &w_};
  install_callbacks(w_, anchor, core);
  // The anchor holds this thread's id, so a signal emitted from another thread must change
  // nothing. Joining first makes sure the emit is over before the flag is read.
  std::thread([&] { emit w_.open_settings(); }).join();
  EXPECT_FALSE(w_.settings_shown());
  emit w_.open_settings();
  EXPECT_TRUE(w_.settings_shown());
  EXPECT_EQ(w_.settings_threads(), u"0");
  emit w_.close_settings();
  EXPECT_FALSE(w_.settings_shown());
  emit w_.open_settings();
  w_.set_settings_threads(u"4"_qs);
  emit w_.apply_settings();
  EXPECT_FALSE(w_.settings_shown());
  EXPECT_EQ(core->settings->snapshot().threads, 4u);
  emit w_.open_geoid_folder();
  // The copied context still leads to the same fake launcher, so its record can be read through
  // the fixture.
  EXPECT_EQ(fakes_.launcher->opened, std::vector<fs::path>{home_ / ".ferlo" / "geoid"});
}

}  // namespace
}  // namespace ferlo::gui
