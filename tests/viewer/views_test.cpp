// The five kept views: keeping and recalling them, their file views.tsv written whole through a
// file beside it, and the reader's leniency about what it passes over.
#include "viewer/views.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/files.hpp"
#include "support/test_support.hpp"
#include "viewer/actions.hpp"
#include "viewer/input.hpp"
#include "viewer/open.hpp"
#include "viewer/synthetic_cloud.hpp"

namespace ferlo::viewer {
namespace {

namespace fs = std::filesystem;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A viewer showing a synthetic cloud whose centre lies far from the origin, so that world and
// view coordinates differ, in a fresh home.
class KeptViews : public testing::Test {
 protected:
  void SetUp() override {
    auto cloud = test::synthetic_cloud({{VoxelKey{}, 10}});
    cloud->centre = {1000.5, 2000.25, 30.0};
    v_ = &create_viewer(*holder_.borrow(), {});
    test::show(*v_, cloud);
  }
  // Puts the eye at a world position.
  void look_from(double x, double y, double z, double yaw, double pitch) {
    v_->eye = {x - 1000.5, y - 2000.25, z - 30.0};
    v_->yaw = yaw;
    v_->pitch = pitch;
  }
  std::string views_file() const { return home_.path() + "/.ferlo/views.tsv"; }
  std::string message() const { return v_->messages.size() == 1 ? v_->messages[0].text : "?"; }

