// The head-up lines for viewer states, the measurement and fence overlay as squares and
// labels, and the frame's overlay by text mode.
#include "viewer/hud.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "viewer/font_atlas.hpp"
#include "viewer/frame_overlay.hpp"
#include "viewer/pinhole.hpp"

namespace ferlo::viewer {
namespace {

using test::at_pixel;
using test::pinhole;

constexpr uint32_t kPointColour = pack_rgba(255, 230, 0, 255);
constexpr uint32_t kDistanceColour = pack_rgba(80, 210, 255, 255);
constexpr uint32_t kHeightColour = pack_rgba(255, 160, 60, 255);
constexpr uint32_t kStockpileColour = pack_rgba(120, 230, 120, 255);

Viewer cloud_viewer(bool rgb = true) {
  Viewer v(kAllClasses, {});
  auto c = std::make_shared<copcview::CopcSource>();
  c->centre = {1000, 2000, 50};
  c->half_size = 100;
  c->has_rgb = rgb;
  v.cloud = c;
  v.view_width = 800;
  v.view_height = 600;
  v.status_text = "60 fps 16.7 ms  1.00 of 6.0 M pts  12 nodes (0 loading)";
  return v;
}

std::vector<HudLine> lines_of(const Viewer& v) {
  ReusedList<HudLine> out;
  compose_hud_lines(v, out);
  return {out.items().begin(), out.items().end()};
}

struct Overlay {
  std::vector<GlyphInstance> squares;
  ReusedList<OverlayLabel> labels;
};
Overlay overlay_of(const Viewer& v, const ScreenProjection& p, float s) {
  Overlay o;
  compose_overlay(v, p, s, o.squares, o.labels);
  return o;
}

std::array<float, 2> centre_of(const GlyphInstance& g) {
  return {g.at[0] + g.size[0] / 2, g.at[1] + g.size[1] / 2};
}

TEST(HudLines, TheDisplayLineNamesTheStoredSettings) {
  struct Case {
    uint32_t mode;
    bool rgb, edl, compare;
    float strength, size;
    double detail;
    const char* line;
  };
  for (const Case& c : {
           // The stored mode's name: a colourless cloud drawn by elevation still says RGB.
           Case{0, false, true, false, 0.4f, 2, 1.5, "RGB   EDL 0.40   size 2 px   detail 1.50 px"},
           Case{1, true, false, false, 0.4f, 2.5f, 0.25,
                "elevation   no EDL   size 2.5 px   detail 0.25 px"},
           Case{2, true, false, true, 1.25f, 16, 20,
                "class   COMPARE left no EDL | right EDL 1.25   size 16 px   detail 20.00 px"},
           Case{3, true, true, true, 0.02f, 1, 1.875,
                "intensity   COMPARE left no EDL | right EDL 0.02   size 1 px   detail 1.88 px"},
       }) {
    Viewer v = cloud_viewer(c.rgb);
    v.colour_mode = c.mode;
    v.edl_on = c.edl;
    v.compare = c.compare;
    v.edl_strength = c.strength;
    v.point_size = c.size;
    v.detail = c.detail;
    const std::vector<HudLine> lines = lines_of(v);
    ASSERT_EQ(lines.size(), 2u) << c.line;
    EXPECT_EQ(lines[0], (HudLine{v.status_text, kWhite}));
    EXPECT_EQ(lines[1], (HudLine{c.line, kInfoColour}));
  }
}

TEST(HudLines, EachLineInItsPlaceAndColour) {
  Viewer v = cloud_viewer();
  v.clip.on = true;
  v.clip.lo[2] = -10.25f;
  v.clip.hi[2] = 20.5f;
  v.messages = {{"view 3 saved", kInfoColour}, {"the fence failed: x", kWarningColour}};
  v.tool = 3;
  v.measurements = {{{{1, 2, 3}}, false, 1}, {{{0, 0, 5}, {0, 0, 2}}, false, 3}};
  v.selection[VoxelKey{0, 0, 0, 0}] = std::vector<uint32_t>(1000, 0);
  v.selection[VoxelKey{1, 0, 0, 1}] = std::vector<uint32_t>(500, 0);
  v.edit_counts = {12, 5, 7};
  v.show_deleted = true;
  const std::vector<HudLine> want{
      {v.status_text, kWhite},
      {"RGB   EDL 0.40   size 2 px   detail 1.50 px", kInfoColour},
      {"CLIP z 39.8 to 70.5 m", kClipColour},
      // What the last actions answered gives way to nothing when the picture is small.
      {"view 3 saved", kInfoColour, true},
      {"the fence failed: x", kWarningColour, true},
      {"TOOL height: click low, then high   M next tool", kToolColour},
      {"HEIGHT  3.000 m  (Z 52.000 to 55.000)", kWhite},
      {"SELECTED 1,500 points   Delete removes them   Esc clears", kSelectionColour},
      {"EDITS 12 points (5 deleted, 7 reclassified)   SHOWING DELETED   Ctrl+Z undo   V shows "
       "deleted",
       kInfoColour},
  };
  EXPECT_EQ(lines_of(v), want);

  // Nothing selected, nothing edited, no tool, no clip, no measurement: two lines only.
  v = cloud_viewer();
  v.selection[VoxelKey{0, 0, 0, 0}] = {};
  EXPECT_EQ(lines_of(v).size(), 2u);
}

TEST(HudLines, TheClipLineSaysBoxOnlyWhileXAndYAreBounded) {
  Viewer v = cloud_viewer();
  v.clip.on = true;
  v.clip.lo[2] = 1;
  v.clip.hi[2] = 2;
  EXPECT_EQ(lines_of(v).at(2).text, "CLIP z 51.0 to 52.0 m");
  v.clip.lo = {-5, -6, -1};
  v.clip.hi = {5, 6, 3};
  EXPECT_EQ(lines_of(v).at(2).text, "CLIP box, z 49.0 to 53.0 m");
}

TEST(HudLines, TheToolsAndTheLastMeasurement) {
  for (const auto& [tool, line] : std::vector<std::pair<uint8_t, std::string>>{
           {1, "TOOL point: click to mark   M next tool"},
           {2, "TOOL distance: click the path, Enter ends   M next tool"},
           {4,
            "TOOL stockpile: click the boundary, click near the start or Enter to close   M "
            "next tool"},
           {5,
            "TOOL fence: click the outline, click near the start or Enter to select (Shift "
            "adds, Ctrl removes)   M next tool"}}) {
    Viewer v = cloud_viewer();
    v.tool = tool;
    EXPECT_EQ(lines_of(v).at(2), (HudLine{line, kToolColour}));
  }
  struct Case {
    Measurement m;
    const char* line;
  };
  for (const Case& c : std::vector<Case>{
           {{{}, false, 1}, ""},
           {{{{1.5, -2.25, 3}, {9, 9, 9}}, false, 1}, "POINT  X 1001.500  Y 1997.750  Z 53.000"},
           {{{{1, 2, 3}}, false, 2},
            "DISTANCE  1 points  length 0.000 m  horizontal 0.000 m  dZ +0.000 m"},
           {{{}, false, 2}, "DISTANCE  0 points  length 0.000 m  horizontal 0.000 m  dZ +0.000 m"},
           {{{{0, 0, 12}, {3, 4, 12}, {3, 4, 0}}, false, 2},
            "DISTANCE  3 points  length 17.000 m  horizontal 5.000 m  dZ -12.000 m"},
           {{{{0, 0, 1}}, false, 3}, "HEIGHT  click the second point"},
           {{{{0, 0, 1}, {1, 1, 1}, {2, 2, 2}}, false, 3}, "HEIGHT  click the second point"},
           {{{{0, 0, 2}, {7, 7, 2}}, false, 3}, "HEIGHT  0.000 m  (Z 52.000 to 52.000)"},
           {{{{0, 0, 0}, {1, 0, 0}}, false, 4}, "STOCKPILE  2 vertices"},
           {{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, false, 4},
            "STOCKPILE  3 vertices  click near the start, or Enter, to close"},
           // A closed outline asks for nothing more.
           {{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, true, 4}, "STOCKPILE  3 vertices"},
       }) {
    Viewer v = cloud_viewer();
    v.measurements = {{{{5, 5, 5}}, false, 1}, c.m};  // only the last one is told
    const std::vector<HudLine> lines = lines_of(v);
    ASSERT_EQ(lines.size(), 3u) << c.line;
    EXPECT_EQ(lines[2], (HudLine{c.line, kWhite}));
  }
}

// A cloud whose heights are in another unit than its x and y: the HEIGHT line, the height's
// label and DISTANCE's dZ name the heights' unit, the lengths across the horizontal one; a
// length in space takes its heights into the horizontal unit where that is a length (2 m up
// is 6.562 ftUS), and as they stand where it is an angle.
TEST(HudLines, HeightsInTheirOwnUnitWhereXAndYAreInAnother) {
  const double us = 1200.0 / 3937;
  const struct {
    CloudUnits units;
    const char* distance;
    const char* segment;
    const char* height;
    const char* label;
  } cases[] = {
      {{"ftUS", "m", us, 1.0},
       "DISTANCE  2 points  length 7.215 ftUS  horizontal 3.000 ftUS  dZ +2.000 m",
       "7.215 ftUS",
       "HEIGHT  2.000 m  (Z 52.000 to 54.000)",
       "2.000 m"},
      {{"degree", "m", std::nullopt, 1.0},
       "DISTANCE  2 points  length 3.606 degree  horizontal 3.000 degree  dZ +2.000 m",
       "3.606 degree",
       "HEIGHT  2.000 m  (Z 52.000 to 54.000)",
       "2.000 m"},
      {{"m", "ft", 1.0, 0.3048},
       "DISTANCE  2 points  length 3.061 m  horizontal 3.000 m  dZ +2.000 ft",
       "3.061 m",
       "HEIGHT  2.000 ft  (Z 52.000 to 54.000)",
       "2.000 ft"},
  };
  const ScreenProjection p = pinhole(800, 600);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.distance);
    Viewer v = cloud_viewer();
    std::const_pointer_cast<copcview::CopcSource>(v.cloud)->units = c.units;
    v.measurements = {{{{0, 0, 2}, {3, 0, 4}}, true, 2}};
    EXPECT_EQ(lines_of(v).back().text, c.distance);
    Overlay o = overlay_of(v, p, 1);
    ASSERT_EQ(o.labels.size(), 1u);
    EXPECT_EQ(o.labels[0].text, c.segment);
    v.measurements = {{{{0, 0, 2}, {0.2, 0.1, 4}}, true, 3}};
    EXPECT_EQ(lines_of(v).back().text, c.height);
    o = overlay_of(v, p, 1);
    ASSERT_EQ(o.labels.size(), 1u);
    EXPECT_EQ(o.labels[0].text, c.label);
  }
}

