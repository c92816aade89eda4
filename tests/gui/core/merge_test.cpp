// The Merge page's core: path equality, the file list's handlers, the job built from the list
// and the merge on the worker.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QTest>
#include <filesystem>
#include <fstream>

#include "base/files.hpp"
#include "base/pool.hpp"
#include "bin/gui/crash_log.hpp"
#include "bin/gui/job_builder.hpp"
#include "bin/gui/job_runner.hpp"
#include "bin/gui/path_text.hpp"
#include "bin/gui/startup.hpp"
#include "copc/hierarchy.hpp"
#include "lasio/reader.hpp"
#include "merge/plan.hpp"
#include "support/child.hpp"
#include "support/fakes.hpp"
#include "support/print.hpp"

namespace ferlo::gui {
namespace {

namespace fs = std::filesystem;

// The bytes are read as UTF-8, so a path made with file() can be compared with the window's
// QString text.
QString q(const std::string& s) { return QString::fromStdString(s); }

// A file that can't be opened reads as an empty string rather than failing the test.
std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The rows fix what counts as one path by text alone, without touching the disk. Either slash
// separates, repeated and trailing separators don't matter, and only the drive letter ignores
// case. A "." inside a path is dropped, but a leading one still sets "./x.laz" apart from "x.laz",
// and ".." is never resolved, so "a/../x.laz" is not "x.laz".
TEST(PathText, SamePathByComponents) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    bool same;
  };
  const Case cases[] = {
      {u"D:\\a\\x.laz", u"D:/a/x.laz", true},
      {u"D:\\a\\x.laz", u"d:\\a\\x.laz", true},
      {u"D:\\a\\x.laz", u"D:\\a\\.\\x.laz", true},
      {u"D:\\a\\x.laz", u"D:\\\\a//x.laz\\", true},
      {u"D:\\a\\x.laz", u"D:\\a\\X.laz", false},
      {u"D:\\a\\x.laz", u"D:\\A\\x.laz", false},
      {u"D:\\a\\x.laz", u"E:\\a\\x.laz", false},
      {u"D:\\a\\x.laz", u"D:a\\x.laz", false},
      {u"D:\\a\\x.laz", u"\\a\\x.laz", false},
      {u"/scan/x.laz", u"\\scan\\x.laz", true},
      {u"/scan/x.laz", u"scan/x.laz", false},
      {u"./x.laz", u"x.laz", false},
      {u"./x.laz", u".//./x.laz", true},
      {u"a/../x.laz", u"x.laz", false},
      {u"", u"", true},
      {u"", u".", false},
  };
  // Each pair is compared both ways round, since the answer must not depend on which path comes
  // first.
  for (const Case& c : cases) {
    const QString a = QString::fromUtf16(c.a);
    const QString b = QString::fromUtf16(c.b);
    EXPECT_EQ(same_path_text(a, b), c.same) << a.toStdString() << " | " << b.toStdString();
    EXPECT_EQ(same_path_text(b, a), c.same) << b.toStdString() << " | " << a.toStdString();
  }
}

// A generated cloud: LAS format 3 unless told otherwise.
void make_cloud(const fs::path& path, uint64_t points, int seed, int format = 3) {
  const test::ChildResult r =
      test::run_child({FERLO_FIXTURE, "--out", path.string(), "--points", std::to_string(points),
                       "--format", std::to_string(format), "--seed", std::to_string(seed)});
  // ASSERT_EQ returns from this helper only, so the calling test records the failure and carries
  // on.
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

// Runs the real handlers on a window state with no window behind it. A test queues dialog answers,
// emits the signals a user's click would send, then reads the result back from window_, the
// recorded dialog calls and the files under root_.
class MergeCore : public testing::Test {
 protected:
  // The process id in the folder name keeps test processes running side by side apart. Removing
  // the folder first clears what an earlier run with the same id may have left.
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("ferlo-merge-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "scan");
    fakes_.env->vars["HOME"] = (root_ / "home").string();
    // Relative paths in the list are resolved against this folder, which lets a test use
    // "scan/a.laz" without changing the process's own working folder.
    fakes_.platform->working = root_;
    core_ = std::make_shared<CoreContext>();
    core_->services = fakes_.services();
    callbacks_ = install_callbacks(window_, {std::this_thread::get_id(), &window_}, core_);
    // With this tab current, build_job_from_form and start_job work on the merge form, and the
    // tests below rely on getting a MergeJob.
    window_.set_current_tab(3);
    // A known first entry lets tests compare the whole log. New entries follow it after a blank
    // line.
    window_.set_log_text(u"Ready."_qs);
  }
  void TearDown() override {
    // The workers must finish before the folder goes, because a job may still be reading or
    // writing files in it.
    callbacks_.jobs->workers->wait_for_none();
    fs::remove_all(root_);
  }
  std::string file(const std::string& name) const { return (root_ / name).string(); }
  // Queues the reply to one dialog. An empty list stands for a dialog the user cancelled.
  void answer(const QStringList& paths) { fakes_.dialogs->answers.push_back(paths); }
  QStringList listed() const { return window_.merge_file_list(); }
  // qWaitFor keeps the event loop turning, so updates sent from the worker to this thread are
  // delivered while the test waits. It gives up after two minutes, and returns at once if no job
  // is running.
  void wait_idle() {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window_.job_running(); }, 120000));
  }

  fs::path root_;
  test::FakeServices fakes_;
  std::shared_ptr<CoreContext> core_;
  MainWindowState window_;
  // Declared last, so it is destroyed first, while the window, core and fakes it was installed
  // with still exist.
  InstalledCallbacks callbacks_;
};

