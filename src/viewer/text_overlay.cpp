#include "viewer/text_overlay.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "viewer/font_atlas.hpp"
#include "viewer/frame_uniforms.hpp"

namespace ferlo::viewer {
namespace {

// The end of the character that starts at byte `i` of UTF-8 text: a lead byte takes its
// continuation bytes with it; a stray or broken byte is one character of its own.
size_t character_end(std::string_view text, size_t i) {
  const auto lead = static_cast<unsigned char>(text[i++]);
  if (lead < 0x80) return i;
  const size_t more = lead >= 0xF0 && lead < 0xF8 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  for (size_t k = 0; k < more && i < text.size(); ++k, ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) break;
  }
  return i;
}

// Calls f with the font cell of each character of UTF-8 text: the code itself below 128,
// otherwise '?'. Stops early when f returns false.
template <class F>
void for_each_cell(std::string_view text, F&& f) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    i = character_end(text, i);
    if (!f(lead < 0x80 ? uint32_t{lead} : uint32_t{'?'})) return;
  }
}

std::string_view without_leading_spaces(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

// The first row of `rest` that `cells` character cells hold, taken out of it: broken after the
// last word that fits, or inside a word longer than the whole row; the spaces at a break are
// dropped, so the next row starts with a character. A row of no cells takes everything, which
// then draws nothing.
std::string_view take_row(std::string_view& rest, size_t cells) {
  size_t i = 0, n = 0, space = std::string_view::npos;
  while (i < rest.size() && n < cells) {
    if (rest[i] == ' ') space = i;
    i = character_end(rest, i);
    ++n;
  }
  if (i == rest.size() || cells == 0) {
    const std::string_view row = rest;
    rest = {};
    return row;
  }
  // A space just past the row breaks it as well as one inside it.
  if (rest[i] == ' ') space = i;
  const std::string_view head = rest.substr(0, space);
  const bool words = space != std::string_view::npos && head.find_first_not_of(' ') != head.npos;
  const size_t end = words ? space : i;
  const std::string_view row = rest.substr(0, end);
  rest = without_leading_spaces(rest.substr(end));
  return row.substr(0, row.find_last_not_of(' ') + 1);
}

// Whole cells of scale s from x = 8 up to 8 pixels before `limit`.
size_t row_cells(double limit, float s) {
  const double room = (limit - 16) / (8.0 * s);
  return room > 0 ? static_cast<size_t>(room) : 0;
}

size_t char_count(std::string_view text) {
  size_t n = 0;
  for_each_cell(text, [&](uint32_t) {
    ++n;
    return true;
  });
  return n;
}

GlyphInstance block(double x, double y, double w, double h, uint32_t colour) {
  return {{static_cast<float>(x), static_cast<float>(y)},
          {static_cast<float>(w), static_cast<float>(h)},
          kSolidGlyph,
          colour,
          0.0f};
}

bool near_picture(const std::array<double, 2>& p, double w, double h) {
  return p[0] > -50 && p[0] < w + 50 && p[1] > -50 && p[1] < h + 50;
}

void layout_rotated(std::vector<GlyphInstance>& background, std::vector<GlyphInstance>& glyphs,
                    const OverlayLabel& label, float s) {
  const double g = 8.0 * s;
  const double n = static_cast<double>(char_count(label.text));
  const double c = std::cos(label.angle), sn = std::sin(label.angle);
  double j = 0;
  for_each_cell(label.text, [&](uint32_t cell) {
    const double along = (j + 0.5) * g - n * g / 2;
    const double x = label.anchor[0] + along * c - g / 2;
    const double y = label.anchor[1] + along * sn - g / 2;
    GlyphInstance back = block(x, y, g, g, kCellBackground);
    back.rot = label.angle;
    background.push_back(back);
    if (cell != ' ') {
      GlyphInstance glyph = back;
      glyph.glyph = cell;
      glyph.color = label.colour;
      glyphs.push_back(glyph);
    }
    j += 1;
    return true;
  });
}

// Where the overlay's rows lie: 8s high, 10s apart, from 8 pixels below the picture's top to 8
// above its bottom. With the speed label and bar at the top right, the head-up rows beside
// them end before them, and the first three rows, which reach down past the bar, are left to
// the head-up lines.
struct RowGrid {
  float s;
  double width, height, speed_left;
  bool speed;
  float top_of(size_t row) const { return 8 + static_cast<float>(row) * 10 * s; }
  double limit(size_t row) const {
    const float y = top_of(row);
    const bool beside_speed = y < 8 + 27 * s && y + 8 * s > 8 + 10 * s;
    return beside_speed ? speed_left : width;
  }
  size_t rows() const {
    const double room = height - 16 - 8.0 * s;
    return room >= 0 ? static_cast<size_t>(room / (10.0 * s)) + 1 : 0;
  }
  size_t reserved_top() const { return speed ? 3 : 0; }
};

// Calls f(y, limit, row, colour) for every row of the head-up lines shown: each line that is
// always shown, and the first `plain` of the others. Returns the number of rows.
template <class F>
size_t for_each_head_up_row(const RowGrid& grid, std::span<const HudLine> lines, size_t plain,
                            F&& f) {
  size_t row = 0, others = 0;
  for (const HudLine& line : lines) {
    if (!line.always_shown && others++ >= plain) continue;
    // A line too long for the picture goes on in the rows below it, under its start, so that
    // every character of a message is shown.
    std::string_view rest = line.text;
    do {
      const double limit = grid.limit(row);
      const std::string_view text = take_row(rest, row_cells(limit, grid.s));
      f(grid.top_of(row), limit, text, line.colour);
      ++row;
    } while (!rest.empty());
  }
  return row;
}

size_t head_up_rows(const RowGrid& grid, std::span<const HudLine> lines, size_t plain) {
  return for_each_head_up_row(grid, lines, plain, [](float, double, std::string_view, uint32_t) {});
}

size_t wrapped_rows(std::string_view text, size_t cells) {
  size_t rows = 0;
  do {
    take_row(text, cells);
    ++rows;
  } while (!text.empty());
  return rows;
}

ShortText left_out_note(size_t lines) {
  return short_text("... {} more line{} in a larger window", lines, lines == 1 ? "" : "s");
}

// What of the texts the picture has room for: the head-up lines that are always shown, then
// the others from the first, then the help from its first line; whatever is left out is
// counted in a note at the bottom.
struct TextPlan {
  size_t plain_lines = 0;  // head-up lines shown besides those always shown
  size_t help_lines = 0;
  size_t left_out = 0;     // lines of either kind left out
  size_t top_rows = 0;     // the head-up rows
  size_t bottom_rows = 0;  // the help's rows and the note's
};

TextPlan plan_rows(const RowGrid& grid, std::span<const HudLine> lines,
                   std::span<const std::string_view> help) {
  const size_t cells = row_cells(grid.width, grid.s);
  const size_t rows = grid.rows();
  TextPlan plan;
  plan.plain_lines = static_cast<size_t>(
      std::count_if(lines.begin(), lines.end(), [](const HudLine& l) { return !l.always_shown; }));
  const size_t all_plain = plan.plain_lines;
  plan.top_rows = head_up_rows(grid, lines, plan.plain_lines);
  size_t help_rows = 0;
  for (const std::string_view line : help) help_rows += wrapped_rows(line, cells);
  if (std::max(plan.top_rows, help.empty() ? size_t{0} : grid.reserved_top()) + help_rows <= rows) {
    plan.help_lines = help.size();
    plan.bottom_rows = help_rows;
    return plan;
  }
  // The note's room, as much as its longest text takes.
  const size_t note_rows = wrapped_rows(left_out_note(all_plain + help.size()).view(), cells);
  const auto fits = [&](size_t top, size_t bottom) {
    return std::max(top, grid.reserved_top()) + bottom <= rows;
  };
  while (plan.plain_lines > 0 && !fits(plan.top_rows, note_rows)) {
    plan.top_rows = head_up_rows(grid, lines, --plan.plain_lines);
  }
  plan.bottom_rows = note_rows;
  while (plan.plain_lines == all_plain && plan.help_lines < help.size()) {
    const size_t more = wrapped_rows(help[plan.help_lines], cells);
    if (!fits(plan.top_rows, plan.bottom_rows + more)) break;
    plan.bottom_rows += more;
    ++plan.help_lines;
  }
  plan.left_out = all_plain - plan.plain_lines + help.size() - plan.help_lines;
  if (plan.left_out == 0) plan.bottom_rows -= note_rows;
  return plan;
}

// The speed label and the bar under it at the top right; returns where they begin.
double layout_speed_bar(const Viewer& v, float s, float w, std::vector<GlyphInstance>& instances,
                        std::vector<GlyphInstance>& glyph_room) {
  const float g = 8 * s;
  const ShortText label =
      speed_label(v.fly_speed, v.cloud ? std::string_view(v.cloud->units.length) : "m");
  const float label_x = w - 8 - g * static_cast<float>(label.size);
  layout_glyph_run(instances, glyph_room, label_x, 8 + 10 * s, s, w, label.view(), kWhite);
  // Where the bar's own speed scale puts the speed: 0.5 m/s at the left end, 2000 at the right.
  const double metres_a_second = v.fly_speed / view_units_per_metre(v);
  const double t = std::clamp(
      std::log(2 * std::clamp(metres_a_second, 0.5, 2000.0)) / std::log(4000.0), 0.0, 1.0);
  const double left = w - 8 - 100.0 * s;
  const double top = 8 + 19.0 * s;
  instances.push_back(block(left, top, 100.0 * s, 6.0 * s, kDotShadow));
  instances.push_back(block(left, top, t * 100.0 * s, 6.0 * s, kSpeedFill));
  instances.push_back(
      block(left + t * 100.0 * s - 1.5 * s, 8 + 17.0 * s, 3.0 * s, 10.0 * s, kWhite));
  return std::min<double>(label_x, left);
}

}  // namespace

