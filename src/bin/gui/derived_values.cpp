#include "bin/gui/derived_values.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "bin/gui/classify_presets.hpp"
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

TabStripShape tab_strip_shape(int32_t tab_count, double strip_width, int32_t fit_limit) {
  const double n = tab_count;
  TabStripShape s;
  int32_t fit = saturate_to_int(std::floor((strip_width + 4.0) / 118.0));
  if (fit_limit > 0) fit = std::min(fit, fit_limit);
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
  if (classify_fields_hold(s, ClassifyPreset::Default)) return 1;
  return classify_fields_hold(s, ClassifyPreset::Stockpile) ? 2 : 0;
}

bool more_settings_below(double visible_height, double content_height, double content_y) {
  // The content's bottom edge lies at content_height - content_y in the view.
  return (content_height - 2.0) > (visible_height + content_y);
}

}  // namespace ferlo::gui
