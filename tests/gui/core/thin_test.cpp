// The Thin Points page's core: its preset, the job built from its fields, and the thin on the
// worker with its refusals, cancellation and what it leaves on disk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "base/files.hpp"
#include "base/pool.hpp"
#include "bin/gui/crash_log.hpp"
#include "bin/gui/derived_values.hpp"
#include "bin/gui/job_builder.hpp"
#include "bin/gui/job_runner.hpp"
#include "bin/gui/startup.hpp"
#include "bin/gui/trackers.hpp"
#include "classes/classes.hpp"
#include "copc/hierarchy.hpp"
#include "lasio/reader.hpp"
#include "support/child.hpp"
#include "support/fakes.hpp"
#include "support/print.hpp"

namespace ferlo::gui {
namespace {

namespace fs = std::filesystem;

QString q(const std::string& s) { return QString::fromStdString(s); }

// Binary mode keeps the CR LF row ends that the CSV checks compare. The stream isn't checked, so a
// file that can't be opened reads as an empty string.
std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every change of the Thin fields the preset may write, and the CSV request, in order.
struct Writes {
  QStringList seen;
  // The connections capture this but are tied to the window's lifetime, so a Writes must stay
  // where it was built, neither copied nor moved, and must outlive the last change made to the
  // window.
  explicit Writes(MainWindowState& w) {
    // Makes one slot per signal. The slot takes no arguments, which lets Qt drop the new value
    // whatever its type, so just the name and the order are recorded.
    auto note = [this](const char* name) {
      return [this, name] { seen.push_back(QString::fromLatin1(name)); };
    };
    QObject::connect(&w, &MainWindowState::thin_preset_changed, &w, note("preset"));
    QObject::connect(&w, &MainWindowState::thin_method_changed, &w, note("method"));
    QObject::connect(&w, &MainWindowState::thin_cell_changed, &w, note("cell"));
    QObject::connect(&w, &MainWindowState::thin_keep_changed, &w, note("keep"));
    QObject::connect(&w, &MainWindowState::thin_from_class_changed, &w, note("from_class"));
    QObject::connect(&w, &MainWindowState::thin_other_classes_changed, &w, note("other_classes"));
    QObject::connect(&w, &MainWindowState::thin_thinned_action_changed, &w, note("thinned"));
    QObject::connect(&w, &MainWindowState::use_csv_output, &w, note("csv"));
  }
};

TEST(ThinPreset, APickWritesThePresetThenAsksForCsv) {
  MainWindowState w;
  install_change_trackers(w);
  // The preset writes 0 to these two fields, and a setter given the value already held emits
  // nothing. Moving both to 1 first makes the preset's writes show up in the list.
  w.set_thin_other_classes(1);
  w.set_thin_thinned_action(1);
  // Built after the two setters above, so that their signals don't count.
  const Writes writes(w);
  w.apply_thin_preset(1);
  // The index first, then the six fields in order, then the CSV request; the tracker that
  // follows the fields agrees and writes nothing more.
  EXPECT_EQ(writes.seen,
            (QStringList{u"preset"_qs, u"method"_qs, u"cell"_qs, u"keep"_qs, u"from_class"_qs,
                         u"other_classes"_qs, u"thinned"_qs, u"csv"_qs}));
  EXPECT_EQ(w.thin_preset(), 1);
  EXPECT_EQ(w.thin_method(), 2);
  EXPECT_EQ(w.thin_cell(), u"2.5");
  EXPECT_EQ(w.thin_keep(), 3);
  EXPECT_EQ(w.thin_from_class(), 1);
  EXPECT_EQ(w.thin_other_classes(), 0);
  EXPECT_EQ(w.thin_thinned_action(), 0);
  // A field changed by hand: the preset index follows, and nothing is applied.
  w.set_thin_keep(1);
  EXPECT_EQ(w.thin_preset(), 0);
  // Eight entries from the pick, then two from the keep change.
  EXPECT_EQ(writes.seen.size(), 10);
  // The tracker was connected before the recorder and Qt calls slots in the order of connection.
  // So the tracker's write to the index is noted before the keep change that caused it.
  EXPECT_EQ(writes.seen.mid(8), (QStringList{u"preset"_qs, u"keep"_qs}));
}

TEST(ThinPreset, CustomWritesOnlyItsIndexAndTheTrackerNeverApplies) {
  MainWindowState w;
  install_change_trackers(w);
  const Writes writes(w);
  w.apply_thin_preset(0);
  EXPECT_TRUE(writes.seen.isEmpty());  // already 0
  // Sets the bare index, unlike apply_thin_preset: no field follows, which is why the method is
  // still 0 below. The two recorded writes are 0 to 1 here and 1 back to 0 by the pick of entry 0.
  w.set_thin_preset(1);
  w.apply_thin_preset(0);
  EXPECT_EQ(w.thin_preset(), 0);
  EXPECT_EQ(writes.seen, (QStringList{u"preset"_qs, u"preset"_qs}));
  EXPECT_EQ(w.thin_method(), 0);
  // Fields typed into the preset's values: the index shows it, but no CSV is asked for.
  w.set_thin_method(2);
  w.set_thin_cell(u"2.5"_qs);
  w.set_thin_keep(3);
  w.set_thin_from_class(1);
  // Four fields are enough to match: the preset's other two values are 0, where a new window
  // already has them.
  EXPECT_EQ(w.thin_preset(), 1);
  EXPECT_FALSE(writes.seen.contains(u"csv"_qs));
}

// A generated cloud of format 3, classified so that the class filters have work to do.
void make_cloud(const fs::path& path, uint64_t points) {
  const test::ChildResult r = test::run_child(
      {FERLO_FIXTURE, "--out", path.string(), "--points", std::to_string(points), "--classified"});
  // A fatal assertion returns from this helper alone. The calling test goes on without its cloud
  // and fails at a later check.
  ASSERT_EQ(r.exit_code, 0) << r.err;
}

// A window wired as at start-up, on fake services and a scratch directory. Tests either build a
// job from the form directly or emit start_job and wait, which takes the path through the
// installed callbacks and the worker.
class ThinCore : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side apart. Whatever an earlier process
    // with the same id left behind is removed first.
    root_ = fs::temp_directory_path() / ("ferlo-thin-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
    // Home lies inside the scratch directory, so it is removed with it. This is also why "home"
    // appears in every listing that the tests compare.
    fakes_.env->vars["HOME"] = (root_ / "home").string();
    core_ = std::make_shared<CoreContext>();
    core_->services = fakes_.services();
    const UiAnchor anchor{std::this_thread::get_id(), &window_};
    fill_start_values(window_, anchor, *core_, {});
    callbacks_ = install_callbacks(window_, anchor, core_);
    // Tab 4 is what makes build_job_from_form read the Thin fields; built() relies on getting a
    // ThinJob out of the result.
    window_.set_current_tab(4);
    window_.set_log_text(u"Ready."_qs);
  }
  void TearDown() override {
    // The workers must be done before the directory goes and the members are destroyed, since a
    // job still running could use both.
    callbacks_.jobs->workers->wait_for_none();
    fs::remove_all(root_);
  }
  std::string file(const std::string& name) const { return (root_ / name).string(); }
  void set_paths(const std::string& in, const std::string& out) {
    window_.set_thin_input(q(in));
    window_.set_thin_output(q(out));
  }
  Result<JobWithSummary> build() { return build_job_from_form(window_, settings_); }
  // A refused form is a non-fatal failure here and yields a default ThinJob. A caller's std::get
  // for a particular method can then throw, so read the first reported failure.
  ThinJob built() {
    auto b = build();
    EXPECT_TRUE(b.ok()) << b.error();
    return b.ok() ? std::get<ThinJob>(b->job) : ThinJob{};
  }
  void wait_idle() {
    // qWaitFor runs the event loop, so what the worker posts to this thread is delivered while
    // waiting. The condition is tested at once, so job_running must already be set when the emit
    // returns. The limit is two minutes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window_.job_running(); }, 120000));
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root_)) out.push_back(e.path().filename());
    // Directory iteration has no defined order, so the names are sorted before they are compared
    // with a literal list.
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path root_;
  test::FakeServices fakes_;
  std::shared_ptr<CoreContext> core_;
  MainWindowState window_;
  // Declared after the window and the core, and therefore destroyed before them.
  InstalledCallbacks callbacks_;
  // Passed to build() directly and not given to install_callbacks, so a change here has no effect
  // on jobs started through start_job.
  GuiSettings settings_;
};

