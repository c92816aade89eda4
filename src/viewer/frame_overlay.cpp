#include "viewer/frame_overlay.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "viewer/font_atlas.hpp"

namespace ferlo::viewer {
namespace {

constexpr uint32_t kCellBackground = 0x96000000u;  // (0, 0, 0, 150)
constexpr uint32_t kWhite = 0xffffffffu;
constexpr std::string_view kHintLine = "H  help";

// One run of ASCII text with its top-left corner at (x, y): a background cell for every
// character and a glyph for every one that is not a space, cut 8 pixels before the right edge.
// Codes of 128 and above show as '?'.
void push_run(std::vector<GlyphInstance>& backgrounds, std::vector<GlyphInstance>& glyphs, float x,
              float y, float s, uint32_t view_width, std::string_view text, uint32_t colour) {
  const float g = 8 * s;
  const double room = std::max(0.0, (static_cast<double>(view_width) - x - 8) / g);
  const size_t fits = std::min(text.size(), static_cast<size_t>(std::floor(room)));
  for (size_t i = 0; i < fits; ++i) {
    const float at = x + static_cast<float>(i) * g;
    backgrounds.push_back({{at, y}, {g, g}, kSolidGlyph, kCellBackground, 0});
    const auto c = static_cast<unsigned char>(text[i]);
    if (c != ' ') glyphs.push_back({{at, y}, {g, g}, c < 128 ? c : uint32_t{'?'}, colour, 0});
  }
}

void join(std::vector<GlyphInstance>& out, const std::vector<GlyphInstance>& backgrounds,
          const std::vector<GlyphInstance>& glyphs) {
  out.clear();
  out.insert(out.end(), backgrounds.begin(), backgrounds.end());
  out.insert(out.end(), glyphs.begin(), glyphs.end());
  if (out.size() > kMaxGlyphInstances) out.resize(kMaxGlyphInstances);
}

}  // namespace

// Until the head-up lines and the help are drawn, the hint line stands for both.
void compose_frame_overlay(const Viewer& v, const Mat4&, float s, std::vector<GlyphInstance>& out) {
  out.clear();
  if (v.text_mode == 2) return;
  std::vector<GlyphInstance> backgrounds, glyphs;
  push_run(backgrounds, glyphs, 8, static_cast<float>(v.view_height) - 8 - 10 * s, s, v.view_width,
           kHintLine, kInfoColour);
  join(out, backgrounds, glyphs);
}

void compose_idle_overlay(const Viewer& v, float s, std::vector<GlyphInstance>& out) {
  std::vector<GlyphInstance> backgrounds, glyphs;
  push_run(backgrounds, glyphs, 8, 8, s, v.view_width, v.idle_text, kWhite);
  join(out, backgrounds, glyphs);
}

}  // namespace ferlo::viewer