GlyphInstance solid_square(const std::array<double, 2>& c, double side, uint32_t colour) {
  return block(c[0] - side / 2, c[1] - side / 2, side, side, colour);
}

std::optional<std::array<double, 2>> ScreenProjection::operator()(const Vec3& p) const {
  std::array<double, 4> c{};
  for (int r = 0; r < 4; ++r)
    c[r] = vp[r] * p[0] + vp[4 + r] * p[1] + vp[8 + r] * p[2] + vp[12 + r];
  if (!(c[3] > 0)) return std::nullopt;
  return std::array<double, 2>{(c[0] / c[3] + 1) * 0.5 * width, (1 - c[1] / c[3]) * 0.5 * height};
}

void layout_glyph_run(std::vector<GlyphInstance>& background, std::vector<GlyphInstance>& glyphs,
                      float x, float y, float s, float view_width, std::string_view text,
                      uint32_t colour) {
  const float g = 8 * s;
  // max() keeps 0 for a run that starts past the edge (and for a size that is not a number).
  const double room = std::max(0.0, (static_cast<double>(view_width) - x - 8) / g);
  const double fits = std::floor(room);
  size_t i = 0;
  for_each_cell(text, [&](uint32_t cell) {
    if (static_cast<double>(i) >= fits) return false;
    const float cx = x + static_cast<float>(i) * g;
    background.push_back({{cx, y}, {g, g}, kSolidGlyph, kCellBackground, 0.0f});
    if (cell != ' ') glyphs.push_back({{cx, y}, {g, g}, cell, colour, 0.0f});
    ++i;
    return true;
  });
}

