// The 3D View through the real program and its driver where the window renders with OpenGL (on
// Xvfb): the kept views by key and by button, kept across a restart, and the speed test from the
// toolbar. Skipped without a display (the headless pass of the suite), unless FERLO_EXPECT_GL,
// which the OpenGL tests' runner sets, says it must run.
#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include "copc/index.hpp"
#include "drive/drive_fixture.hpp"
#include "support/gl_pass.hpp"

namespace ferlo::gui::test {
namespace {

namespace fs = std::filesystem;

// The generator's cone on flat ground, indexed into `<dir>/cone.copc.laz`; empty on failure.
std::string cone_copc(const fs::path& dir) {
  const std::string laz = (dir / "cone.laz").string();
  const ChildResult r = run_child(
      {FERLO_FIXTURE, "--out", laz, "--shape", "cone", "--format", "6", "--points", "60000"});
  if (r.exit_code != 0) return {};
  const std::string copc = (dir / "cone.copc.laz").string();
  return index_to_copc(laz, copc, {4.0, 32}) ? copc : std::string();
}

// One named item's rectangle from an `items` dump: x, y, width, height.
std::optional<QRect> item_rect(const std::string& dump, const std::string& name) {
  std::istringstream in(dump);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string n;
    double x = 0, y = 0, w = 0, h = 0;
    if (words >> n >> x >> y >> w >> h && n == name) {
      return QRect(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)),
                   static_cast<int>(std::lround(w)), static_cast<int>(std::lround(h)));
    }
  }
  return std::nullopt;
}

// The largest difference of one colour channel between two pictures inside `r`.
int largest_difference(const QImage& a, const QImage& b, QRect r) {
  int most = 0;
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) {
      const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
      most = std::max({most, std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                       std::abs(p.blue() - q.blue())});
    }
  }
  return most;
}

// How many pixels inside `r` differ between two pictures by more than `tolerance` in a channel.
int count_differing(const QImage& a, const QImage& b, QRect r, int tolerance) {
  int n = 0;
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) {
      const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
      if (std::max({std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                    std::abs(p.blue() - q.blue())}) > tolerance) {
        ++n;
      }
    }
  }
  return n;
}

// How many pixels of `r` differ from their right or lower neighbour by more than 4 in a
// channel: the sky changes smoothly, drawn points make edges.
int sharp_pixels(const QImage& image, QRect r) {
  const auto off = [&](QColor p, QColor q) {
    return std::max({std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                     std::abs(p.blue() - q.blue())}) > 4;
  };
  int n = 0;
  for (int y = r.top(); y < r.bottom(); ++y) {
    for (int x = r.left(); x < r.right(); ++x) {
      const QColor p = image.pixelColor(x, y);
      if (off(p, image.pixelColor(x + 1, y)) || off(p, image.pixelColor(x, y + 1))) ++n;
    }
  }
  return n;
}

class ViewDrive : public Drive {
 protected:
  ViewDrive() { gpu_ = true; }
  void SetUp() override {
    Drive::SetUp();
    FERLO_SKIP_IN_HEADLESS_PASS();
  }
  // False (with the test skipped or failed) when there is no display to render on.
  bool on_display() {
    if (!qEnvironmentVariableIsEmpty("DISPLAY")) return true;
    if (!qEnvironmentVariableIsEmpty("FERLO_EXPECT_GL")) {
      ADD_FAILURE() << "no X display: run these tests through tests/gui/run_gl_tests.sh";
    }
    return false;
  }
  // The driver on the window's X display with the 3D view, the cone opened at the start.
  ChildResult drive_view(const std::vector<std::string>& commands) const {
    std::map<std::string, std::string> extra{{"QT_QPA_PLATFORM", "xcb"},
                                             {"FERLO_OPEN_VIEW", cone_}};
    return drive(commands, {}, extra);
  }
  QImage shot(const std::string& name) const {
    return QImage(QString::fromStdString((home_ / name).string()))
        .convertToFormat(QImage::Format_RGB32);
  }
  std::string path(const std::string& name) const { return (home_ / name).string(); }

  std::string cone_;
};

// The commands that open the page at a fixed size with the overlay's text hidden (H twice), so
// the pictures show the cloud alone, and wait until it is drawn whole.
const std::vector<std::string> kOpenQuiet{
    "resize 1280 720", "wait-match view_status points", "frames 2", "key H", "key H", "wait-still"};

std::vector<std::string> with_start(std::vector<std::string> commands) {
  commands.insert(commands.begin(), kOpenQuiet.begin(), kOpenQuiet.end());
  return commands;
}

