// The formulas behind the main window's derived values: the tab strip's wrapping, how the page
// area grows, whether the page scrolls, and whether the Thin and Classify fields hold a preset.
// Plain functions, so they can be checked without a window.
#pragma once

#include <cstdint>

namespace ferlo::gui {

class MainWindowState;

// A computed value stored into an int: truncated toward zero, saturated to the 32-bit range,
// NaN giving 0.
int32_t saturate_to_int(double value);

// How the strip lays out `tab_count` tabs across `strip_width` px: at most `per_row_max` tabs
// fit a row (a slot is never planned narrower than 114 px plus its 4 px gap, and a row never
// holds more than `fit_limit` tabs, the most whose titles the window measured to fit whole;
// 0 sets no such limit), `rows` rows, and `slots_per_row` slots in every row so the rows
// balance.
struct TabStripShape {
  int32_t per_row_max = 0;
  int32_t rows = 0;
  int32_t slots_per_row = 0;

  bool operator==(const TabStripShape&) const = default;
};
TabStripShape tab_strip_shape(int32_t tab_count, double strip_width, int32_t fit_limit = 0);

// The window's width less its two 12 px margins, narrowed to a float.
float width_less_margins(double window_width);

// The pages that scroll: Merge, Thin Points, Classify and Index (COPC), tabs 3 to 6.
bool page_scrolls(int32_t tab);

// How the page area shares the window's extra height: 1 on the 3D View (it takes it all), 3 on
// the scrolling pages, 0 elsewhere (the log takes it).
float page_area_stretch(int32_t tab);

// 1 when the Thin fields hold the Civil3D surface preset, else 0.
int32_t thin_preset_match(const MainWindowState& s);

// A user's pick of the Thin page's Preset entry `index`: stored in `thin_preset` first; entry 1
// then writes the Civil3D surface preset's six fields in order and asks for a CSV output
// (`use_csv_output`). Any other entry writes nothing more. Only a pick runs this, never the
// tracker that follows the fields.
void apply_thin_preset(MainWindowState& s, int32_t index);

// 1 when the Classify fields hold the Default preset, 2 the Stockpile preset, else 0, by the
// table the presets are written from (classify_presets.hpp). Texts compare exactly: "2.50" is
// not "2.5".
int32_t classify_preset_match(const MainWindowState& s);

// More than 2 px of a scrolling page's content lie below its visible part. `content_y` is how
// far the content is scrolled down (0 at the top). Any NaN gives false.
bool more_settings_below(double visible_height, double content_height, double content_y);

}  // namespace ferlo::gui