// The cells of two unrotated labels share a pixel.
bool cells_overlap(const OverlayLabel& a, const OverlayLabel& b, float s) {
  const float g = 8 * s;
  return a.anchor[0] < b.anchor[0] + g * static_cast<float>(b.text.size()) &&
         b.anchor[0] < a.anchor[0] + g * static_cast<float>(a.text.size()) &&
         a.anchor[1] < b.anchor[1] + g && b.anchor[1] < a.anchor[1] + g;
}

// A point taken where a height's label stands (the middle of its vertical, here on the
// pinhole's axis): whichever came first keeps its place, the later measurement's labels go
// down whole rows together until no two labels overprint, and stay beside their point.
TEST(MeasurementOverlay, APointsAndAHeightsLabelsAtOnePlaceBothRead) {
  const ScreenProjection p = pinhole(800, 600);
  const Measurement point{{{0, 0, 3}}, true, 1};
  const Measurement height{{{0, 0, 2}, {0, 0, 4}}, true, 3};
  for (const float s : {1.0f, 2.0f}) {
    SCOPED_TRACE(s);
    for (const bool point_first : {true, false}) {
      SCOPED_TRACE(point_first);
      Viewer v = cloud_viewer();
      v.measurements = point_first ? std::vector<Measurement>{point, height}
                                   : std::vector<Measurement>{height, point};
      const Overlay o = overlay_of(v, p, s);
      ASSERT_EQ(o.labels.size(), 3u);
      for (size_t i = 0; i < 3; ++i) {
        for (size_t k = i + 1; k < 3; ++k) {
          EXPECT_FALSE(cells_overlap(o.labels[i], o.labels[k], s))
              << o.labels[i].text << " over " << o.labels[k].text;
        }
      }
      const OverlayLabel& xy = o.labels[point_first ? 0 : 1];
      const OverlayLabel& z = o.labels[point_first ? 1 : 2];
      const OverlayLabel& h = o.labels[point_first ? 2 : 0];
      EXPECT_EQ(xy.text.rfind("X ", 0), 0u);
      EXPECT_EQ(z.text, "Z 53.000");
      EXPECT_EQ(h.text, "2.000 m");
      // Where each would stand alone, and how far the later one went down.
      const std::array<float, 2> xy_alone{400 + 8 * s, 300 - 11 * s};
      const std::array<float, 2> h_alone{400 - 4 * s * 7, 300 - 5 * s};
      if (point_first) {
        EXPECT_EQ(xy.anchor, xy_alone);
        EXPECT_EQ(h.anchor[0], h_alone[0]);
        EXPECT_EQ(h.anchor[1], h_alone[1] + 20 * s);
      } else {
        EXPECT_EQ(h.anchor, h_alone);
        EXPECT_EQ(xy.anchor[0], xy_alone[0]);
        EXPECT_EQ(xy.anchor[1], xy_alone[1] + 20 * s);
      }
      EXPECT_EQ(z.anchor[0], xy.anchor[0]);
      EXPECT_EQ(z.anchor[1], xy.anchor[1] + 10 * s);
    }
  }
}