TEST_F(MergeCore, AddingAppendsInOrderAndNamesTheOutputOnce) {
  answer({u"D:\\scan\\north.laz"_qs, u"D:\\scan\\south.laz"_qs});
  emit window_.add_merge_files();
  ASSERT_EQ(fakes_.dialogs->calls.size(), 1u);
  const auto& call = fakes_.dialogs->calls[0];
  EXPECT_EQ(call.kind, test::FakeFileDialogs::Kind::OpenMany);
  ASSERT_EQ(call.request.filters.size(), 2u);
  EXPECT_EQ(call.request.filters[0].name, u"LAS / LAZ");
  EXPECT_EQ(call.request.filters[0].extensions, (QStringList{u"las"_qs, u"laz"_qs}));
  EXPECT_EQ(call.request.filters[1].name, u"All files");
  EXPECT_EQ(call.request.filters[1].extensions, QStringList{u"*"_qs});
  // An empty list opens wherever the dialog likes.
  EXPECT_EQ(call.request.start_folder, std::nullopt);
  EXPECT_EQ(listed(), (QStringList{u"D:\\scan\\north.laz"_qs, u"D:\\scan\\south.laz"_qs}));
  // The name comes from the first file chosen: same folder and separators, with "_merged" added to
  // the stem.
  EXPECT_EQ(window_.merge_output(), u"D:\\scan\\north_merged.laz");
  // Nothing repeated: nothing logged.
  EXPECT_EQ(window_.log_text(), u"Ready.");

  // More files later leave the output alone, and go to the end.
  answer({u"D:\\scan\\east.laz"_qs});
  emit window_.add_merge_files();
  EXPECT_EQ(listed().size(), 3);
  EXPECT_EQ(listed().back(), u"D:\\scan\\east.laz");
  EXPECT_EQ(window_.merge_output(), u"D:\\scan\\north_merged.laz");

  // An output of blanks is not empty, so it stays; the settings' extension names a new one.
  GuiSettings las;
  // The first file below is a .laz, so a result ending in .las can only come from this setting.
  las.output_ext = "las";
  core_->settings->store(las);
  window_.set_merge_file_list({});
  window_.set_merge_output(u" "_qs);
  answer({u"/x/a.laz"_qs});
  emit window_.add_merge_files();
  EXPECT_EQ(window_.merge_output(), u" ");
  // Only a truly empty output lets the next added file name it, so "/x/a.laz" now gives
  // "/x/a_merged.las".
  window_.set_merge_output(u""_qs);
  window_.set_merge_file_list({});
  answer({u"/x/a.laz"_qs});
  emit window_.add_merge_files();
  EXPECT_EQ(window_.merge_output(), u"/x/a_merged.las");
}

