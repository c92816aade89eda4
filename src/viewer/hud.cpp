/*
 * Composes the text lines of the head-up display and, separately, the squares and labels drawn
 * over measurements and the fence. Both entry points read the viewer without changing it, clear
 * their output lists and refill them, so entries and their text room are reused between frames.
 * Measurement points are kept relative to the cloud's centre: they are projected as they are, and
 * the centre is added back just for coordinates shown as text. Lengths on the picture are
 * multiplied by the text scale `s`.
 */
#include "viewer/hud.hpp"

#include <fmt/format.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <numbers>
#include <string_view>

#include "viewer/grouped_count.hpp"

namespace ferlo::viewer {
namespace {

// Texts are formatted into the reused lines' own room.
template <class... Args>
void put(std::string& out, fmt::format_string<Args...> f, Args&&... args) {
  // Appends without clearing, so that a line can be built from several calls; the caller starts
  // from an emptied text.
  fmt::format_to(std::back_inserter(out), f, std::forward<Args>(args)...);
}

// A reused entry may still hold an earlier frame's text and flag, so each is reset here before the
// caller fills it in.
HudLine& add_line(ReusedList<HudLine>& out, uint32_t colour) {
  HudLine& l = out.add();
  l.text.clear();
  l.colour = colour;
  l.always_shown = false;
  return l;
}

// Rotation is reset as well, because a reused entry may have been a slanted distance label before.
OverlayLabel& add_label(ReusedList<OverlayLabel>& labels, double x, double y, uint32_t colour) {
  OverlayLabel& l = labels.add();
  l.text.clear();
  l.anchor = {static_cast<float>(x), static_cast<float>(y)};
  l.colour = colour;
  l.rotated = false;
  l.angle = 0;
  return l;
}

// Replaces the top byte and keeps the colour: 0xffffd250 with alpha 150 (0x96) becomes 0x96ffd250.
constexpr uint32_t with_alpha(uint32_t colour, uint32_t alpha) {
  return (colour & 0x00ffffffu) | (alpha << 24);
}

std::string_view colour_mode_name(uint32_t mode) {
  switch (mode) {
    case 1:
      return "elevation";
    case 2:
      return "class";
    case 3:
      return "intensity";
    default:
      return "RGB";
  }
}

struct ToolText {
  std::string_view name, hint;
};
// Indexed by the tool number less one, so the order here must follow the numbering of the tools;
// tool 0 has no entry.
constexpr std::array<ToolText, 5> kTools{{
    {"point", "click to mark"},
    {"distance", "click the path, Enter ends"},
    {"height", "click low, then high"},
    {"stockpile", "click the boundary, click near the start or Enter to close"},
    {"fence",
     "click the outline, click near the start or Enter to select (Shift adds, Ctrl removes)"},
}};

// Colours of the measurement kinds 1 to 4; 0 for a kind that has none.
uint32_t kind_colour(uint8_t kind) {
  switch (kind) {
    case 1:
      return pack_rgba(255, 230, 0, 255);
    case 2:
      return pack_rgba(80, 210, 255, 255);
    case 3:
      return pack_rgba(255, 160, 60, 255);
    case 4:
      return pack_rgba(120, 230, 120, 255);
    default:
      return 0;
  }
}

// How many horizontal units one unit of height is, so that a length in space is taken in the
// horizontal unit where the heights are in another (feet across, metres up); 1 where they are
// in one unit, and where the horizontal unit is an angle, which no height can be put into.
double height_in_length_units(const CloudUnits& u) {
  return u.length_metres ? u.height_metres / *u.length_metres : 1.0;
}

// `up` brings the height difference into the horizontal unit before the squares are summed. With 3
// across, a rise of 2 and `up` 2, the rise counts as 4 and the distance is 5.
double distance(const Vec3& a, const Vec3& b, double up) {
  const double dz = (b[2] - a[2]) * up;
  return std::sqrt((b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]) + dz * dz);
}

struct PathLengths {
  double length = 0, horizontal = 0;
};
// Sums the path twice, in space and on the map. The points (0,0,0), (3,4,0), (3,4,12) with `up` 1
// give a length of 5 + 12 = 17 and a horizontal length of 5. Fewer than two points give zeros.
PathLengths path_lengths(const std::vector<Vec3>& p, double up) {
  PathLengths out;
  for (size_t i = 1; i < p.size(); ++i) {
    out.length += distance(p[i - 1], p[i], up);
    out.horizontal += std::hypot(p[i][0] - p[i - 1][0], p[i][1] - p[i - 1][1]);
  }
  return out;
}

double centre_z(const Viewer& v) { return v.cloud ? v.cloud->centre[2] : 0.0; }

// The units the open cloud's figures are in; metres without a cloud.
const CloudUnits& units_of(const Viewer& v) {
  // Static because a reference to it is returned and has to outlive the call.
  static const CloudUnits metres;
  return v.cloud ? v.cloud->units : metres;
}

Vec3 world(const Viewer& v, const Vec3& p) {
  if (!v.cloud) return p;
  return {p[0] + v.cloud->centre[0], p[1] + v.cloud->centre[1], p[2] + v.cloud->centre[2]};
}

void put_measurement(const Viewer& v, const Measurement& m, std::string& out) {
  const std::vector<Vec3>& p = m.points;
  switch (m.kind) {
    case 1:
      if (!p.empty()) {
        const Vec3 w = world(v, p[0]);
        put(out, "POINT  X {:.3f}  Y {:.3f}  Z {:.3f}", w[0], w[1], w[2]);
      }
      break;
    case 2: {
      const CloudUnits& u = units_of(v);
      const PathLengths l = path_lengths(p, height_in_length_units(u));
      // The difference between the two ends, not the climb along the way: a path that rises 2 and
      // comes back down shows +0.000. It stays in the height unit, while both lengths are in the
      // horizontal one.
      const double dz = p.empty() ? 0.0 : p.back()[2] - p.front()[2];
      put(out, "DISTANCE  {} points  length {:.3f} {}  horizontal {:.3f} {}  dZ {:+.3f} {}",
          p.size(), l.length, u.length, l.horizontal, u.length, dz, u.height);
      break;
    }
    case 3:
      if (p.size() == 2) {
        // Sorted by height, so the order of the clicks does not matter. The centre cancels out in
        // the difference and is added just to the two elevations.
        const double lo = std::min(p[0][2], p[1][2]), hi = std::max(p[0][2], p[1][2]);
        const double cz = centre_z(v);
        put(out, "HEIGHT  {:.3f} {}  (Z {:.3f} to {:.3f})", hi - lo, units_of(v).height, lo + cz,
            hi + cz);
      } else {
        out += "HEIGHT  click the second point";
      }
      break;
    case 4:
      // A closed outline takes no more clicks: the hint would ask for what is done.
      put(out, "STOCKPILE  {} vertices{}", p.size(),
          p.size() >= 3 && !m.closed ? "  click near the start, or Enter, to close" : "");
      break;
    default:
      break;
  }
}

// The selection maps each key to a list of indices, so the total is the sum of the list lengths.
uint64_t selected_points(const Selection& selection) {
  uint64_t n = 0;
  for (const auto& [key, indices] : selection) n += indices.size();
  return n;
}

// Dots between two positions on the picture, 7s apart (3 to 301 of them), each a dark square
// under a square of the colour; those more than 50 pixels outside the picture are left out.
void dot_screen_segment(const std::array<double, 2>& a, const std::array<double, 2>& b,
                        uint32_t colour, float s, double w, double h,
                        std::vector<GlyphInstance>& squares) {
  // The number of 7s steps that fit. At scale 1, 70 pixels give 10 steps and 11 dots, 5 pixels are
  // raised to 2 steps and 3 dots, and 7000 pixels are held at 300 steps, about 23 pixels apart.
  // The negated comparison below also sends a NaN to 300, before the conversion to int, which is
  // undefined for NaN or a value too large.
  const double q = std::hypot(b[0] - a[0], b[1] - a[1]) / (7.0 * s);
  const int n = !(q < 300) ? 300 : std::max(2, static_cast<int>(q));
  for (int i = 0; i <= n; ++i) {
    const double t = static_cast<double>(i) / n;
    const std::array<double, 2> p{a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t};
    // Written as a negated "inside" test so that a NaN position, for which each comparison is
    // false, is skipped too.
    if (!(p[0] > -50 && p[0] < w + 50 && p[1] > -50 && p[1] < h + 50)) continue;
    squares.push_back(solid_square(p, 5.0 * s, kDotShadow));
    squares.push_back(solid_square(p, 3.0 * s, colour));
  }
}

// Each segment gets dots and a label with its own length. The label follows the slope of the
// segment when both ends project; when just the middle does, it is a level label there, and
// without a middle there is none.
void distance_overlay(const Measurement& m, const CloudUnits& u, const ScreenProjection& proj,
                      uint32_t colour, float s, std::vector<GlyphInstance>& squares,
                      ReusedList<OverlayLabel>& labels) {
  const std::vector<Vec3>& p = m.points;
  if (p.size() < 2) return;
  const double up = height_in_length_units(u);
  for (size_t i = 1; i < p.size(); ++i) {
    const Vec3& a = p[i - 1];
    const Vec3& b = p[i];
    push_dotted_segment(proj, a, b, colour, s, squares);
    const Vec3 mid{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2};
    const auto pm = proj(mid);
    if (!pm) continue;
    const auto pa = proj(a);
    const auto pb = proj(b);
    const ShortText text = short_text("{:.3f} {}", distance(a, b, up), u.length);
    if (!pa || !pb) {
      push_world_label(proj, mid, text.view(), colour, s, labels);
      continue;
    }
    // Along the segment as it lies on the picture, never upside down.
    double theta = std::atan2((*pb)[1] - (*pa)[1], (*pb)[0] - (*pa)[0]);
    // Folds the angle into the range above -90 and up to 90 degrees, which keeps the slope but
    // makes the text read left to right: 135 degrees becomes -45, and -90 becomes 90.
    if (theta > std::numbers::pi / 2) theta -= std::numbers::pi;
    if (theta <= -std::numbers::pi / 2) theta += std::numbers::pi;
    // Moves the anchor 8s off the line at right angles, so the dots do not run through the text.
    // As y grows downwards, a level segment (angle 0) has its anchor 8s above it, and a vertical
    // one (90 degrees) 8s to its right.
    OverlayLabel& l = add_label(labels, (*pm)[0] + 8.0 * s * std::sin(theta),
                                (*pm)[1] - 8.0 * s * std::cos(theta), colour);
    l.text.assign(text.view());
    l.rotated = true;
    l.angle = static_cast<float>(theta);
  }
  // With two points the single segment's label already gives the total.
  if (p.size() >= 3) {
    if (const auto last = proj(p.back())) {
      OverlayLabel& l = add_label(labels, (*last)[0] + 8.0 * s, (*last)[1] + 4.0 * s, colour);
      put(l.text, "total {:.3f} {}", path_lengths(p, up).length, u.length);
    }
  }
}

// Draws the height as a right angle: a vertical leg from the lower point, then a fainter level leg
// to the higher one. The label sits halfway up the vertical leg and gives the height difference
// alone, however far apart the points are across.
void height_overlay(const Measurement& m, const CloudUnits& u, const ScreenProjection& proj,
                    uint32_t colour, float s, std::vector<GlyphInstance>& squares,
                    ReusedList<OverlayLabel>& labels) {
  if (m.points.size() != 2) return;
  // At equal heights the first point counts as the lower one, and the vertical leg has no length.
  const bool first_lower = m.points[0][2] <= m.points[1][2];
  const Vec3& lo = m.points[first_lower ? 0 : 1];
  const Vec3& hi = m.points[first_lower ? 1 : 0];
  // The corner of the right angle: for a low point (0,0,1) and a high point (4,0,3) it is (0,0,3),
  // and the label reads 2.000.
  const Vec3 above{lo[0], lo[1], hi[2]};
  push_dotted_segment(proj, lo, above, colour, s, squares);
  push_dotted_segment(proj, above, hi, with_alpha(colour, 150), s, squares);
  const ShortText text = short_text("{:.3f} {}", hi[2] - lo[2], u.height);
  push_world_label(proj, {lo[0], lo[1], (lo[2] + hi[2]) / 2}, text.view(), colour, s, labels);
}

void stockpile_overlay(const Measurement& m, const ScreenProjection& proj, uint32_t colour, float s,
                       std::vector<GlyphInstance>& squares) {
  const std::vector<Vec3>& p = m.points;
  if (p.size() < 2) return;
  for (size_t i = 1; i < p.size(); ++i)
    push_dotted_segment(proj, p[i - 1], p[i], colour, s, squares);
  // The last edge, back to the start, appears fainter and not before the outline is closed.
  if (m.closed) push_dotted_segment(proj, p.back(), p.front(), with_alpha(colour, 150), s, squares);
}

// The outline is already in picture positions, so nothing is projected here; `proj` just supplies
// the picture's width and height for leaving out far dots.
void fence_overlay(const Viewer& v, const ScreenProjection& proj, float s,
                   std::vector<GlyphInstance>& squares) {
  const auto& o = v.fence_outline;
  if (o.empty()) return;
  for (size_t i = 1; i < o.size(); ++i) {
    dot_screen_segment(o[i - 1], o[i], kSelectionColour, s, proj.width, proj.height, squares);
  }
  // The closing edge is shown faintly from the third corner on, as two corners would have it
  // retrace their one edge.
  if (o.size() >= 3) {
    dot_screen_segment(o.back(), o.front(), with_alpha(kSelectionColour, 130), s, proj.width,
                       proj.height, squares);
  }
  // The corners are added after the edges, so they come later in the list than the dots.
  for (const auto& p : o) squares.push_back(solid_square(p, 7.0 * s, kSelectionColour));
}

// Whether two unrotated labels' cells (8s square each, side by side) share a pixel.
bool labels_overlap(const OverlayLabel& a, const OverlayLabel& b, float s) {
  // Each byte of the text counts as one cell. The comparisons are strict, so labels that merely
  // touch do not overlap: at scale 1 a label of 5 characters at x 0 ends at 40, and another may
  // start there.
  const double g = 8.0 * s;
  const double aw = g * static_cast<double>(a.text.size());
  const double bw = g * static_cast<double>(b.text.size());
  return a.anchor[0] < b.anchor[0] + bw && b.anchor[0] < a.anchor[0] + aw &&
         a.anchor[1] < b.anchor[1] + g && b.anchor[1] < a.anchor[1] + g;
}

// Only the latest labels before `first` are looked at, so that thousands of measurements do
// not cost a frame the square of their count.
constexpr size_t kLabelsLookedBack = 64;

// With `first` at 100, labels 36 to 99 are compared; with 10, labels 0 to 9. Rotated labels are
// passed over on both sides, because the overlap test holds for level cells.
bool overlaps_earlier(const ReusedList<OverlayLabel>& labels, size_t first, float s) {
  const size_t from = first > kLabelsLookedBack ? first - kLabelsLookedBack : 0;
  for (size_t i = first; i < labels.size(); ++i) {
    if (labels[i].rotated) continue;
    for (size_t k = from; k < first; ++k) {
      if (!labels[k].rotated && labels_overlap(labels[i], labels[k], s)) return true;
    }
  }
  return false;
}

// One measurement's unrotated labels (from `first` on) that would cover an earlier
// measurement's, as a point's labels do a height's taken at the same place, go down a row at a
// time together until both read; so many at one place that the rows run out are left.
void clear_of_earlier_labels(ReusedList<OverlayLabel>& labels, size_t first, float s) {
  constexpr int kMostRows = 8;
  // A row is 10s for text 8s high, and eight rows move a label by 80s at most. A second point at
  // the same place has two labels 10s apart: after one step its upper label still covers the first
  // point's lower one, and after two steps both are clear.
  for (int row = 0; row < kMostRows && overlaps_earlier(labels, first, s); ++row) {
    for (size_t i = first; i < labels.size(); ++i) {
      // All level labels of the measurement move by the same amount, which keeps their rows in
      // order and apart.
      if (!labels[i].rotated) labels[i].anchor[1] += 10.0f * s;
    }
  }
}

}  // namespace