TEST_F(ViewDrive, KeptViewsComeBackByKeyByButtonAndAfterARestart) {
  if (!on_display()) GTEST_SKIP() << "no X display for the OpenGL window";
  cone_ = cone_copc(home_);
  ASSERT_FALSE(cone_.empty()) << "the cone could not be made";

  // A view away from the opening one kept with Shift+F2; a pan; F2 brings it back.
  const ChildResult first = drive_view(with_start(
      {"print view_available", "items", "drag ViewTabViewArea 700 300 560 260", "wait-still",
       "key Shift+F2", "wait-still", "shot " + path("kept.png"), "read go_to_view_2 enabled",
       "read go_to_view_3 enabled", "drag ViewTabViewArea 500 300 640 380", "wait-still",
       "shot " + path("panned.png"), "key F2", "wait-still", "shot " + path("back.png")}));
  ASSERT_EQ(first.exit_code, 0) << first.err;
  ASSERT_EQ(first.out.rfind("true\n", 0), 0u) << "no 3D view on the display:\n" << first.err;
  EXPECT_NE(first.out.find("\ntrue\nfalse\n"), std::string::npos) << first.out;

  // The toolbar lies in the page's cell, 12 px in and the window's width less 48 wide, and
  // "Open" ends at its right edge.
  const auto page = item_rect(first.out, "ViewTab");
  const auto bar = item_rect(first.out, "ViewTabToolbar");
  const auto open = item_rect(first.out, "view_open");
  const auto area = item_rect(first.out, "ViewTabViewArea");
  ASSERT_TRUE(page && bar && open && area) << first.out;
  EXPECT_EQ(bar->x() - page->x(), 12);
  EXPECT_EQ(bar->width(), 1280 - 48);
  EXPECT_EQ(open->x() + open->width(), bar->x() + 1280 - 48);
  EXPECT_EQ(open->width(), 96);

  const QImage kept = shot("kept.png"), panned = shot("panned.png"), back = shot("back.png");
  ASSERT_FALSE(kept.isNull() || panned.isNull() || back.isNull());
  const QRect picture = area->adjusted(1, 1, -1, -1);
  EXPECT_GT(largest_difference(kept, panned, picture), 40) << "the pan moved nothing";
  EXPECT_LE(largest_difference(kept, back, picture), 1);

  // The next run with the same home reads views.tsv: "Go to:" 2 is enabled once the first
  // frame is drawn, and restores the kept view.
  std::string views;
  {
    std::ifstream in(home_ / ".ferlo" / "views.tsv");
    std::getline(in, views, '\0');
  }
  EXPECT_TRUE(std::regex_match(
      views, std::regex("2(\t-?[0-9]+\\.[0-9]{3}){3}(\t-?[0-9]+\\.[0-9]{6}){2}\n")))
      << views;
  const ChildResult second = drive_view(with_start(
      {"read go_to_view_2 enabled", "read go_to_view_1 enabled", "shot " + path("opened.png"),
       "click go_to_view_2", "wait-still", "shot " + path("restored.png")}));
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.out, "true\nfalse\n");
  const QImage opened = shot("opened.png"), restored = shot("restored.png");
  // The file keeps millimetres and microradians, so the restored camera may sit a hair off
  // the kept one: a few edge pixels may differ, against a sixth of the picture for the
  // opening view.
  const int pixels = picture.width() * picture.height();
  EXPECT_GT(count_differing(kept, opened, picture, 1), pixels / 20) << "opened at the kept view";
  EXPECT_LT(count_differing(kept, restored, picture, 1), pixels / 500);
}

// A views.tsv with a line spoilt by a NUL in the real program: the good view is offered, the
// spoilt one is not, and the first keep moves the file aside byte for byte before it writes the
// views in use.
TEST_F(ViewDrive, ADamagedViewsLineIsNotOfferedAndTheFileIsKeptAsItWas) {
  if (!on_display()) GTEST_SKIP() << "no X display for the OpenGL window";
  cone_ = cone_copc(home_);
  ASSERT_FALSE(cone_.empty()) << "the cone could not be made";
  const fs::path folder = home_ / ".ferlo";
  fs::create_directories(folder);
  const std::string damaged = std::string("2\t1.000\t2.000\t30.000\t0.500000\t-0.250000\n") +
                              std::string("3\t1\t2\t3\0\t4\t5\n", 13);
  std::ofstream(folder / "views.tsv", std::ios::binary) << damaged;
  const ChildResult r =
      drive_view(with_start({"read go_to_view_2 enabled", "read go_to_view_3 enabled",
                             "key Shift+F1", "wait-still", "read go_to_view_1 enabled"}));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "true\nfalse\ntrue\n");
  std::string kept, now;
  {
    std::ifstream in(folder / "views.tsv.unreadable", std::ios::binary);
    std::getline(in, kept, '\x01');
    std::ifstream fresh(folder / "views.tsv", std::ios::binary);
    std::getline(fresh, now, '\x01');
  }
  EXPECT_EQ(kept, damaged);
  EXPECT_TRUE(
      std::regex_match(now, std::regex("1(\t-?[0-9]+\\.[0-9]{3}){3}(\t-?[0-9]+\\.[0-9]{6}){2}\n"
                                       "2\t1\\.000\t2\\.000\t30\\.000\t0\\.500000\t-0\\.250000\n")))
      << now;
}

