// The Classify page's two presets, written from one table that also decides which preset the
// fields hold: the Default preset's 20 writes in their order, the Stockpile preset's 17 (the
// same order, without the progressive TIN's three texts), and the values each preset's test
// reads (the Default test skips the cloth's terrain, pull, iterations and slope processing).
#pragma once

#include <string>
#include <vector>

namespace ferlo::gui {

class MainWindowState;

enum class ClassifyPreset { Default = 1, Stockpile = 2 };

// The preset's writes into the window, in order.
void write_classify_preset(MainWindowState& window, ClassifyPreset preset);

// Whether every value the preset's test reads holds the preset's value. Texts compare exactly
// ("1.00" is not "1.0").
bool classify_fields_hold(const MainWindowState& window, ClassifyPreset preset);

// The names of the properties the preset writes, in the order it writes them.
std::vector<std::string> classify_preset_writes(ClassifyPreset preset);

// Every property the presets write or read, for the window's preset-match input list.
std::vector<std::string> classify_preset_fields();

// The Default preset (the page's "Default" button and the Preset drop-down's entry 1).
void classify_tab_reset_defaults(MainWindowState& window);

// The Preset drop-down's pick handler: runs after the chosen index has reached
// `classify_preset`; 1 writes the Default preset, 2 the Stockpile preset, 0 nothing.
void classify_tab_on_preset_selected(MainWindowState& window);

// The "Default" button: the Default preset, then the Preset drop-down on "Default".
void classify_tab_on_default_clicked(MainWindowState& window);

}  // namespace ferlo::gui