TEST(MeasurementOverlay, PointsBehindTheEyeGetNoSquareAndNoLabel) {
  const ScreenProjection p = pinhole(800, 600);
  Viewer v = cloud_viewer();
  v.measurements = {{{at_pixel(p, 200, 300), at_pixel(p, 100, 100)}, false, 1},
                    {{{0, 0, -1}}, false, 1},
                    {{{0.5, 0, 0}}, false, 1}};  // in the eye's plane: not in front either
  const float s = 2;
  const Overlay o = overlay_of(v, p, s);
  ASSERT_EQ(o.squares.size(), 2u);
  EXPECT_EQ(centre_of(o.squares[0]), (std::array<float, 2>{200, 300}));
  EXPECT_EQ(o.squares[0].size, (std::array<float, 2>{14, 14}));
  EXPECT_EQ(o.squares[0].glyph, kSolidGlyph);
  EXPECT_EQ(o.squares[0].color, kPointColour);
  EXPECT_EQ(centre_of(o.squares[1]), (std::array<float, 2>{100, 100}));
  // Only the first point is labelled, in world coordinates.
  ASSERT_EQ(o.labels.size(), 2u);
  const Vec3 w = at_pixel(p, 200, 300);
  EXPECT_EQ(o.labels[0].text, fmt::format("X {:.3f}  Y {:.3f}", w[0] + 1000, w[1] + 2000));
  EXPECT_EQ(o.labels[0].anchor, (std::array<float, 2>{216, 278}));
  EXPECT_EQ(o.labels[1].text, "Z 51.000");
  EXPECT_EQ(o.labels[1].anchor, (std::array<float, 2>{216, 298}));
  EXPECT_EQ(o.labels[1].colour, kPointColour);
  EXPECT_FALSE(o.labels[1].rotated);
}