TEST_F(MergeCore, RepeatsAreDroppedAndCountedOnce) {
  window_.set_merge_file_list({u"D:\\a\\x.laz"_qs});
  // Two spellings of the listed file, one new file twice, and a file that differs by case.
  answer({u"D:/a/x.laz"_qs, u"d:\\a\\.\\x.laz"_qs, u"D:\\a\\y.laz"_qs, u"D:/a/y.laz"_qs,
          u"D:\\a\\X.laz"_qs});
  emit window_.add_merge_files();
  EXPECT_EQ(listed(), (QStringList{u"D:\\a\\x.laz"_qs, u"D:\\a\\y.laz"_qs, u"D:\\a\\X.laz"_qs}));
  // Two spellings of x.laz and the second y.laz make the 3. X.laz differs in the case of its name,
  // so it is added and not counted. One line reports the whole batch.
  EXPECT_EQ(window_.log_text(),
            u"Ready.\n\n3 file(s) were already in the list and were not added again.");
  // Every path is kept as the dialog gave it, whatever its characters.
  const QString odd = u"/scan/\u0e17\u0e14\u0e2a\u0e2d\u0e1a \U0001F600 \\ x.laz"_qs;
  answer({odd});
  emit window_.add_merge_files();
  EXPECT_EQ(listed().back(), odd);
  // A cancelled dialog changes nothing.
  const QStringList before = listed();
  answer({});
  emit window_.add_merge_files();
  EXPECT_EQ(listed(), before);
}

TEST_F(MergeCore, TheDialogOpensBesideTheFirstFileWhenItsFolderExists) {
  struct Case {
    std::string first;
    std::optional<std::string> folder;
  };
  // Only the folder has to exist: no a.laz is ever created. A bare "a.laz" has no folder part, so
  // it suggests nothing even though the working folder exists.
  const Case cases[] = {
      {file("scan/a.laz"), file("scan")},
      // Relative to the working folder, which is the test's root.
      {"scan/a.laz", file("scan")},
      {file("gone/a.laz"), std::nullopt},
      {"a.laz", std::nullopt},
  };
  for (const Case& c : cases) {
    // The second entry lies in a folder that is never made, and it must have no effect on the
    // choice.
    window_.set_merge_file_list({q(c.first), q(file("other/b.laz"))});
    answer({});
    emit window_.add_merge_files();
    const auto& got = fakes_.dialogs->calls.back().request.start_folder;
    if (c.folder) {
      ASSERT_TRUE(got) << c.first;
      EXPECT_EQ(*got, q(*c.folder)) << c.first;
    } else {
      EXPECT_EQ(got, std::nullopt) << c.first;
    }
  }
}

TEST_F(MergeCore, RemovingAndClearing) {
  const QStringList three{u"/s/a.laz"_qs, u"/s/b.laz"_qs, u"/s/c.laz"_qs};
  window_.set_merge_file_list(three);
  window_.set_merge_output(u"/s/out.laz"_qs);
  window_.set_merge_drop_extra_bytes(true);
  // Valid rows are 0 to 2, so 3 is the first one past the end. Rows outside the range are ignored
  // without a log entry.
  for (int row : {3, 5, -1, INT32_MIN, INT32_MAX}) {
    emit window_.remove_merge_file(row);
    EXPECT_EQ(listed(), three) << row;
  }
  emit window_.remove_merge_file(0);
  EXPECT_EQ(listed(), (QStringList{u"/s/b.laz"_qs, u"/s/c.laz"_qs}));
  // Rows shift after a removal: with a.laz gone, row 1 is c.laz, not b.laz.
  emit window_.remove_merge_file(1);
  EXPECT_EQ(listed(), QStringList{u"/s/b.laz"_qs});
  emit window_.clear_merge_files();
  EXPECT_TRUE(listed().isEmpty());
  emit window_.clear_merge_files();
  EXPECT_TRUE(listed().isEmpty());
  // Clearing empties the list alone. The output path and the extra bytes choice survive it.
  EXPECT_EQ(window_.merge_output(), u"/s/out.laz");
  EXPECT_TRUE(window_.merge_drop_extra_bytes());
  EXPECT_EQ(window_.log_text(), u"Ready.");
}

