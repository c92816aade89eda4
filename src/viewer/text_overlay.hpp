// Everything the 3D view writes or draws in screen space, as glyph instances of the 8 x 8 font
// that the text pass draws in one instanced draw over the shaded picture: runs of text, the
// head-up lines at the top left, the key help at the bottom left, the fly-speed bar at the top
// right, and the measurement overlay's squares and labels; dotted segments and labels placed
// at points of the cloud. Text is drawn at a whole-number scale so glyph edges stay on pixels.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/camera.hpp"
#include "viewer/gpu_layout.hpp"
#include "viewer/viewer.hpp"

namespace ferlo::viewer {

// Red in the lowest byte, alpha in the highest.
constexpr uint32_t pack_rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  return r | (g << 8) | (b << 16) | (a << 24);
}

// Dark enough that every text of the overlay keeps 4.5:1 to its cells over a white picture.
inline constexpr uint32_t kCellBackground = pack_rgba(0, 0, 0, 200);
inline constexpr uint32_t kDotShadow = pack_rgba(0, 0, 0, 170);  // also the speed bar's track
inline constexpr uint32_t kSpeedFill = pack_rgba(70, 170, 255, 235);
inline constexpr uint32_t kWhite = pack_rgba(255, 255, 255, 255);
inline constexpr uint32_t kHelpColour = pack_rgba(170, 175, 185, 255);

// The key help of text mode 1, and the one hint line of text mode 0.
inline constexpr std::array<std::string_view, 13> kHelpLines{
    "right-drag look   WASD or arrows fly   Q/E down/up",
    "left-drag pan ground   middle-drag pan up/down/side",
    "Shift x5   wheel zoom to cursor   speed bar: drag/Ctrl+wheel",
    "click picks, 2nd click adds A to B   Backspace clears",
    "PgUp/PgDn top clip   Home/End bottom   X clears clip",
    "B clips to the box the two picks span",
    "1 RGB 2 elev 3 class 4 intensity   L EDL   C compare",
    ", . EDL strength   + - budget   [ ] point size   ; ' detail (lower = finer)",
    "M tool: point, distance, height, stockpile   Enter ends   Bksp undoes",
    "G background: sky, dark, white, black   T ground on/off",
    "0 reset speed   F frame the cloud   H hide all text",
    "F1-F5 go to a kept view   Shift+F1-F5 keep this one",
    "M to the fence tool: outline, Delete removes   Ctrl+Z undo",
};
inline constexpr std::array<std::string_view, 1> kHintLines{"H  help"};

// A short text formatted on the stack, so that a frame's labels take no memory of their own;
// anything past its room is cut.
struct ShortText {
  std::array<char, 64> chars{};
  size_t size = 0;
  std::string_view view() const { return {chars.data(), size}; }
};
template <class... Args>
ShortText short_text(fmt::format_string<Args...> f, Args&&... args) {
  ShortText t;
  const auto r = fmt::format_to_n(t.chars.data(), t.chars.size(), f, std::forward<Args>(args)...);
  t.size = std::min(r.size, t.chars.size());
  return t;
}

// Points in view coordinates as the frame's camera puts them on the picture.
struct ScreenProjection {
  Mat4 vp{};  // f64 view-projection
  double width = 1, height = 1;
  // The pixel (y downwards) where the point lands; nothing when it is not in front of the eye.
  std::optional<std::array<double, 2>> operator()(const Vec3& p) const;
};

// A solid square (glyph 128) of the side centred on a pixel position.
GlyphInstance solid_square(const std::array<double, 2>& centre, double side, uint32_t colour);

// One run of text with its first cell's top-left corner at (x, y): a background cell for every
// character, spaces included, and a glyph for every character that is not a space (characters
// outside ASCII as '?'). The run stops at the last whole cell before 8 pixels from the right
// edge.
void layout_glyph_run(std::vector<GlyphInstance>& background, std::vector<GlyphInstance>& glyphs,
                      float x, float y, float s, float view_width, std::string_view text,
                      uint32_t colour);

// A dotted line from a to b (view coordinates): dots 7s apart on screen, between 3 and 301 of
// them (65 when an end is behind the eye), each a dark square under a square of the colour;
// dots behind the eye or more than 50 pixels outside the picture are left out.
void push_dotted_segment(const ScreenProjection& projection, const Vec3& a, const Vec3& b,
                         uint32_t colour, float s, std::vector<GlyphInstance>& squares);

// An unrotated label centred over the point's position on the picture; nothing when the point
// is behind the eye.
void push_world_label(const ScreenProjection& projection, const Vec3& p, std::string_view text,
                      uint32_t colour, float s, ReusedList<OverlayLabel>& labels);

// The speed bar's label, "SPEED 0.3 m/s" below 10 a second and "SPEED 12 m/s" from there, in
// the cloud's horizontal unit ("SPEED 12 ft/s").
ShortText speed_label(double speed, std::string_view unit = "m");

// The instances of one frame's overlay, backgrounds first so that every glyph lies over every
// background: with the full-overlay flag the speed bar, then the head-up lines from the top,
// the help lines from the bottom, the overlay squares and the labels. No row of text is drawn
// over another: where the picture has no room for every row, the help gives way first, then
// the head-up lines from the last, never one that is always shown, and the bottom row says
// how many lines were left out. At most 24,000 are kept
// in `instances` (glyphs are the first to go); `glyph_room` holds the glyph list meanwhile.
// Writes the text block for the viewer's view size and returns the number of instances.
size_t build_hud_overlay(const Viewer& v, std::span<const HudLine> lines,
                         std::span<const std::string_view> help, float s, bool full_overlay,
                         std::span<const GlyphInstance> squares,
                         std::span<const OverlayLabel> labels,
                         std::vector<GlyphInstance>& instances,
                         std::vector<GlyphInstance>& glyph_room, TextUniforms& text);

}  // namespace ferlo::viewer
