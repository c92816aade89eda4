/*
 * Fills the window's classification fields from a preset and tests whether they still hold it,
 * both from one table. A row pairs a property's getter and setter with its preset values, and
 * std::visit picks the code for the row's value type. Writing, testing and listing walk the same
 * rows, so the table's order is also the order of the writes.
 */
#include "bin/gui/classify_presets.hpp"

#include <optional>
#include <variant>

#include "bin/gui/main_window_state.hpp"

namespace ferlo::gui {
namespace {

using State = MainWindowState;

// One property of the presets: its Default value, its Stockpile value (none: the Stockpile
// preset leaves it) and whether the Default test reads it. The Stockpile test reads exactly
// what the Stockpile preset writes.
template <class T, class V = T>
struct Field {
  const char* name;
  // Pointers to the window's member functions, called as (window.*f.get)() and
  // (window.*f.set)(value).
  T (State::*get)() const;
  void (State::*set)(const T&);
  V default_value;
  // Empty is different from 0 or false: classify_structure_size has no value here and keeps its
  // text, while classify_cloth_pull is set to 0.
  std::optional<V> stockpile;
  // When false, the Default preset writes the field but its test ignores it: with classify_terrain
  // changed from 1 to 2 the fields still count as Default.
  bool default_reads = true;
};
using Text = Field<QString, const char16_t*>;
using Row = std::variant<Field<int>, Field<bool>, Text>;

// Gives the first three members of a row: for classify_noise the name as text,
// &State::classify_noise and &State::set_classify_noise. A property therefore needs a setter with
// the matching set_ name.
#define FERLO_FIELD(name) #name, &State::name, &State::set_##name

// In the order the Default preset writes them.
const Row kPresetTable[] = {
    Field<int>{FERLO_FIELD(classify_method), 0, 1},
    Text{FERLO_FIELD(classify_structure_size), u"20", std::nullopt},
    Text{FERLO_FIELD(classify_iteration_angle), u"40", std::nullopt},
    Text{FERLO_FIELD(classify_step_height), u"2.0", std::nullopt},
    Field<int>{FERLO_FIELD(classify_terrain), 1, 2, false},
    Field<int>{FERLO_FIELD(classify_cloth_pull), 0, 0, false},
    Text{FERLO_FIELD(classify_cloth_spacing), u"1.0", u"0.5"},
    Text{FERLO_FIELD(classify_ground_within), u"0.25", u"0.3"},
    Text{FERLO_FIELD(classify_max_iterations), u"500", u"500", false},
    Field<bool>{FERLO_FIELD(classify_slope_processing), false, true, false},
    Field<bool>{FERLO_FIELD(classify_only_unclassified), false, false},
    Field<bool>{FERLO_FIELD(classify_lift_low_points), true, true},
    Text{FERLO_FIELD(classify_deeper_than), u"3.0", u"3.0"},
    Field<bool>{FERLO_FIELD(classify_noise), false, true},
    Text{FERLO_FIELD(classify_noise_depth), u"3.0", u"3.0"},
    Text{FERLO_FIELD(classify_noise_class), u"7", u"7"},
    Field<bool>{FERLO_FIELD(classify_buildings), false, false},
    Field<bool>{FERLO_FIELD(classify_vegetation), false, false},
    Field<bool>{FERLO_FIELD(classify_tall_objects), false, true},
    Text{FERLO_FIELD(classify_taller_than), u"1.0", u"1.0"},
};

#undef FERLO_FIELD

// The value the preset gives the field, if it gives one.
template <class T, class V>
std::optional<V> value_of(const Field<T, V>& f, ClassifyPreset preset) {
  if (preset == ClassifyPreset::Default) return f.default_value;
  return f.stockpile;
}

// The default_reads flag matters to the Default test alone; the Stockpile test does read
// classify_terrain and expects 2.
template <class T, class V>
bool reads(const Field<T, V>& f, ClassifyPreset preset) {
  return preset == ClassifyPreset::Default ? f.default_reads : f.stockpile.has_value();
}

template <class T, class V>
void write(State& window, const Field<T, V>& f, const V& value) {
  (window.*f.set)(T(value));
}
// Chosen over the template for text rows, because a non-template overload wins when both fit
// equally well.
void write(State& window, const Text& f, const char16_t* value) {
  (window.*f.set)(QString::fromUtf16(value));
}

}  // namespace

void write_classify_preset(MainWindowState& window, ClassifyPreset preset) {
  for (const Row& row : kPresetTable) {
    std::visit(
        [&](const auto& f) {
          // Tests the optional and not the value inside it, so a 0 or false is written too.
          if (const auto v = value_of(f, preset)) write(window, f, *v);
        },
        row);
  }
}

bool classify_fields_hold(const MainWindowState& window, ClassifyPreset preset) {
  for (const Row& row : kPresetTable) {
    const bool holds = std::visit(
        [&](const auto& f) {
          // Has to come before the comparison: for a Stockpile row without a value, value_of
          // returns an empty optional that must not be dereferenced.
          if (!reads(f, preset)) return true;
          return (window.*f.get)() == *value_of(f, preset);
        },
        row);
    if (!holds) return false;
  }
  return true;
}

std::vector<std::string> classify_preset_writes(ClassifyPreset preset) {
  std::vector<std::string> names;
  for (const Row& row : kPresetTable) {
    std::visit(
        [&](const auto& f) {
          if (value_of(f, preset)) names.emplace_back(f.name);
        },
        row);
  }
  return names;
}

// The rows need no filter, since the Default preset writes every one of them.
std::vector<std::string> classify_preset_fields() {
  std::vector<std::string> names;
  for (const Row& row : kPresetTable) {
    std::visit([&](const auto& f) { names.emplace_back(f.name); }, row);
  }
  return names;
}

void classify_tab_reset_defaults(MainWindowState& window) {
  write_classify_preset(window, ClassifyPreset::Default);
}

void classify_tab_on_preset_selected(MainWindowState& window) {
  const int index = window.classify_preset();
  if (index == 1) classify_tab_reset_defaults(window);
  if (index == 2) write_classify_preset(window, ClassifyPreset::Stockpile);
}

void classify_tab_on_default_clicked(MainWindowState& window) {
  classify_tab_reset_defaults(window);
  // Set after the fields, so code that reacts to the index finds the Default values in place.
  window.set_classify_preset(1);
}

}  // namespace ferlo::gui
