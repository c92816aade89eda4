// The tools of the 3D view: what a picked point does with no tool (picks A and B) and with the
// point, distance, height and stockpile tools; the keys that switch, close, take back and clear
// them; and the start of a stockpile measurement on its own thread.
#pragma once

#include <optional>
#include <string>

#include "viewer/picking.hpp"
#include "viewer/viewer.hpp"

namespace ferlo::viewer {

inline constexpr double kClosingDistance = 10;  // pixels, from an outline's first vertex

// The tools' names and hints, as the head-up lines show them (tool 1 to 5).
struct ToolText {
  const char* name;
  const char* hint;
};
ToolText tool_text(uint8_t tool);

// The click's pick step at the cursor with the current tool (not the fence): the candidates
// are read through `open`. Writes the pick's diagnostic line to standard error with no tool.
void pick_point_with(Viewer& v, const copcview::NodeRecordOpener& open);

// What a point found at the cursor does with the current tool; `elapsed_ms`, the search's
// time, only goes into the diagnostic line.
void use_picked_point(Viewer& v, const PickResult& found, double elapsed_ms);

// Closes the last measurement if it is open: one with too few points (3 for a stockpile, else
// 2) is removed; a stockpile outline starts its measurement, whose answer replaces any earlier
// one still awaited.
void start_stockpile(Viewer& v);

// The diagnostic line of a pick with no tool.
std::string pick_diagnostic(const Viewer& v, const PickResult& found, double elapsed_ms);

}  // namespace ferlo::viewer