TEST(MeasurementOverlay, DistanceLabelsFollowTheSegmentOrTheirMidpoint) {
  const ScreenProjection p = pinhole(800, 600);
  const float s = 2;
  struct Case {
    std::array<double, 2> a, b;  // pixels
    double angle;                // the label's turn, in (-90, 90] degrees
  };
  for (const Case& c : {Case{{100, 300}, {300, 300}, 0}, Case{{300, 300}, {100, 300}, 0},
                        Case{{200, 400}, {200, 200}, 90}, Case{{200, 200}, {200, 400}, 90},
                        Case{{100, 100}, {300, 300}, 45}, Case{{300, 100}, {100, 300}, -45}}) {
    Viewer v = cloud_viewer();
    v.measurements = {{{at_pixel(p, c.a[0], c.a[1]), at_pixel(p, c.b[0], c.b[1])}, false, 2}};
    const Overlay o = overlay_of(v, p, s);
    ASSERT_EQ(o.labels.size(), 1u);
    const OverlayLabel& l = o.labels[0];
    EXPECT_TRUE(l.rotated);
    EXPECT_NEAR(l.angle, c.angle * std::numbers::pi / 180, 1e-6) << c.angle;
    // 8s from the midpoint, across the segment (above it when it lies flat).
    const double t = l.angle;
    EXPECT_NEAR(l.anchor[0], (c.a[0] + c.b[0]) / 2 + 16 * std::sin(t), 1e-3);
    EXPECT_NEAR(l.anchor[1], (c.a[1] + c.b[1]) / 2 - 16 * std::cos(t), 1e-3);
    EXPECT_EQ(
        l.text,
        fmt::format("{:.3f} m",
                    std::hypot(v.measurements[0].points[1][0] - v.measurements[0].points[0][0],
                               v.measurements[0].points[1][1] - v.measurements[0].points[0][1])));
    EXPECT_EQ(l.colour, kDistanceColour);
    // Two 7s markers, then the dots.
    EXPECT_EQ(o.squares[0].size, (std::array<float, 2>{14, 14}));
    EXPECT_EQ(o.squares[2].size, (std::array<float, 2>{10, 10}));
    EXPECT_EQ(o.squares[3].color, kDistanceColour);
  }

  // An end behind the eye with the midpoint in front: a world label at the midpoint. The
  // midpoint behind too: no label. Three points with the last in front: the total beside it.
  Viewer v = cloud_viewer();
  v.measurements = {{{{0, 0, 3}, {0, 0, -1}}, false, 2}};
  Overlay o = overlay_of(v, p, s);
  ASSERT_EQ(o.labels.size(), 1u);
  EXPECT_FALSE(o.labels[0].rotated);
  EXPECT_EQ(o.labels[0].text, "4.000 m");
  EXPECT_EQ(o.labels[0].anchor, (std::array<float, 2>{400 - 8 * 7, 300 - 10}));
  v.measurements = {{{{0, 0, 1}, {0, 0, -3}}, false, 2}};
  EXPECT_EQ(overlay_of(v, p, s).labels.size(), 0u);
  v.measurements = {
      {{at_pixel(p, 100, 100), at_pixel(p, 300, 100), at_pixel(p, 300, 300)}, false, 2}};
  o = overlay_of(v, p, s);
  ASSERT_EQ(o.labels.size(), 3u);
  EXPECT_EQ(o.labels[2].text, fmt::format("total {:.3f} m", 0.5 + 2.0 / 3));
  EXPECT_EQ(o.labels[2].anchor, (std::array<float, 2>{316, 308}));
  EXPECT_FALSE(o.labels[2].rotated);
}

