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

int32_t thin_preset_match(const MainWindowState& s) {
  const bool civil3d = s.thin_method() == 2 && s.thin_cell() == u"2.5" && s.thin_keep() == 3 &&
                       s.thin_from_class() == 1 && s.thin_other_classes() == 0 &&
                       s.thin_thinned_action() == 0;
  return civil3d ? 1 : 0;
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
