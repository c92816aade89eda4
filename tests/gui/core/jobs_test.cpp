// Jobs without a window: the form rules, the Index page's job, Start and the two answers of the
// replace confirmation, the worker with its progress and cancellation, the outcome in the log,
// and the road of outputs named like COPC files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "base/files.hpp"
#include "bin/gui/crash_log.hpp"
#include "bin/gui/form_fields.hpp"
#include "bin/gui/job_builder.hpp"
#include "bin/gui/job_control.hpp"
#include "bin/gui/job_runner.hpp"
#include "bin/gui/startup.hpp"
#include "copc/hierarchy.hpp"
#include "lasio/level_shift.hpp"
#include "lasio/reader.hpp"
#include "support/child.hpp"
#include "support/fakes.hpp"
#include "support/gated_arm.hpp"
#include "support/print.hpp"

namespace ferlo::gui {
namespace {

namespace fs = std::filesystem;
using test::Gate;
using test::gated_arm;

// Takes jobs from the form's fields to the finished file without showing a window. The plain tests
// cover field parsing, the texts made from a job and the posting of progress. The Jobs fixture
// installs the callbacks on a MainWindowState, fills in fields, emits its signals and runs the
// event loop until no job runs, because a worker's progress and result arrive through that loop.
// The CopcRoad fixture calls run_job directly with an arm of its own and examines the report and
// the files left behind. Point clouds come from a FERLO_FIXTURE child process.
QString q(const std::string& s) { return QString::fromStdString(s); }

// The stream iterators copy each byte, blanks and line breaks included. A file that cannot be
// opened gives an empty string.
std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A generated cloud: LAS format 3 unless told otherwise.
void make_cloud(const fs::path& path, uint64_t points, int format = 3) {
  const test::ChildResult r =
      test::run_child({FERLO_FIXTURE, "--out", path.string(), "--points", std::to_string(points),
                       "--format", std::to_string(format)});
  // ASSERT_EQ returns from this helper only; the calling test carries on, so the first failure in
  // its output is the one to read.
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

TEST(FormFields, RequiredTextsAndNumbers) {
  // Blanks alone count as empty, and the label passed in begins the message.
  EXPECT_EQ(require_text(u"  \t"_qs, "Point cloud").error(), "Point cloud is empty");
  EXPECT_EQ(require_text(u""_qs, "Output").error(), "Output is empty");
  // Unicode blanks go too; inner ones stay.
  EXPECT_EQ(*require_text(u"\u3000 D:\\a b\\c.las\u00a0\n"_qs, "x"), "D:\\a b\\c.las");

  struct Number {
    const char16_t* text;
    std::optional<double> value;
  };
  // An empty value marks a text that must be refused. Numbers beyond the range of double are
  // accepted: 1e400 becomes infinity and -1e-400 becomes zero. A decimal comma, hexadecimal and a
  // doubled sign are refused.
  const Number numbers[] = {{u"1.5", 1.5},        {u" -2 ", -2.0},
                            {u"+3e2", 300.0},     {u".5", 0.5},
                            {u"5.", 5.0},         {u"1E-3", 0.001},
                            {u"1e400", HUGE_VAL}, {u"-1e-400", -0.0},
                            {u"inf", HUGE_VAL},   {u"-Infinity", -HUGE_VAL},
                            {u"1,5", {}},         {u"", {}},
                            {u"+", {}},           {u"1e", {}},
                            {u"--1", {}},         {u"+-1", {}},
                            {u"0x10", {}},        {u"nan(1)", {}},
                            {u"1 2", {}},         {u"infinit", {}}};
  for (const Number& n : numbers) {
    auto r = parse_number_field(QString::fromUtf16(n.text), "Distance");
    const std::string shown = QString::fromUtf16(n.text).toStdString();
    if (n.value) {
      ASSERT_TRUE(r.ok()) << shown << " " << r.error();
      EXPECT_EQ(*r, *n.value) << shown;
    } else {
      ASSERT_FALSE(r.ok()) << shown;
      // The message shows the text after trimming and in its quoted form, so the user sees the
      // characters that were actually parsed.
      EXPECT_EQ(r.error(), "Distance is not a number: " +
                               quoted_text(trim_white(QString::fromUtf16(n.text)).toStdString()))
          << shown;
    }
  }
  // NaN is unequal to itself, so it cannot go through the table's EXPECT_EQ and is tested apart.
  auto nan = parse_number_field(u"NaN"_qs, "Dz");
  ASSERT_TRUE(nan.ok());
  EXPECT_TRUE(std::isnan(*nan));
  EXPECT_EQ(parse_number_field(u" 10.0x "_qs, "Dz").error(), "Dz is not a number: \"10.0x\"");
}

TEST(FormFields, WholeNumbers) {
  EXPECT_EQ(parse_whole_number("+10"), 10u);
  EXPECT_EQ(parse_whole_number("0"), 0u);
  EXPECT_EQ(parse_whole_number("18446744073709551615"), UINT64_MAX);
  // Unlike the number field, this parser trims nothing, so " 1" is refused. One above the largest
  // 64-bit value is refused too, not wrapped round to 0.
  for (const char* bad : {"10.0", "-3", "", "+", "1e3", " 1", "18446744073709551616", "++1"}) {
    EXPECT_FALSE(parse_whole_number(bad)) << bad;
  }
  // The second argument is the largest value allowed, itself included: 4294967295 passes and
  // 4294967296 does not.
  EXPECT_EQ(parse_whole_number("4294967295", UINT32_MAX), UINT32_MAX);
  EXPECT_FALSE(parse_whole_number("4294967296", UINT32_MAX));
}

TEST(FormFields, TheQuotedForm) {
  EXPECT_EQ(quoted_text("10.0"), "\"10.0\"");
  EXPECT_EQ(quoted_text("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(quoted_text("t\tr\rn\n"), "\"t\\tr\\rn\\n\"");
  EXPECT_EQ(quoted_text(std::string("\x1b\x7f\x01", 3)), "\"\\u{1b}\\u{7f}\\u{1}\"");
  // The length has to be given, because a string built from the bare literal would end at the zero
  // byte and be empty.
  EXPECT_EQ(quoted_text(std::string("\0", 1)), "\"\\u{0}\"");
  // C1 controls too; other non-ASCII text as it is.
  EXPECT_EQ(quoted_text("\xc2\x85x\xc2\xa0\xe0\xb8\x81"), "\"\\u{85}x\xc2\xa0\xe0\xb8\x81\"");
}

TEST(FormFields, ExistingFilesAndFirstLines) {
  const fs::path dir = fs::temp_directory_path() / ("ferlo-fields-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "folder");
  std::ofstream(dir / "file.las") << "x";
  fs::create_symlink(dir / "folder", dir / "to_folder");
  fs::create_symlink(dir / "file.las", dir / "to_file");
  // Links are followed, so a link counts as what it leads to. This one leads nowhere and gets the
  // same message as a missing file, as do a folder and a link to one.
  fs::create_symlink(dir / "gone", dir / "dangling");
  EXPECT_TRUE(require_existing_file((dir / "file.las").string()));
  EXPECT_TRUE(require_existing_file((dir / "to_file").string()));
  for (const char* name : {"folder", "to_folder", "dangling", "missing.las"}) {
    const std::string p = (dir / name).string();
    EXPECT_EQ(require_existing_file(p).error(), p + " does not exist") << name;
  }
  fs::remove_all(dir);

  EXPECT_EQ(first_line_cut(u"one\r\ntwo"_qs, 90), u"one");
  EXPECT_EQ(first_line_cut(u"one\ntwo\r"_qs, 90), u"one");
  // A carriage return at the end is dropped even when no line feed follows it.
  EXPECT_EQ(first_line_cut(u"no break\r"_qs, 90), u"no break");
  EXPECT_EQ(first_line_cut(QString(100, u'x'), 90), QString(90, u'x'));
  // Characters, not UTF-16 units or bytes: a character beyond the basic plane counts once.
  QString wide;
  for (int i = 0; i < 100; ++i) wide += QString::fromUcs4(U"\U0001F600");
  // Each of these characters takes two UTF-16 units, so 90 characters kept make a QString of size
  // 180.
  EXPECT_EQ(first_line_cut(wide, 90).size(), 180);
  EXPECT_EQ(first_line_cut(u"\u0e01\u0e02"_qs, 1), u"\u0e01");
}

TEST(JobRecord, SummaryAndRunningText) {
  const IndexJob job{"/in/site.laz", "/out/site.copc.laz", 2.5, 256};
  EXPECT_EQ(index_job_summary(job, 2000000),
            "Index\n  points  2000000\n  span    256\n  ->      /out/site.copc.laz");
  EXPECT_EQ(running_job_text(Job{job}),
            "              index\n  span        256\n  memory      2.5 GB\n  in          "
            "/in/site.laz\n  out         /out/site.copc.laz");
  // Whole gigabytes are printed without decimals: 4.0 gives "4 GB", while 2.5 stays "2.5 GB".
  EXPECT_EQ(running_job_text(Job{IndexJob{"a", "b", 4.0, 128}}),
            "              index\n  span        128\n  memory      4 GB\n  in          a\n  out"
            "         b");
  // The kinds in their order.
  EXPECT_EQ(job_kind(Job{HeightJob{}}), 0u);
  EXPECT_EQ(job_kind(Job{ClassifyJob{}}), 6u);
  EXPECT_EQ(job_kind(Job{IndexJob{}}), 7u);
  Job merge{MergeJob{{"a", "b"}, "m.laz", false}};
  EXPECT_EQ(job_output(merge), "m.laz");
  // job_output gives access to the field inside the job, so assigning to it changes the job. That
  // is how a job can be handed another output name before its arm runs.
  job_output(merge) = "n.laz";
  EXPECT_EQ(std::get<MergeJob>(merge).output, "n.laz");
}

// Members are destroyed in reverse order, so fakes_, declared before core_, window_ and
// callbacks_, is still there while those go. TearDown has already waited for the workers by then.
class Jobs : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("ferlo-jobs-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
    // The services see this HOME, so settings that a job saves land under root_ and not in the
    // home of whoever runs the tests.
    fakes_.env->vars["HOME"] = (root_ / "home").string();
    core_ = std::make_shared<CoreContext>();
    core_->services = fakes_.services();
    callbacks_ = install_callbacks(window_, anchor(), core_);
    // Start reads the page of the current tab, and 6 is the Index page whose fields set_index
    // fills.
    window_.set_current_tab(6);
    window_.set_log_text(u"Ready."_qs);
  }
  void TearDown() override {
    // A worker may still be reading or writing below root_, so the directory can be removed only
    // once none is left.
    callbacks_.jobs->workers->wait_for_none();
    fs::remove_all(root_);
  }

  // Pairs the window with the calling thread. Updates of the window are made for that thread, so
  // this has to be called on the one that runs the event loop.
  UiAnchor anchor() { return {std::this_thread::get_id(), &window_}; }
  std::string file(const std::string& name) const { return (root_ / name).string(); }
  void set_index(const std::string& in, const std::string& out) {
    window_.set_index_input(q(in));
    window_.set_index_output(q(out));
  }
  // Runs the event loop until no job runs.
  void wait_idle() {
    // qWaitFor handles events while it waits, which lets the worker's posts reach the window; a
    // plain sleep would never see job_running fall. The limit is two minutes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window_.job_running(); }, 120000));
  }

  fs::path root_;
  test::FakeServices fakes_;
  std::shared_ptr<CoreContext> core_;
  MainWindowState window_;
  InstalledCallbacks callbacks_;
};

TEST_F(Jobs, TheIndexPageBuildsItsJob) {
  make_cloud(root_ / "in.las", 3000);
  GuiSettings settings;
  settings.thin_index_gb = 2.5;
  // The fields in their order: the first failure wins.
  set_index("  ", "");
  EXPECT_EQ(build_job_from_form(window_, settings).error(), "Point cloud is empty");
  // The input is missing as well, but the empty output is reported: both texts are required before
  // the disk is looked at.
  set_index(file("missing.las"), " ");
  EXPECT_EQ(build_job_from_form(window_, settings).error(), "Output is empty");
  // The blank and the tab round the path are gone from the message, so trimming comes before the
  // search for the file.
  set_index(" " + file("missing.las") + "\t", file("out.copc.laz"));
  EXPECT_EQ(build_job_from_form(window_, settings).error(),
            file("missing.las") + " does not exist");
  set_index(root_.string(), file("out.copc.laz"));
  EXPECT_EQ(build_job_from_form(window_, settings).error(), root_.string() + " does not exist");
  std::ofstream(root_ / "text.las") << "not a point file";
  set_index(file("text.las"), file("out.copc.laz"));
  const auto not_las = build_job_from_form(window_, settings);
  ASSERT_FALSE(not_las.ok());
  // The reader's own message is handed on unchanged, so the expected text is taken from the reader
  // instead of being written out here.
  EXPECT_EQ(not_las.error(), open_point_file(file("text.las")).error());

  struct Span {
    int node_size;
    uint32_t span;
  };
  // The choices 0 to 3 double from 32 up to 256. A value outside them, such as -1 or 4, falls back
  // to 128, the span of choice 2.
  for (const Span c : {Span{0, 32}, {1, 64}, {2, 128}, {3, 256}, {-1, 128}, {4, 128}}) {
    window_.set_index_node_size(c.node_size);
    set_index(" " + file("in.las") + " ", " " + file("out.copc.laz"));
    auto built = build_job_from_form(window_, settings);
    ASSERT_TRUE(built.ok()) << built.error();
    const IndexJob& job = std::get<IndexJob>(built->job);
    EXPECT_EQ(job.span, c.span) << c.node_size;
    EXPECT_EQ(job.input, file("in.las"));
    EXPECT_EQ(job.output, file("out.copc.laz"));
    EXPECT_EQ(job.memory_gb, 2.5);
    // The 3000 points in the summary come from the cloud itself, since no field of the form holds
    // a count.
    EXPECT_EQ(built->summary, index_job_summary(job, 3000));
  }
  // Building writes nothing.
  EXPECT_FALSE(path_exists(file("out.copc.laz")));
}

TEST_F(Jobs, AWaveformInputIsRefusedBeforeAnythingIsWritten) {
  make_cloud(root_ / "wave.las", 500, 4);
  set_index(file("wave.las"), file("wave.copc.laz"));
  const auto built = build_job_from_form(window_, GuiSettings{});
  ASSERT_FALSE(built.ok());
  // rfind with position 0 can match only at the start, so comparing its result with 0 tests for a
  // prefix.
  EXPECT_EQ(built.error().rfind("point format 4 carries waveform data.\n  COPC allows only", 0), 0u)
      << built.error();
}

TEST_F(Jobs, OtherTabsReadTheReprojectPage) {
  // The Index page's fields would build; the Reproject page's are empty.
  make_cloud(root_ / "in.las", 100);
  set_index(file("in.las"), file("out.copc.laz"));
  // Tab 7 exists while -1 and 99 do not, yet all three lead to the Reproject page and so to its
  // empty input field.
  for (int tab : {7, -1, 99}) {
    window_.set_current_tab(tab);
    EXPECT_EQ(build_job_from_form(window_, GuiSettings{}).error(), "Point cloud is empty") << tab;
  }
}

TEST_F(Jobs, AFormErrorIsLoggedAndStartsNothing) {
  window_.set_log_text(u"Ready."_qs);
  // A long path of non-ASCII names: the status keeps 90 characters of the first line.
  std::string missing = root_.string();
  // Each round adds a slash and five Thai letters of three bytes each. The twelve rounds bring 60
  // letters in 180 bytes, so a cut by bytes would fall far earlier than a cut by characters.
  for (int i = 0; i < 12; ++i)
    missing += "/\xe0\xb8\x97\xe0\xb8\x94\xe0\xb8\xaa\xe0\xb8\xad\xe0\xb8\x9a";
  missing += "/site.las";
  set_index(missing, file("out.copc.laz"));
  emit window_.start_job();
  const QString error = q(missing) + u" does not exist"_qs;
  EXPECT_EQ(window_.log_text(), u"Ready.\n\nerror: "_qs + error);
  // left counts UTF-16 units, which equals characters here because each of these letters takes a
  // single unit.
  EXPECT_EQ(window_.status_text(), u"not started: "_qs + error.left(90));
  EXPECT_GT(error.toUtf8().size(), 90 * 2);
  EXPECT_FALSE(window_.job_running());
  EXPECT_FALSE(window_.confirm_replace_shown());
  EXPECT_FALSE(running_job_text_now());
}

// Replacing an output deletes it before the job starts, so a file the job reads is never
// offered: whichever kind, however the path is spelled, through a hard link, or when the output
// is the grid or the image the job reads.
TEST_F(Jobs, AFileTheJobReadsIsNeverOfferedForReplacing) {
  make_cloud(root_ / "in.las", 3000);
  const std::string cloud = read_bytes(root_ / "in.las");
  std::ofstream(root_ / "grid.gtx") << "grid";
  std::ofstream(root_ / "ortho.tif") << "image";
  fs::create_hard_link(root_ / "in.las", root_ / "linked.las");
  const std::string in = file("in.las");
  // The dot in the middle makes a different string for the same file, so comparing the paths as
  // text would not notice the clash.
  const std::string spelled = (root_ / "." / "in.las").string();
  const thin::ThinParams thin_params;
  // The clash takes several forms: the same path, another spelling, a hard link, the second of
  // several merge inputs, and an output that is the grid or the image.
  const Job jobs[] = {
      HeightJob{in, spelled, file("grid.gtx"), "EPSG:32647", false, false},
      HeightJob{in, file("grid.gtx"), file("grid.gtx"), "EPSG:32647", false, false},
      LevelShiftJob{in, file("linked.las"), 1.0},
      ReprojectJob{in, in, "EPSG:32647", "EPSG:32648"},
      ColorizeJob{in, file("ortho.tif"), file("ortho.tif")},
      MergeJob{{file("other.las"), in}, spelled, false},
      ThinJob{thin_params, in, in},
      ClassifyJob{{}, in, file("linked.las")},
      IndexJob{in, in, 4.0, 128},
  };
  const JobContext context{anchor(), core_, callbacks_.jobs};
  for (const Job& job : jobs) {
    const std::string output = job_output(job);
    window_.set_log_text(u"Ready."_qs);
    // Goes straight to the step after the form, so kinds of job other than the Index page's can be
    // tried without filling in their pages.
    start_or_confirm_job(window_, context, JobWithSummary{job, "summary"});
    const QString error = q(output) + u" is both an input and the output"_qs;
    EXPECT_EQ(window_.log_text(), u"Ready.\n\nerror: "_qs + error) << output;
    EXPECT_EQ(window_.status_text(), u"not started: "_qs + error.left(90));
    EXPECT_FALSE(window_.confirm_replace_shown()) << output;
    // With nothing pending, a later replace answer would have no job to start and no file to
    // delete.
    EXPECT_FALSE(callbacks_.jobs->pending) << output;
    EXPECT_FALSE(window_.job_running());
  }
  EXPECT_EQ(read_bytes(root_ / "in.las"), cloud);
  EXPECT_EQ(read_bytes(root_ / "grid.gtx"), "grid");
  EXPECT_EQ(read_bytes(root_ / "ortho.tif"), "image");
  // Through the page's Start as well; another existing file is still offered.
  set_index(in, spelled);
  emit window_.start_job();
  EXPECT_FALSE(window_.confirm_replace_shown());
  std::ofstream(root_ / "old.copc.laz") << "old";
  set_index(in, file("old.copc.laz"));
  emit window_.start_job();
  EXPECT_TRUE(window_.confirm_replace_shown());
  // Answering the question drops the waiting job, so the test ends without one.
  emit window_.keep_output();
}

TEST_F(Jobs, AnIndexJobRunsToItsReport) {
  make_cloud(root_ / "in.las", 250000);
  set_index(file("in.las"), file("site.copc.laz"));
  window_.set_index_node_size(3);
  QStringList statuses;
  // The lambda runs during each change of the text, so statuses keeps the whole sequence and not
  // just the last one.
  QObject::connect(&window_, &MainWindowState::status_text_changed,
                   [&] { statuses << window_.status_text(); });
  std::optional<std::string> running;
  QObject::connect(&window_, &MainWindowState::progress_changed, [&] {
    // Taken at the first progress change, while the job is still running; the text is cleared once
    // the job is done, so it could not be read after wait_idle.
    if (!running) running = running_job_text_now();
  });
  emit window_.start_job();
  // Start sets this before it returns. No event has been handled yet, so the job cannot already
  // count as finished, however fast the worker is.
  EXPECT_TRUE(window_.job_running());
  wait_idle();
  const QString log = window_.log_text();
  const QString summary = q("\n\nIndex\n  points  250000\n  span    256\n  ->      " +
                            file("site.copc.laz") + "\nwrote " + file("site.copc.laz") + "\n");
  EXPECT_TRUE(log.contains(summary)) << log.toStdString();
  EXPECT_FALSE(log.endsWith(u'\n'));
  EXPECT_EQ(window_.status_text(), u"done");
  EXPECT_EQ(window_.progress(), 1.0f);
  ASSERT_GE(statuses.size(), 3);
  EXPECT_EQ(statuses.front(), u"starting...");
  EXPECT_EQ(statuses.back(), u"done");
  // The last report came before the result: the whole count, over every reading.
  const QString last = statuses[statuses.size() - 2];
  EXPECT_TRUE(last.endsWith(u" points")) << last.toStdString();
  // The status reads "N / M points". Split at the blanks, part 0 is the count so far and part 2
  // the total, and the two must agree at the end.
  EXPECT_EQ(last.section(u' ', 0, 0), last.section(u' ', 2, 2));
  ASSERT_TRUE(running);
  // The memory is 4.0 because no settings were changed, and the span 256 comes from node size
  // choice 3.
  EXPECT_EQ(*running,
            running_job_text(Job{IndexJob{file("in.las"), file("site.copc.laz"), 4.0, 256}}));
  EXPECT_FALSE(running_job_text_now());
  EXPECT_TRUE(read_copc_hierarchy(file("site.copc.laz")).ok());
}

TEST_F(Jobs, CancelLeavesNothingAndTheNextStartRuns) {
  make_cloud(root_ / "in.las", 1500000);
  set_index(file("in.las"), file("site.copc.laz"));
  auto gate = std::make_shared<Gate>();
  callbacks_.jobs->arm = gated_arm(gate);
  emit window_.start_job();
  // Waits until the arm has really begun; a cancel sent earlier could be over before the job
  // reached the work it is meant to stop. get_future may be called once per promise, so each test
  // needs its own Gate.
  gate->reached.get_future().wait();
  emit window_.cancel_job();
  EXPECT_EQ(window_.status_text(), u"cancelling...");
  // The gate opens only after the cancel, so the arm goes on with the flag already set and the
  // outcome does not depend on timing.
  gate->opened.set_value();
  wait_idle();
  EXPECT_EQ(window_.status_text(), u"cancelled");
  EXPECT_TRUE(window_.log_text().endsWith(u"\nerror: cancelled"))
      << window_.log_text().toStdString();
  EXPECT_EQ(window_.progress(), 0.0f);
  EXPECT_FALSE(path_exists(file("site.copc.laz")));
  // The flag stays set until the next job starts, which clears it.
  EXPECT_TRUE(callbacks_.cancel->load());
  // Puts the real arm back, as the gate has been used up. The second run succeeds only if Start
  // clears the flag left set by the cancel.
  callbacks_.jobs->arm = run_job_arm;
  emit window_.start_job();
  wait_idle();
  EXPECT_EQ(window_.status_text(), u"done");
  EXPECT_TRUE(read_copc_hierarchy(file("site.copc.laz")).ok());
}

TEST_F(Jobs, AnExistingOutputAsksAndKeepLeavesIt) {
  make_cloud(root_ / "in.las", 2000);
  std::ofstream(root_ / "site.copc.laz") << "the old output";
  set_index(file("in.las"), file("site.copc.laz"));
  emit window_.start_job();
  EXPECT_TRUE(window_.confirm_replace_shown());
  EXPECT_EQ(window_.confirm_replace_file(), q(file("site.copc.laz")));
  EXPECT_FALSE(window_.job_running());
  // The log is remembered before the answer, so the checks below can demand exactly one added
  // paragraph.
  const QString before = window_.log_text();
  emit window_.keep_output();
  EXPECT_FALSE(window_.confirm_replace_shown());
  EXPECT_EQ(window_.log_text(),
            before + q("\n\nkept " + file("site.copc.laz") + "; nothing was written"));
  EXPECT_EQ(read_bytes(root_ / "site.copc.laz"), "the old output");
  // The waiting job is dropped along with the question, which is why the two further answers below
  // add nothing.
  EXPECT_FALSE(callbacks_.jobs->pending);
  // A second answer finds nothing waiting.
  emit window_.keep_output();
  emit window_.replace_output();
  EXPECT_EQ(window_.log_text(),
            before + q("\n\nkept " + file("site.copc.laz") + "; nothing was written"));
}

TEST_F(Jobs, ReplaceDeletesTheFileAndRuns) {
  make_cloud(root_ / "in.las", 2000);
  std::ofstream(root_ / "site.copc.laz") << "the old output";
  set_index(file("in.las"), file("site.copc.laz"));
  emit window_.start_job();
  ASSERT_TRUE(window_.confirm_replace_shown());
  emit window_.replace_output();
  EXPECT_FALSE(window_.confirm_replace_shown());
  // The line about the replaced file comes before the job's summary, so the log shows the deletion
  // ahead of the run that needed it.
  EXPECT_TRUE(
      window_.log_text().contains(q("\n\nreplaced " + file("site.copc.laz") + "\n\nIndex\n")))
      << window_.log_text().toStdString();
  wait_idle();
  EXPECT_EQ(window_.status_text(), u"done");
  EXPECT_TRUE(read_copc_hierarchy(file("site.copc.laz")).ok());
}

TEST_F(Jobs, ReplaceRemovesFilesOnlyNeverAFolder) {
  make_cloud(root_ / "in.las", 2000);
  fs::create_directories(root_ / "empty.copc.laz");
  fs::create_directories(root_ / "full.copc.laz");
  std::ofstream(root_ / "full.copc.laz" / "keep.txt") << "x";
  // The empty folder matters as much as the full one: fs::remove would delete an empty directory
  // without complaint, whereas a full one is protected by its contents.
  for (const char* name : {"empty.copc.laz", "full.copc.laz"}) {
    window_.set_log_text(QString());
    set_index(file("in.las"), file(name));
    emit window_.start_job();
    ASSERT_TRUE(window_.confirm_replace_shown()) << name;
    emit window_.replace_output();
    // Error 21 is EISDIR on Linux. The failed removal ends the matter: the error is logged and no
    // job starts.
    EXPECT_EQ(window_.log_text(),
              q("\nerror: could not replace " + file(name) + ": Is a directory (os error 21)"))
        << name;
    EXPECT_FALSE(window_.job_running());
    EXPECT_TRUE(fs::is_directory(root_ / name)) << name;
  }
  EXPECT_TRUE(fs::exists(root_ / "full.copc.laz" / "keep.txt"));
}

// The rewrite that remembers a job's grid keeps aside, as it was, a settings file with a line
// that sets nothing (a misspelt key), like Save does.
TEST_F(Jobs, RememberingTheGridKeepsAFileWithALineThatSetsNothingAside) {
  make_cloud(root_ / "in.las", 2000);
  const fs::path folder = root_ / "home" / ".ferlo";
  fs::create_directories(folder);
  // The second key does not set the thread count, so this line would be lost in a rewrite. That is
  // what makes the old file worth keeping.
  const std::string old = "crs\tEPSG:4326\nThreads\t4\n";
  std::ofstream(folder / "settings.tsv", std::ios::binary) << old;
  window_.set_adjust_geoid(u"/grids/tgm2017.gtx"_qs);
  set_index(file("in.las"), file("a.copc.laz"));
  emit window_.start_job();
  wait_idle();
  const fs::path kept = folder / "settings.tsv.unreadable";
  EXPECT_TRUE(window_.log_text().endsWith(
      q("Change it in Settings.\n  the settings file that could not be read is kept as " +
        kept.string())))
      << window_.log_text().toStdString();
  // The old file is kept byte for byte under the new name, while settings.tsv itself is written
  // anew with the grid.
  EXPECT_EQ(read_bytes(kept), old);
  EXPECT_NE(read_bytes(folder / "settings.tsv").find("geoid\t/grids/tgm2017.gtx\n"),
            std::string::npos);
}

TEST_F(Jobs, ASuccessRemembersTheGridOfTheAdjustPage) {
  make_cloud(root_ / "in.las", 2000);
  // The grid is read from the Adjust page even though an Index job runs, and the blanks round it
  // are trimmed before it is stored.
  window_.set_adjust_geoid(u"  /grids/tgm2017.gtx "_qs);
  set_index(file("in.las"), file("a.copc.laz"));
  emit window_.start_job();
  wait_idle();
  EXPECT_TRUE(window_.log_text().endsWith(
      u"\n\nFerlo will start with /grids/tgm2017.gtx next time. Change it in Settings."))
      << window_.log_text().toStdString();
  EXPECT_EQ(core_->settings->snapshot().geoid, "/grids/tgm2017.gtx");
  EXPECT_NE(
      read_bytes(root_ / "home" / ".ferlo" / "settings.tsv").find("geoid\t/grids/tgm2017.gtx\n"),
      std::string::npos);
  // The same grid again says nothing.
  set_index(file("in.las"), file("b.copc.laz"));
  // The field still holds the grid that is already in the settings, so there is nothing new to
  // save or to announce.
  emit window_.start_job();
  wait_idle();
  EXPECT_EQ(window_.status_text(), u"done");
  EXPECT_FALSE(window_.log_text().endsWith(u"Settings."));
  // A failed job remembers nothing.
  window_.set_adjust_geoid(u"/grids/other.gtx"_qs);
  set_index(file("in.las"), file("c.copc.laz"));
  // This arm fails at once and touches no file, so the unsaved grid can be put down to the failure
  // alone.
  callbacks_.jobs->arm = [](Job&, const ArmContext&) -> JobResult {
    return make_error("failed on purpose");
  };
  emit window_.start_job();
  wait_idle();
  EXPECT_EQ(window_.status_text(), u"failed");
  EXPECT_TRUE(window_.log_text().endsWith(u"\nerror: failed on purpose"));
  EXPECT_EQ(core_->settings->snapshot().geoid, "/grids/tgm2017.gtx");
  // Settings that cannot be saved are passed over in silence.
  callbacks_.jobs->arm = run_job_arm;
  // The field still holds /grids/other.gtx, so there is a new grid to save but no home folder to
  // save it in. The job must still end as done.
  fakes_.env->vars.erase("HOME");
  set_index(file("in.las"), file("d.copc.laz"));
  emit window_.start_job();
  wait_idle();
  EXPECT_EQ(window_.status_text(), u"done");
  EXPECT_FALSE(window_.log_text().endsWith(u"Settings."));
  // The value in memory stays at the old grid as well, so the program does not run on a setting
  // that never reached the disk.
  EXPECT_EQ(core_->settings->snapshot().geoid, "/grids/tgm2017.gtx");
  // An empty field says nothing either.
  fakes_.env->vars["HOME"] = (root_ / "home").string();
  // HOME is back, so saving would work again, and only the blank field can be the reason for the
  // silence.
  window_.set_adjust_geoid(u"  "_qs);
  set_index(file("in.las"), file("e.copc.laz"));
  emit window_.start_job();
  wait_idle();
  EXPECT_FALSE(window_.log_text().endsWith(u"Settings."));
  EXPECT_EQ(core_->settings->snapshot().geoid, "/grids/tgm2017.gtx");
}

TEST_F(Jobs, QuittingWhileAJobRunsWaitsForIt) {
  make_cloud(root_ / "in.las", 1500000);
  set_index(file("in.las"), file("site.copc.laz"));
  auto gate = std::make_shared<Gate>();
  callbacks_.jobs->arm = gated_arm(gate);
  emit window_.start_job();
  // The arm must be running before the quit is sent, or there would be no job for it to wait for.
  gate->reached.get_future().wait();
  emit window_.quit_app();
  EXPECT_EQ(window_.status_text(), u"cancelling...");
  EXPECT_TRUE(callbacks_.cancel->load());
  gate->opened.set_value();
  // The loop runs on until the job's result has come back, then quits.
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_FALSE(window_.job_running());
  EXPECT_EQ(window_.status_text(), u"cancelled");
  EXPECT_FALSE(path_exists(file("site.copc.laz")));
  // The request is cleared once it has been carried out, so it cannot end a later loop.
  EXPECT_FALSE(callbacks_.jobs->quit_when_done);
}

TEST(Progress, ReportsPostTheirTextAndAnswerTheFlag) {
  MainWindowState w;
  const UiAnchor anchor{std::this_thread::get_id(), &w};
  CancelFlag cancel{false};
  // A total of zero must not be divided by: the bar shows 0, and the answer is still to go on.
  EXPECT_TRUE(report_progress(anchor, cancel, 0, 0));
  QCoreApplication::processEvents();
  EXPECT_EQ(w.status_text(), u"0 / 0 points");
  EXPECT_EQ(w.progress(), 0.0f);
  // From another thread, in order; more than the total is not clamped.
  std::thread([&] {
    report_progress(anchor, cancel, 1, 4);
    // Going past the total gives 6 / 4 = 1.5, which is passed on as it is.
    report_progress(anchor, cancel, 6, 4);
  }).join();
  // The spy is created after the thread has finished and still counts two changes. The posts had
  // therefore been waiting in the queue and were applied only by processEvents.
  QSignalSpy statuses(&w, &MainWindowState::status_text_changed);
  QCoreApplication::processEvents();
  EXPECT_EQ(statuses.count(), 2);
  EXPECT_EQ(w.status_text(), u"6 / 4 points");
  EXPECT_EQ(w.progress(), 1.5f);
  const uint64_t big = UINT64_MAX;
  report_progress(anchor, cancel, big, big);
  QCoreApplication::processEvents();
  EXPECT_EQ(w.status_text(), u"18446744073709551615 / 18446744073709551615 points");
  EXPECT_EQ(w.progress(), 1.0f);
  cancel.store(true);
  // False tells the job to stop, yet this last report is still posted and shown.
  EXPECT_FALSE(report_progress(anchor, cancel, 2, 4));
  QCoreApplication::processEvents();
  EXPECT_EQ(w.status_text(), u"2 / 4 points");
}

TEST(Progress, APostThatArrivesAfterTheWindowChangesNothing) {
  auto w = std::make_unique<MainWindowState>();
  const UiAnchor anchor{std::this_thread::get_id(), w.get()};
  CancelFlag cancel{false};
  report_progress(anchor, cancel, 1, 2);
  // The window goes while the post is still queued. The post must not reach through the anchor's
  // pointer, which now leads nowhere.
  w.reset();
  QCoreApplication::processEvents();  // nothing to touch, nothing happens
  MainWindowState other;
  // A default thread id belongs to no running thread, so this thread does not match the anchor and
  // the window is left alone. The last call, with the right id, does change it.
  show_progress_on_ui(UiAnchor{std::thread::id(), &other}, u"x"_qs, 0.5f);
  show_status_on_ui(UiAnchor{std::thread::id(), &other}, u"x"_qs);
  EXPECT_EQ(other.status_text(), u"");
  show_status_on_ui(UiAnchor{std::this_thread::get_id(), &other}, u"loading x..."_qs);
  EXPECT_EQ(other.status_text(), u"loading x...");
}

TEST(Progress, CancelSetsTheFlagThenSaysSo) {
  MainWindowState w;
  auto core = std::make_shared<CoreContext>();
  test::FakeServices fakes;
  core->services = fakes.services();
  const InstalledCallbacks cb =
      install_callbacks(w, UiAnchor{std::this_thread::get_id(), &w}, core);
  // Emitted from another thread, the cancel sets the flag there and then but leaves the text
  // alone, because the window may be changed only on its own thread.
  std::thread([&] { emit w.cancel_job(); }).join();
  EXPECT_TRUE(cb.cancel->load());
  EXPECT_EQ(w.status_text(), u"");
  emit w.cancel_job();
  EXPECT_EQ(w.status_text(), u"cancelling...");
}

// The road of outputs named like COPC files, with an arm that shifts a small LAS file.
class CopcRoad : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("ferlo-road-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    make_cloud(root_ / "in.las", 30000);
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string file(const std::string& name) const { return (root_ / name).string(); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    // The directory is read in no fixed order, so the names are sorted before tests compare them
    // with a list. Comparing the full list also exposes a pending file left behind.
    for (const auto& e : fs::directory_iterator(root_)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  // A job whose arm shifts in.las into whatever output it is handed, noting that name.
  JobResult run(const std::string& output, const ProgressCallback& progress = {},
                std::function<void()> after_pass = {}) {
    JobArm arm = [this, after_pass](Job& job, const ArmContext& c) -> JobResult {
      written_to_ = job_output(job);
      auto r = level_shift_file(file("in.las"), job_output(job), 0.5, c.progress);
      // Runs when the pass has written its file but run_job has not yet gone on to the indexing.
      // Tests use this moment to cancel, to put a file in the way or to change the settings.
      if (after_pass) after_pass();
      return r;
    };
    return run_job(Job{LevelShiftJob{file("in.las"), output, 0.5}}, arm,
                   ArmContext{progress, {}, &settings_});
  }

  fs::path root_;
  SettingsStore settings_;
  std::string written_to_;
};

TEST_F(CopcRoad, ACopcNameIsWrittenPendingThenIndexed) {
  const JobResult r = run(file("site.COPC.LAZ"));
  ASSERT_TRUE(r.ok()) << r.error();
  // The ending is recognised in capitals too, and the rest of the name keeps its case: only the
  // final .LAZ gives way to .pending-index.laz.
  EXPECT_EQ(written_to_, file("site.COPC.pending-index.laz"));
  EXPECT_EQ(names(), (std::vector<std::string>{"in.las", "site.COPC.LAZ"}));
  // The pass report names the requested path, then a blank line, then the indexing report.
  EXPECT_EQ(r->rfind("wrote " + file("site.COPC.LAZ") + "\n", 0), 0u) << *r;
  // The arm was given the pending name and its report would carry it, so the name has to be put
  // back to the one the user asked for.
  EXPECT_EQ(r->find("pending-index"), std::string::npos) << *r;
  EXPECT_NE(r->find("\n\nindexed as COPC\n  points          30000\n"), std::string::npos) << *r;
  // The search starts at 1 to step over the report's first word; a second "wrote" would come from
  // the indexing report.
  EXPECT_EQ(r->find("wrote ", 1), std::string::npos) << *r;
  EXPECT_TRUE(read_copc_hierarchy(file("site.COPC.LAZ")).ok());
}

TEST_F(CopcRoad, OtherNamesAndIndexJobsAreWrittenDirectly) {
  // None of these ends in .copc.laz, though each is close to it, so the arm gets the requested
  // name itself.
  for (const char* name : {"copc.las", "site.laz", "copc"}) {
    ASSERT_TRUE(run(file(name)).ok()) << name;
    EXPECT_EQ(written_to_, file(name));
  }
  // An index job never goes through a pending file.
  std::string handed;
  JobArm arm = [&](Job& job, const ArmContext& c) {
    handed = job_output(job);
    return run_job_arm(job, c);
  };
  const JobResult r = run_job(Job{IndexJob{file("in.las"), file("x.copc.laz"), 4.0, 128}}, arm,
                              ArmContext{{}, {}, &settings_});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(handed, file("x.copc.laz"));
  // The blank line separates the pass report from the indexing report, so a report without one
  // shows that no second step was added.
  EXPECT_EQ(r->find("\n\n"), std::string::npos);
}

TEST_F(CopcRoad, TooLittleMemoryLeavesAnOrdinaryLaz) {
  GuiSettings s;
  // A millionth of a gigabyte is about a thousand bytes, far too little to index 30000 points, so
  // the pass succeeds and the indexing fails.
  s.thin_index_gb = 1e-6;
  settings_.store(s);
  const JobResult r = run(file("site.copc.laz"));
  // The job counts as failed although its points are saved, so the error text has to carry the
  // report of the pass as well as the reason and the advice.
  ASSERT_FALSE(r.ok());
  const std::string& e = r.error();
  EXPECT_EQ(e.rfind("wrote " + file("site.copc.laz") + "\n", 0), 0u) << e;
  EXPECT_NE(e.find("\n\nindexing " + file("site.copc.laz") + " as COPC failed:\n"),
            std::string::npos)
      << e;
  EXPECT_TRUE(e.ends_with(
      "\n\nThe result itself is not lost: it is saved at that path as an ordinary LAZ, usable "
      "right now. Raise \"Thin index (GB)\" in Settings and run it through the Index (COPC) tab "
      "to finish turning it into one."))
      << e;
  // The pending file has been moved to the requested name, so the path in the message really holds
  // the result.
  EXPECT_EQ(names(), (std::vector<std::string>{"in.las", "site.copc.laz"}));
  auto h = open_point_file(file("site.copc.laz"));
  ASSERT_TRUE(h.ok()) << h.error();
  EXPECT_EQ(h->header().point_count, 30000u);
  EXPECT_EQ(h->header().point_format, 3);
  EXPECT_FALSE(read_copc_hierarchy(file("site.copc.laz")).ok());
}

// Where no allowance could help, the advice says why and names no setting to raise.
TEST_F(CopcRoad, AFileNoIndexingCanTakeIsNotSentToTheSettings) {
  make_cloud(root_ / "wave.las", 5000, 4);
  make_cloud(root_ / "empty.las", 0);
  struct Case {
    const char* input;
    std::string advice;
  };
  const Case cases[] = {
      {"wave.las",
       "It cannot be turned into one as it is: its point format carries waveforms, which no COPC "
       "point format can hold. A copy in a point format without waveforms can be indexed."},
      {"empty.las",
       "It cannot be turned into one: it holds no points, and a COPC file needs at least one. "
       "Only a result that keeps some points can be indexed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string output = file(std::string(c.input) + ".copc.laz");
    // Reads the file of the current case where the fixture's arm would read in.las, so that its
    // waveforms or its lack of points reach the indexing step.
    JobArm arm = [&](Job& job, const ArmContext& a) -> JobResult {
      return level_shift_file(file(c.input), job_output(job), 0.5, a.progress);
    };
    const JobResult r = run_job(Job{LevelShiftJob{file(c.input), output, 0.5}}, arm,
                                ArmContext{{}, {}, &settings_});
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(
        r.error().ends_with("\n\nThe result itself is not lost: it is saved at that path "
                            "as an ordinary LAZ, usable right now. " +
                            c.advice))
        << r.error();
    // The advice promises a usable file at the output path, so the file is opened to prove it.
    EXPECT_TRUE(open_point_file(output).ok());
  }
}

TEST_F(CopcRoad, ACancelWhileIndexingIsTheSameRecovery) {
  bool pass_done = false;
  // The callback agrees to go on throughout the pass and refuses from the moment the pass is done,
  // so the cancel can take effect only during indexing.
  const JobResult r = run(
      file("site.copc.laz"), [&](uint64_t, uint64_t) { return !pass_done; },
      [&] { pass_done = true; });
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find(" as COPC failed:\ncancelled\n\nThe result itself is not lost"),
            std::string::npos)
      << r.error();
  EXPECT_EQ(names(), (std::vector<std::string>{"in.las", "site.copc.laz"}));
  EXPECT_TRUE(open_point_file(file("site.copc.laz")).ok());
}

TEST_F(CopcRoad, AFailedPassNamesThePendingFileAndLeavesNothing) {
  // Refusing from the first report stops the pass itself. Nothing has been finished at that point,
  // so there is no result to rescue and the error is the bare "cancelled".
  const JobResult r = run(file("site.copc.laz"), [](uint64_t, uint64_t) { return false; });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "cancelled");
  EXPECT_EQ(names(), (std::vector<std::string>{"in.las"}));
  // An earlier run's pending file makes the pass refuse, naming it.
  std::ofstream(root_ / "site.copc.pending-index.laz") << "left over";
  const JobResult stale = run(file("site.copc.laz"));
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error(), "refusing to overwrite a file that already exists:\n  " +
                               file("site.copc.pending-index.laz"));
}

TEST_F(CopcRoad, AFileThatAppearsMeanwhileIsNeverReplaced) {
  const JobResult r =
      run(file("site.copc.laz"), {}, [&] { std::ofstream(root_ / "site.copc.laz") << "theirs"; });
  ASSERT_FALSE(r.ok());
  // Error 17 is EEXIST. A plain POSIX rename would replace the other file without a word, so the
  // move must be of a kind that refuses an occupied name.
  EXPECT_TRUE(
      r.error().ends_with("\n\nWorse, the finished result could not be moved into place "
                          "either (File exists (os error 17)); it is still at " +
                          file("site.copc.pending-index.laz") + "."))
      << r.error();
  EXPECT_EQ(read_bytes(root_ / "site.copc.laz"), "theirs");
  // The finished points stay under the pending name, and the message says where, so neither file
  // is lost.
  EXPECT_TRUE(open_point_file(file("site.copc.pending-index.laz")).ok());
}

TEST_F(CopcRoad, TheAllowanceIsReadWhenIndexingStarts) {
  GuiSettings s;
  s.thin_index_gb = 1e-6;
  settings_.store(s);
  // The job starts with the allowance that fails in TooLittleMemoryLeavesAnOrdinaryLaz and gets
  // 3.5 GB only after the pass. It can succeed only if the setting is read then, so a user may
  // raise it during a long job.
  const JobResult r = run(file("site.copc.laz"), {}, [&] {
    GuiSettings more;
    more.thin_index_gb = 3.5;
    settings_.store(more);
  });
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_NE(r->find(" of 3.5 GB allowed"), std::string::npos) << *r;
}

}  // namespace
}  // namespace ferlo::gui