TEST(MeasurementOverlay, HeightAndStockpileSegmentsAndTheirAlpha) {
  const ScreenProjection p = pinhole(800, 600);
  Viewer v = cloud_viewer();
  // The higher point first: the vertical goes up from the lower one, then across at 150.
  v.measurements = {{{{0.2, 0.1, 4}, {0, 0, 2}}, false, 3}};
  Overlay o = overlay_of(v, p, 1);
  size_t opaque = 0, faint = 0;
  for (const GlyphInstance& g : o.squares) {
    if (g.size[0] != 3) continue;
    (g.color == kHeightColour ? opaque : faint) += 1;
    if (g.color != kHeightColour) {
      EXPECT_EQ(g.color, (kHeightColour & 0x00ffffffu) | (150u << 24));
    }
  }
  EXPECT_GT(opaque, 0u);
  EXPECT_GT(faint, 0u);
  ASSERT_EQ(o.labels.size(), 1u);
  EXPECT_EQ(o.labels[0].text, "2.000 m");
  // At the lower point's x and y and the mean height: x / z = 0 / 3 on the pinhole.
  EXPECT_EQ(o.labels[0].anchor, (std::array<float, 2>{400 - 4 * 7, 300 - 5}));

  // A stockpile of three vertices: the closing side is dotted faintly only once it is closed.
  const std::vector<Vec3> tri{at_pixel(p, 100, 100), at_pixel(p, 200, 100), at_pixel(p, 200, 200)};
  for (bool closed : {false, true}) {
    v.measurements = {{tri, closed, 4}};
    o = overlay_of(v, p, 1);
    size_t closing = 0;
    for (const GlyphInstance& g : o.squares) {
      closing += g.size[0] == 3 && g.color == ((kStockpileColour & 0x00ffffffu) | (150u << 24));
    }
    // 100 / 7 steps per side: 15 dots; the closing side is 141 px: 21 dots.
    EXPECT_EQ(closing, closed ? 21u : 0u);
    EXPECT_EQ(o.squares.size(), 3 + 2 * (15 + 15) + 2 * closing);
    EXPECT_TRUE(o.labels.empty());
  }
}