// The status and display lines are written on each call, and the others follow in a fixed order
// when there is something to say, so the index of a later line varies from frame to frame.
void compose_hud_lines(const Viewer& v, ReusedList<HudLine>& out) {
  out.clear();
  add_line(out, kWhite).text.assign(v.status_text);

  std::string& display = add_line(out, kInfoColour).text;
  put(display, "{}   ", colour_mode_name(v.colour_mode));
  if (v.compare) {
    put(display, "COMPARE left no EDL | right EDL {:.2f}", v.edl_strength);
  } else if (v.edl_on) {
    put(display, "EDL {:.2f}", v.edl_strength);
  } else {
    display += "no EDL";
  }
  put(display, "   size {} px   detail {:.2f} px", v.point_size, v.detail);

  if (v.clip.on) {
    // A box from two picks bounds x and y; the planes alone leave them at the lowest float.
    const bool box = v.clip.lo[0] > std::numeric_limits<float>::lowest();
    // The clip planes are kept relative to the cloud's centre: a lower plane at 2 with the centre
    // at height 100 is shown as 102.0.
    const double cz = centre_z(v);
    put(add_line(out, kClipColour).text, "CLIP {}z {:.1f} to {:.1f} {}", box ? "box, " : "",
        cz + static_cast<double>(v.clip.lo[2]), cz + static_cast<double>(v.clip.hi[2]),
        units_of(v).height);
  }

  // Messages carry their own colour, and they are the lines here marked as always shown.
  for (const HudLine& m : v.messages) {
    HudLine& line = add_line(out, m.colour);
    line.text.assign(m.text);
    line.always_shown = true;
  }

  // The range test also guards the table lookup, since tool 0 would index before its start.
  if (v.tool >= 1 && v.tool <= kTools.size()) {
    const ToolText& t = kTools[v.tool - 1];
    put(add_line(out, kToolColour).text, "TOOL {}: {}   M next tool", t.name, t.hint);
  }

  // Just the latest measurement is described in the text; the earlier ones remain visible through
  // compose_overlay.
  if (!v.measurements.empty())
    put_measurement(v, v.measurements.back(), add_line(out, kWhite).text);

  if (const uint64_t selected = selected_points(v.selection); selected > 0) {
    std::string& text = add_line(out, kSelectionColour).text;
    text += "SELECTED ";
    append_grouped_count(text, selected);
    text += " points   Delete removes them   Esc clears";
  }

  if (v.edit_counts.points > 0) {
    put(add_line(out, kInfoColour).text,
        "EDITS {} points ({} deleted, {} reclassified){}   Ctrl+Z undo   V shows deleted",
        v.edit_counts.points, v.edit_counts.deleted, v.edit_counts.reclassified,
        v.show_deleted ? "   SHOWING DELETED" : "");
  }
}