TEST_F(ThinCore, TheFieldsAreReadInTheirOrder) {
  make_cloud(root_ / "in.las", 1000);
  struct Case {
    std::function<void(MainWindowState&)> form;
    std::string error;
  };
  const std::string in = file("in.las");
  // Each case spoils a form that is otherwise good. Messages quote the trimmed text: " 10.0 " is
  // shown as "10.0" and a blank Dz as "". The densities 0 and -inf do parse as numbers, but no
  // cell size can be derived from them, so they are refused while building.
  const Case cases[] = {
      {[](MainWindowState& w) { w.set_thin_input(u" "_qs); }, "Point cloud is empty"},
      {[](MainWindowState& w) { w.set_thin_output(u""_qs); }, "Output is empty"},
      {[&](MainWindowState& w) { w.set_thin_input(q(file("gone.las"))); },
       file("gone.las") + " does not exist"},
      {[](MainWindowState& w) { w.set_thin_distance(u"four"_qs); },
       "Distance is not a number: \"four\""},
      {[](MainWindowState& w) { w.set_thin_dz(u" "_qs); }, "Dz is not a number: \"\""},
      {[](MainWindowState& w) {
         w.set_thin_method(1);
         w.set_thin_cell(u"0,5"_qs);
       },
       "Cell size is not a number: \"0,5\""},
      {[](MainWindowState& w) {
         w.set_thin_method(2);
         w.set_thin_cell(u"x"_qs);
       },
       "Cell size is not a number: \"x\""},
      {[](MainWindowState& w) {
         w.set_thin_method(3);
         w.set_thin_density(u"a lot"_qs);
       },
       "Points per m2 is not a number: \"a lot\""},
      {[](MainWindowState& w) {
         w.set_thin_method(3);
         w.set_thin_density(u"0"_qs);
       },
       "0 is not a density in points per m2"},
      {[](MainWindowState& w) {
         w.set_thin_method(3);
         w.set_thin_density(u"-inf"_qs);
       },
       "-inf is not a density in points per m2"},
      {[](MainWindowState& w) {
         w.set_thin_method(4);
         w.set_thin_every(u" 10.0 "_qs);
       },
       "Keep 1 in is not a whole number: \"10.0\""},
      {[](MainWindowState& w) {
         w.set_thin_method(7);
         w.set_thin_every(u"-3"_qs);
       },
       "Keep 1 in is not a whole number: \"-3\""},
      {[](MainWindowState& w) {
         w.set_thin_method(4);
         w.set_thin_every(u""_qs);
       },
       "Keep 1 in is not a whole number: \"\""},
      {[](MainWindowState& w) {
         w.set_thin_thinned_action(2);
         w.set_thin_to_class(u"noise"_qs);
       },
       "Class is not a number 0-255: \"noise\""},
      {[](MainWindowState& w) {
         w.set_thin_thinned_action(2);
         w.set_thin_to_class(u"256"_qs);
       },
       "Class is not a number 0-255: \"256\""},
      {[](MainWindowState& w) {
         w.set_thin_from_class(12);
         w.set_thin_classes(u" \t"_qs);
       },
       "choose the classes to thin, or pick \"Any class\" from the menu"},
      {[](MainWindowState& w) {
         w.set_thin_from_class(12);
         w.set_thin_classes(u"ground, nosuch"_qs);
       },
       parse_class_list("ground, nosuch").error()},
      // The paths come before every parameter.
      {[](MainWindowState& w) {
         w.set_thin_output(u""_qs);
         w.set_thin_distance(u"four"_qs);
       },
       "Output is empty"},
      // An output that is the input: refused here, where it cannot be offered for replacing.
      {[&](MainWindowState& w) { w.set_thin_output(q(root_.string() + "//./in.las")); },
       root_.string() + "//./in.las is both the input and the output"},
  };
  for (const Case& c : cases) {
    // A new window supplies the default texts, undoing what the previous case typed. Cell size,
    // density, target class and class list aren't restored: every case whose choices make them
    // count sets its own. A new case must do the same or be reset here.
    MainWindowState fresh;
    window_.set_thin_method(0);
    window_.set_thin_distance(fresh.thin_distance());
    window_.set_thin_dz(fresh.thin_dz());
    window_.set_thin_every(fresh.thin_every());
    window_.set_thin_thinned_action(0);
    window_.set_thin_from_class(0);
    // Good paths go in before the case's change, so that a case can spoil one of them.
    set_paths(in, file("out.laz"));
    c.form(window_);
    const auto b = build();
    ASSERT_FALSE(b.ok()) << c.error;
    EXPECT_EQ(b.error(), c.error);
  }
  EXPECT_FALSE(path_exists(file("out.laz")));
}