TEST(MeasurementOverlay, TheSquareStopEndsMeasurementsButNotTheFence) {
  const ScreenProjection p = pinhole(800, 600);
  Viewer v = cloud_viewer();
  // Each point measurement makes one square: the 8,002nd finds 8,001 and is not drawn.
  v.measurements.assign(9000, Measurement{{at_pixel(p, 400, 300)}, false, 1});
  v.fence_outline = {{10, 10}};
  const Overlay o = overlay_of(v, p, 1);
  ASSERT_EQ(o.squares.size(), 8002u);
  EXPECT_EQ(o.labels.size(), 2u * 8001);
  EXPECT_EQ(o.squares.back().color, kSelectionColour);
  EXPECT_EQ(centre_of(o.squares.back()), (std::array<float, 2>{10, 10}));
}

TEST(MeasurementOverlay, TheFenceOutlineIsDottedAndClosedFaintly) {
  const ScreenProjection p = pinhole(800, 600);
  const float s = 2;
  struct Case {
    std::vector<std::array<double, 2>> outline;
    std::vector<size_t> dots;  // per side, the closing side last
  };
  for (const Case& c : std::vector<Case>{
           {{{100, 100}}, {}},
           {{{100, 100}, {110, 100}}, {3}},   // shorter than 14s: still 3 dots
           {{{100, 100}, {100, 400}}, {22}},  // 300 / 14 = 21 steps
           {{{0, 0}, {7000, 0}}, {0}},        // 301 positions, but only those near the picture
           {{{100, 100}, {300, 100}, {300, 300}}, {15, 15, 21}},
       }) {
    Viewer v = cloud_viewer();
    v.fence_outline = c.outline;
    const Overlay o = overlay_of(v, p, s);
    size_t dots = 0;
    for (size_t n : c.dots) dots += n;
    if (c.outline.size() == 2 && c.outline[1][0] == 7000) {
      // Steps of 7000 / 300 px: positions at x < 850 are kept, 0 to 36 of them.
      dots = 37;
    }
    ASSERT_EQ(o.squares.size(), 2 * dots + c.outline.size()) << c.outline.size();
    const size_t closing = c.outline.size() >= 3 ? c.dots.back() : 0;
    for (size_t i = 0; i < 2 * dots; i += 2) {
      EXPECT_EQ(o.squares[i].color, kDotShadow);
      EXPECT_EQ(o.squares[i].size, (std::array<float, 2>{10, 10}));
      EXPECT_EQ(o.squares[i + 1].size, (std::array<float, 2>{6, 6}));
      const bool in_closing = i >= 2 * (dots - closing);
      EXPECT_EQ(o.squares[i + 1].color,
                in_closing ? pack_rgba(255, 230, 0, 130) : pack_rgba(255, 230, 0, 255));
    }
    for (size_t k = 0; k < c.outline.size(); ++k) {
      const GlyphInstance& q = o.squares[2 * dots + k];
      EXPECT_EQ(q.size, (std::array<float, 2>{14, 14}));
      EXPECT_EQ(q.color, kSelectionColour);
      EXPECT_EQ(centre_of(q), (std::array<float, 2>{static_cast<float>(c.outline[k][0]),
                                                    static_cast<float>(c.outline[k][1])}));
    }
  }
}

