/*
 * Gathers the status lines, help, squares and labels of a frame and has them laid out as glyph
 * instances in the caller's list. The working lists live in the viewer and are used again by each
 * frame, so they are emptied or refilled before use. Without a cloud, a single idle line takes
 * their place.
 */
#include "viewer/frame_overlay.hpp"

#include <algorithm>
#include <span>
#include <string_view>

#include "viewer/hud.hpp"
#include "viewer/text_overlay.hpp"

namespace ferlo::viewer {

// The frame writes the text block itself; the one made here says the same.
void compose_frame_overlay(Viewer& v, const Mat4& vp, float s, std::vector<GlyphInstance>& out) {
  OverlayScratch& o = v.overlay;
  const ScreenProjection projection{vp, static_cast<double>(std::max<uint32_t>(v.view_width, 1)),
                                    static_cast<double>(std::max<uint32_t>(v.view_height, 1))};
  // Text modes other than 0 and 1 leave both the help and the lines empty, yet the squares and
  // labels are still composed.
  std::span<const std::string_view> help;
  if (v.text_mode == 0) help = kHintLines;
  if (v.text_mode == 1) help = kHelpLines;
  const bool text_shown = v.text_mode == 0 || v.text_mode == 1;
  o.lines.clear();
  if (text_shown) compose_hud_lines(v, o.lines);
  compose_overlay(v, projection, s, o.squares, o.labels);
  TextUniforms text;
  build_hud_overlay(v, o.lines.items(), help, s, text_shown, o.squares, o.labels.items(), out,
                    o.glyphs, text);
}

void compose_idle_overlay(Viewer& v, float s, std::vector<GlyphInstance>& out) {
  OverlayScratch& o = v.overlay;
  o.lines.clear();
  HudLine& idle = o.lines.add();
  idle.text.assign(v.idle_text);
  idle.colour = kWhite;
  idle.always_shown = true;
  o.squares.clear();
  o.labels.clear();
  TextUniforms text;
  build_hud_overlay(v, o.lines.items(), {}, s, false, {}, {}, out, o.glyphs, text);
}

}  // namespace ferlo::viewer
