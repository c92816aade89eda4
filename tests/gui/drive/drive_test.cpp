// The real program and its test driver, as child processes, headless.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/child.hpp"

namespace ferlo::gui::test {
namespace {

namespace fs = std::filesystem;

class Drive : public testing::Test {
 protected:
  void SetUp() override {
    home_ =
        fs::temp_directory_path() / ("ferlo-drive-" + std::to_string(::getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_ / "runtime");
    fs::permissions(home_ / "runtime", fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(home_); }

  std::map<std::string, std::string> env(const std::string& platform = "offscreen") const {
    return {{"QT_QPA_PLATFORM", platform},
            {"FERLO_NO_3D", ""},
            {"HOME", home_.string()},
            {"XDG_RUNTIME_DIR", (home_ / "runtime").string()}};
  }
  ChildResult drive(const std::vector<std::string>& commands,
                    const std::vector<std::string>& program_args = {}) const {
    std::vector<std::string> argv{FERLO_GUI_DRIVE};
    for (const auto& c : commands) {
      argv.push_back("-e");
      argv.push_back(c);
    }
    if (!program_args.empty()) {
      argv.push_back("--");
      argv.insert(argv.end(), program_args.begin(), program_args.end());
    }
    return run_child(argv, env(), {"USERPROFILE", "FERLO_TAB", "FERLO_OPEN_VIEW"});
  }

  fs::path home_;
};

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

TEST_F(Drive, AFailedStepEndsTheDriverWithThree) {
  const ChildResult r = drive({"press no_such_item"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_NE(r.err.find("drive: line 1: no item named no_such_item"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace ferlo::gui::test