void push_dotted_segment(const ScreenProjection& projection, const Vec3& a, const Vec3& b,
                         uint32_t colour, float s, std::vector<GlyphInstance>& squares) {
  int steps = 64;
  const auto pa = projection(a);
  const auto pb = projection(b);
  if (pa && pb) {
    const double q = std::hypot((*pb)[0] - (*pa)[0], (*pb)[1] - (*pa)[1]) / (7.0 * s);
    steps = !(q < 300) ? 300 : std::max(2, static_cast<int>(q));
  }
  for (int k = 0; k <= steps; ++k) {
    const double t = static_cast<double>(k) / steps;
    const Vec3 p{a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])};
    const auto q = projection(p);
    if (!q || !near_picture(*q, projection.width, projection.height)) continue;
    squares.push_back(solid_square(*q, 5.0 * s, kDotShadow));
    squares.push_back(solid_square(*q, 3.0 * s, colour));
  }
}

void push_world_label(const ScreenProjection& projection, const Vec3& p, std::string_view text,
                      uint32_t colour, float s, ReusedList<OverlayLabel>& labels) {
  const auto q = projection(p);
  if (!q) return;
  OverlayLabel& l = labels.add();
  l.text.assign(text);
  l.anchor = {static_cast<float>((*q)[0] - 4.0 * s * static_cast<double>(text.size())),
              static_cast<float>((*q)[1] - 5.0 * s)};
  l.colour = colour;
  l.rotated = false;
  l.angle = 0;
}