TEST_F(ThinCore, TheParametersOfTheForm) {
  make_cloud(root_ / "in.las", 1000);
  settings_.thin_index_gb = 1.5;
  window_.set_thin_input(u" "_qs + q(file("in.las")) + u" "_qs);
  window_.set_thin_output(u" "_qs + q(file("out.csv")));
  ThinJob job = built();
  EXPECT_EQ(job.input, file("in.las"));
  EXPECT_EQ(job.output, file("out.csv"));
  // std::get throws if the variant holds another method, so each of these lines checks the kind of
  // method as well as its numbers.
  const auto& d = std::get<thin::ByDensity>(job.params.method);
  EXPECT_EQ(d.distance, 4.0);
  EXPECT_EQ(d.dz, 0.25);
  EXPECT_EQ(job.params.max_index_gb, 1.5);
  EXPECT_TRUE(job.params.csv_header);
  EXPECT_TRUE(std::holds_alternative<thin::Delete>(job.params.thinned));
  EXPECT_FALSE(job.params.from_class);
  EXPECT_EQ(thin_job_summary(job),
            "Thin\n  in    " + file("in.las") + "\n  ->    " + file("out.csv"));
  EXPECT_EQ(build()->summary, thin_job_summary(job));
  window_.set_thin_csv_header(false);
  EXPECT_FALSE(built().params.csv_header);

  // The methods.
  window_.set_thin_cell(u"0.7"_qs);
  window_.set_thin_method(1);
  // Both grid methods read the same cell field, so the 0.7 typed once serves here and for the 3D
  // grid below.
  EXPECT_EQ(std::get<thin::Grid2D>(built().params.method).cell, 0.7);
  window_.set_thin_method(2);
  EXPECT_EQ(std::get<thin::Grid3D>(built().params.method).cell, 0.7);
  window_.set_thin_method(3);
  window_.set_thin_density(u"4"_qs);
  // The density becomes the side of a square cell that holds one point: 4 points per m2 gives 1 /
  // sqrt(4) = 0.5 m.
  EXPECT_EQ(std::get<thin::Grid2D>(built().params.method).cell, 0.5);
  // Method 4 is by order, and indexes outside the menu, here 5 and -1, fall back to it. The
  // leading plus sign in "+10" is accepted.
  for (int other : {4, 5, -1}) {
    window_.set_thin_method(other);
    window_.set_thin_every(u"+10"_qs);
    EXPECT_EQ(std::get<thin::ByOrder>(built().params.method).every, 10u) << other;
  }
  // Good parameters are not checked here: a step of 1 and a negative cell are the run's to refuse.
  window_.set_thin_every(u"1"_qs);
  EXPECT_EQ(std::get<thin::ByOrder>(built().params.method).every, 1u);

  // The keep rules in the page's order, each to the pass's own.
  struct KeepCase {
    int index;
    thin::Keep keep;
  };
  // Indexes 4 and -1 lie outside the four rules and fall back to First.
  for (const KeepCase k : {KeepCase{0, thin::Keep::First},
                           {1, thin::Keep::Lowest},
                           {2, thin::Keep::Highest},
                           {3, thin::Keep::Central},
                           {4, thin::Keep::First},
                           {-1, thin::Keep::First}}) {
    window_.set_thin_keep(k.index);
    EXPECT_EQ(built().params.keep, k.keep) << k.index;
  }

  // What becomes of thinned points.
  window_.set_thin_thinned_action(1);
  EXPECT_TRUE(std::holds_alternative<thin::Withhold>(built().params.thinned));
  window_.set_thin_thinned_action(2);
  window_.set_thin_to_class(u" 7 "_qs);
  EXPECT_EQ(std::get<thin::Reclassify>(built().params.thinned).class_code, 7);
  // 255 is the largest code a class byte holds; 256 is among the refused forms of the previous
  // test.
  window_.set_thin_to_class(u"255"_qs);
  EXPECT_EQ(std::get<thin::Reclassify>(built().params.thinned).class_code, 255);
  // An index past the three actions falls back to Delete, the same as index 0.
  window_.set_thin_thinned_action(3);
  EXPECT_TRUE(std::holds_alternative<thin::Delete>(built().params.thinned));
}