TEST(FrameOverlay, TheTextModeDecidesWhatIsDrawn) {
  // Wide enough for the longest help line in one row.
  const Mat4 vp = pinhole(1300, 600).vp;
  for (uint8_t mode : {0, 1, 2}) {
    Viewer v = cloud_viewer();
    v.view_width = 1300;
    v.text_mode = mode;
    v.measurements = {{{{0, 0, 1}}, false, 1}};
    std::vector<GlyphInstance> instances;
    compose_frame_overlay(v, vp, 2, instances);
    // The marker square is there in every mode, in its colour at the picture's centre.
    const auto marker = std::find_if(
        instances.begin(), instances.end(),
        [](const GlyphInstance& g) { return g.color == kPointColour && g.size[0] == 14; });
    ASSERT_NE(marker, instances.end()) << int(mode);
    EXPECT_EQ(centre_of(*marker), (std::array<float, 2>{650, 300}));
    size_t bottom_rows = 0, speed_track = 0;
    float highest_help = 600;
    for (const GlyphInstance& g : instances) {
      if (g.glyph == kSolidGlyph && g.color == kCellBackground && g.at[0] == 8 && g.at[1] > 300) {
        ++bottom_rows;
        highest_help = std::min(highest_help, g.at[1]);
      }
      speed_track += g.color == kDotShadow && g.size[0] == 200;
    }
    EXPECT_EQ(bottom_rows, mode == 0 ? 1u : mode == 1 ? 13u : 0u) << int(mode);
    if (mode == 1) {
      EXPECT_EQ(highest_help, 600 - 8 - 13 * 20);
    }
    EXPECT_EQ(speed_track, mode == 2 ? 0u : 1u);
    if (mode == 2) {
      // Only the measurement overlay: one square and its two labels.
      std::string glyphs;
      for (const GlyphInstance& g : instances) {
        if (g.glyph != kSolidGlyph) glyphs += static_cast<char>(g.glyph);
      }
      EXPECT_EQ(glyphs, "X1000.000Y2000.000Z51.000");
    }
  }

  Viewer idle(kAllClasses, {});
  idle.view_width = 640;
  idle.view_height = 480;
  idle.measurements = {{{{0, 0, 1}}, false, 1}};
  std::vector<GlyphInstance> instances;
  compose_idle_overlay(idle, 3, instances);
  // The text is not cut at the edge: it goes on under its start, (640 - 16) / 24 = 26 cells a
  // row, every character of it drawn in white.
  std::string glyphs;
  float lowest = 0;
  for (const GlyphInstance& g : instances) {
    EXPECT_LE(g.at[0] + g.size[0], 640 - 8);
    EXPECT_EQ(g.size, (std::array<float, 2>{24, 24}));
    lowest = std::max(lowest, g.at[1]);
    if (g.glyph == kSolidGlyph) continue;
    EXPECT_EQ(g.color, kWhite);
    glyphs += static_cast<char>(g.glyph);
  }
  std::string want = idle.idle_text;
  std::erase(want, ' ');
  EXPECT_EQ(glyphs, want);
  EXPECT_EQ(instances[0].at, (std::array<float, 2>{8, 8}));
  EXPECT_EQ(lowest, 8 + 2 * 30) << "three rows";
}

}  // namespace
}  // namespace ferlo::viewer
