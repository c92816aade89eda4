// The text overlay as instance lists: runs of text, the speed bar, the head-up and help lines,
// dotted segments, world and rotated labels, and the limit of one draw.
#include "viewer/text_overlay.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>

#include "viewer/font_atlas.hpp"
#include "viewer/pinhole.hpp"

namespace ferlo::viewer {
namespace {

using test::at_pixel;
using test::pinhole;

constexpr uint32_t kRed = pack_rgba(255, 0, 0, 255);

Viewer sized_viewer(uint32_t w, uint32_t h) {
  Viewer v(kAllClasses, {});
  v.view_width = w;
  v.view_height = h;
  return v;
}

struct Built {
  std::vector<GlyphInstance> instances, room;
  TextUniforms text;
  size_t count = 0;
};

Built build(const Viewer& v, std::span<const HudLine> lines, std::span<const std::string_view> help,
            float s, bool full, std::span<const GlyphInstance> squares = {},
            std::span<const OverlayLabel> labels = {}) {
  Built b;
  b.count =
      build_hud_overlay(v, lines, help, s, full, squares, labels, b.instances, b.room, b.text);
  return b;
}

std::string glyph_text(const std::vector<GlyphInstance>& glyphs) {
  std::string out;
  for (const GlyphInstance& g : glyphs) out += static_cast<char>(g.glyph);
  return out;
}

TEST(TextOverlay, ARunHasACellPerCharacterAndAGlyphPerVisibleOne) {
  std::vector<GlyphInstance> back, glyphs;
  // "\xc3\xa9" is one character outside ASCII; \x01 is a control character.
  layout_glyph_run(back, glyphs, 10, 30, 2, 1000, "a b\xc3\xa9\x01", kRed);
  ASSERT_EQ(back.size(), 5u);
  for (size_t i = 0; i < back.size(); ++i) {
    EXPECT_EQ(back[i].at, (std::array<float, 2>{10.0f + 16.0f * i, 30}));
    EXPECT_EQ(back[i].size, (std::array<float, 2>{16, 16}));
    EXPECT_EQ(back[i].glyph, kSolidGlyph);
    EXPECT_EQ(back[i].color, kCellBackground);
    EXPECT_EQ(back[i].rot, 0);
  }
  EXPECT_EQ(glyph_text(glyphs), "ab?\x01");
  ASSERT_EQ(glyphs.size(), 4u);
  EXPECT_EQ(glyphs[1].at, back[2].at);  // the space is skipped, not the cell
  for (const GlyphInstance& g : glyphs) EXPECT_EQ(g.color, kRed);
}

TEST(TextOverlay, ARunStopsEightPixelsBeforeTheRightEdge) {
  const float w = 640, g = 16;
  struct Case {
    float x;
    size_t cells;
  };
  for (const Case& c :
       {Case{w - 8 - 2 * g, 2}, Case{w - 8 - 2 * g - 1, 2}, Case{w - 8 - 2 * g + 1, 1},
        Case{w - 8 - 3 * g, 3}, Case{w - 8, 0}, Case{w + 100, 0}, Case{-40, 3}}) {
    std::vector<GlyphInstance> back, glyphs;
    layout_glyph_run(back, glyphs, c.x, 0, 2, w, "abc", kRed);
    EXPECT_EQ(back.size(), c.cells) << c.x;
    EXPECT_EQ(glyphs.size(), c.cells) << c.x;
  }
}

TEST(TextOverlay, TheHintAndHeadUpLinesSitWhereTheScaleSays) {
  const Viewer v = sized_viewer(800, 600);
  const std::vector<HudLine> lines{{"one", kWhite}, {"two", kInfoColour}};
  const Built b = build(v, lines, kHintLines, 2, false);
  // Cells: 3 + 3 + 7; glyphs: 3 + 3 + 5 ("H  help" has two spaces).
  ASSERT_EQ(b.count, 24u);
  ASSERT_EQ(b.instances.size(), 24u);
  EXPECT_EQ(b.instances[0].at, (std::array<float, 2>{8, 8}));
  EXPECT_EQ(b.instances[3].at, (std::array<float, 2>{8, 28}));
  EXPECT_EQ(b.instances[6].at, (std::array<float, 2>{8, 600 - 28}));
  for (size_t i = 0; i < 13; ++i) EXPECT_EQ(b.instances[i].glyph, kSolidGlyph) << i;
  const std::vector<GlyphInstance> glyphs(b.instances.begin() + 13, b.instances.end());
  EXPECT_EQ(glyph_text(glyphs), "onetwoHhelp");
  EXPECT_EQ(glyphs[0].color, kWhite);
  EXPECT_EQ(glyphs[3].color, kInfoColour);
  EXPECT_EQ(glyphs[6].color, kHelpColour);
  EXPECT_EQ(glyphs[6].at, (std::array<float, 2>{8, 572}));
  EXPECT_EQ(b.text.viewport, (std::array<float, 2>{800, 600}));
  EXPECT_EQ(b.text.scale, 2);
  EXPECT_EQ(b.text.pad, 0);

  // The help counts its lines up from the bottom: the last one's cell starts 10s above H - 8
  // (in a picture wide enough for its longest line at scale 3).
  const Built help = build(sized_viewer(2000, 600), {}, kHelpLines, 3, false);
  float top = 1e9f, last = -1;
  for (const GlyphInstance& g : help.instances) {
    top = std::min(top, g.at[1]);
    last = std::max(last, g.at[1]);
  }
  EXPECT_EQ(top, 600 - 8 - 13 * 30);
  EXPECT_EQ(last, 600 - 8 - 30);
  EXPECT_EQ(kHelpLines.size(), 13u);
}

// The runs of text a list of instances draws, top to bottom and left to right: each a row of
// adjacent cells, its characters in cell order (a space for a cell without a glyph).
struct TextRun {
  float y = 0, left = 0, right = 0;
  std::string text;
};
std::vector<TextRun> text_runs(const Built& b, float s) {
  const float g = 8 * s;
  std::map<float, std::map<float, char>> cells;
  for (const GlyphInstance& i : b.instances) {
    if (i.size[0] != g || i.size[1] != g) continue;  // the speed bar
    char& c = cells[i.at[1]][i.at[0]];
    if (i.glyph != kSolidGlyph) c = static_cast<char>(i.glyph);
    if (c == 0) c = ' ';
  }
  std::vector<TextRun> runs;
  for (const auto& [y, row] : cells) {
    for (const auto& [x, c] : row) {
      if (runs.empty() || runs.back().y != y || runs.back().right != x)
        runs.push_back({y, x, x, {}});
      runs.back().text += c;
      runs.back().right = x + g;
    }
  }
  return runs;
}

// A head-up line or a help line wider than the picture goes on under its start in as many rows
// as it needs, broken after the last word that fits (inside a word longer than a row), every
// character shown in order; head-up rows beside the speed label and bar end 8 pixels before
// them, and the help grows upwards from the bottom.
TEST(TextOverlay, LongLinesWrapUnderTheirStartAndClearOfTheSpeedLabel) {
  const float s = 2;  // cells of 16 pixels
  Viewer v = sized_viewer(400, 600);
  v.fly_speed = 12.5;  // "SPEED 12 m/s": 12 cells, its left at 400 - 8 - 192 = 200
  const std::string path = "/srv/survey/2026-12/north-field/plane.copc.laz.ferlo-edits";
  const std::vector<HudLine> lines{
      {"12 fps 80.0 ms  1.00 of 6.00 M pts", kWhite},
      {"the edits could not be saved: " + path + ": Permission denied", kWarningColour},
      {"", kWhite},
      {"short", kInfoColour}};
  const std::vector<std::string_view> help{"a b c", "one two three four five six seven eight"};
  const Built b = build(v, lines, help, s, true);
  std::vector<std::pair<float, std::string>> got;
  for (const TextRun& r : text_runs(b, s)) {
    if (r.left != 8) {
      EXPECT_EQ(r.text, "SPEED 12 m/s");
      EXPECT_EQ(r.left, 200);
      continue;
    }
    got.emplace_back(r.y, r.text);
    const bool beside_speed = r.y < 8 + 27 * s && r.y + 16 > 8 + 10 * s;
    EXPECT_LE(r.right, beside_speed ? 200 - 8 : 400 - 8) << r.text;
  }
  const std::vector<std::pair<float, std::string>> want{
      {8, "12 fps 80.0 ms  1.00 of"},  // 23 cells fit the first row
      {28, "6.00 M pts"},              // 11 beside the speed label
      {48, "the edits"},               // and beside the bar
      {68, "could not be saved:"},
      {88, "/srv/survey/2026-12/nort"},  // a word longer than a row is broken inside it
      {108, "h-field/plane.copc.laz.f"},
      {128, "erlo-edits: Permission"},
      {148, "denied"},
      // the empty line keeps its row
      {188, "short"},
      {600 - 8 - 60, "a b c"},
      {600 - 8 - 40, "one two three four five"},
      {600 - 8 - 20, "six seven eight"},
  };
  EXPECT_EQ(got, want);
  // Nothing of the texts was lost: every character but the spaces at the breaks is drawn.
  std::string drawn, whole;
  for (const auto& [y, text] : got) drawn += text;
  for (const HudLine& l : lines) whole += l.text;
  for (const std::string_view l : help) whole += l;
  std::erase(drawn, ' ');
  std::erase(whole, ' ');
  EXPECT_EQ(drawn, whole);
}

// Where a row ends: after the last word it holds whole, and a space just past the row's end
// is a break as good as one inside it; a word longer than the row is broken inside it.
TEST(TextOverlay, ARowBreaksAtTheLastSpaceItReaches) {
  struct Case {
    const char* text;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"ab cd efg", {"ab cd", "efg"}},  // the space just past five cells
      {"ab cde fg", {"ab", "cde", "fg"}},      {"abcde fgh", {"abcde", "fgh"}},
      {"abcdefgh ij", {"abcde", "fgh", "ij"}}, {"ab   cd   ef", {"ab", "cd", "ef"}},
      {"a b c d e f", {"a b c", "d e f"}},
  };
  // Five cells of 8 pixels between x = 8 and 8 pixels before the right edge.
  const Viewer v = sized_viewer(8 + 5 * 8 + 8, 600);
  for (const Case& c : cases) {
    const std::vector<HudLine> lines{{c.text, kWhite}};
    std::vector<std::string> got;
    for (const TextRun& r : text_runs(build(v, lines, {}, 1, false), 1)) got.push_back(r.text);
    EXPECT_EQ(got, c.rows) << c.text;
  }
}

// A failure's message too long for one row at the smaller widths.
const std::string kSaveFailure =
    "the edits could not be saved: /srv/survey/2026-12/north-field/plane.copc.laz.ferlo-edits: "
    "Permission denied";

// A picture of w x h pixels at the scale factor `factor`, flying at 12.5 m/s.
Viewer hud_viewer(uint32_t w, uint32_t h, uint32_t factor) {
  Viewer v = sized_viewer(w, h);
  v.scale_factor = factor;
  v.fly_speed = 12.5;
  return v;
}

// Run i of the runs drawn at scale s lies neither over the speed bar nor over any run before it.
void assert_clear(const std::vector<TextRun>& runs, size_t i, const SpeedBar& bar, float s,
                  const std::string& at) {
  const float g = 8 * s;
  const TextRun& r = runs[i];
  ASSERT_FALSE(r.left == 8 && r.y < bar.top + bar.height + 2 * s && r.y + g > bar.top - 2 * s &&
               r.right > bar.left - 1.5 * s)
      << at << ": over the speed bar: " << r.text;
  for (size_t j = 0; j < i; ++j) {
    const TextRun& o = runs[j];
    ASSERT_FALSE(r.y < o.y + g && o.y < r.y + g && r.left < o.right && o.left < r.right)
        << at << ": \"" << r.text << "\" over \"" << o.text << "\"";
  }
}

// The picture's own texts at every size it takes, down to 240 pixels high and at the widths
// of the window's start size and its minimum: no row of text is drawn over another or over the
// speed bar, each row lies inside the picture, the failure's message is drawn whole, and
// whatever is left out is counted in the bottom row.
TEST(TextOverlay, NoTwoTextsOverprintAtAnyPictureSize) {
  const std::vector<HudLine> lines{
      {"12 fps 80.0 ms  1.00 of 6.00 M pts  38 nodes (2 loading)", kWhite},
      {"RGB   EDL 0.40   size 2 px   detail 1.50 px", kInfoColour},
      {"CLIP z 39.8 to 70.5 m", kInfoColour},
      {kSaveFailure, kWarningColour, true},
      {"TOOL fence: click the outline, click near the start or Enter to select (Shift adds, "
       "Ctrl removes)   M next tool",
       kInfoColour},
      {"SELECTED 1,500 points   Delete removes them   Esc clears", kInfoColour},
      {"EDITS 12 points (5 deleted, 7 reclassified)   Ctrl+Z undo   V shows deleted", kInfoColour},
  };
  const auto spaceless = [](std::string_view t) {
    std::string out(t);
    std::erase(out, ' ');
    return out;
  };
  size_t noted = 0;
  for (const float s : {2.0f, 3.0f}) {
    // Scale 2 at a scale factor of 1, 3 at 2: the picture's pixels per logical pixel.
    const uint32_t factor = s == 2 ? 1 : 2;
    for (const uint32_t logical_w : {480u, 620u, 812u, 1052u}) {
      for (uint32_t logical_h = 240; logical_h <= 720; logical_h += 7) {
        const uint32_t w = logical_w * factor, h = logical_h * factor;
        for (const std::span<const std::string_view> help :
             {std::span<const std::string_view>(kHelpLines),
              std::span<const std::string_view>(kHintLines)}) {
          const std::string at = std::to_string(w) + "x" + std::to_string(h) + " s " +
                                 std::to_string(s) + (help.size() > 1 ? " help" : " hint");
          const Viewer v = hud_viewer(w, h, factor);
          const Built b = build(v, lines, help, s, true);
          const float g = 8 * s;
          const SpeedBar bar = speed_bar(v);
          const std::vector<TextRun> runs = text_runs(b, s);
          std::string drawn, note;
          for (size_t i = 0; i < runs.size(); ++i) {
            const TextRun& r = runs[i];
            ASSERT_TRUE(r.y >= 0 && r.y + g <= static_cast<float>(h)) << at << " " << r.text;
            ASSERT_LE(r.right, static_cast<float>(w)) << at << " " << r.text;
            ASSERT_NO_FATAL_FAILURE(assert_clear(runs, i, bar, s, at));
            if (r.text.starts_with("... ")) note = r.text;
            if (r.left == 8) drawn += r.text;
          }
          drawn = spaceless(drawn);
          ASSERT_NE(drawn.find(spaceless(kSaveFailure)), std::string::npos) << at;
          // The lines drawn whole and the count of those left out make every line.
          size_t whole = 0;
          for (const HudLine& l : lines) whole += drawn.find(spaceless(l.text)) != drawn.npos;
          size_t help_whole = 0;
          for (const std::string_view l : help) {
            if (drawn.find(spaceless(l)) == drawn.npos) break;
            ++help_whole;
          }
          const size_t left_out = lines.size() + help.size() - whole - help_whole;
          if (left_out == 0) {
            EXPECT_EQ(note, "") << at;
          } else {
            ++noted;
            const std::string want = "... " + std::to_string(left_out) + " more line" +
                                     (left_out == 1 ? "" : "s") + " in a larger window";
            EXPECT_NE(drawn.find(spaceless(want)), std::string::npos) << at << ": " << note;
            // Nothing but the help's first lines and whole head-up lines is drawn.
            std::string want_drawn;
            for (const HudLine& l : lines) {
              if (drawn.find(spaceless(l.text)) != drawn.npos) want_drawn += spaceless(l.text);
            }
            for (size_t k = 0; k < help_whole; ++k) want_drawn += spaceless(help[k]);
            EXPECT_EQ(drawn, want_drawn + spaceless(want)) << at;
          }
        }
      }
    }
  }
  // The sizes met all three: everything shown, the help cut short, head-up lines left out.
  EXPECT_GT(noted, 100u);
}

// Pictures smaller than the toolbar ever leaves, down to 480 x 120, with a failure's message
// that is always shown and the help asked for: where the head-up rows run past the room the
// help would take, the help and the note stand below them, never over them; and where lines are
// cut, the rows beside the speed label and bar stay the head-up lines', so no help row runs
// under the speed bar. With a short message and with the whole list of lines.
TEST(TextOverlay, SmallPicturesKeepTheHelpOffTheHeadUpRowsAndTheSpeedBar) {
  const std::vector<HudLine> full{
      {"12 fps 80.0 ms  1.00 of 6.00 M pts  38 nodes (2 loading)", kWhite},
      {"RGB   EDL 0.40   size 2 px   detail 1.50 px", kInfoColour},
      {kSaveFailure, kWarningColour, true},
      {"SELECTED 1,500 points   Delete removes them   Esc clears", kInfoColour},
  };
  const std::vector<HudLine> short_message{{"edit list refused", kWarningColour, true}};
  size_t pushed_below = 0;
  for (const std::vector<HudLine>* lines : {&full, &short_message}) {
    for (const float s : {2.0f, 3.0f}) {
      const uint32_t factor = s == 2 ? 1 : 2;
      for (const uint32_t logical_w : {480u, 620u}) {
        for (uint32_t logical_h = 120; logical_h <= 240; logical_h += 3) {
          const uint32_t w = logical_w * factor, h = logical_h * factor;
          for (const std::span<const std::string_view> help :
               {std::span<const std::string_view>(kHelpLines),
                std::span<const std::string_view>(kHintLines)}) {
            const std::string at = std::to_string(w) + "x" + std::to_string(h) + " s " +
                                   std::to_string(s) + (help.size() > 1 ? " help" : " hint") +
                                   (lines == &full ? "" : " short");
            const Viewer v = hud_viewer(w, h, factor);
            const Built b = build(v, *lines, help, s, true);
            const float g = 8 * s;
            const SpeedBar bar = speed_bar(v);
            const std::vector<TextRun> runs = text_runs(b, s);
            for (size_t i = 0; i < runs.size(); ++i) {
              ASSERT_NO_FATAL_FAILURE(assert_clear(runs, i, bar, s, at));
            }
            // The help's rows that the head-up rows pushed below the picture's bottom.
            pushed_below +=
                std::any_of(b.instances.begin(), b.instances.end(), [&](const GlyphInstance& i) {
                  return i.color == kHelpColour && i.at[1] + g > static_cast<float>(h);
                });
          }
        }
      }
    }
  }
  // The sizes met pictures whose head-up rows leave the help no room inside.
  EXPECT_GT(pushed_below, 10u);
}

// The fly speed is in the cloud's own horizontal unit.
TEST(TextOverlay, TheSpeedLabelNamesTheCloudsUnit) {
  EXPECT_EQ(speed_label(12.5).view(), "SPEED 12 m/s");
  EXPECT_EQ(speed_label(0.3, "ft").view(), "SPEED 0.3 ft/s");
  EXPECT_EQ(speed_label(15, "ftUS").view(), "SPEED 15 ftUS/s");
  Viewer v = sized_viewer(1280, 720);
  v.fly_speed = 15;
  auto cloud = std::make_shared<copcview::CopcSource>();
  cloud->units = {"ft", "ft"};
  v.cloud = cloud;
  const Built b = build(v, {}, {}, 2, true);
  bool found = false;
  for (const TextRun& r : text_runs(b, 2)) found = found || r.text == "SPEED 15 ft/s";
  EXPECT_TRUE(found);
}

// In feet the bar's scale is the same metres a second: 6.56 ft/s (2 m/s) stands where 2 m/s
// does, and a drag to the knob gives it back.
TEST(TextOverlay, TheSpeedBarOfACloudInFeetStandsWhereItsMetresDo) {
  Viewer v = sized_viewer(1280, 720);
  auto cloud = std::make_shared<copcview::CopcSource>();
  cloud->units = {"ft", "ft", 0.3048, 0.3048};
  v.cloud = cloud;
  v.fly_speed = 2 / 0.3048;
  const Built b = build(v, {}, {}, 2, true);
  const size_t n = std::string_view("SPEED 6.6 ft/s").size();
  ASSERT_GE(b.instances.size(), n + 3);
  const GlyphInstance& fill = b.instances[n + 1];
  const GlyphInstance& knob = b.instances[n + 2];
  EXPECT_NEAR(fill.size[0], std::log(4.0) / std::log(4000.0) * 200, 1e-3);
  EXPECT_NEAR(speed_at(v, knob.at[0] + knob.size[0] / 2), 2 / 0.3048, 1e-2);
}

TEST(TextOverlay, TheSpeedBarShowsTheSpeedWhereTheBarTakesIt) {
  struct Case {
    double speed;
    const char* label;
    double fill;  // of the track's 100s
  };
  const float s = 2;
  for (const Case& c : {Case{0.3, "SPEED 0.3 m/s", 0}, Case{0.5, "SPEED 0.5 m/s", 0},
                        Case{9.96, "SPEED 10.0 m/s", std::log(19.92) / std::log(4000.0)},
                        Case{10, "SPEED 10 m/s", std::log(20.0) / std::log(4000.0)},
                        Case{2000, "SPEED 2000 m/s", 1}, Case{5000, "SPEED 5000 m/s", 1}}) {
    Viewer v = sized_viewer(1280, 720);
    v.fly_speed = c.speed;
    const Built b = build(v, {}, {}, s, true);
    const size_t n = std::string_view(c.label).size();
    // The label's cells, then the track, the fill and the knob; then the label's glyphs.
    ASSERT_GE(b.instances.size(), n + 3) << c.label;
    EXPECT_EQ(b.instances[0].at, (std::array<float, 2>{1280 - 8 - 16.0f * n, 8 + 20}));
    EXPECT_EQ(b.instances[n - 1].at[0] + 16, 1280 - 8) << c.label;
    const std::vector<GlyphInstance> glyphs(b.instances.begin() + static_cast<long>(n) + 3,
                                            b.instances.end());
    std::string want(c.label);
    std::erase(want, ' ');
    EXPECT_EQ(glyph_text(glyphs), want);
    for (const GlyphInstance& g : glyphs) EXPECT_EQ(g.color, kWhite);

    const GlyphInstance& track = b.instances[n];
    const GlyphInstance& fill = b.instances[n + 1];
    const GlyphInstance& knob = b.instances[n + 2];
    const SpeedBar bar = speed_bar(v);  // where a drag reads the speed
    EXPECT_EQ(track.at,
              (std::array<float, 2>{static_cast<float>(bar.left), static_cast<float>(bar.top)}));
    EXPECT_EQ(track.size, (std::array<float, 2>{static_cast<float>(bar.width),
                                                static_cast<float>(bar.height)}));
    EXPECT_EQ(track.color, kDotShadow);
    EXPECT_EQ(fill.at, track.at);
    EXPECT_NEAR(fill.size[0], c.fill * 200, 1e-3) << c.label;
    EXPECT_EQ(fill.size[1], 12);
    EXPECT_EQ(fill.color, kSpeedFill);
    EXPECT_EQ(knob.at[1], 8 + 34);
    EXPECT_EQ(knob.size, (std::array<float, 2>{6, 20}));
    EXPECT_EQ(knob.color, kWhite);
    // A drag to the knob's centre gives back the speed, within the bar's range.
    EXPECT_NEAR(speed_at(v, knob.at[0] + knob.size[0] / 2), std::clamp(c.speed, 0.5, 2000.0),
                1e-3 * c.speed)
        << c.label;
  }
}

TEST(TextOverlay, RotatedLabelsTurnTheirCellsAboutTheAnchor) {
  const Viewer v = sized_viewer(400, 300);
  struct Case {
    float angle;
    std::array<float, 2> step;  // from one cell's corner to the next
  };
  for (const Case& c : {Case{0, {16, 0}}, Case{std::numbers::pi_v<float> / 2, {0, 16}}}) {
    OverlayLabel l;
    l.text = "ab d";
    l.anchor = {100, 50};
    l.colour = kRed;
    l.rotated = true;
    l.angle = c.angle;
    const Built b = build(v, {}, {}, 2, false, {}, std::span(&l, 1));
    ASSERT_EQ(b.count, 7u);
    for (size_t j = 0; j < 4; ++j) {
      const GlyphInstance& cell = b.instances[j];
      // Cell j's centre lies (j + 0.5) g - 2g along the label from the anchor.
      const float along = (static_cast<float>(j) + 0.5f) * 16 - 32;
      EXPECT_NEAR(cell.at[0] + 8, 100 + along * c.step[0] / 16, 1e-4) << j;
      EXPECT_NEAR(cell.at[1] + 8, 50 + along * c.step[1] / 16, 1e-4) << j;
      EXPECT_EQ(cell.rot, c.angle);
      EXPECT_EQ(cell.color, kCellBackground);
    }
    if (c.angle == 0) {
      EXPECT_EQ(b.instances[0].at[0], 100 - 32);
      EXPECT_EQ(b.instances[3].at[0] + 16, 100 + 32);
    }
    EXPECT_EQ(glyph_text({b.instances.begin() + 4, b.instances.end()}), "abd");
    EXPECT_EQ(b.instances[6].at, b.instances[3].at);
    EXPECT_EQ(b.instances[6].rot, c.angle);
    EXPECT_EQ(b.instances[6].color, kRed);
  }
  // Rotated labels are not cut at the edge; unrotated ones are.
  OverlayLabel far[2];
  far[0].text = far[1].text = "abcd";
  far[0].anchor = far[1].anchor = {390, 100};
  far[0].rotated = true;
  EXPECT_EQ(build(v, {}, {}, 2, false, {}, far).count, 8u);
}

TEST(TextOverlay, DottedSegmentsSpaceTheirDotsSevenScalesApart) {
  const ScreenProjection p = pinhole(6400, 400);
  struct Case {
    double pixels;  // the segment's length on the picture
    size_t dots;
  };
  // s = 1: one step per 7 pixels, at least 2 and at most 300.
  for (const Case& c : {Case{0, 3}, Case{13.9, 3}, Case{20.9, 3}, Case{21.5, 4}, Case{71, 11},
                        Case{2110, 301}, Case{3200, 301}}) {
    std::vector<GlyphInstance> squares;
    push_dotted_segment(p, at_pixel(p, 1000, 200), at_pixel(p, 1000 + c.pixels, 200), kRed, 1,
                        squares);
    ASSERT_EQ(squares.size(), 2 * c.dots) << c.pixels;
    for (size_t i = 0; i < squares.size(); i += 2) {
      EXPECT_EQ(squares[i].size, (std::array<float, 2>{5, 5}));
      EXPECT_EQ(squares[i].color, kDotShadow);
      EXPECT_EQ(squares[i + 1].size, (std::array<float, 2>{3, 3}));
      EXPECT_EQ(squares[i + 1].color, kRed);
      EXPECT_NEAR(squares[i].at[0] + 2.5, squares[i + 1].at[0] + 1.5, 1e-3);
    }
    EXPECT_NEAR(squares.front().at[0] + 2.5, 1000, 1e-2);
    EXPECT_NEAR(squares.back().at[0] + 1.5, 1000 + c.pixels, 1e-2);
  }
  // Both ends on one pixel: three dots there, at s = 2 twice the size.
  std::vector<GlyphInstance> same;
  push_dotted_segment(p, at_pixel(p, 64, 64), at_pixel(p, 64, 64), kRed, 2, same);
  ASSERT_EQ(same.size(), 6u);
  for (size_t i = 0; i < 6; i += 2) {
    EXPECT_EQ(same[i].at, (std::array<float, 2>{59, 59}));
    EXPECT_EQ(same[i + 1].at, (std::array<float, 2>{61, 61}));
  }
}

TEST(TextOverlay, DotsBehindTheEyeOrFarOutsideArePassedOver) {
  const ScreenProjection p = pinhole(128, 128);
  // An end behind the eye: 65 positions, of which those with z > 0 (k < 32) are in front.
  std::vector<GlyphInstance> squares;
  push_dotted_segment(p, {0, 0, 1}, {0, 0, -1}, kRed, 1, squares);
  EXPECT_EQ(squares.size(), 2u * 32);
  squares.clear();
  push_dotted_segment(p, {0, 0, -1}, {0, 0, -2}, kRed, 1, squares);
  EXPECT_TRUE(squares.empty());
  // Up to 50 pixels outside the picture (exclusive) a dot is kept.
  struct Case {
    double x, y;
    bool kept;
  };
  for (const Case& c : {Case{-49, 64, true}, Case{-50, 64, false}, Case{177, 64, true},
                        Case{178, 64, false}, Case{64, -49, true}, Case{64, 178, false}}) {
    squares.clear();
    push_dotted_segment(p, at_pixel(p, c.x, c.y), at_pixel(p, c.x, c.y), kRed, 1, squares);
    EXPECT_EQ(squares.size(), c.kept ? 6u : 0u) << c.x << ", " << c.y;
  }
}

TEST(TextOverlay, WorldLabelsCentreOverTheirPointInFrontOfTheEye) {
  const ScreenProjection p = pinhole(400, 200);
  ReusedList<OverlayLabel> labels;
  push_world_label(p, at_pixel(p, 100, 100), "12.5 m", kRed, 2, labels);
  push_world_label(p, {0, 0, -3}, "behind", kRed, 2, labels);
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(labels[0].text, "12.5 m");
  EXPECT_EQ(labels[0].anchor, (std::array<float, 2>{100 - 8 * 6, 100 - 10}));
  EXPECT_EQ(labels[0].colour, kRed);
  EXPECT_FALSE(labels[0].rotated);
  // Drawn, its cells span from 5s above the point to 3s below it.
  const Viewer v = sized_viewer(400, 200);
  const Built b = build(v, {}, {}, 2, false, {}, labels.items());
  EXPECT_EQ(b.instances[0].at[1], 90);
  EXPECT_EQ(b.instances[0].at[1] + b.instances[0].size[1], 106);
  EXPECT_EQ(b.instances[5].at[0] + 16, 148);
}

TEST(TextOverlay, AtMost24000InstancesWithGlyphsLostFirst) {
  const Viewer v = sized_viewer(1280, 720);
  struct Case {
    size_t squares, label;
    size_t backgrounds_kept, glyphs_kept;
  };
  for (const Case& c : {Case{20'000, 5'000, 24'000, 0}, Case{16'000, 7'000, 23'000, 1'000},
                        Case{10'000, 6'000, 16'000, 6'000}}) {
    const std::vector<GlyphInstance> squares(c.squares, {{1, 1}, {2, 2}, kSolidGlyph, kRed, 0.0f});
    OverlayLabel l;
    l.text.assign(c.label, 'x');
    l.rotated = true;
    l.anchor = {640, 360};
    Built b = build(v, {}, {}, 1, false, squares, std::span(&l, 1));
    ASSERT_EQ(b.count, c.backgrounds_kept + c.glyphs_kept);
    ASSERT_EQ(b.instances.size(), b.count);
    const auto first_glyph =
        std::find_if(b.instances.begin(), b.instances.end(),
                     [](const GlyphInstance& g) { return g.glyph != kSolidGlyph; });
    EXPECT_EQ(static_cast<size_t>(first_glyph - b.instances.begin()), c.backgrounds_kept);
    EXPECT_TRUE(std::all_of(first_glyph, b.instances.end(),
                            [](const GlyphInstance& g) { return g.glyph == 'x'; }));
  }
}

}  // namespace
}  // namespace ferlo::viewer