TEST_F(ThinCore, TheClassFilterAndTheOtherClasses) {
  make_cloud(root_ / "in.las", 1000);
  set_paths(file("in.las"), file("out.laz"));
  // The code at position entry - 1 belongs to that menu entry: entry 1 is class 2 and entry 2 is
  // class 1, so the menu isn't in numeric order.
  const uint8_t codes[] = {2, 1, 0, 6, 5, 4, 3, 9, 11, 7, 17};
  // Each class entry of the menu, as start-up fills it, filters its own class.
  ASSERT_EQ(window_.thin_class_menu().size(), 13);
  for (int entry = 1; entry <= 11; ++entry) {
    window_.set_thin_from_class(entry);
    EXPECT_EQ(built().params.from_class, std::vector<uint8_t>{codes[entry - 1]}) << entry;
    // rfind from position 0 can match nowhere but at the start, so this is a prefix test: entry 1
    // must begin with "2 (".
    EXPECT_EQ(window_.thin_class_menu()[entry].toStdString().rfind(
                  std::to_string(codes[entry - 1]) + " (", 0),
              0u);
  }
  window_.set_thin_from_class(12);
  window_.set_thin_classes(u" ground, 6 "_qs);
  // Names and numbers may be mixed in the list: ground is class 2, and the result keeps the typed
  // order.
  EXPECT_EQ(built().params.from_class, (std::vector<uint8_t>{2, 6}));
  window_.set_thin_from_class(-4);
  EXPECT_FALSE(built().params.from_class);
  // Other classes are left out only under a filter with "Leave out" chosen.
  struct Others {
    int from_class;
    int other_classes;
    bool keep_others;
  };
  // Index 0 of the other classes means leave out, and any other value tried keeps them. Without a
  // filter the choice has no effect, so {0, 0} still keeps them. The last case builds because the
  // list typed above is still in its field.
  for (const Others o : {Others{0, 0, true},
                         {0, 1, true},
                         {3, 0, false},
                         {3, 1, true},
                         {3, 2, true},
                         {12, 0, false}}) {
    window_.set_thin_from_class(o.from_class);
    window_.set_thin_other_classes(o.other_classes);
    EXPECT_EQ(built().params.keep_others, o.keep_others) << o.from_class << " " << o.other_classes;
  }
}

