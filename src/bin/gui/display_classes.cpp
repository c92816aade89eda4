/*
 * Translates a 32-bit class mask into panel rows and works out the mask that follows a preset or a
 * row toggle. The two mask functions only return a new value; it takes effect when passed to
 * apply_class_mask, which updates the rows, then the holder, then an existing viewer. Row numbers
 * equal bit numbers for rows 0 to 18, while the last row stands for thirteen bits.
 */
#include "bin/gui/display_classes.hpp"

#include <array>

namespace ferlo::gui {
namespace {

struct ClassLook {
  const char* name;
  const char* color;
};

constexpr const char* kPurple = "#9933b3";

constexpr std::array<ClassLook, 20> kLooks{{
    {"0  Never classified", "#8c8c8c"},
    {"1  Unclassified", "#cccccc"},
    {"2  Ground", "#a67340"},
    {"3  Low vegetation", "#99d966"},
    {"4  Medium vegetation", "#33b340"},
    {"5  High vegetation", "#0d7326"},
    {"6  Building", "#e64033"},
    {"7  Low point (noise)", "#ff33cc"},
    {"8  Reserved / key point", "#f2a61a"},
    {"9  Water", "#2666f2"},
    {"10  Rail", "#734d8c"},
    {"11  Road surface", "#595966"},
    {"12  Reserved", kPurple},
    {"13  Wire - guard", kPurple},
    {"14  Wire - conductor", kPurple},
    {"15  Transmission tower", kPurple},
    {"16  Wire connector", kPurple},
    {"17  Bridge deck", "#4dbfd9"},
    {"18  High noise", "#ffff4d"},
    {"19 and above", kPurple},
}};

}  // namespace

std::vector<DisplayClassEntry> build_display_class_rows(uint32_t mask) {
  std::vector<DisplayClassEntry> rows;
  rows.reserve(kLooks.size());
  for (size_t i = 0; i < kLooks.size(); ++i) {
    // The shift by 19 keeps just the shared bits: mask 0x00100000, bit 20 alone, still lights the
    // last row.
    const bool visible = i < 19 ? ((mask >> i) & 1u) != 0 : (mask >> 19) != 0;
    rows.push_back(
        {QString::fromLatin1(kLooks[i].name), QString::fromLatin1(kLooks[i].color), visible});
  }
  return rows;
}

void apply_class_mask(viewer::ViewerHolder& holder, DisplayClassRows& rows, uint32_t mask) {
  rows.set_rows(build_display_class_rows(mask));
  auto h = holder.borrow();
  h->class_mask = mask;
  if (h->viewer && h->viewer->class_mask != mask) {
    h->viewer->class_mask = mask;
    h->viewer->redraw = true;
  }
}

uint32_t class_preset_mask(uint32_t mask, int preset) {
  if (preset == 0) return 0xffffffffu;
  if (preset == 1) return 0;
  return ~mask;
}

uint32_t class_toggle_mask(uint32_t mask, int row, bool on) {
  // The cast makes a negative row a huge number, so it takes the shared bits 19 to 31 instead of
  // an undefined shift.
  const uint32_t bits = static_cast<unsigned>(row) < 19 ? 1u << row : 0xfff80000u;
  return on ? mask | bits : mask & ~bits;
}

}  // namespace ferlo::gui