TEST_F(MergeCore, TheJobIsBuiltFromTheListInItsOrder) {
  make_cloud(root_ / "scan/a.las", 3000, 1);
  make_cloud(root_ / "scan/b.las", 5000, 2);
  make_cloud(root_ / "scan/f1.las", 100, 3, 1);
  const GuiSettings settings;
  // Reads the window afresh at each call, so every change to the form below shows in the next
  // build.
  auto build = [&] { return build_job_from_form(window_, settings); };
  // One file fails before the output is looked at.
  window_.set_merge_file_list({q(file("scan/a.las"))});
  EXPECT_EQ(build().error(), "choose at least two point clouds to merge");
  window_.set_merge_file_list({q(file("scan/b.las")), q(file("scan/a.las"))});
  window_.set_merge_output(u"  "_qs);
  // Here blanks count as empty because the output is trimmed, unlike when files are added, where a
  // blank output is kept.
  EXPECT_EQ(build().error(), "Output is empty");
  // The plan's refusals come through unchanged.
  window_.set_merge_output(q(" " + file("m.laz") + " "));
  for (const char* other : {"scan/f1.las", "scan/missing.las"}) {
    window_.set_merge_file_list({q(file("scan/a.las")), q(file(other))});
    const auto refused = build();
    ASSERT_FALSE(refused.ok()) << other;
    // The expected text is taken from the planner itself, so this holds whatever its wording.
    EXPECT_EQ(refused.error(), build_merge_plan({file("scan/a.las"), file(other)}, false).error());
  }
  window_.set_merge_file_list({q(file("scan/b.las")), q(file("scan/a.las"))});
  window_.set_merge_drop_extra_bytes(true);
  auto built = build();
  ASSERT_TRUE(built.ok()) << built.error();
  const MergeJob& job = std::get<MergeJob>(built->job);
  // b.las was listed first and stays first; the inputs are not sorted.
  EXPECT_EQ(job.inputs, (std::vector<std::string>{file("scan/b.las"), file("scan/a.las")}));
  EXPECT_EQ(job.output, file("m.laz"));
  EXPECT_TRUE(job.drop_extra_bytes);
  // The points are the sum over the inputs: 5000 + 3000 = 8000.
  EXPECT_EQ(built->summary, "Merge\n  files 2\n  points 8000\n  ->    " + file("m.laz"));
  EXPECT_EQ(running_job_text(built->job),
            "              merge\n  in          " + file("scan/b.las") + "\n  in          " +
                file("scan/a.las") + "\n  out         " + file("m.laz"));
  // Building a job only plans it; the output is not created until the job runs.
  EXPECT_FALSE(path_exists(file("m.laz")));
  // The summary counts entries, not distinct files: the same file through a link twice.
  fs::create_symlink(root_ / "scan/a.las", root_ / "scan/link.las");
  window_.set_merge_file_list({q(file("scan/a.las")), q(file("scan/link.las"))});
  built = build();
  ASSERT_TRUE(built.ok()) << built.error();
  // a.las is counted once under each name: 3000 + 3000 = 6000.
  EXPECT_EQ(built->summary, "Merge\n  files 2\n  points 6000\n  ->    " + file("m.laz"));
}

TEST_F(MergeCore, AnOutputThatIsAnInputIsRefusedBeforeAnythingIsAsked) {
  make_cloud(root_ / "scan/a.las", 3000, 1);
  make_cloud(root_ / "scan/b.las", 5000, 2);
  const std::string before = read_bytes(root_ / "scan/b.las");
  fs::create_symlink(root_ / "scan/b.las", root_ / "link.las");
  window_.set_merge_file_list({q(file("scan/a.las")), q(file("scan/b.las"))});
  // The same file as listed, through another spelling, and through a link.
  for (const std::string& out :
       {file("scan/b.las"), file("scan/./b.las"), file("scan//b.las"), file("link.las")}) {
    // Reset for each spelling, so the exact comparison sees one refusal and not those of earlier
    // rounds.
    window_.set_log_text(u"Ready."_qs);
    window_.set_merge_output(q(out));
    emit window_.start_job();
    const std::string error = out + " is both an input and the output";
    EXPECT_EQ(window_.log_text(), q("Ready.\n\nerror: " + error)) << out;
    EXPECT_EQ(window_.status_text(), q("not started: " + error)) << out;
    // The output exists in every round, yet the question about replacing it must not appear,
    // because the refusal comes first.
    EXPECT_FALSE(window_.confirm_replace_shown()) << out;
    EXPECT_FALSE(window_.job_running()) << out;
  }
  EXPECT_EQ(read_bytes(root_ / "scan/b.las"), before);
}

