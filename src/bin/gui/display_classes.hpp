// The rows of the Display classes panel for a class mask.
#pragma once

#include <cstdint>
#include <vector>

#include "bin/gui/list_models.hpp"

namespace ferlo::gui {

// Twenty rows: classes 0 to 18 (visible when their bit is set) and "19 and above" (visible
// when any of bits 19 to 31 is set).
std::vector<DisplayClassEntry> build_display_class_rows(uint32_t mask);

}  // namespace ferlo::gui
