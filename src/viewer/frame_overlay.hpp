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

// The overlay of a frame with a cloud open, by the viewer's text mode: 0 the head-up lines,
// the hint line and the speed bar; 1 the same with the help in place of the hint; 2 none of
// them. The measurement and fence overlay is drawn in every mode. For a picture of the
// viewer's view size; `vp` is the frame's view-projection. At most 24,000 instances. The
// lists it composes keep their room in the viewer from one frame to the next.
void compose_frame_overlay(Viewer& viewer, const Mat4& vp, float text_scale,
                           std::vector<GlyphInstance>& out);

// The overlay of a frame without a cloud: the idle text alone, in white.
void compose_idle_overlay(Viewer& viewer, float text_scale, std::vector<GlyphInstance>& out);

}  // namespace ferlo::viewer
