// The five kept views: keeping and recalling them, their file views.tsv written whole through a
// file beside it, and the reader's leniency about what it passes over.
#include "viewer/views.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "base/files.hpp"
#include "base/text.hpp"
#include "support/test_support.hpp"
#include "viewer/actions.hpp"
#include "viewer/input.hpp"
#include "viewer/open.hpp"
#include "viewer/synthetic_cloud.hpp"

namespace ferlo::viewer {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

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

// Bytes that are no UTF-8 text, with line feeds among them, as a damaged disk block gives.
std::string random_bytes(size_t n) {
  std::string out(n, '\0');
  uint64_t s = 0x9E3779B97F4A7C15u;
  for (char& c : out) {
    s = s * 6364136223846793005u + 1442695040888963407u;
    c = static_cast<char>(s >> 56);
  }
  return out;
}

TEST(ViewsFile, ALineThatIsNotUtf8IsSkippedAndNamedTheOthersStay) {
  ferlo::test::TempDir dir;
  const std::string path = dir.file("views.tsv");
  const std::string one = "1\t1\t2\t3\t4\t5\n", five = "5\t6\t7\t8\t0.5\t-0.5\n";
  const std::string noise = random_bytes(64 * 1024);
  const size_t noise_lines = static_cast<size_t>(std::count(noise.begin(), noise.end(), '\n'));
  struct Case {
    std::string text;
    std::vector<size_t> skipped;
    std::string said;
  };
  const Case cases[] = {
      // Even a comment's bad byte spoils its own line only.
      {"# kept by r\xe9mi\n" + one + five, {1}, "line 1"},
      {one + "2\t1\t2\t3\t4\t5 \xff\n" + five, {2}, "line 2"},
      {one + "\xc3\n\xff\xfe\n" + five, {2, 3}, "lines 2 and 3"},
  };
  for (const Case& c : cases) {
    write_text(path, c.text);
    const ReadViews read = read_saved_views(path);
    EXPECT_TRUE(read.views[0].set && read.views[4].set) << c.said;
    EXPECT_FALSE(read.views[1].set) << c.said;
    EXPECT_EQ(read.skipped, c.skipped);
    EXPECT_FALSE(read.whole());
    EXPECT_EQ(views_read_note(read, path),
              path + ": skipped " + c.said +
                  " (not UTF-8 text); its other views are in use; the file is kept beside "
                  "itself before a view is next kept");
  }
  // 64 KB of random bytes between two views: both views stay, and the note stays short.
  write_text(path, one + "\n" + noise + "\n" + five);
  const ReadViews read = read_saved_views(path);
  EXPECT_TRUE(read.views[0].set && read.views[4].set);
  EXPECT_GT(read.skipped.size(), 10u);
  // The empty line after the first view counts too.
  EXPECT_LE(read.skipped.size(), noise_lines + 2);
  const std::string note = views_read_note(read, path).value_or("");
  EXPECT_NE(note.find(" lines in all) (not UTF-8 text)"), std::string::npos) << note;
  EXPECT_LT(note.size(), 400u) << note;

  write_text(path, one);
  EXPECT_TRUE(read_saved_views(path).whole());
  EXPECT_TRUE(read_saved_views(path).views[0].set);
  EXPECT_EQ(views_read_note(read_saved_views(path), path), std::nullopt);
  // Nothing there reads whole: there is nothing to keep.
  EXPECT_TRUE(read_saved_views(dir.file("none.tsv")).whole());
  EXPECT_FALSE(read_saved_views(dir.file("none.tsv")).views[0].set);
  EXPECT_FALSE(read_saved_views(std::nullopt).views[0].set);
}

// Damage that leaves the text UTF-8: each line that sets no view is named with why, between two
// views that stay in use.
TEST(ViewsFile, EveryUtf8LineThatSetsNoViewIsNamedWithWhy) {
  ferlo::test::TempDir dir;
  const std::string path = dir.file("views.tsv");
  const std::string one = "1\t1\t2\t3\t4\t5\n", five = "5\t6\t7\t8\t0.5\t-0.5\n";
  struct Case {
    std::string line;
    std::string why;
  };
  const Case cases[] = {
      {"2\t1\t2\t3\0\t4\t5"s, "holds the control character U+0000"},
      {"2\t1\t2\x1b\t3\t4\t5", "holds the control character U+001B"},
      {"2\t1\t2\t3\t4\xc2\x9b\t5", "holds the control character U+009B"},
      {"2\t1\t2\t3\r5\t4\t5", "holds the control character U+000D"},
      {"\xEF\xBB\xBF"
       "2\t1\t2\t3\t4\t5",
       "holds a byte-order mark"},
      {"2\t1\t2\t3\t4\t5\xEF\xBB\xBF", "holds a byte-order mark"},
      // A NUL in place of a tab: the count is off, and the NUL is what the user should look for.
      {"2\t1\t2\0003\t4\t5"s, "holds the control character U+0000"},
      {"2\t1\t2\t3\t4\t5\t", "7 tab-separated fields, not 6"},
      {"2\t1\t2\t3.5\t.25", "5 tab-separated fields, not 6"},
      {"2\t1\t2\t3", "4 tab-separated fields, not 6"},
      {"2", "1 tab-separated field, not 6"},
      {"   ", "empty"},
      {"", "empty"},
      {"7\t1\t2\t3\t4\t5", "its first field is not a slot number 1 to 5"},
      {"two\t1\t2\t3\t4\t5", "its first field is not a slot number 1 to 5"},
      {"2\t1x\t2\t3\t4\t5", "its x is not a finite number"},
      {"2\t1\t2\tO.5\t4\t5", "its z is not a finite number"},
      {"2\t1\t2\t3\t4\t-", "its pitch is not a finite number"},
      {"2\t1\t2\t3\tnan\t5", "its yaw is not a finite number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    write_text(path, one + c.line + "\n" + five);
    const ReadViews read = read_saved_views(path);
    EXPECT_TRUE(read.views[0].set && read.views[4].set);
    EXPECT_FALSE(read.views[1].set);
    EXPECT_EQ(read.skipped, std::vector<size_t>{2});
    EXPECT_EQ(read.reasons, std::vector<std::string>{c.why});
    EXPECT_EQ(read.reason(0), c.why);
    EXPECT_FALSE(read.whole());
    EXPECT_EQ(views_read_note(read, path),
              path + ": skipped line 2 (" + c.why +
                  "); its other views are in use; the file is kept beside itself before a view "
                  "is next kept");
  }
  // White space and a control character that trimming takes off the ends of a field leave a
  // view that reads; a line for a slot that a later line sets again is read all the same.
  write_text(path, one + "2\t 1 \t2\x0b\t3\t4\t5\r\n" + "5\t0\t0\t0\t0\t0\n" + five);
  EXPECT_TRUE(read_saved_views(path).whole());
  EXPECT_TRUE(read_saved_views(path).views[1].set);
}

// Lines skipped for the same reason are told together, in the order each reason first shows;
// past four reasons the rest are only counted, so that a note stays one readable line.
TEST(ViewsFile, SkippedLinesAreToldTogetherByReason) {
  ferlo::test::TempDir dir;
  const std::string path = dir.file("views.tsv");
  const std::string one = "1\t1\t2\t3\t4\t5\n";
  write_text(path, one + "\n\xff\n2\t1\t2\n\n3\tx\t2\t3\t4\t5\n\xfe\n" + one);
  ReadViews read = read_saved_views(path);
  EXPECT_EQ(read.skipped, (std::vector<size_t>{2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(views_read_note(read, path),
            path +
                ": skipped lines 2 and 5 (empty), lines 3 and 7 (not UTF-8 text), line 4 (3 "
                "tab-separated fields, not 6) and line 6 (its x is not a finite number); its "
                "other views are in use; the file is kept beside itself before a view is next "
                "kept");
  write_text(path, one + "\n\xff\n2\t1\t2\n3\tx\t2\t3\t4\t5\n9\t1\t2\t3\t4\t5\n\x01\n\x02\n");
  read = read_saved_views(path);
  EXPECT_EQ(views_read_note(read, path),
            path +
                ": skipped line 2 (empty), line 3 (not UTF-8 text), line 4 (3 tab-separated "
                "fields, not 6), line 5 (its x is not a finite number) and 3 more lines; its "
                "other views are in use; the file is kept beside itself before a view is next "
                "kept");
}

// A file of a hundred thousand spoilt lines holds one text per reason, and its note counts them.
TEST(ViewsFile, ManySpoiltLinesShareTheirReasonsText) {
  ferlo::test::TempDir dir;
  const std::string path = dir.file("views.tsv");
  std::string text = "1\t1\t2\t3\t4\t5\n";
  for (int i = 0; i < 100000; ++i) text += i % 2 == 0 ? "x\n" : "3\tx\t2\t3\t4\t5\n";
  write_text(path, text);
  const ReadViews read = read_saved_views(path);
  EXPECT_TRUE(read.views[0].set);
  EXPECT_EQ(read.skipped.size(), 100000u);
  EXPECT_EQ(read.reason_of.size(), 100000u);
  EXPECT_EQ(read.reasons, (std::vector<std::string>{"1 tab-separated field, not 6",
                                                    "its x is not a finite number"}));
  EXPECT_EQ(read.reason(99999), "its x is not a finite number");
  const std::string note = views_read_note(read, path).value_or("");
  EXPECT_EQ(note, path +
                      ": skipped lines 2, 4, 6, 8, 10, 12, 14, 16, 18, 20 ... (50000 lines in all) "
                      "(1 tab-separated field, not 6) and lines 3, 5, 7, 9, 11, 13, 15, 17, 19, "
                      "21 ... (50000 lines in all) (its x is not a finite number); its other "
                      "views are in use; the file is kept beside itself before a view is next "
                      "kept");
}

// A sparse file of any size is refused by its size, before a byte of it is read.
TEST(ViewsFile, AFileLargerThanAnyRealOneIsRefusedByItsSize) {
  ferlo::test::TempDir dir;
  const std::string path = dir.file("views.tsv");
  for (uint64_t size : {kMaxViewsBytes + 1, uint64_t{10} << 30}) {
    fs::remove(path);
    write_text(path, "1\t1\t2\t3\t4\t5\n");
    fs::resize_file(path, size);
    const ReadViews read = read_saved_views(path);
    EXPECT_EQ(read.unreadable, format("it is {} bytes, more than the {} that such a file ever "
                                      "holds, so it is not read",
                                      size, kMaxViewsBytes));
    EXPECT_FALSE(read.views[0].set);
    EXPECT_EQ(views_read_note(read, path),
              path + " cannot be read (" + *read.unreadable +
                  "), so it offers no view; the file is kept beside itself before a view is "
                  "next kept");
  }
  // At the limit the file is read, its NUL bytes named as a line that is no view.
  fs::resize_file(path, kMaxViewsBytes);
  const ReadViews at_limit = read_saved_views(path);
  EXPECT_TRUE(at_limit.views[0].set);
  EXPECT_EQ(at_limit.skipped, std::vector<size_t>{2});
  EXPECT_EQ(at_limit.reasons, std::vector<std::string>{"holds the control character U+0000"});
}

TEST_F(KeptViews, AFileNotReadWholeIsKeptBesideItselfNeverOverAnother) {
  const std::string damaged = "1\t1\t2\t3\t4\t5\n# r\xe9mi's\n";
  write_text(views_file(), damaged);
  write_text(views_file() + ".unreadable", "an older one");
  // A new viewer offers the good view and says what it passed over (open_test: again with each
  // cloud opened).
  ViewerHolder next;
  next.borrow()->views_file = views_file();
  Viewer& w = create_viewer(*next.borrow(), {});
  const std::string note = views_file() +
                           ": skipped line 2 (not UTF-8 text); its other views are in use; the "
                           "file is kept beside itself before a view is next kept";
  ASSERT_EQ(w.messages.size(), 1u);
  EXPECT_EQ(w.messages[0].text, note);
  EXPECT_EQ(w.messages[0].colour, kWarningColour);
  EXPECT_TRUE(w.views[0].set);
  EXPECT_EQ(w.views_note, note);
  test::show(w, test::synthetic_cloud({{VoxelKey{}, 10}}));

  save_view(w, 2);
  const std::string kept = views_file() + ".unreadable.2";
  ASSERT_EQ(w.messages.size(), 1u);
  EXPECT_EQ(w.messages[0].text,
            "view 3 saved; the views file that could not be read whole is kept as " + kept);
  EXPECT_EQ(read_text(kept), damaged);
  EXPECT_EQ(read_text(views_file() + ".unreadable"), "an older one");
  // The new file holds the view read from the old one and the new one.
  const ReadViews now = read_saved_views(views_file());
  EXPECT_TRUE(now.whole());
  EXPECT_TRUE(now.views[0].set && now.views[2].set);
  // It reads whole now: the next keep simply replaces it, and a new cloud says nothing of it.
  EXPECT_EQ(w.views_note, std::nullopt);
  save_view(w, 3);
  EXPECT_EQ(w.messages[0].text, "view 4 saved");
  EXPECT_FALSE(path_exists(views_file() + ".unreadable.3"));
}

// A line spoilt in a way that leaves it UTF-8 text is named when the viewer is made, and the
// next keep moves the file aside byte for byte before it writes the views it could read.
TEST_F(KeptViews, ADamagedUtf8LineIsNamedAndTheFileKeptAsideAsItWas) {
  const std::string damaged = "1\t1\t2\t3\t4\t5\n2\t7\t8\0\t9\t0\t0\n"s + "\xEF\xBB\xBF" +
                              "3\t1\t1\t1\t0\t0\r\n4\t10\t20\t30\t0.5\t-0.5";
  write_text(views_file(), damaged);
  ViewerHolder next;
  next.borrow()->views_file = views_file();
  Viewer& w = create_viewer(*next.borrow(), {});
  const std::string note = views_file() +
                           ": skipped line 2 (holds the control character U+0000) and line 3 "
                           "(holds a byte-order mark); its other views are in use; the file is "
                           "kept beside itself before a view is next kept";
  ASSERT_EQ(w.messages.size(), 1u);
  EXPECT_EQ(w.messages[0].text, note);
  EXPECT_EQ(w.messages[0].colour, kWarningColour);
  EXPECT_TRUE(w.views[0].set && w.views[3].set);
  EXPECT_FALSE(w.views[1].set || w.views[2].set);
  // Said again with the cloud the viewer opens.
  test::show(w, test::synthetic_cloud({{VoxelKey{}, 10}}));
  EXPECT_NE(std::find(w.messages.begin(), w.messages.end(), HudLine{note, kWarningColour}),
            w.messages.end());
  // A view the file gave is in use: recalling it puts the eye there.
  recall_view(w, 3);
  EXPECT_EQ(w.messages[0].text, "view 4");
  EXPECT_NEAR(w.eye[0] + w.cloud->centre[0], 10, 1e-9);

  save_view(w, 4);
  const std::string kept = views_file() + ".unreadable";
  EXPECT_EQ(w.messages[0].text,
            "view 5 saved; the views file that could not be read whole is kept as " + kept);
  EXPECT_EQ(read_text(kept), damaged);
  const ReadViews now = read_saved_views(views_file());
  EXPECT_TRUE(now.whole());
  EXPECT_TRUE(now.views[0].set && now.views[3].set && now.views[4].set);
  EXPECT_EQ(now.views[3].y, 20);
}

// What is not a regular file in the file's place is read as nothing, then kept aside as it is,
// link or FIFO, never replaced unseen and never waited on.
TEST_F(KeptViews, AFifoADeviceLinkOrADanglingLinkIsKeptAsideNotReplaced) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    fs::file_type kept_as;
    std::string unreadable;
  };
  const Case cases[] = {
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       fs::file_type::fifo, kNotARegularFile},
      {"a link to a device", [](const std::string& p) { fs::create_symlink("/dev/zero", p); },
       fs::file_type::symlink, kNotARegularFile},
      {"a link to nothing",
       [&](const std::string& p) { fs::create_symlink(home_.path() + "/gone.tsv", p); },
       fs::file_type::symlink, "No such file or directory (os error 2)"},
  };
  int slot = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(views_file());
    fs::create_directories(fs::path(views_file()).parent_path());
    c.make(views_file());
    const ReadViews read = read_saved_views(views_file());
    EXPECT_EQ(read.unreadable, c.unreadable);
    look_from(1, 2, 3, 0, 0);
    save_view(*v_, slot);
    const std::string kept =
        views_file() + ".unreadable" + (slot == 0 ? std::string() : format(".{}", slot + 1));
    EXPECT_EQ(message(), format("view {} saved; the views file that could not be read whole is "
                                "kept as {}",
                                slot + 1, kept));
    EXPECT_EQ(fs::symlink_status(kept).type(), c.kept_as);
    EXPECT_EQ(fs::symlink_status(views_file()).type(), fs::file_type::regular);
    EXPECT_TRUE(read_saved_views(views_file()).views[static_cast<size_t>(slot)].set);
    ++slot;
  }
}

TEST_F(KeptViews, ALeftoverTemporaryFolderIsNamedInTheWay) {
  fs::create_directories(views_file() + ".tmp/inside");
  save_view(*v_, 0);
  EXPECT_EQ(message(), "view 1 kept for this session only (" + views_file() + ": " + views_file() +
                           ".tmp is a folder, in the way of the file that is written there "
                           "first; move it away)");
  EXPECT_TRUE(fs::is_directory(views_file() + ".tmp/inside"));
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
