// The overlay's 8 x 8 bitmap font and the atlas texture made from it: glyph g in columns 8g to
// 8g + 7 of 8 rows, 255 where lit; cells 0-127 the ASCII characters (codes 0-31 and 127 blank),
// cell 128 the solid block behind text, bars and dots.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ferlo::viewer {

inline constexpr uint32_t kSolidGlyph = 128;
inline constexpr size_t kFontAtlasWidth = 8 * (kSolidGlyph + 1);  // 1032
inline constexpr size_t kFontAtlasHeight = 8;

// The font: 8 row bytes per code 0-127, top row first; bit b of a row byte is column b counted
// from the left.
const std::array<uint8_t, 128 * 8>& font_rows();

// The atlas image, kFontAtlasWidth bytes per row, top row first.
std::vector<uint8_t> build_font_atlas();

}  // namespace ferlo::viewer