void compose_overlay(const Viewer& v, const ScreenProjection& proj, float s,
                     std::vector<GlyphInstance>& squares, ReusedList<OverlayLabel>& labels) {
  squares.clear();
  labels.clear();
  for (const Measurement& m : v.measurements) {
    // Tested between measurements, so one already begun is drawn whole and the list can end
    // somewhat above the limit. Leaving the loop still lets the fence be drawn below.
    if (squares.size() > kMeasurementSquareStop) break;
    const uint32_t colour = kind_colour(m.kind);
    if (colour == 0) continue;
    // Marks where this measurement's labels begin, so that they can be moved later without
    // touching earlier ones.
    const size_t first_label = labels.size();
    for (const Vec3& p : m.points) {
      // A point without a position on the picture gets no square, while the rest of its
      // measurement is still drawn.
      if (const auto q = proj(p)) squares.push_back(solid_square(*q, 7.0 * s, colour));
    }
    switch (m.kind) {
      case 1:
        if (!m.points.empty()) {
          if (const auto q = proj(m.points[0])) {
            const Vec3 w = world(v, m.points[0]);
            // Two rows, 11s and 1s above the point and 8s to its right; the 10s between them
            // leaves a gap below text 8s high.
            put(add_label(labels, (*q)[0] + 8.0 * s, (*q)[1] - 11.0 * s, colour).text,
                "X {:.3f}  Y {:.3f}", w[0], w[1]);
            put(add_label(labels, (*q)[0] + 8.0 * s, (*q)[1] - s, colour).text, "Z {:.3f}", w[2]);
          }
        }
        break;
      case 2:
        distance_overlay(m, units_of(v), proj, colour, s, squares, labels);
        break;
      case 3:
        height_overlay(m, units_of(v), proj, colour, s, squares, labels);
        break;
      case 4:
        stockpile_overlay(m, proj, colour, s, squares);
        break;
      default:
        break;
    }
    // Runs once all labels of this measurement are in the list and before the next one adds its
    // own, because everything from `first_label` on is moved as one group.
    clear_of_earlier_labels(labels, first_label, s);
  }
  fence_overlay(v, proj, s, squares);
}

}  // namespace ferlo::viewer