TEST_F(ThinCore, WhatACrashRecordSaysOfTheJob) {
  struct Case {
    thin::ThinParams params;
    std::string rows;
  };
  auto with = [](thin::ThinMethod m, thin::ThinnedAction a,
                 std::optional<std::vector<uint8_t>> classes) {
    thin::ThinParams p;
    p.method = m;
    p.thinned = a;
    p.from_class = std::move(classes);
    return p;
  };
  // Numbers are written with the fewest digits that read back to the same double, with ".0" added
  // to whole ones: 4 becomes 4.0 and 0.00001 becomes 1e-5. No filter (None) and an empty list
  // (Some([])) stay distinct.
  const Case cases[] = {
      {with(thin::ByDensity{4, 0.25}, thin::Delete{}, std::nullopt),
       "ByDensity { distance: 4.0, dz: 0.25 }\n  action      Delete\n  classes     None"},
      {with(thin::Grid2D{0.5}, thin::Withhold{}, std::vector<uint8_t>{2}),
       "Grid2D { cell: 0.5 }\n  action      Withhold\n  classes     Some([2])"},
      {with(thin::Grid3D{2.5}, thin::Reclassify{7}, std::vector<uint8_t>{2, 6}),
       "Grid3D { cell: 2.5 }\n  action      Reclassify(7)\n  classes     Some([2, 6])"},
      {with(thin::ByOrder{10}, thin::Delete{}, std::vector<uint8_t>{}),
       "ByOrder { every: 10 }\n  action      Delete\n  classes     Some([])"},
      {with(thin::Grid2D{1 / std::sqrt(3.0)}, thin::Delete{}, std::nullopt),
       "Grid2D { cell: 0.5773502691896258 }\n  action      Delete\n  classes     None"},
      {with(thin::Grid2D{0.00001}, thin::Delete{}, std::nullopt),
       "Grid2D { cell: 1e-5 }\n  action      Delete\n  classes     None"},
  };
  for (const Case& c : cases) {
    // The record is made from the job alone, so these paths need not exist.
    ThinJob job{c.params, "/in/site.laz", "/out/t.laz"};
    EXPECT_EQ(running_job_text(Job{job}), "              thin\n  method      " + c.rows +
                                              "\n  in          /in/site.laz\n  out         "
                                              "/out/t.laz");
  }
}

