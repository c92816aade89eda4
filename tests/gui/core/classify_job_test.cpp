// The Classify page's presets and its job without a window: the writes of both presets in
// their order, the builder's checks in their order and the parameter record it fills, the
// summary and the crash-record rows, and the arm on generated clouds with its progress scale,
// its refusals and a cancel while the cloth falls.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>

#include "base/files.hpp"
#include "bin/gui/classify_presets.hpp"
#include "bin/gui/job_builder.hpp"
#include "bin/gui/job_control.hpp"
#include "bin/gui/jobs/page_jobs.hpp"
#include "bin/gui/main_window_state.hpp"
#include "bin/gui/trackers.hpp"
#include "classes/classes.hpp"
#include "classify/classify.hpp"
#include "support/child.hpp"
#include "support/print.hpp"
#include "support/test_support.hpp"

namespace ferlo::gui {
namespace {

namespace fs = std::filesystem;

QString q(const std::string& s) { return QString::fromStdString(s); }

// The names of the stored properties that signal a change, in the order they do.
class Changes {
 public:
  // The property list macro is expanded with a recorder macro, so one connection is made for each
  // stored property and a new property is covered without an edit here. The lambdas hold this
  // object's address, so a recorder has to stay where it was built while it listens.
  explicit Changes(MainWindowState& s) {
#define FERLO_RECORD(type, name, start)                             \
  QObject::connect(&s, &MainWindowState::name##_changed, &context_, \
                   [this] { names.push_back(#name); });
    FERLO_MAIN_WINDOW_PROPERTIES(FERLO_RECORD)
#undef FERLO_RECORD
  }
  // A setter given the value already stored sends no signal, so a write that changes nothing
  // leaves no entry here. That is why the tests first move the fields away from the values they
  // expect a preset to write.
  std::vector<std::string> names;

 private:
  // Declared after the names, so it is destroyed before them: the connections are gone by the time
  // the vector they append to is freed.
  QObject context_;  // the connections go with the recorder
};

// Every value either preset writes or leaves, moved off the Default preset's values (and off
// the Stockpile preset's, but for three boxes that the two presets tick apart).
void spoil_everything(MainWindowState& s) {
  s.set_classify_method(2);
  s.set_classify_structure_size(u"21"_qs);
  s.set_classify_iteration_angle(u"41"_qs);
  s.set_classify_step_height(u"2.1"_qs);
  s.set_classify_terrain(0);
  s.set_classify_cloth_pull(1);
  s.set_classify_cloth_spacing(u"1.1"_qs);
  s.set_classify_ground_within(u"0.2"_qs);
  s.set_classify_max_iterations(u"501"_qs);
  // One of the three boxes meant above, with noise and tall objects. True differs from Default's
  // false but equals Stockpile's true, so a Stockpile test has to clear all three again or their
  // writes would send no signal.
  s.set_classify_slope_processing(true);
  s.set_classify_only_unclassified(true);
  s.set_classify_lift_low_points(false);
  s.set_classify_deeper_than(u"3.1"_qs);
  s.set_classify_noise(true);
  s.set_classify_noise_depth(u"3.1"_qs);
  s.set_classify_noise_class(u"18"_qs);
  s.set_classify_buildings(true);
  s.set_classify_vegetation(true);
  s.set_classify_tall_objects(true);
  s.set_classify_taller_than(u"1.1"_qs);
  // The values no preset writes.
  s.set_classify_input(u"/in.las"_qs);
  s.set_classify_output(u"/out.laz"_qs);
  s.set_classify_preset(0);
  s.set_classify_ignore_classes(u"water"_qs);
  s.set_classify_other_points(1);
  s.set_classify_explanation_shown(true);
  s.set_classify_building_cell_size(u"2"_qs);
  s.set_classify_building_flatness(u"0.2"_qs);
  s.set_classify_building_min_area(u"20"_qs);
  s.set_classify_building_min_height(u"2"_qs);
  s.set_classify_building_class(u"6"_qs);
  s.set_classify_low_medium_height(u"0.6"_qs);
  s.set_classify_medium_high_height(u"2.5"_qs);
  s.set_classify_low_vegetation_class(u"3"_qs);
  s.set_classify_medium_vegetation_class(u"4"_qs);
  s.set_classify_high_vegetation_class(u"5"_qs);
}

// What neither preset writes, as it was spoiled.
void expect_unwritten_kept(const MainWindowState& s) {
  // This is a sample of the untouched fields; the exact list of recorded names covers the rest.
  // The preset index is left out because a pick changes it, so the callers check it themselves.
  EXPECT_EQ(s.classify_input(), u"/in.las");
  EXPECT_EQ(s.classify_output(), u"/out.laz");
  EXPECT_EQ(s.classify_ignore_classes(), u"water");
  EXPECT_EQ(s.classify_other_points(), 1);
  EXPECT_TRUE(s.classify_explanation_shown());
  EXPECT_EQ(s.classify_building_cell_size(), u"2");
  EXPECT_EQ(s.classify_building_class(), u"6");
  EXPECT_EQ(s.classify_medium_high_height(), u"2.5");
  EXPECT_EQ(s.classify_high_vegetation_class(), u"5");
}

// The order is part of what is checked, as the list is compared with the recorded signals element
// by element. It also serves as the base for Stockpile's list, which is this one without the three
// TIN texts.
const std::vector<std::string> kDefaultWrites = {"classify_method",
                                                 "classify_structure_size",
                                                 "classify_iteration_angle",
                                                 "classify_step_height",
                                                 "classify_terrain",
                                                 "classify_cloth_pull",
                                                 "classify_cloth_spacing",
                                                 "classify_ground_within",
                                                 "classify_max_iterations",
                                                 "classify_slope_processing",
                                                 "classify_only_unclassified",
                                                 "classify_lift_low_points",
                                                 "classify_deeper_than",
                                                 "classify_noise",
                                                 "classify_noise_depth",
                                                 "classify_noise_class",
                                                 "classify_buildings",
                                                 "classify_vegetation",
                                                 "classify_tall_objects",
                                                 "classify_taller_than"};

TEST(ClassifyPresets, DefaultWritesItsTwentyInOrderAndNothingElse) {
  MainWindowState s;
  spoil_everything(s);
  // The recorder is made after the spoiling, as it would otherwise list those changes too.
  Changes changes(s);
  classify_tab_reset_defaults(s);
  EXPECT_EQ(changes.names, kDefaultWrites);
  // The list the presets report about themselves must agree with the writes seen through the
  // signals, so a write added to one and not to the other fails here.
  EXPECT_EQ(classify_preset_writes(ClassifyPreset::Default), kDefaultWrites);
  expect_unwritten_kept(s);
  EXPECT_EQ(s.classify_preset(), 0);
  // They are the start values: the fields now hold the preset, as a fresh window's do.
  MainWindowState fresh;
  EXPECT_EQ(s.classify_method(), fresh.classify_method());
  EXPECT_EQ(s.classify_terrain(), fresh.classify_terrain());
  EXPECT_EQ(s.classify_taller_than(), fresh.classify_taller_than());
  EXPECT_EQ(s.classify_max_iterations(), fresh.classify_max_iterations());
  // The match is worked out from the field values and not from the drop-down's index: it says 1,
  // Default, while the index still holds the 0 it was spoiled to.
  EXPECT_EQ(s.classify_preset_match(), 1);
}

TEST(ClassifyPresets, StockpileWritesItsSeventeenAndLeavesTheTinTexts) {
  MainWindowState s;
  spoil_everything(s);
  // These three were spoiled to the values Stockpile writes. Back at false, each of them changes
  // when the preset ticks it and so appears in the record.
  s.set_classify_slope_processing(false);
  s.set_classify_noise(false);
  s.set_classify_tall_objects(false);
  Changes changes(s);
  // The handler takes no index of its own and reads the stored one, so the index has to be set
  // before the call, as the drop-down does.
  s.set_classify_preset(2);
  classify_tab_on_preset_selected(s);
  std::vector<std::string> expected;
  for (const std::string& n : kDefaultWrites) {
    if (n != "classify_structure_size" && n != "classify_iteration_angle" &&
        n != "classify_step_height") {
      expected.push_back(n);
    }
  }
  // Twenty names less three. A property renamed in the list but not in the filter above would
  // leave more than 17 and stop the test here.
  ASSERT_EQ(expected.size(), 17u);
  // The first change is the index the drop-down stored, then the preset's writes.
  ASSERT_FALSE(changes.names.empty());
  EXPECT_EQ(changes.names.front(), "classify_preset");
  EXPECT_EQ(std::vector<std::string>(changes.names.begin() + 1, changes.names.end()), expected);
  EXPECT_EQ(classify_preset_writes(ClassifyPreset::Stockpile), expected);
  // The three TIN texts still hold their spoiled values, as Stockpile chooses the cloth and has no
  // use for them.
  EXPECT_EQ(s.classify_structure_size(), u"21");
  EXPECT_EQ(s.classify_iteration_angle(), u"41");
  EXPECT_EQ(s.classify_step_height(), u"2.1");
  expect_unwritten_kept(s);
  EXPECT_EQ(s.classify_method(), 1);
  EXPECT_EQ(s.classify_terrain(), 2);
  EXPECT_EQ(s.classify_cloth_spacing(), u"0.5");
  EXPECT_EQ(s.classify_ground_within(), u"0.3");
  EXPECT_TRUE(s.classify_slope_processing());
  EXPECT_TRUE(s.classify_noise());
  EXPECT_TRUE(s.classify_tall_objects());
  EXPECT_FALSE(s.classify_buildings());
  // The match is found although the TIN texts hold 21, 41 and 2.1, so for Stockpile those three
  // fields do not count.
  EXPECT_EQ(s.classify_preset_match(), 2);
}

TEST(ClassifyPresets, ThePickHandlerAndTheDefaultButton) {
  // Custom writes nothing; Default's button writes the preset, then shows it, whatever the
  // drop-down showed.
  MainWindowState s;
  spoil_everything(s);
  Changes custom(s);
  // The spoiled index is 0 already, so this set sends no signal and any name recorded would have
  // to come from the handler.
  s.set_classify_preset(0);
  classify_tab_on_preset_selected(s);
  EXPECT_TRUE(custom.names.empty());
  // Only the index moves here, as the handler is not called: the fields stay spoiled, so the
  // button changes all twenty. Starting from 2 also makes the button's last write, to 1, a real
  // change that is recorded.
  s.set_classify_preset(2);
  Changes button(s);
  classify_tab_on_default_clicked(s);
  std::vector<std::string> expected = kDefaultWrites;
  expected.push_back("classify_preset");
  EXPECT_EQ(button.names, expected);
  EXPECT_EQ(s.classify_preset(), 1);

  // With the window's tracker, a pick of Stockpile passes through Custom while its writes
  // leave the Default values and ends on Stockpile; the handler never runs from there.
  MainWindowState t;
  // The tracker answers field changes by setting the preset index to what the fields match. It is
  // installed on a fresh window, whose fields hold the Default preset.
  install_change_trackers(t);
  std::vector<int> shown;
  QObject::connect(&t, &MainWindowState::classify_preset_changed,
                   [&] { shown.push_back(t.classify_preset()); });
  t.set_classify_preset(2);
  classify_tab_on_preset_selected(t);
  // The 2 is the pick, the 0 comes once a write takes the fields away from Default, and the last 2
  // comes when they match Stockpile. The steps between match neither preset, and they add no
  // further 0 because the index does not change.
  EXPECT_EQ(shown, (std::vector<int>{2, 0, 2}));
  EXPECT_EQ(t.classify_method(), 1);
}

// The builder's fields and checks.
class ClassifyBuilder : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's directories,
    // and the removal below clears what an earlier process with the same id may have left.
    root_ = fs::temp_directory_path() / ("ferlo-classify-build-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    std::ofstream(root_ / "in.las") << "a point file is not opened while the job is built";
    // The builder chooses the page by the current tab, and 5 is Classify. With another tab the job
    // would hold a different type and the std::get in params() would throw.
    w_.set_current_tab(5);
    w_.set_classify_input(q(file("in.las")));
    w_.set_classify_output(q(file("out.laz")));
    // A value of its own, so that the tests can follow it from the settings into the parameter
    // record.
    settings_.ortho_ram_gb = 6.5;
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string file(const std::string& name) const { return (root_ / name).string(); }
  Result<JobWithSummary> build() const { return build_job_from_form(w_, settings_); }
  // A failed build is reported with its message and gives default parameters, so the caller goes
  // on. A fatal assertion cannot be used in a function that returns a value.
  ClassifyParams params() const {
    auto built = build();
    EXPECT_TRUE(built.ok()) << built.error();
    return built ? std::get<ClassifyJob>(built->job).params : ClassifyParams{};
  }

  fs::path root_;
  MainWindowState w_;
  GuiSettings settings_;
};

TEST_F(ClassifyBuilder, TheChecksInTheirOrder) {
  using Set = std::function<void(MainWindowState&)>;
  // Each case changes a window that would otherwise build, and gives the whole message expected.
  // Where a case breaks two fields, the message must be about the one checked earlier, which is
  // how the order is pinned.
  struct Case {
    const char* what;
    Set set;
    std::string error;
  };
  // Number messages quote the text the user typed; most cases type a single a.
  const std::string a = "\"a\"";
  const Case cases[] = {
      {"input first", [](auto& w) { w.set_classify_input(u" "_qs); }, "Point cloud is empty"},
      {"output next",
       [](auto& w) {
         w.set_classify_output(u""_qs);
         w.set_classify_max_iterations(u"x"_qs);
       },
       "Output is empty"},
      {"the input exists",
       [](auto& w) {
         w.set_classify_input(u"/no/such.las"_qs);
         w.set_classify_max_iterations(u"x"_qs);
       },
       "/no/such.las does not exist"},
      {"iterations before the TIN",
       [](auto& w) {
         // The count takes whole numbers that fit 32 bits. 10.0 has a decimal point, 4294967296 is
         // one more than the largest such value, 4294967295, and -3 is negative. Outer blanks are
         // dropped before the text is quoted, so " -3 " is reported as "-3".
         w.set_classify_max_iterations(u"10.0"_qs);
         w.set_classify_structure_size(u"a"_qs);
       },
       "Max iterations is not a whole number: \"10.0\""},
      {"iterations beyond 32 bits",
       [](auto& w) { w.set_classify_max_iterations(u"4294967296"_qs); },
       "Max iterations is not a whole number: \"4294967296\""},
      {"a negative count", [](auto& w) { w.set_classify_max_iterations(u" -3 "_qs); },
       "Max iterations is not a whole number: \"-3\""},
      {"0 passes the count and fails the check",
       [](auto& w) { w.set_classify_max_iterations(u"0"_qs); }, "iterations must be at least 1"},
      {"the TIN's three in order",
       [](auto& w) {
         // With the structure size still good, the angle is the first of the TIN's three to fail,
         // ahead of the step height.
         w.set_classify_iteration_angle(u"a"_qs);
         w.set_classify_step_height(u"b"_qs);
       },
       "Iteration angle is not a number: " + a},
      {"step height", [](auto& w) { w.set_classify_step_height(u"a"_qs); },
       "Step height is not a number: " + a},
      {"the TIN before the cloth",
       [](auto& w) {
         w.set_classify_structure_size(u"a"_qs);
         w.set_classify_ground_within(u"b"_qs);
       },
       "Structure size is not a number: " + a},
      {"ground within before spacing",
       [](auto& w) {
         // The builder reads ground within before the spacing, the reverse of the order in which
         // the presets write the two.
         w.set_classify_ground_within(u"a"_qs);
         w.set_classify_cloth_spacing(u"b"_qs);
       },
       "Ground within is not a number: " + a},
      {"the cloth even for the TIN", [](auto& w) { w.set_classify_cloth_spacing(u"a"_qs); },
       "Cloth spacing is not a number: " + a},
      {"deeper than while lifting", [](auto& w) { w.set_classify_deeper_than(u"a"_qs); },
       "Deeper than is not a number: " + a},
      {"the noise class before its depth",
       [](auto& w) {
         // The class is read before the depth, again unlike the presets' order. The expected text
         // is made with parse_class itself, so the case pins the label and the order but not the
         // parser's wording.
         w.set_classify_noise(true);
         w.set_classify_noise_class(u"nosuch"_qs);
         w.set_classify_noise_depth(u"a"_qs);
       },
       "Noise class: " + parse_class("nosuch").error()},
      {"noise depth",
       [](auto& w) {
         w.set_classify_noise(true);
         w.set_classify_noise_depth(u"a"_qs);
       },
       "Below by more than is not a number: " + a},
      {"vegetation heights before classes",
       [](auto& w) {
         // Both heights are read before any of the three vegetation classes, so the unknown class
         // is not reached.
         w.set_classify_vegetation(true);
         w.set_classify_medium_high_height(u"a"_qs);
         w.set_classify_low_vegetation_class(u"nosuch"_qs);
       },
       "Medium/high vegetation height is not a number: " + a},
      {"a vegetation class",
       [](auto& w) {
         w.set_classify_vegetation(true);
         w.set_classify_high_vegetation_class(u"nosuch"_qs);
       },
       "High vegetation class: " + parse_class("nosuch").error()},
      {"vegetation before buildings",
       [](auto& w) {
         w.set_classify_vegetation(true);
         w.set_classify_low_medium_height(u"a"_qs);
         w.set_classify_buildings(true);
         w.set_classify_building_class(u"abc"_qs);
       },
       "Low/medium vegetation height is not a number: " + a},
      {"the building class first",
       [](auto& w) {
         // Buildings go the other way round from vegetation: the class is read first, then the
         // numbers.
         w.set_classify_buildings(true);
         w.set_classify_building_class(u"abc"_qs);
         w.set_classify_building_cell_size(u"a"_qs);
       },
       "Building class: " + parse_class("abc").error()},
      {"the building numbers",
       [](auto& w) {
         w.set_classify_buildings(true);
         w.set_classify_building_min_height(u"a"_qs);
       },
       "Minimum building height is not a number: " + a},
      {"buildings before tall objects",
       [](auto& w) {
         w.set_classify_buildings(true);
         w.set_classify_building_flatness(u"a"_qs);
         w.set_classify_tall_objects(true);
         w.set_classify_taller_than(u"b"_qs);
       },
       "Building flatness is not a number: " + a},
      {"taller than",
       [](auto& w) {
         w.set_classify_tall_objects(true);
         w.set_classify_taller_than(u"a"_qs);
       },
       "Taller than is not a number: " + a},
      {"the ignored classes", [](auto& w) { w.set_classify_ignore_classes(u"nosuch"_qs); },
       "Ignore classes: " + parse_class_list("nosuch").error()},
      {"the record's check last",
       [](auto& w) {
         // Both texts are good numbers, so every field is read without complaint and only the
         // check of the finished record can see that 0.5 is not above 2.0. The message prints the
         // parsed numbers, hence 2 and not 2.0.
         w.set_classify_vegetation(true);
         w.set_classify_low_medium_height(u"2.0"_qs);
         w.set_classify_medium_high_height(u"0.5"_qs);
       },
       "the medium/high vegetation height (0.5) must be greater than the low/medium one (2)"},
      {"a noise depth that is no finite number",
       [](auto& w) {
         // The number reader accepts nan and inf, so it is the record's check that refuses them.
         // Its message speaks of the noise margin and not of the field's label.
         w.set_classify_noise(true);
         w.set_classify_noise_depth(u"nan"_qs);
       },
       "the noise margin must be a finite number, not NaN"},
      {"an endless noise depth",
       [](auto& w) {
         w.set_classify_noise(true);
         w.set_classify_noise_depth(u"inf"_qs);
       },
       "the noise margin must be a finite number, not inf"},
  };
  for (const Case& c : cases) {
    // Each case gets its own window, so no change carries over to the next. The good paths are set
    // before the case runs, which lets a case replace them.
    MainWindowState w;
    w.set_current_tab(5);
    w.set_classify_input(q(file("in.las")));
    w.set_classify_output(q(file("out.laz")));
    c.set(w);
    const auto built = build_job_from_form(w, settings_);
    ASSERT_FALSE(built.ok()) << c.what;
    EXPECT_EQ(built.error(), c.error) << c.what;
  }
  // Fields of an option that is off, and the TIN's while the cloth is chosen, are not read.
  w_.set_classify_method(1);
  w_.set_classify_structure_size(u"a"_qs);
  // With lifting off, the depth below is not read and the record's despike stays empty.
  w_.set_classify_lift_low_points(false);
  w_.set_classify_deeper_than(u"a"_qs);
  w_.set_classify_noise_class(u"nosuch"_qs);
  w_.set_classify_building_class(u"abc"_qs);
  w_.set_classify_low_medium_height(u"a"_qs);
  w_.set_classify_taller_than(u"a"_qs);
  // A leading plus sign is allowed in the count and gives 10.
  w_.set_classify_max_iterations(u"+10"_qs);
  const ClassifyParams p = params();
  EXPECT_FALSE(p.tin);
  EXPECT_FALSE(p.despike);
  EXPECT_EQ(p.csf.iterations, 10u);
  // Building a job creates no output; that is left to the run.
  EXPECT_FALSE(path_exists(file("out.laz")));
}

TEST_F(ClassifyBuilder, TheRecordItFills) {
  // At the start values: the TIN with its 60 rounds, lone low points lifted, noise ignored.
  ClassifyParams p = params();
  ASSERT_TRUE(p.tin);
  EXPECT_EQ(p.tin->structure, 20);
  EXPECT_EQ(p.tin->angle, 40);
  EXPECT_EQ(p.tin->distance, 2);
  // The TIN's rounds do not come from the Max iterations field, whose 500 goes to the cloth's
  // record even while the TIN is chosen.
  EXPECT_EQ(p.tin->max_rounds, 60u);
  EXPECT_EQ(p.despike, 3.0);
  EXPECT_FALSE(p.noise || p.vegetation || p.buildings || p.overhang || p.other_class);
  EXPECT_EQ(p.ignore_classes, std::vector<uint8_t>{7});
  EXPECT_EQ(p.csf.threshold, 0.25);
  EXPECT_EQ(p.csf.pull, 0.0845);
  EXPECT_EQ(p.csf.iterations, 500u);
  EXPECT_EQ(p.csf.scene, Scene::Relief);
  EXPECT_FALSE(p.csf.slope_processing);
  EXPECT_EQ(p.cloth_resolution, 1.0);
  EXPECT_EQ(p.max_ram_gb, 6.5);
  EXPECT_FALSE(p.only_unclassified || p.accept_unsettled || p.allow_indexed_input);
  EXPECT_EQ(p.ground_class, 2);

  // Every option on, the cloth with its softer pull.
  w_.set_classify_method(1);
  w_.set_classify_cloth_pull(1);
  w_.set_classify_slope_processing(true);
  w_.set_classify_only_unclassified(true);
  w_.set_classify_noise(true);
  // Classes may be given by name as well as by number, with blanks around them: this one becomes
  // class 7.
  w_.set_classify_noise_class(u" noise "_qs);
  w_.set_classify_noise_depth(u"4"_qs);
  w_.set_classify_vegetation(true);
  w_.set_classify_buildings(true);
  w_.set_classify_tall_objects(true);
  w_.set_classify_taller_than(u"1.5"_qs);
  // An empty list means that no class is ignored. It does not fall back to the starting list,
  // which holds class 7.
  w_.set_classify_ignore_classes(u""_qs);
  w_.set_classify_other_points(1);
  p = params();
  EXPECT_FALSE(p.tin);
  EXPECT_EQ(p.csf.pull, 0.035701250000000004);
  // The softer pull is the usual one times 0.65 twice. EXPECT_EQ compares doubles exactly, so the
  // builder's value must round as this product does from left to right; another grouping could
  // differ in the last digit.
  EXPECT_EQ(p.csf.pull, 0.0845 * 0.65 * 0.65);
  EXPECT_TRUE(p.csf.slope_processing);
  EXPECT_TRUE(p.only_unclassified);
  ASSERT_TRUE(p.noise);
  EXPECT_EQ(p.noise->class_, 7);
  EXPECT_EQ(p.noise->margin, 4);
  ASSERT_TRUE(p.vegetation);
  EXPECT_EQ(p.vegetation->low_high, 0.5);
  EXPECT_EQ(p.vegetation->medium_high, 2);
  EXPECT_EQ(p.vegetation->low_class, 3);
  EXPECT_EQ(p.vegetation->medium_class, 4);
  EXPECT_EQ(p.vegetation->high_class, 5);
  ASSERT_TRUE(p.buildings);
  EXPECT_EQ(p.buildings->cell, 1);
  EXPECT_EQ(p.buildings->flatness, 0.15);
  EXPECT_EQ(p.buildings->min_area, 10);
  EXPECT_EQ(p.buildings->min_height, 1.5);
  EXPECT_EQ(p.buildings->class_, 6);
  EXPECT_EQ(p.buildings->max_ram_gb, 6.5);
  ASSERT_TRUE(p.overhang);
  EXPECT_EQ(p.overhang->height, 1.5);
  EXPECT_EQ(p.overhang->cell, 0.5);
  // The overhang search keeps a memory limit of its own, while the cloth and the buildings take
  // the 6.5 from the settings.
  EXPECT_EQ(p.overhang->max_ram_gb, 2.0);
  EXPECT_TRUE(p.ignore_classes.empty());
  EXPECT_EQ(p.other_class, 1);

  // The terrain and the pull, by their indexes; an index no entry has takes the usual one.
  struct Choice {
    int terrain, pull;
    Scene scene;
    double pull_value;
  };
  // Terrain 7 and -1 both give Relief, and pull 3 and -1 both give 0.0845, so an index outside the
  // list neither fails nor reads past it. The last row joins a bad terrain with a good pull to
  // show that each falls back on its own.
  for (const Choice c : {Choice{0, 0, Scene::Flat, 0.0845},
                         {2, 3, Scene::Steep, 0.0845},
                         {7, -1, Scene::Relief, 0.0845},
                         {-1, 1, Scene::Relief, 0.035701250000000004}}) {
    w_.set_classify_terrain(c.terrain);
    w_.set_classify_cloth_pull(c.pull);
    p = params();
    EXPECT_EQ(p.csf.scene, c.scene) << c.terrain;
    EXPECT_EQ(p.csf.pull, c.pull_value) << c.pull;
  }
}

TEST_F(ClassifyBuilder, TheSummaryAndTheCrashRecordRows) {
  auto built = build();
  ASSERT_TRUE(built.ok()) << built.error();
  // The threshold is the ground within field. Spacing and threshold are printed in their shortest
  // form, so 1.0 shows as 1, while the crash record's optional values keep a decimal, as in
  // Some(3.0).
  EXPECT_EQ(built->summary, "Classify\n  cloth  1 (threshold 0.25)\n  in     " + file("in.las") +
                                "\n  ->     " + file("out.laz"));
  EXPECT_EQ(running_job_text(built->job),
            "              classify\n  scene       Relief\n  cloth       1\n  threshold   0.25\n"
            "  despike     Some(3.0)\n  noise       None\n  ignoring    [7]\n  in          " +
                file("in.las") + "\n  out         " + file("out.laz"));
  w_.set_classify_terrain(2);
  w_.set_classify_cloth_spacing(u" 0.5 "_qs);
  w_.set_classify_lift_low_points(false);
  w_.set_classify_noise(true);
  w_.set_classify_noise_depth(u"3"_qs);
  w_.set_classify_noise_class(u"18"_qs);
  // Semicolons and commas both separate, names and numbers mix, and the order typed is kept: water
  // is 9, so the record shows [9, 7, 1], unsorted.
  w_.set_classify_ignore_classes(u"water; 7, 1"_qs);
  built = build();
  ASSERT_TRUE(built.ok()) << built.error();
  // Searching backwards from position 0 can only match at the very start, so this asks whether the
  // summary begins with the text.
  EXPECT_EQ(built->summary.rfind("Classify\n  cloth  0.5 (threshold 0.25)\n", 0), 0u)
      << built->summary;
  const std::string rows = running_job_text(built->job);
  EXPECT_NE(rows.find("\n  scene       Steep\n  cloth       0.5\n"), std::string::npos) << rows;
  EXPECT_NE(rows.find("\n  despike     None\n  noise       Some(Noise { class: 18, margin: 3.0 })\n"
                      "  ignoring    [9, 7, 1]\n"),
            std::string::npos)
      << rows;
}

// The arm on generated clouds, as the worker runs it.
class ClassifyArm : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("ferlo-classify-arm-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string file(const std::string& name) const { return (root_ / name).string(); }
  // The fixture program runs as a child process and writes the cloud. The file has to exist before
  // job() is called, as the builder refuses an input that does not.
  std::string cloud(const std::string& name, uint64_t points, int format) const {
    const std::string path = file(name);
    const test::ChildResult r =
        test::run_child({FERLO_FIXTURE, "--out", path, "--points", std::to_string(points),
                         "--format", std::to_string(format), "--terrain", "flat"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return path;
  }
  // The job the page's fields make.
  ClassifyJob job(const std::string& in, const std::string& out) {
    w_.set_current_tab(5);
    w_.set_classify_input(q(in));
    w_.set_classify_output(q(out));
    auto built = build_job_from_form(w_, GuiSettings{});
    EXPECT_TRUE(built.ok()) << built.error();
    return built ? std::get<ClassifyJob>(built->job) : ClassifyJob{};
  }
  using Calls = std::vector<std::pair<uint64_t, uint64_t>>;
  // Each report is stored before it is answered, so the one that is refused is in calls_ as well.
  // Without an answer the run is told to go on. calls_ grows from run to run until a test clears
  // it.
  JobResult run(ClassifyJob& j, std::function<bool(uint64_t, uint64_t)> answer = {}) {
    ArmContext context;
    context.progress = [this, answer](uint64_t done, uint64_t total) {
      calls_.push_back({done, total});
      return answer ? answer(done, total) : true;
    };
    return run_classify_arm(j, context);
  }

  fs::path root_;
  MainWindowState w_;
  Calls calls_;
};

TEST_F(ClassifyArm, OneScaleOverEveryReading) {
  // Reports come per batch of a million points, so 1,200,000 points take two batches: one report
  // at m and one at n in each reading. A cloud of less than a million would not show the step
  // between.
  const uint64_t n = 1'200'000, m = 1'000'000;
  const std::string in = cloud("in.las", n, 1);
  w_.set_classify_method(1);
  ClassifyJob plain = job(in, file("plain.laz"));
  auto r = run(plain);
  ASSERT_TRUE(r.ok()) << r.error();
  // The scale from the start, then each batch; the writing pass starts at half.
  EXPECT_EQ(
      calls_,
      (Calls{{0, 2 * n}, {m, 2 * n}, {n, 2 * n}, {n, 2 * n}, {n + m, 2 * n}, {2 * n, 2 * n}}));
  EXPECT_NE(r->find("wrote " + file("plain.laz")), std::string::npos) << *r;
  // The same steps as the command line's road: the same file.
  ASSERT_TRUE(classify_file(in, file("cli.laz"), plain.params).ok());
  // The comparison is of the point records, not of the two files byte by byte.
  EXPECT_EQ(ferlo::test::read_all_records(file("plain.laz")),
            ferlo::test::read_all_records(file("cli.laz")));

  calls_.clear();
  // The cloth is still chosen on w_. Buildings and tall objects add one reading each, so the total
  // grows from 2n to 4n, here from 2,400,000 to 4,800,000.
  w_.set_classify_buildings(true);
  w_.set_classify_tall_objects(true);
  ClassifyJob all = job(in, file("all.laz"));
  r = run(all);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_FALSE(calls_.empty());
  for (const auto& c : calls_) EXPECT_EQ(c.second, 4 * n);
  // The building reading starts at one quarter, the overhang's at a half, the writing at
  // three quarters.
  const Calls expected{{0, 4 * n},         {m, 4 * n},     {n, 4 * n},         {n, 4 * n},
                       {n + m, 4 * n},     {2 * n, 4 * n}, {2 * n + m, 4 * n}, {3 * n, 4 * n},
                       {3 * n + m, 4 * n}, {4 * n, 4 * n}};
  EXPECT_EQ(calls_, expected);
}

TEST_F(ClassifyArm, AClassTheFormatCannotHoldFailsBeforeAnyReading) {
  const std::string in = cloud("in.las", 20000, 3);
  w_.set_classify_noise(true);
  // The builder accepts 40, as it does not open the cloud and cannot know its point format. The
  // refusal has to come from the run.
  w_.set_classify_noise_class(u"40"_qs);
  ClassifyJob j = job(in, file("out.laz"));
  const auto r = run(j);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "class 40 does not fit point format 3, which stores the class in 5 bits and can hold 0 "
            "to 31.\nConvert the file to point format 6 or later, or choose a lower class.");
  // Not even the opening report at 0 was made, so the class is checked against the format before
  // the progress starts.
  EXPECT_TRUE(calls_.empty());
  EXPECT_FALSE(path_exists(file("out.laz")));
  // Format 6 holds it.
  const std::string wide = cloud("wide.las", 20000, 6);
  ClassifyJob k = job(wide, file("wide.laz"));
  EXPECT_TRUE(run(k).ok());
}

TEST_F(ClassifyArm, ACancelWhileTheClothFallsEndsOnceItHasSettled) {
  const uint64_t n = 1'200'000;
  const std::string in = cloud("in.las", n, 1);
  w_.set_classify_method(1);
  ClassifyJob j = job(in, file("out.laz"));
  // Cancel is pressed right after the reading's last report, while the cloth falls: the cloth
  // runs to its end, and the report after it answers the cancel.
  bool pressed = false;
  // The flag is tested before it is set, so the report that reaches n is still answered with true
  // and the refusal falls on the next one. Set first, it would cancel during the reading and the
  // cloth would never start.
  const auto r = run(j, [&](uint64_t done, uint64_t) {
    if (pressed) return false;
    if (done == n) pressed = true;
    return true;
  });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "cancelled");
  ASSERT_GE(calls_.size(), 2u);
  EXPECT_EQ(calls_.back(), (std::pair<uint64_t, uint64_t>{n, 2 * n}));
  // The last two reports are the same: the reading's end, and the start of the writing pass after
  // the cloth. The second one was refused, so no point was written.
  EXPECT_EQ(calls_[calls_.size() - 2], calls_.back());
  EXPECT_FALSE(path_exists(file("out.laz")));
  // Nothing else was left beside it either.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace ferlo::gui
