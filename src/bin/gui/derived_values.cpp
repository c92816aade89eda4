#include "bin/gui/derived_values.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "bin/gui/main_window_state.hpp"

namespace ferlo::gui {

int32_t saturate_to_int(double value) {
  if (std::isnan(value)) return 0;
  constexpr double lo = std::numeric_limits<int32_t>::min();
  constexpr double hi = std::numeric_limits<int32_t>::max();
  if (value <= lo) return std::numeric_limits<int32_t>::min();
  if (value >= hi) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(std::trunc(value));
}

TabStripShape tab_strip_shape(int32_t tab_count, double strip_width) {
  const double n = tab_count;
  TabStripShape s;
  const int32_t fit = saturate_to_int(std::floor((strip_width + 4.0) / 118.0));
  s.per_row_max = std::max<int32_t>(1, std::min(tab_count, fit));
  s.rows = saturate_to_int(std::ceil(n / s.per_row_max));
  // With no tabs this is 0 / 0: NaN, which saturates to 0 slots.
  s.slots_per_row = saturate_to_int(std::ceil(n / s.rows));
  return s;
}

float width_less_margins(double window_width) {
  return static_cast<float>(window_width - 12.0 - 12.0);
}

bool page_scrolls(int32_t tab) { return tab >= 3 && tab <= 6; }

float page_area_stretch(int32_t tab) {
  if (tab == 7) return 1;
  return page_scrolls(tab) ? 3 : 0;
}

namespace {

// The Thin page's one preset, "Civil3D surface - ground, 3D grid 2.5 m": the fields it sets, in
// the order it sets them. The same values tell whether the fields still hold it.
struct ThinPreset {
  int method;
  const char16_t* cell;
  int keep;
  int from_class;
  int other_classes;
  int thinned_action;
};
constexpr ThinPreset kCivil3dSurface{2, u"2.5", 3, 1, 0, 0};

}  // namespace

int32_t thin_preset_match(const MainWindowState& s) {
  const ThinPreset& p = kCivil3dSurface;
  const bool civil3d = s.thin_method() == p.method && s.thin_cell() == QStringView(p.cell) &&
                       s.thin_keep() == p.keep && s.thin_from_class() == p.from_class &&
                       s.thin_other_classes() == p.other_classes &&
                       s.thin_thinned_action() == p.thinned_action;
  return civil3d ? 1 : 0;
}

void apply_thin_preset(MainWindowState& s, int32_t index) {
  s.set_thin_preset(index);
  if (index != 1) return;
  const ThinPreset& p = kCivil3dSurface;
  s.set_thin_method(p.method);
  s.set_thin_cell(QString::fromUtf16(p.cell));
  s.set_thin_keep(p.keep);
  s.set_thin_from_class(p.from_class);
  s.set_thin_other_classes(p.other_classes);
  s.set_thin_thinned_action(p.thinned_action);
  emit s.use_csv_output();
}

int32_t classify_preset_match(const MainWindowState& s) {
  // The option tests both presets share, after their own method and cloth tests.
  auto common_tail = [&s](bool noise, bool tall_objects) {
    return s.classify_lift_low_points() && !s.classify_only_unclassified() &&
           s.classify_noise() == noise && s.classify_deeper_than() == u"3.0" &&
           s.classify_noise_depth() == u"3.0" && s.classify_noise_class() == u"7" &&
           !s.classify_buildings() && !s.classify_vegetation() &&
           s.classify_tall_objects() == tall_objects && s.classify_taller_than() == u"1.0";
  };
  const bool default_preset = s.classify_method() == 0 && s.classify_structure_size() == u"20" &&
                              s.classify_iteration_angle() == u"40" &&
                              s.classify_step_height() == u"2.0" &&
                              s.classify_cloth_spacing() == u"1.0" &&
                              s.classify_ground_within() == u"0.25" && common_tail(false, false);
  if (default_preset) return 1;
  const bool stockpile_preset =
      s.classify_method() == 1 && s.classify_terrain() == 2 && s.classify_cloth_pull() == 0 &&
      s.classify_cloth_spacing() == u"0.5" && s.classify_ground_within() == u"0.3" &&
      s.classify_max_iterations() == u"500" && s.classify_slope_processing() &&
      common_tail(true, true);
  return stockpile_preset ? 2 : 0;
}

bool more_settings_below(double visible_height, double content_height, double content_y) {
  // The content's bottom edge lies at content_height - content_y in the view.
  return (content_height - 2.0) > (visible_height + content_y);
}

}  // namespace ferlo::gui