ShortText speed_label(double speed, std::string_view unit) {
  return speed < 10 ? short_text("SPEED {:.1f} {}/s", speed, unit)
                    : short_text("SPEED {:.0f} {}/s", speed, unit);
}

size_t build_hud_overlay(const Viewer& v, std::span<const HudLine> lines,
                         std::span<const std::string_view> help, float s, bool full_overlay,
                         std::span<const GlyphInstance> squares,
                         std::span<const OverlayLabel> labels,
                         std::vector<GlyphInstance>& instances,
                         std::vector<GlyphInstance>& glyph_room, TextUniforms& text) {
  const auto w = static_cast<float>(std::max<uint32_t>(v.view_width, 1));
  const auto h = static_cast<float>(std::max<uint32_t>(v.view_height, 1));
  instances.clear();
  glyph_room.clear();

  // Head-up rows beside the speed label or bar end before them.
  RowGrid grid{s, w, h, w, full_overlay};
  if (full_overlay) grid.speed_left = layout_speed_bar(v, s, w, instances, glyph_room);
  const TextPlan plan = plan_rows(grid, lines, help);
  for_each_head_up_row(grid, lines, plan.plain_lines,
                       [&](float y, double limit, std::string_view row, uint32_t colour) {
                         layout_glyph_run(instances, glyph_room, 8, y, s, static_cast<float>(limit),
                                          row, colour);
                       });
  // The help and the note of what was left out stand on the picture's bottom, below the
  // head-up rows even where those run past it.
  const size_t help_cells = row_cells(w, s);
  float y = std::max(h - 8 - static_cast<float>(plan.bottom_rows) * 10 * s,
                     8 + static_cast<float>(plan.top_rows) * 10 * s);
  const auto put_rows = [&](std::string_view line) {
    std::string_view rest = line;
    do {
      const std::string_view row = take_row(rest, help_cells);
      layout_glyph_run(instances, glyph_room, 8, y, s, w, row, kHelpColour);
      y += 10 * s;
    } while (!rest.empty());
  };
  for (size_t i = 0; i < plan.help_lines; ++i) put_rows(help[i]);
  if (plan.left_out > 0) put_rows(left_out_note(plan.left_out).view());
  instances.insert(instances.end(), squares.begin(), squares.end());
  for (const OverlayLabel& l : labels) {
    if (l.rotated) {
      layout_rotated(instances, glyph_room, l, s);
    } else {
      layout_glyph_run(instances, glyph_room, l.anchor[0], l.anchor[1], s, w, l.text, l.colour);
    }
  }

  if (instances.size() >= kMaxGlyphInstances) {
    instances.resize(kMaxGlyphInstances);
  } else {
    const size_t room = std::min(glyph_room.size(), kMaxGlyphInstances - instances.size());
    instances.insert(instances.end(), glyph_room.begin(),
                     glyph_room.begin() + static_cast<std::ptrdiff_t>(room));
  }
  text = text_uniforms(static_cast<uint32_t>(w), static_cast<uint32_t>(h), s);
  return instances.size();
}

}  // namespace ferlo::viewer
