// The frame's overlay: every glyph and block instance drawn over the shaded picture, in one
// list (backgrounds before glyphs). The frame calls these two entry points and nothing else
// of the text overlay, so the head-up lines, the help, the speed bar and the measurement
// overlay grow here without touching the frame.
#pragma once

#include <vector>

#include "viewer/camera.hpp"
#include "viewer/gpu_layout.hpp"
#include "viewer/viewer.hpp"

namespace ferlo::viewer {

// The overlay of a frame with a cloud open, by the viewer's text mode (0 the hint line, 1 the
// help, 2 no text), for a picture of the viewer's view size; `vp` is the frame's
// view-projection. At most 24,000 instances.
void compose_frame_overlay(const Viewer& viewer, const Mat4& vp, float text_scale,
                           std::vector<GlyphInstance>& out);

// The overlay of a frame without a cloud: the idle text alone, in white.
void compose_idle_overlay(const Viewer& viewer, float text_scale, std::vector<GlyphInstance>& out);

}  // namespace ferlo::viewer