// "Classes" opens the Display classes panel; its "All off" leaves nothing but the sky, and
// "All on" brings the cone back.
TEST_F(ViewDrive, AllOffLeavesOnlyTheBackground) {
  if (!on_display()) GTEST_SKIP() << "no X display for the OpenGL window";
  cone_ = cone_copc(home_);
  ASSERT_FALSE(cone_.empty()) << "the cone could not be made";
  const ChildResult r = drive_view(
      with_start({"click view_classes", "wait-still", "shot " + path("all.png"),
                  "click classes_all_off", "wait-still", "shot " + path("none.png"),
                  "click classes_all_on", "wait-still", "shot " + path("again.png"), "items"}));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto area = item_rect(r.out, "ViewTabViewArea");
  const auto panel = item_rect(r.out, "DisplayClassesPanel");
  ASSERT_TRUE(area && panel) << r.out;
  // The picture left of the panel.
  QRect left = area->adjusted(1, 1, -1, -1);
  left.setRight(panel->left() - 2);
  const QImage all = shot("all.png"), none = shot("none.png"), again = shot("again.png");
  EXPECT_GT(sharp_pixels(all, left), 10000) << "no cone to hide";
  EXPECT_EQ(sharp_pixels(none, left), 0);
  EXPECT_LE(largest_difference(all, again, left), 1);
}

// "Speed test" on the toolbar: ten seconds later the dialog shows the four-line report, which
// the log holds after a blank line; a second test, started while the dialog is open, replaces
// the text in the open dialog, and "Close" removes it. The open dialog holds the keyboard, so
// the second test comes through the toolbar's callback, not a key on the picture behind it.
TEST_F(ViewDrive, TheSpeedTestReportsInItsDialogAndTheLog) {
  if (!on_display()) GTEST_SKIP() << "no X display for the OpenGL window";
  cone_ = cone_copc(home_);
  ASSERT_FALSE(cone_.empty()) << "the cone could not be made";
  const ChildResult r = drive_view({"resize 1280 720",
                                    "wait-match view_status points",
                                    "set log_text Ready.",
                                    "press view_speed_test",
                                    "echo started",
                                    "wait speed_test_shown true",
                                    "read speed_test_report text",
                                    "echo --",
                                    "print log_text",
                                    "echo --",
                                    "record speed_test_shown",
                                    "call view_tab_on_speed_test",
                                    "wait-match log_text (?s)3D speed: .*3D speed: ",
                                    "read speed_test_report text",
                                    "echo --",
                                    "recorded speed_test_shown",
                                    "echo --",
                                    "click speed_test_close",
                                    "wait speed_test_shown false",
                                    "frames 2",
                                    "items"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string out = r.out;
  const std::regex report(
      "3D speed: [0-9]+\\.[0-9] fps avg \\([0-9]+ frames / 1[0-9]\\.[0-9] s\\)\n"
      " {15}drawn [0-9]+\\.[0-9]{2} M per frame, [0-9]+ M total, [0-9]+\\.[0-9] M pts/s\n"
      " {15}[0-9]+x[0-9]+, budget [0-9]+\\.[0-9] M pts, size [0-9.]+ px, EDL (on|off)\n"
      " {15}gpu [^\n]+ \\([^\n]+, [^\n]+\\)");
  ASSERT_EQ(out.rfind("started\n", 0), 0u) << out;
  const std::vector<std::string> one = lines_between(out, "started", "--");
  ASSERT_EQ(one.size(), 4u) << out;
  const std::string text = one[0] + "\n" + one[1] + "\n" + one[2] + "\n" + one[3];
  EXPECT_TRUE(std::regex_match(text, report)) << text;
  const size_t log_at = out.find("--\n") + 3;
  EXPECT_EQ(out.substr(log_at, out.find("\n--\n", log_at) - log_at), "Ready.\n\n" + text);

  // The second report in the same dialog: speed_test_shown never left true.
  const size_t second_at = out.find("--\n", log_at + text.size()) + 3;
  const std::string rest = out.substr(second_at);
  const std::vector<std::string> two = lines_between("x\n" + rest, "x", "--");
  ASSERT_EQ(two.size(), 4u) << out;
  EXPECT_TRUE(std::regex_match(two[0] + "\n" + two[1] + "\n" + two[2] + "\n" + two[3], report));
  EXPECT_NE(rest.find("--\n--\n"), std::string::npos) << "the dialog closed between:\n" << out;
  EXPECT_EQ(out.find("SpeedTestDialog"), std::string::npos) << out;
  EXPECT_NE(out.find("ViewTabToolbar"), std::string::npos) << out;
}

}  // namespace
}  // namespace ferlo::gui::test