TEST_F(MergeCore, StartMergesTheListIntoOneFile) {
  rebuild_pool_for_tests(8);
  // Inputs that straddle the 1,000,000-point batches of the pass.
  make_cloud(root_ / "scan/a.laz", 700000, 1);
  make_cloud(root_ / "scan/b.laz", 650001, 2);
  window_.set_merge_file_list({q(file("scan/a.laz")), q(file("scan/b.laz"))});
  window_.set_merge_output(q(file("m.laz")));
  QStringList statuses;
  // Both connections have to be in place before start_job, or the first changes would be missed.
  QObject::connect(&window_, &MainWindowState::status_text_changed,
                   [&] { statuses << window_.status_text(); });
  std::optional<std::string> running;
  QObject::connect(&window_, &MainWindowState::progress_changed, [&] {
    // Keeps the text from the first progress change only, while the job is under way.
    if (!running) running = running_job_text_now();
  });
  emit window_.start_job();
  wait_idle();
  EXPECT_EQ(window_.status_text(), u"done") << window_.log_text().toStdString();
  const QString log = window_.log_text();
  EXPECT_TRUE(log.contains(q("\n\nMerge\n  files 2\n  points 1350001\n  ->    " + file("m.laz") +
                             "\nwrote " + file("m.laz") + "\n")))
      << log.toStdString();
  auto out = open_point_file(file("m.laz"));
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->header().point_count, 1350001u);
  // Every report counts over both inputs against the plan's total; the last is the whole.
  ASSERT_GE(statuses.size(), 4);
  // The last status is "done", so the final count is the one before it: 700000 + 650001 = 1350001.
  // The size check above keeps these indexes in range.
  EXPECT_EQ(statuses[statuses.size() - 2], u"1350001 / 1350001 points");
  // Splitting at spaces and keeping everything from the third field drops "N /", so the test
  // checks the total without depending on how many points the first report covers.
  EXPECT_EQ(statuses[1].section(u' ', 2), u"1350001 points");
  ASSERT_TRUE(running);
  EXPECT_EQ(*running, "              merge\n  in          " + file("scan/a.laz") +
                          "\n  in          " + file("scan/b.laz") + "\n  out         " +
                          file("m.laz"));
  rebuild_pool_for_tests(0);
}

TEST_F(MergeCore, ACopcOutputIsMergedPendingThenIndexed) {
  make_cloud(root_ / "scan/a.laz", 20000, 1);
  make_cloud(root_ / "scan/b.laz", 30000, 2);
  window_.set_merge_file_list({q(file("scan/a.laz")), q(file("scan/b.laz"))});
  window_.set_merge_output(q(file("m.copc.laz")));
  emit window_.start_job();
  wait_idle();
  EXPECT_EQ(window_.status_text(), u"done") << window_.log_text().toStdString();
  EXPECT_FALSE(window_.log_text().contains(u"pending-index"));
  // The merge goes to this side file first and the index step turns it into the final output. The
  // name must neither stay on disk nor show up in the log.
  EXPECT_FALSE(path_exists(file("m.copc.pending-index.laz")));
  // Reading the hierarchy shows that the output really was indexed, and opening it below shows
  // that it still reads as an ordinary point file.
  auto copc = read_copc_hierarchy(file("m.copc.laz"));
  ASSERT_TRUE(copc.ok()) << copc.error();
  auto out = open_point_file(file("m.copc.laz"));
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->header().point_count, 50000u);
}

TEST_F(MergeCore, ACancelledMergeLeavesNothing) {
  // More points than one batch of 1,000,000 holds, so work remains when the first report arrives.
  make_cloud(root_ / "scan/a.laz", 1200000, 1);
  make_cloud(root_ / "scan/b.laz", 20000, 2);
  window_.set_merge_file_list({q(file("scan/a.laz")), q(file("scan/b.laz"))});
  window_.set_merge_output(q(file("m.laz")));
  // Cancel at the first report, after the first batch has been written.
  callbacks_.jobs->arm = [this](Job& job, const ArmContext& context) {
    ArmContext held = context;
    // Wraps the job's own progress: the cancel flag is raised, then the report is passed on. It
    // must call context.progress, not held.progress, which would call itself without end. The
    // reference to context is good because it is used only while this arm runs.
    held.progress = [this, &context](uint64_t done, uint64_t total) {
      callbacks_.cancel->store(true);
      return context.progress(done, total);
    };
    return run_job_arm(job, held);
  };
  emit window_.start_job();
  wait_idle();
  EXPECT_EQ(window_.status_text(), u"cancelled");
  // No partly written output may remain under the final name.
  EXPECT_FALSE(path_exists(file("m.laz")));
}

}  // namespace
}  // namespace ferlo::gui
