// The class mask of the 3D view and the rows of the Display classes panel that show it. The
// mask lives in the viewer's holder, so it is there before the viewer and outlives it.
#pragma once

#include <cstdint>
#include <vector>

#include "bin/gui/list_models.hpp"
#include "viewer/holder.hpp"

namespace ferlo::gui {

// Twenty rows: classes 0 to 18 (visible when their bit is set) and "19 and above" (visible
// when any of bits 19 to 31 is set).
std::vector<DisplayClassEntry> build_display_class_rows(uint32_t mask);

// Shows the mask in the rows, each rewritten in place (no row is made anew), keeps it as the
// holder's mask, and gives it to the viewer when it differs there, with a redraw.
void apply_class_mask(viewer::ViewerHolder& holder, DisplayClassRows& rows, uint32_t mask);

// The mask after "All on" (0), "All off" (1) or "Invert" (any other preset).
uint32_t class_preset_mask(uint32_t mask, int preset);

// The mask with row's classes shown (on) or hidden: class `row` for rows 0 to 18, classes 19 to
// 31 together for any other row.
uint32_t class_toggle_mask(uint32_t mask, int row, bool on);

}  // namespace ferlo::gui
