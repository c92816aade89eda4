/*
 * Builds the window's three child models and keeps the eight derived values in step with the
 * stored properties. The constructor computes them once, then connects the change signal of each
 * input to refresh_derived, which recomputes all eight from the members. On the UI thread those
 * connections run inside the setter, so a derived value is current when the setter returns.
 */
#include "bin/gui/main_window_state.hpp"

#include "bin/gui/derived_values.hpp"

namespace ferlo::gui {

MainWindowState::MainWindowState(QObject* parent)
    : QObject(parent),
      tab_model_(new TabModel(build_tab_model(), this)),
      display_class_rows_(new DisplayClassRows(this)),
      view_slots_kept_(new FlagRows(this)) {
  // Needs tab_model_ already built, because the strip shape reads its count. Until this call the
  // derived members are only zero-initialised.
  refresh_derived();
  // Every stored value a formula reads.
  for (auto input : {
           &MainWindowState::window_width_changed,
           &MainWindowState::tab_strip_width_changed,
           &MainWindowState::tabs_per_row_fit_changed,
           &MainWindowState::current_tab_changed,
           &MainWindowState::thin_method_changed,
           &MainWindowState::thin_cell_changed,
           &MainWindowState::thin_keep_changed,
           &MainWindowState::thin_from_class_changed,
           &MainWindowState::thin_other_classes_changed,
           &MainWindowState::thin_thinned_action_changed,
           &MainWindowState::classify_method_changed,
           &MainWindowState::classify_structure_size_changed,
           &MainWindowState::classify_iteration_angle_changed,
           &MainWindowState::classify_step_height_changed,
           &MainWindowState::classify_terrain_changed,
           &MainWindowState::classify_cloth_pull_changed,
           &MainWindowState::classify_cloth_spacing_changed,
           &MainWindowState::classify_ground_within_changed,
           &MainWindowState::classify_max_iterations_changed,
           &MainWindowState::classify_slope_processing_changed,
           &MainWindowState::classify_lift_low_points_changed,
           &MainWindowState::classify_only_unclassified_changed,
           &MainWindowState::classify_noise_changed,
           &MainWindowState::classify_deeper_than_changed,
           &MainWindowState::classify_noise_depth_changed,
           &MainWindowState::classify_noise_class_changed,
           &MainWindowState::classify_buildings_changed,
           &MainWindowState::classify_vegetation_changed,
           &MainWindowState::classify_tall_objects_changed,
           &MainWindowState::classify_taller_than_changed,
       }) {
    // A formula that starts reading another property needs that property's signal in this list, or
    // its result stays stale until a listed one changes. Several setters in a row recompute after
    // each, so the preset matches can pass through intermediate values.
    connect(this, input, this, &MainWindowState::refresh_derived);
  }
}

// The models are children of this object, so QObject's destructor deletes them.
MainWindowState::~MainWindowState() = default;

// The gui:: prefix is needed: inside the class the plain name finds this one-argument member, not
// the free function.
void MainWindowState::apply_thin_preset(int index) { gui::apply_thin_preset(*this, index); }

void MainWindowState::refresh_derived() {
  const TabStripShape strip =
      tab_strip_shape(tab_model_->count(), m_tab_strip_width, m_tabs_per_row_fit);
  const float width_less = gui::width_less_margins(m_window_width);
  const float stretch = gui::page_area_stretch(m_current_tab);
  const bool scrolls = gui::page_scrolls(m_current_tab);
  const int thin_match = gui::thin_preset_match(*this);
  const int classify_match = gui::classify_preset_match(*this);

  // Store them all first, so a handler of one change reads every value current.
  bool changed[8];
  auto store = [](auto& member, auto value) {
    // The cast gives both arguments the member's type, so floats reach the overload where NaN
    // equals NaN; otherwise a NaN result would signal on every refresh.
    if (detail::same_value(member, static_cast<std::decay_t<decltype(member)>>(value))) {
      return false;
    }
    member = value;
    return true;
  };
  changed[0] = store(m_width_less_margins, width_less);
  changed[1] = store(m_tabs_per_row_max, strip.per_row_max);
  changed[2] = store(m_tab_row_count, strip.rows);
  changed[3] = store(m_tab_slots_per_row, strip.slots_per_row);
  changed[4] = store(m_page_area_stretch, stretch);
  changed[5] = store(m_page_scrolls, scrolls);
  changed[6] = store(m_thin_preset_match, thin_match);
  changed[7] = store(m_classify_preset_match, classify_match);
  // A handler may set an input and re-enter this function. The flags are local, so the outer call
  // still sends its remaining signals, and their handlers read the newest values.
  if (changed[0]) emit width_less_margins_changed();
  if (changed[1]) emit tabs_per_row_max_changed();
  if (changed[2]) emit tab_row_count_changed();
  if (changed[3]) emit tab_slots_per_row_changed();
  if (changed[4]) emit page_area_stretch_changed();
  if (changed[5]) emit page_scrolls_changed();
  if (changed[6]) emit thin_preset_match_changed();
  if (changed[7]) emit classify_preset_match_changed();
}

}  // namespace ferlo::gui