TEST_F(ThinCore, StartThinsIntoLazAndCsv) {
  rebuild_pool_for_tests(8);
  make_cloud(root_ / "in.laz", 1300000);
  // A 2D grid of 0.5 into LAZ, over more than one batch.
  window_.set_thin_method(1);
  window_.set_thin_cell(u"0.5"_qs);
  set_paths(file("in.laz"), file("grid.laz"));
  std::optional<std::string> running;
  QObject::connect(&window_, &MainWindowState::progress_changed, [&] {
    // The text is taken at the first progress report, while the job is still running, and later
    // reports leave it alone.
    if (!running) running = running_job_text_now();
  });
  emit window_.start_job();
  wait_idle();
  EXPECT_EQ(window_.status_text(), u"done") << window_.log_text().toStdString();
  // The blank line in front shows that the summary was added to the log's earlier text instead of
  // replacing it.
  EXPECT_TRUE(window_.log_text().contains(q("\n\nThin\n  in    " + file("in.laz") + "\n  ->    " +
                                            file("grid.laz") + "\nwrote " + file("grid.laz") +
                                            "\n  method          ")))
      << window_.log_text().toStdString();
  auto out = open_point_file(file("grid.laz"));
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_GT(out->header().point_count, 0u);
  // Together with the check above: some points were kept and some were dropped.
  EXPECT_LT(out->header().point_count, 1300000u);
  ASSERT_TRUE(running);
  // 48 characters reach just up to the cell's value: 19 for the first line with its newline, then
  // 29 for the method line.
  EXPECT_EQ(running->substr(0, 48), "              thin\n  method      Grid2D { cell: ");

  // The preset into CSV text: the output follows it, and the first row is the header.
  window_.set_thin_output(q(file("ground.laz")));
  // The output is given a .laz name first, so that the change to .csv can be seen as the preset's
  // doing.
  window_.apply_thin_preset(1);
  EXPECT_EQ(window_.thin_output(), q(file("ground.csv")));
  emit window_.start_job();
  wait_idle();
  EXPECT_EQ(window_.status_text(), u"done") << window_.log_text().toStdString();
  const std::string csv = read_bytes(root_ / "ground.csv");
  EXPECT_EQ(csv.substr(0, 7), "E,N,Z\r\n");
  EXPECT_GT(csv.size(), 1000u);
  // Without the header the first row is a point.
  window_.set_thin_csv_header(false);
  window_.set_thin_output(q(file("bare.csv")));
  emit window_.start_job();
  wait_idle();
  EXPECT_NE(read_bytes(root_ / "bare.csv").substr(0, 1), "E");
  // The header is the 7 bytes "E,N,Z\r\n". With the same fields the second run must write the same
  // rows, so the sizes differ by exactly that.
  EXPECT_EQ(read_bytes(root_ / "bare.csv").size() + 7, csv.size());
  rebuild_pool_for_tests(0);
}