  ferlo::test::TempHome home_;
  ViewerHolder holder_{1};
  Viewer* v_ = nullptr;
};

TEST_F(KeptViews, AKeepWritesEverySetSlotInOrder) {
  look_from(-7.25, 3, 0.5, 0, 0.125);
  save_view(*v_, 0);
  look_from(5.1234, 15.5, 12.0, 1.5707963, -0.25);
  v_->redraw = false;
  save_view(*v_, 2);
  EXPECT_TRUE(v_->redraw);
  EXPECT_EQ(message(), "view 3 saved");
  EXPECT_EQ(v_->messages[0].colour, kInfoColour);
  EXPECT_EQ(read_text(views_file()),
            "1\t-7.250\t3.000\t0.500\t0.000000\t0.125000\n"
            "3\t5.123\t15.500\t12.000\t1.570796\t-0.250000\n");
  EXPECT_FALSE(path_exists(views_file() + ".tmp"));
  // The slot holds the world position, not the view one.
  EXPECT_NEAR(v_->views[2].x, 5.1234, 1e-9);
  EXPECT_NEAR(v_->views[2].z, 12.0, 1e-9);
}

TEST_F(KeptViews, RecallPutsTheEyeBackAsKept) {
  v_->views[3] = {true, 1010.5, 2000.25, 40, -2.0, 2.5};
  recall_view(*v_, 3);
  EXPECT_EQ(message(), "view 4");
  EXPECT_NEAR(v_->eye[0], 10, 1e-12);
  EXPECT_NEAR(v_->eye[1], 0, 1e-12);
  EXPECT_NEAR(v_->eye[2], 10, 1e-12);
  EXPECT_EQ(v_->yaw, -2.0);
  EXPECT_EQ(v_->pitch, 2.5) << "a recalled pitch is not clamped";

  const Vec3 eye = v_->eye;
  recall_view(*v_, 1);
  EXPECT_EQ(message(), "view 2 is empty (Shift+F2 keeps one)");
  EXPECT_EQ(v_->eye, eye);
}

TEST_F(KeptViews, SlotsOutsideTheFiveAndNoCloudOnlyRedraw) {
  v_->views[0] = {true, 0, 0, 0, 0, 0};
  for (int slot : {-1, 5, 7}) {
    for (bool keep : {true, false}) {
      v_->redraw = false;
      keep ? save_view(*v_, slot) : recall_view(*v_, slot);
      EXPECT_TRUE(v_->redraw) << slot;
      EXPECT_TRUE(v_->messages.empty()) << slot;
    }
  }
  const Vec3 eye = v_->eye;
  v_->cloud.reset();
  save_view(*v_, 1);
  recall_view(*v_, 0);
  EXPECT_TRUE(v_->messages.empty());
  EXPECT_FALSE(v_->views[1].set);
  EXPECT_EQ(v_->eye, eye);
  EXPECT_FALSE(path_exists(views_file()));
}

TEST_F(KeptViews, AKeepThatCannotBeWrittenStaysForTheSession) {
  v_->views_file.reset();
  save_view(*v_, 2);
  EXPECT_EQ(message(), "view 3 kept for this session only (no home directory)");
  EXPECT_TRUE(v_->views[2].set);

  // A home that is a file: its ".ferlo" folder cannot be made.
  const std::string file_home = home_.path() + "/plain";
  write_text(file_home, "x");
  v_->views_file = views_path(std::nullopt, file_home);
  save_view(*v_, 0);
  EXPECT_EQ(message().rfind("view 1 kept for this session only (Not a directory", 0), 0)
      << message();

  // views.tsv is a folder: the rename over it fails and says where.
  v_->views_file = views_file();
  fs::create_directories(views_file() + "/inside");
  save_view(*v_, 4);
  EXPECT_EQ(message().rfind("view 5 kept for this session only (" + views_file() + ": ", 0), 0)
      << message();
  EXPECT_FALSE(path_exists(views_file() + ".tmp"));
  EXPECT_TRUE(v_->views[0].set && v_->views[2].set && v_->views[4].set);
}

// A disk that fills part-way through the write: the views already in the file stay whole.
TEST_F(KeptViews, AWriteCutShortLeavesTheOldFileWhole) {
  const std::string old = "1\t1.000\t2.000\t3.000\t0.000000\t0.000000\n";
  write_text(views_file(), old);
  for (SavedView& s : v_->views) s = {true, 100000.25, -300000.5, 12345.125, 1.25, -0.5};
  // Writes past 40 bytes fail as on a full disk.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto old_signal = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 40;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  save_view(*v_, 3);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_signal);

  EXPECT_EQ(message().rfind("view 4 kept for this session only (" + views_file() + ": ", 0), 0)
      << message();
  EXPECT_EQ(read_text(views_file()), old);
  EXPECT_FALSE(path_exists(views_file() + ".tmp"));
}

TEST_F(KeptViews, TheKeysAndTheSlotCallbackKeepAndRecall) {
  const SteadyTime now{};
  const std::string f2 = "\xEF\x9C\x85";  // U+F705
  look_from(1, 2, 3, 0.5, -0.5);
  ASSERT_TRUE(view_key(holder_, "\x10", true, false, now));
  ASSERT_TRUE(view_key(holder_, f2, true, false, now));
  ASSERT_TRUE(view_key(holder_, "\x10", false, false, now));
  EXPECT_EQ(message(), "view 2 saved");
  look_from(50, 60, 70, 0, 0);
  ASSERT_TRUE(view_key(holder_, f2, true, false, now));
  EXPECT_EQ(message(), "view 2");
  EXPECT_NEAR(v_->eye[0], 1 - 1000.5, 1e-9);
  EXPECT_EQ(v_->pitch, -0.5);

  EXPECT_TRUE(view_slot(holder_, 3, true));
  EXPECT_EQ(message(), "view 4 saved");
  EXPECT_TRUE(view_slot(holder_, 0, false));
  EXPECT_EQ(message(), "view 1 is empty (Shift+F1 keeps one)");
  EXPECT_FALSE(holder_.borrowed());
  ViewerHolder empty;
  EXPECT_TRUE(view_slot(empty, 0, true));
}

TEST_F(KeptViews, ANewViewerReadsTheKeptViews) {
  look_from(5.1234, 15.5, 12.0, 1.5707963, -0.25);
  save_view(*v_, 2);
  ViewerHolder next;
  next.borrow()->views_file = views_file();
  const Viewer& w = create_viewer(*next.borrow(), {});
  EXPECT_TRUE(w.views[2].set);
  EXPECT_FALSE(w.views[0].set || w.views[1].set || w.views[3].set || w.views[4].set);
  EXPECT_DOUBLE_EQ(w.views[2].x, 5.123);
  EXPECT_DOUBLE_EQ(w.views[2].yaw, 1.570796);
  EXPECT_DOUBLE_EQ(w.views[2].pitch, -0.25);
}

TEST(ViewsFile, TheReaderPassesOverWhatIsNotAView) {
  const std::string text =
      "1\t1\t2\t3\t0.5\t-0.5\t9\n"             // seven fields
      "0\t1\t2\t3\t4\t5\n"                     // slot 0
      "6\t1\t2\t3\t4\t5\n"                     // slot 6
      "-1\t1\t2\t3\t4\t5\n"                    // slot -1
      "+-1\t1\t2\t3\t4\t5\n"                   // not a number
      "18446744073709551617\t1\t2\t3\t4\t5\n"  // too large
      "1\t1\t2\t3\t4\n"                        // five fields
      "3\tNaN\t2\t3\t4\t5\n"                   // not finite
      "3\t1\tinf\t3\t4\t5\n"                   // not finite
      "3\t1\t2\t3\t4\t+-5\n"                   // not a number
      "3\t1\t2\tthree\t4\t5\n"                 // not a number
      "3 4\t1\t2\t3\t4\t5\n"                   // not a slot
      "\n"
      " +2 \t 10.5 \t\t-2\t1e2\t.5\t-0.25\n"  // seven: the empty field counts
      " +2 \t 10.5 \t-2\t1e2\t.5\t-0.25 \r\n"
      "4\t1\t1\t1\t1\t1\r\n"
      "4\t7\t8\t9\t-1\t2.75";  // a later line wins; the last line needs no line feed
  const SavedViews views = parse_views_text(text);
  EXPECT_FALSE(views[0].set);
  EXPECT_FALSE(views[2].set);
  EXPECT_FALSE(views[4].set);
  ASSERT_TRUE(views[1].set);
  EXPECT_EQ(views[1].x, 10.5);
  EXPECT_EQ(views[1].y, -2);
  EXPECT_EQ(views[1].z, 100);
  EXPECT_EQ(views[1].yaw, 0.5);
  EXPECT_EQ(views[1].pitch, -0.25);
  ASSERT_TRUE(views[3].set);
  EXPECT_EQ(views[3].x, 7);
  EXPECT_EQ(views[3].pitch, 2.75);
}

TEST(ViewsFile, WrittenTextReadsBack) {
  SavedViews views{};
  views[4] = {true, -0.0004, 1e6, -12.5, 3.1415926535, -1.5};
  views[0] = {true, 1.0005, 2, 3, 0, 0};
  const std::string text = views_file_text(views);
  EXPECT_EQ(text,
            "1\t1.000\t2.000\t3.000\t0.000000\t0.000000\n"
            "5\t-0.000\t1000000.000\t-12.500\t3.141593\t-1.500000\n");
  const SavedViews back = parse_views_text(text);
  EXPECT_TRUE(back[0].set && back[4].set);
  EXPECT_FALSE(back[1].set || back[2].set || back[3].set);
  EXPECT_EQ(back[4].yaw, 3.141593);
  EXPECT_EQ(views_file_text({}), "");
}

TEST(ViewsFile, AFileThatIsNotUtf8SetsNothing) {
  ferlo::test::TempDir dir;
  const std::string path = dir.file("views.tsv");
  write_text(path, "1\t1\t2\t3\t4\t5\n2\t1\t2\t3\t4\t5 \xff\n");
  EXPECT_FALSE(read_saved_views(path)[0].set);
  write_text(path, "1\t1\t2\t3\t4\t5\n");
  EXPECT_TRUE(read_saved_views(path)[0].set);
  EXPECT_FALSE(read_saved_views(dir.file("none.tsv"))[0].set);
  EXPECT_FALSE(read_saved_views(std::nullopt)[0].set);
}

TEST(ViewsFile, TheFileLiesInTheUsersFerloFolder) {
  using O = std::optional<std::string>;
  EXPECT_EQ(views_path(O("/p"), O("/h")), O("/p/.ferlo/views.tsv"));
  EXPECT_EQ(views_path(std::nullopt, O("/h/")), O("/h/.ferlo/views.tsv"));
  EXPECT_EQ(views_path(O(""), O("/h")), O(".ferlo/views.tsv"));
  EXPECT_EQ(views_path(std::nullopt, std::nullopt), std::nullopt);
  // The holder starts with the file this process's environment names.
  ferlo::test::TempHome home;
  EXPECT_EQ(ViewerHolder().borrow()->views_file, O(home.path() + "/.ferlo/views.tsv"));
}

}  // namespace
}  // namespace ferlo::viewer
