// What the overlay tells the user over the picture in every frame with a cloud open: the
// head-up lines (frame rate, display settings, clip box, messages, tool, last measurement,
// selection, edits) and the measurement overlay (markers, dotted segments and length labels of
// the measurements, and the fence being drawn).
#pragma once

#include <cstddef>
#include <vector>

#include "viewer/camera.hpp"
#include "viewer/gpu_layout.hpp"
#include "viewer/text_overlay.hpp"
#include "viewer/viewer.hpp"

namespace ferlo::viewer {

inline constexpr uint32_t kClipColour = pack_rgba(255, 160, 80, 255);
inline constexpr uint32_t kToolColour = pack_rgba(80, 210, 255, 255);
inline constexpr uint32_t kSelectionColour = pack_rgba(255, 230, 0, 255);

// Once this many squares exist, the measurements left are not drawn (the fence still is).
inline constexpr size_t kMeasurementSquareStop = 8'000;

// The head-up lines, in order, into `out` (cleared first).
void compose_hud_lines(const Viewer& v, ReusedList<HudLine>& out);

// The measurement overlay and the fence outline for a picture of the projection's size at text
// scale s: squares and labels into `squares` and `labels` (both cleared first).
void compose_overlay(const Viewer& v, const ScreenProjection& projection, float s,
                     std::vector<GlyphInstance>& squares, ReusedList<OverlayLabel>& labels);

}  // namespace ferlo::viewer