TEST_F(ThinCore, TheRunsRefusalsTouchNothing) {
  make_cloud(root_ / "in.las", 2000);
  struct Case {
    std::function<void(MainWindowState&)> form;
    std::string output;
    std::string error_start;
  };
  // These forms pass the builder and are refused by the run itself. The upper-case extension in
  // result.CSV must count as CSV too, or the withheld flag would not be refused.
  const Case cases[] = {
      {[](MainWindowState& w) { w.set_thin_thinned_action(1); }, "result.CSV",
       "a CSV holds only E, N and Z: it has no class or withheld flag"},
      {[](MainWindowState& w) {
         w.set_thin_method(1);
         w.set_thin_cell(u"-1"_qs);
       },
       "t.laz", "cell size must be a positive number of metres, not -1"},
      {[](MainWindowState& w) {
         w.set_thin_method(4);
         w.set_thin_every(u"1"_qs);
       },
       "t.laz", "keeping 1 in 1 would thin nothing; use 2 or more"},
      {[](MainWindowState& w) {
         w.set_thin_method(4);
         w.set_thin_keep(1);
       },
       "t.laz", "by order has no neighbourhoods"},
  };
  for (const Case& c : cases) {
    window_.set_thin_method(0);
    window_.set_thin_every(u"10"_qs);
    window_.set_thin_keep(0);
    window_.set_thin_thinned_action(0);
    // Resets the log, so that an error left by the previous case can't satisfy this one's search.
    window_.set_log_text(u"Ready."_qs);
    set_paths(file("in.las"), file(c.output));
    c.form(window_);
    emit window_.start_job();
    wait_idle();
    EXPECT_EQ(window_.status_text(), u"failed") << c.error_start;
    EXPECT_TRUE(window_.log_text().contains(q("\nerror: " + c.error_start)))
        << c.error_start << "\n"
        << window_.log_text().toStdString();
    // The listing covers the whole directory, so it would also show a temporary file left under
    // some other name.
    EXPECT_EQ(names(), (std::vector<std::string>{"home", "in.las"})) << c.error_start;
  }
}

// Runs the job the form builds, with a progress callback of the test's own.
JobResult run_with(const ThinJob& built, const std::function<bool(uint64_t, uint64_t)>& progress,
                   const SettingsStore& settings) {
  // The arm gets a copy, so the caller's job stays as built and can be run again. The call runs on
  // this thread and returns its result directly. The context holds a pointer to the settings, and
  // a temporary passed by the caller lives until the call returns.
  ThinJob job = built;
  return run_thin_arm(job, ArmContext{progress, {}, &settings});
}

