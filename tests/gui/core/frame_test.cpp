// The window's derived values and its change trackers, without a window.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <cmath>
#include <limits>

#include "bin/gui/derived_values.hpp"
#include "bin/gui/main_window_state.hpp"
#include "bin/gui/trackers.hpp"
#include "support/print.hpp"

namespace ferlo::gui {
namespace {

TEST(DerivedValues, SaturatingConversionToInt) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double in;
    int32_t out;
  };
  const Case cases[] = {{0.0, 0},          {2.9, 2},          {-2.9, -2},
                        {std::nan(""), 0}, {inf, INT32_MAX},  {-inf, INT32_MIN},
                        {3e9, INT32_MAX},  {-3e9, INT32_MIN}, {2147483646.7, 2147483646}};
  for (const Case& c : cases) EXPECT_EQ(saturate_to_int(c.in), c.out) << c.in;
}

TEST(DerivedValues, TheTabStripWrapsIntoBalancedRows) {
  struct Case {
    double width;
    TabStripShape shape;  // per row at most, rows, slots per row
  };
  const Case cases[] = {
      {696, {5, 2, 4}},  {836, {7, 2, 4}},  {939, {7, 2, 4}},          {940, {8, 1, 8}},
      {2000, {8, 1, 8}}, {467, {3, 3, 3}},  {400, {3, 3, 3}},          {350, {3, 3, 3}},
      {349, {2, 4, 2}},  {232, {2, 4, 2}},  {231, {1, 8, 1}},          {114, {1, 8, 1}},
      {0, {1, 8, 1}},    {-500, {1, 8, 1}}, {std::nan(""), {1, 8, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(tab_strip_shape(8, c.width), c.shape) << c.width;
  // Without tabs there is nothing to lay out.
  EXPECT_EQ(tab_strip_shape(0, 696), (TabStripShape{1, 0, 0}));
  // Every row but the last is full of buttons; the fillers all sit at the end.
  for (double w = 0; w < 1200; w += 1) {
    const TabStripShape s = tab_strip_shape(8, w);
    EXPECT_LT(s.slots_per_row * (s.rows - 1), 8) << w;
    EXPECT_GE(s.slots_per_row * s.rows, 8) << w;
  }
}

// The most tabs whose titles the window measured to fit a row whole bounds the row too, and
// the rows balance under it; where the width allows fewer, the width decides.
TEST(DerivedValues, TheMeasuredFitBoundsTheTabsOfARow) {
  struct Case {
    double width;
    int32_t fit;
    TabStripShape shape;
  };
  const Case cases[] = {
      {1000, 0, {8, 1, 8}}, {1000, 8, {8, 1, 8}}, {1000, 7, {7, 2, 4}}, {1000, 4, {4, 2, 4}},
      {1000, 3, {3, 3, 3}}, {1000, 1, {1, 8, 1}}, {400, 6, {3, 3, 3}},  {1000, -3, {8, 1, 8}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tab_strip_shape(8, c.width, c.fit), c.shape) << c.width << " " << c.fit;
  }
  // A measurement written into the window's state lays the strip out again.
  MainWindowState s;
  s.set_tab_strip_width(1000);
  ASSERT_EQ(s.tab_row_count(), 1);
  QSignalSpy rows(&s, &MainWindowState::tab_row_count_changed);
  s.set_tabs_per_row_fit(4);
  EXPECT_EQ(rows.count(), 1);
  EXPECT_EQ(s.tab_row_count(), 2);
  EXPECT_EQ(s.tab_slots_per_row(), 4);
}

TEST(DerivedValues, StretchAndScrollingPerTab) {
  struct Case {
    int tab;
    float stretch;
    bool scrolls;
  };
  const Case cases[] = {{-1, 0, false}, {0, 0, false}, {1, 0, false},        {2, 0, false},
                        {3, 3, true},   {4, 3, true},  {5, 3, true},         {6, 3, true},
                        {7, 1, false},  {8, 0, false}, {INT32_MAX, 0, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(page_area_stretch(c.tab), c.stretch) << c.tab;
    EXPECT_EQ(page_scrolls(c.tab), c.scrolls) << c.tab;
    MainWindowState s;
    s.set_current_tab(c.tab);
    EXPECT_EQ(s.page_area_stretch(), c.stretch) << c.tab;
    EXPECT_EQ(s.page_scrolls(), c.scrolls) << c.tab;
  }
}

TEST(DerivedValues, MoreBelowWhenOverTwoPixelsLieBelowTheView) {
  EXPECT_FALSE(more_settings_below(100, 102, 0));
  EXPECT_TRUE(more_settings_below(100, 102.5, 0));
  EXPECT_TRUE(more_settings_below(100, 103, 0));
  // Scrolled to the end, or to within 2 px of it.
  EXPECT_FALSE(more_settings_below(100, 103, 3));
  EXPECT_FALSE(more_settings_below(100, 103, 1));
  EXPECT_TRUE(more_settings_below(100, 110, 7.5));
  // Content that fits, wherever it is.
  EXPECT_FALSE(more_settings_below(100, 100, 0));
  EXPECT_FALSE(more_settings_below(std::nan(""), 300, 0));
  EXPECT_FALSE(more_settings_below(100, std::nan(""), 0));
}

TEST(DerivedValues, TheStateFollowsItsInputs) {
  MainWindowState s;
  // The tab strip's start width, and eight tabs.
  EXPECT_EQ(s.tab_model()->count(), 8);
  EXPECT_EQ(s.tab_model()->title_at(7), u"3D View");
  EXPECT_EQ(s.tab_model()->title_at(8), u"");
  EXPECT_EQ(s.tab_model()->title_at(-1), u"");
  EXPECT_EQ(s.tabs_per_row_max(), 5);
  EXPECT_EQ(s.tab_row_count(), 2);
  EXPECT_EQ(s.tab_slots_per_row(), 4);
  QSignalSpy rows(&s, &MainWindowState::tab_row_count_changed);
  QSignalSpy slot_counts(&s, &MainWindowState::tab_slots_per_row_changed);
  s.set_tab_strip_width(939);
  EXPECT_EQ(rows.count(), 0);
  EXPECT_EQ(s.tabs_per_row_max(), 7);
  s.set_tab_strip_width(940);
  EXPECT_EQ(rows.count(), 1);
  EXPECT_EQ(slot_counts.count(), 1);
  EXPECT_EQ(s.tab_row_count(), 1);
  EXPECT_EQ(s.tab_slots_per_row(), 8);
  s.set_tab_strip_width(231);
  EXPECT_EQ(s.tab_row_count(), 8);
  EXPECT_EQ(s.tab_slots_per_row(), 1);

  s.set_window_width(1000);
  EXPECT_EQ(s.width_less_margins(), 976.0f);
  // The window's width alone does not move the strip: the width tracker does.
  EXPECT_EQ(s.tab_strip_width(), 231.0f);
}

TEST(DerivedValues, TheThinPresetMatch) {
  MainWindowState s;
  EXPECT_EQ(s.thin_preset_match(), 0);
  QSignalSpy match(&s, &MainWindowState::thin_preset_match_changed);
  s.set_thin_method(2);
  s.set_thin_cell(u"2.5"_qs);
  s.set_thin_keep(3);
  EXPECT_EQ(s.thin_preset_match(), 0);
  s.set_thin_from_class(1);
  EXPECT_EQ(s.thin_preset_match(), 1);
  EXPECT_EQ(match.count(), 1);
  // Texts compare exactly.
  s.set_thin_cell(u"2.50"_qs);
  EXPECT_EQ(s.thin_preset_match(), 0);
  s.set_thin_cell(u"2.5"_qs);
  EXPECT_EQ(s.thin_preset_match(), 1);
  for (auto spoil : {+[](MainWindowState& w) { w.set_thin_other_classes(1); },
                     +[](MainWindowState& w) { w.set_thin_thinned_action(2); },
                     +[](MainWindowState& w) { w.set_thin_method(1); },
                     +[](MainWindowState& w) { w.set_thin_keep(0); },
                     +[](MainWindowState& w) { w.set_thin_from_class(0); }}) {
    MainWindowState t;
    t.set_thin_method(2);
    t.set_thin_cell(u"2.5"_qs);
    t.set_thin_keep(3);
    t.set_thin_from_class(1);
    ASSERT_EQ(t.thin_preset_match(), 1);
    spoil(t);
    EXPECT_EQ(t.thin_preset_match(), 0);
  }
}

// The Stockpile preset's values, as the Classify page's preset choice writes them.
void write_stockpile(MainWindowState& s) {
  s.set_classify_method(1);
  s.set_classify_terrain(2);
  s.set_classify_cloth_pull(0);
  s.set_classify_cloth_spacing(u"0.5"_qs);
  s.set_classify_ground_within(u"0.3"_qs);
  s.set_classify_max_iterations(u"500"_qs);
  s.set_classify_slope_processing(true);
  s.set_classify_noise(true);
  s.set_classify_tall_objects(true);
}

TEST(DerivedValues, TheClassifyPresetMatch) {
  MainWindowState fresh;
  // A fresh window holds exactly the Default preset.
  EXPECT_EQ(fresh.classify_preset_match(), 1);
  EXPECT_EQ(fresh.classify_preset(), 1);

  MainWindowState s;
  write_stockpile(s);
  EXPECT_EQ(s.classify_preset_match(), 2);
  // Fields neither preset compares.
  s.set_classify_ignore_classes(u"water"_qs);
  s.set_classify_building_class(u"6"_qs);
  s.set_classify_explanation_shown(true);
  s.set_classify_structure_size(u"30"_qs);
  EXPECT_EQ(s.classify_preset_match(), 2);
  s.set_classify_ground_within(u"0.30"_qs);
  EXPECT_EQ(s.classify_preset_match(), 0);

  // Each compared field of the Default preset, moved away.
  using Spoil = void (*)(MainWindowState&);
  const Spoil spoils[] = {
      [](MainWindowState& w) { w.set_classify_method(1); },
      [](MainWindowState& w) { w.set_classify_structure_size(u"20.0"_qs); },
      [](MainWindowState& w) { w.set_classify_iteration_angle(u"41"_qs); },
      [](MainWindowState& w) { w.set_classify_step_height(u"2"_qs); },
      [](MainWindowState& w) { w.set_classify_cloth_spacing(u"1"_qs); },
      [](MainWindowState& w) { w.set_classify_ground_within(u"0.2"_qs); },
      [](MainWindowState& w) { w.set_classify_lift_low_points(false); },
      [](MainWindowState& w) { w.set_classify_only_unclassified(true); },
      [](MainWindowState& w) { w.set_classify_noise(true); },
      [](MainWindowState& w) { w.set_classify_deeper_than(u"3"_qs); },
      [](MainWindowState& w) { w.set_classify_noise_depth(u"2.0"_qs); },
      [](MainWindowState& w) { w.set_classify_noise_class(u"noise"_qs); },
      [](MainWindowState& w) { w.set_classify_buildings(true); },
      [](MainWindowState& w) { w.set_classify_vegetation(true); },
      [](MainWindowState& w) { w.set_classify_tall_objects(true); },
      [](MainWindowState& w) { w.set_classify_taller_than(u"1"_qs); },
  };
  int i = 0;
  for (Spoil spoil : spoils) {
    MainWindowState t;
    spoil(t);
    EXPECT_EQ(t.classify_preset_match(), 0) << "spoil " << i++;
  }
  // The Default preset ignores the cloth-only fields.
  MainWindowState t;
  t.set_classify_terrain(0);
  t.set_classify_max_iterations(u"9"_qs);
  t.set_classify_slope_processing(true);
  EXPECT_EQ(t.classify_preset_match(), 1);
}

TEST(Trackers, NoneActsForTheValuesAtInstallation) {
  MainWindowState s;
  s.set_window_width(860);
  s.set_thin_method(2);
  s.set_thin_cell(u"2.5"_qs);
  s.set_thin_keep(3);
  s.set_thin_from_class(1);
  s.set_current_tab(2);
  QSignalSpy tabs(&s, &MainWindowState::tab_changed);
  install_change_trackers(s);
  EXPECT_EQ(s.tab_strip_width(), 696.0f);
  EXPECT_EQ(s.thin_preset(), 0);
  EXPECT_EQ(s.classify_preset(), 1);
  EXPECT_EQ(tabs.count(), 0);
}

TEST(Trackers, TabChangedOnceForEachRealChange) {
  MainWindowState s;
  s.set_current_tab(2);
  install_change_trackers(s);
  QSignalSpy tabs(&s, &MainWindowState::tab_changed);
  s.set_current_tab(7);
  ASSERT_EQ(tabs.count(), 1);
  EXPECT_EQ(tabs.at(0).at(0).toInt(), 7);
  s.set_current_tab(7);
  EXPECT_EQ(tabs.count(), 1);
  s.set_current_tab(-1);
  s.set_current_tab(0);
  ASSERT_EQ(tabs.count(), 3);
  EXPECT_EQ(tabs.at(2).at(0).toInt(), 0);
}

TEST(Trackers, TheStripFollowsTheWindowsWidth) {
  MainWindowState s;
  s.set_window_width(860);
  install_change_trackers(s);
  s.set_window_width(1000);
  EXPECT_EQ(s.tab_strip_width(), 976.0f);
  EXPECT_EQ(s.tab_row_count(), 1);
  s.set_window_width(424);
  EXPECT_EQ(s.tab_strip_width(), 400.0f);
  EXPECT_EQ(s.tab_row_count(), 3);
  // A width that is not a number always counts as a change.
  s.set_window_width(std::nanf(""));
  EXPECT_TRUE(std::isnan(s.tab_strip_width()));
  EXPECT_EQ(s.tab_row_count(), 8);
  s.set_window_width(300.5f);
  EXPECT_EQ(s.tab_strip_width(), 276.5f);
}

TEST(Trackers, ThePresetChoicesFollowTheirFields) {
  MainWindowState s;
  install_change_trackers(s);
  // Ticking buildings leaves the Default preset: the choice shows custom.
  s.set_classify_buildings(true);
  EXPECT_EQ(s.classify_preset_match(), 0);
  EXPECT_EQ(s.classify_preset(), 0);
  s.set_classify_buildings(false);
  EXPECT_EQ(s.classify_preset(), 1);
  // Custom chosen by hand while the fields still match stays custom until the match changes.
  s.set_classify_preset(0);
  s.set_classify_ignore_classes(u"water"_qs);
  EXPECT_EQ(s.classify_preset(), 0);
  write_stockpile(s);
  EXPECT_EQ(s.classify_preset(), 2);
  s.set_classify_preset(1);  // a choice the fields do not hold stays until they change
  s.set_classify_noise_class(u"18"_qs);
  EXPECT_EQ(s.classify_preset(), 0);

  s.set_thin_method(2);
  s.set_thin_cell(u"2.5"_qs);
  s.set_thin_keep(3);
  s.set_thin_from_class(1);
  EXPECT_EQ(s.thin_preset(), 1);
  s.set_thin_preset(0);
  s.set_thin_every(u"3"_qs);
  EXPECT_EQ(s.thin_preset(), 0);
  s.set_thin_cell(u"2.50"_qs);
  EXPECT_EQ(s.thin_preset(), 0);
  s.set_thin_cell(u"2.5"_qs);
  EXPECT_EQ(s.thin_preset(), 1);
}

}  // namespace
}  // namespace ferlo::gui