TEST_F(ThinCore, ACancelInTheSecondReadingLeavesNothing) {
  make_cloud(root_ / "in.laz", 1500000);
  window_.set_thin_method(1);
  // Keep rule 1, the lowest point, is what makes the run read the cloud twice: a cell's lowest
  // point isn't known until every point has been seen.
  window_.set_thin_keep(1);
  set_paths(file("in.laz"), file("low.laz"));
  const ThinJob job = built();
  std::vector<std::pair<uint64_t, uint64_t>> reports;
  bool seen_output = false;
  const JobResult r = run_with(
      job,
      [&](uint64_t done, uint64_t total) {
        reports.emplace_back(done, total);
        // Stays true once the output has been seen. Without it, the final check that the output is
        // gone would also pass if it had never been created.
        seen_output = seen_output || path_exists(file("low.laz"));
        // Goes on through the whole first reading, up to and including 1500000, and cancels at the
        // first report beyond it.
        return done <= 1500000;
      },
      SettingsStore());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "cancelled");
  // Both readings count against twice the points; the second goes on from the first.
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports.front().second, 3000000u);
  // The cancelling report comes one million points into the second reading: 1500000 + 1000000.
  EXPECT_EQ(reports.back().first, 2500000u);
  EXPECT_TRUE(seen_output);
  EXPECT_FALSE(path_exists(file("low.laz")));
}

TEST_F(ThinCore, AFileThatAppearsDuringTheRunIsNotRemoved) {
  make_cloud(root_ / "in.laz", 1500000);
  window_.set_thin_method(1);
  window_.set_thin_keep(1);
  set_paths(file("in.laz"), file("low.laz"));
  const ThinJob job = built();
  // Someone else's file arrives at the output path while the first reading runs, before the
  // run has created anything; then the run ends, cancelled or refused.
  for (bool cancel : {true, false}) {
    // The second pass needs the path free again, since the first one leaves the foreign file in
    // place.
    fs::remove(root_ / "low.laz");
    const JobResult r = run_with(
        job,
        [&](uint64_t, uint64_t) {
          // Written at the first report alone. The temporary stream closes at the end of the
          // statement, so the bytes are on disk before the run continues.
          if (!path_exists(file("low.laz"))) std::ofstream(root_ / "low.laz") << "theirs";
          return !cancel;
        },
        SettingsStore());
    ASSERT_FALSE(r.ok()) << cancel;
    // Cancelled, the run stops at that first report. Otherwise it goes on to create its output,
    // and creation fails because the path is taken; 17 is EEXIST on Linux.
    EXPECT_EQ(r.error(), cancel ? "cancelled" : file("low.laz") + ": File exists (os error 17)");
    // The unchanged content shows that the file was neither removed nor overwritten.
    EXPECT_EQ(read_bytes(root_ / "low.laz"), "theirs") << cancel;
  }
}

TEST_F(ThinCore, ACopcOutputIsThinnedPendingThenIndexed) {
  make_cloud(root_ / "in.laz", 60000);
  window_.set_thin_method(1);
  set_paths(file("in.laz"), file("out.copc.laz"));
  emit window_.start_job();
  wait_idle();
  EXPECT_EQ(window_.status_text(), u"done") << window_.log_text().toStdString();
  EXPECT_FALSE(window_.log_text().contains(u"pending-index"));
  // The intermediate cloud must be gone as well: just the input and the finished output remain
  // beside home.
  EXPECT_EQ(names(), (std::vector<std::string>{"home", "in.laz", "out.copc.laz"}));
  // A readable hierarchy shows that the indexing step ran and that the result isn't merely a LAZ
  // under a COPC name.
  EXPECT_TRUE(read_copc_hierarchy(file("out.copc.laz")).ok());
}

}  // namespace
}  // namespace ferlo::gui
