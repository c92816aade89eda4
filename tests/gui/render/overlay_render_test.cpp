// The overlay a frame composes, drawn by the text pass on OpenGL: with the full help shown, the
// help lines' cells stand where the layout puts them, counted up from the bottom, and the
// status line's lit texels are white. Skipped when the renderer is not OpenGL, unless
// FERLO_EXPECT_GL says it must be.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "copc/index.hpp"
#include "copcview/copc_source.hpp"
#include "render/harness.hpp"
#include "viewer/font_atlas.hpp"
#include "viewer/frame.hpp"
#include "viewer/frame_overlay.hpp"
#include "viewer/open.hpp"
#include "viewer/text_overlay.hpp"

namespace ferlo::gui::test {
namespace {

constexpr Rgb kDark{13, 15, 20};  // background mode 1, (0.05, 0.06, 0.08)
constexpr Rgb kHelp{170, 175, 185};
constexpr Rgb kWhite{255, 255, 255};

// What the cells' black leaves of the picture beneath them.
constexpr int kCellKeeps = 255 - static_cast<int>(viewer::kCellBackground >> 24);
Rgb under_cell(Rgb c) {
  return {c.r * kCellKeeps / 255, c.g * kCellKeeps / 255, c.b * kCellKeeps / 255};
}

Rgb unpacked(uint32_t colour) {
  return {static_cast<int>(colour & 0xff), static_cast<int>(colour >> 8 & 0xff),
          static_cast<int>(colour >> 16 & 0xff)};
}

double luminance(Rgb c) {
  const auto channel = [](int v) {
    const double x = v / 255.0;
    return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

// A character cell of the overlay as its instances draw it: its corner, its glyph (a space
// for a cell without one) and the glyph's colour.
struct Cell {
  uint32_t x = 0, y = 0;
  char c = ' ';
  Rgb ink;
};
std::vector<Cell> text_cells(const std::vector<viewer::GlyphInstance>& instances, uint32_t s) {
  const float g = 8.0f * static_cast<float>(s);
  std::map<std::pair<float, float>, Cell> cells;
  for (const viewer::GlyphInstance& i : instances) {
    if (i.size[0] != g || i.size[1] != g || i.rot != 0) continue;  // the speed bar
    Cell& cell = cells[{i.at[1], i.at[0]}];
    cell.x = static_cast<uint32_t>(i.at[0]);
    cell.y = static_cast<uint32_t>(i.at[1]);
    if (i.glyph != viewer::kSolidGlyph) {
      cell.c = static_cast<char>(i.glyph);
      cell.ink = unpacked(i.color);
    }
  }
  std::vector<Cell> out;
  for (const auto& [at, cell] : cells) out.push_back(cell);
  return out;
}

// The speed bar's blocks: its knob reaches over the bottom texel row of the speed label, and
// the pixels under them are the bar's, not the text's.
struct BarBlocks {
  std::vector<viewer::GlyphInstance> blocks;
  BarBlocks(const std::vector<viewer::GlyphInstance>& instances, uint32_t s) {
    const float g = 8.0f * static_cast<float>(s);
    for (const viewer::GlyphInstance& i : instances) {
      if (i.size[0] != g || i.size[1] != g) blocks.push_back(i);
    }
  }
  bool covers(uint32_t x, uint32_t y) const {
    const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
    return std::any_of(blocks.begin(), blocks.end(), [&](const viewer::GlyphInstance& i) {
      return px >= i.at[0] && px < i.at[0] + i.size[0] && py >= i.at[1] && py < i.at[1] + i.size[1];
    });
  }
};

// Pixels of one character cell at (x, y), 8s square, that are not the glyph's lit texels in
// `ink` and its other texels in `paper`.
int cell_mismatches(const Picture& p, uint32_t x, uint32_t y, char c, uint32_t s, Rgb ink,
                    Rgb paper) {
  const auto& rows = viewer::font_rows();
  int wrong = 0;
  for (uint32_t dy = 0; dy < 8 * s; ++dy) {
    for (uint32_t dx = 0; dx < 8 * s; ++dx) {
      const bool lit = c != ' ' && (rows[8 * static_cast<uint8_t>(c) + dy / s] >> (dx / s)) & 1;
      if (channel_distance(p.at(x + dx, y + dy), lit ? ink : paper) > 1) ++wrong;
    }
  }
  return wrong;
}

class OverlayRender : public RenderFixture {};

// A viewer with a cloud of 50 m half-size, for a picture of w x h with the help shown.
void with_cloud(viewer::Viewer& v, uint32_t w, uint32_t h) {
  auto cloud = std::make_shared<copcview::CopcSource>();
  cloud->half_size = 50;
  v.cloud = cloud;
  v.view_width = w;
  v.view_height = h;
  v.text_mode = 1;
}

TEST_F(OverlayRender, TheHelpLinesAndTheStatusLineWhereTheLayoutPutsThem) {
  const uint32_t w = 1280, h = 720, s = 2;
  viewer::Viewer v(viewer::kAllClasses, {});
  with_cloud(v, w, h);
  v.status_text = "12 fps 80.0 ms  1.00 of 6.0 M pts  5 nodes (0 loading)";
  viewer::FramePlan plan;
  plan.edl.far = 100;
  plan.edl.viewport = {static_cast<float>(w), static_cast<float>(h)};
  plan.edl.sky = {0.57735026f, static_cast<float>(w) / h, 1, 0};
  plan.text = viewer::text_uniforms(w, h, s);
  viewer::compose_frame_overlay(v, viewer::view_projection(v), s, plan.glyphs);
  ASSERT_FALSE(plan.glyphs.empty());
  const Picture p = render(*gl_, plan, w, h);
  p.save("overlay-help");

  const Rgb paper = under_cell(kDark);
  // Help line k of 13 starts 10s x (13 - k) above H - 8; its cells are 8s apart.
  for (size_t k : {0u, 6u, 7u, 12u}) {
    const std::string_view line = viewer::kHelpLines[k];
    const auto top = static_cast<uint32_t>(h - 8 - (13 - k) * 10 * s);
    int wrong = 0;
    for (size_t i = 0; i < line.size(); ++i) {
      wrong +=
          cell_mismatches(p, static_cast<uint32_t>(8 + i * 8 * s), top, line[i], s, kHelp, paper);
    }
    EXPECT_EQ(wrong, 0) << "help line " << k;
    // Between the rows and after the line's end the picture is untouched.
    EXPECT_LE(channel_distance(p.at(20, top + 8 * s + 1), kDark), 1) << k;
    EXPECT_LE(
        channel_distance(p.at(8 + static_cast<uint32_t>(line.size()) * 8 * s + 2, top + 4), kDark),
        1)
        << k;
    EXPECT_LE(channel_distance(p.at(4, top + 4), kDark), 1) << k;
  }
  // No hint line in this mode: nothing but the last help line's cells reach H - 28.
  EXPECT_LE(channel_distance(p.at(200, h - 12), kDark), 1);

  // The status line at the top left, lit in white.
  int wrong = 0;
  for (size_t i = 0; i < v.status_text.size(); ++i) {
    wrong += cell_mismatches(p, static_cast<uint32_t>(8 + i * 8 * s), 8, v.status_text[i], s,
                             kWhite, paper);
  }
  EXPECT_EQ(wrong, 0);
}

// The help shown in pictures of about the size the 3D View has at the window's start size
// (860 x 560: 812 px wide, 240 to 300 high) and at its minimum height of 240 px, at a scale
// factor of 1 and of 2, and in a roomy 1280 x 720 picture, with a failed save's message:
// read back, every text cell is its own glyph over the background darkened once, so no row
// was drawn over another; the message is there whole, and a note counts what the picture had
// no room for.
TEST_F(OverlayRender, NoOverlayRowIsDrawnOverAnotherAtSmallPictures) {
  struct Case {
    uint32_t w, h, s;
    double scale_factor;
    int text_mode;
    int note;  // 1 a note of what was left out, 0 none, -1 either
  };
  const Case cases[] = {
      {812, 300, 2, 1.0, 1, 1}, {812, 240, 2, 1.0, 1, 1},  {812, 240, 2, 1.0, 0, -1},
      {560, 240, 2, 1.0, 1, 1}, {1624, 480, 3, 2.0, 1, 1}, {1280, 720, 2, 1.0, 1, 0},
  };
  const std::string failure =
      "the edits could not be saved: /srv/survey/2026-12/north-field/plane.copc.laz.ferlo-edits: "
      "Permission denied";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " mode " +
                 std::to_string(c.text_mode));
    viewer::Viewer v(viewer::kAllClasses, {});
    with_cloud(v, c.w, c.h);
    v.scale_factor = c.scale_factor;
    v.text_mode = static_cast<uint8_t>(c.text_mode);
    v.tool = 5;
    v.status_text = "12 fps 80.0 ms  1.00 of 6.0 M pts  5 nodes (0 loading)";
    viewer::set_message(v, failure, viewer::kWarningColour);
    viewer::FramePlan plan;
    plan.edl.far = 100;
    plan.edl.viewport = {static_cast<float>(c.w), static_cast<float>(c.h)};
    plan.edl.sky = {0.57735026f, static_cast<float>(c.w) / c.h, 1, 0};
    plan.text = viewer::text_uniforms(c.w, c.h, static_cast<float>(c.s));
    viewer::compose_frame_overlay(v, viewer::view_projection(v), static_cast<float>(c.s),
                                  plan.glyphs);
    const std::vector<Cell> cells = text_cells(plan.glyphs, c.s);
    ASSERT_FALSE(cells.empty());
    const Picture p = render(*gl_, plan, c.w, c.h);
    p.save("overlay-small-" + std::to_string(c.w) + "x" + std::to_string(c.h) + "-" +
           std::to_string(c.text_mode));

    const Rgb paper = under_cell(kDark);
    const auto& rows = viewer::font_rows();
    const BarBlocks bar(plan.glyphs, c.s);
    std::map<uint32_t, std::map<uint32_t, char>> text;  // by row and column
    int wrong = 0;
    for (const Cell& cell : cells) {
      ASSERT_LE(cell.y + 8 * c.s, c.h);
      for (uint32_t dy = 0; dy < 8 * c.s; ++dy) {
        for (uint32_t dx = 0; dx < 8 * c.s; ++dx) {
          const bool lit = cell.c != ' ' &&
                           (rows[8 * static_cast<uint8_t>(cell.c) + dy / c.s] >> (dx / c.s)) & 1;
          if (bar.covers(cell.x + dx, cell.y + dy)) continue;
          if (channel_distance(p.at(cell.x + dx, cell.y + dy), lit ? cell.ink : paper) > 1) ++wrong;
        }
      }
      text[cell.y][cell.x] = cell.c;
    }
    EXPECT_EQ(wrong, 0);
    // The rows from the left edge, each up to its first gap (the speed label stands apart).
    std::string drawn, note;
    for (const auto& [y, row] : text) {
      std::string line;
      uint32_t next = 8;
      for (const auto& [x, ch] : row) {
        if (x != next) break;
        line += ch;
        next += 8 * c.s;
      }
      drawn += line;
      if (line.starts_with("... ")) note = line;
    }
    std::erase(drawn, ' ');
    std::string whole = failure;
    std::erase(whole, ' ');
    EXPECT_NE(drawn.find(whole), std::string::npos) << "the failure is drawn whole";
    if (c.note >= 0) {
      EXPECT_EQ(note.find("more line") != std::string::npos, c.note == 1) << note;
    }
  }
}

// The overlay's texts over each background of the 3D view (the sky, dark, white, black; no
// point is brighter than the white): in every cell, the glyph's lit pixels keep 4.5:1 to the
// brightest of the cell's other pixels (the cells' black darkens whatever lies beneath them).
TEST_F(OverlayRender, TheOverlayTextsKeepFourAndAHalfToOneOverEveryBackground) {
  const uint32_t w = 1280, h = 720, s = 2;
  for (const uint8_t background : {0, 1, 2, 3}) {
    SCOPED_TRACE("background " + std::to_string(background));
    viewer::Viewer v(viewer::kAllClasses, {});
    with_cloud(v, w, h);
    v.tool = 3;
    v.background = background;
    v.clip.on = true;
    v.status_text = "12 fps 80.0 ms  1.00 of 6.0 M pts  5 nodes (0 loading)";
    viewer::set_message(v, "the edits could not be saved: Permission denied",
                        viewer::kWarningColour);
    v.eye = {0, -85, 50};
    v.yaw = M_PI / 2;
    v.pitch = -0.2;
    viewer::FramePlan plan;
    plan.edl = viewer::edl_uniforms(v, 40 * v.cloud->half_size, w, h);
    plan.text = viewer::text_uniforms(w, h, s);
    viewer::compose_frame_overlay(v, viewer::view_projection(v), s, plan.glyphs);
    const Picture p = render(*gl_, plan, w, h);
    p.save("overlay-background-" + std::to_string(background));
    const auto& rows = viewer::font_rows();
    const BarBlocks bar(plan.glyphs, s);
    double lowest = 100;
    size_t glyphs = 0;
    for (const Cell& cell : text_cells(plan.glyphs, s)) {
      if (cell.c == ' ') continue;
      double ink = 1, paper = 0;
      for (uint32_t dy = 0; dy < 8 * s; ++dy) {
        for (uint32_t dx = 0; dx < 8 * s; ++dx) {
          const bool lit = (rows[8 * static_cast<uint8_t>(cell.c) + dy / s] >> (dx / s)) & 1;
          if (bar.covers(cell.x + dx, cell.y + dy)) continue;
          const double l = luminance(p.at(cell.x + dx, cell.y + dy));
          if (lit) ink = std::min(ink, l);
          if (!lit) paper = std::max(paper, l);
        }
      }
      lowest = std::min(lowest, (ink + 0.05) / (paper + 0.05));
      ++glyphs;
    }
    EXPECT_GT(glyphs, 300u);
    EXPECT_GE(lowest, 4.5);
  }
}

// The generator's cone on flat ground (point format 6, no colours), indexed in a folder of
// its own that goes with the test.
class ConeCloud {
 public:
  ConeCloud() {
    dir_ = std::filesystem::temp_directory_path() /
           ("ferlo-overlay-cone-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    const std::string laz = (dir_ / "cone.laz").string();
    const std::string cmd = std::string("'") + FERLO_FIXTURE + "' --out '" + laz +
                            "' --shape cone --format 6 --points 60000 > /dev/null";
    if (std::system(cmd.c_str()) != 0) {
      why_ = "the generator failed: " + cmd;
      return;
    }
    path_ = (dir_ / "cone.copc.laz").string();
    if (auto r = index_to_copc(laz, path_, {4.0, 32}); !r) why_ = r.error();
  }
  ~ConeCloud() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& path() const { return path_; }
  const std::string& why() const { return why_; }

 private:
  std::filesystem::path dir_;
  std::string path_, why_;
};

// A frame of the cone as the viewer draws it, with the full help shown: every pixel of the
// help lines' cells is the help colour where the glyph is lit and the same frame without text
// darkened by the cell's alpha elsewhere; the rows between the lines are untouched; the status
// line is lit in white.
TEST_F(OverlayRender, AFrameOfTheConeWithTheHelpShown) {
  const ConeCloud cone;
  ASSERT_TRUE(cone.why().empty()) << cone.why();
  auto source = copcview::open_copc_source(cone.path());
  ASSERT_TRUE(source) << source.error();
  const uint32_t w = 1280, h = 720;
  const uint32_t s = 2;  // scale factor 1
  viewer::Viewer v(viewer::kAllClasses, viewer::steady_now());
  viewer::open_view_cloud(v, std::move(source).value(), 2);
  v.background = 1;  // dark, so that the cloud stands out from it
  const viewer::GpuTextureId target = gl_->create_view_target(w, h);
  const auto frame = [&] { return viewer::draw_view_frame(v, *gl_, target, w, h, 1.0); };

  // Until every chosen node is resident: the loaders answer between frames.
  v.text_mode = 2;
  for (int i = 0; i < 5000 && (i < 2 || viewer::view_needs_redraw(v)); ++i) {
    auto drawn = frame();
    ASSERT_TRUE(drawn) << drawn.error();
    if (v.loading) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_FALSE(v.loading) << "the cone's nodes did not arrive";
  ASSERT_TRUE(frame());
  auto bare = gl_->read_pixels(target);
  ASSERT_TRUE(bare) << bare.error();
  v.text_mode = 1;
  ASSERT_TRUE(frame());
  auto shown = gl_->read_pixels(target);
  ASSERT_TRUE(shown) << shown.error();
  const Picture under{bare->width, bare->height, std::move(bare->rgba)};
  const Picture p{shown->width, shown->height, std::move(shown->rgba)};
  p.save("cone-help");
  under.save("cone-no-text");

  const auto& rows = viewer::font_rows();
  // Counts the cell's pixels that are not `ink` where lit and `under` darkened elsewhere.
  const auto cell_wrong = [&](uint32_t x, uint32_t y, char c, Rgb ink) {
    int wrong = 0;
    for (uint32_t dy = 0; dy < 8 * s; ++dy) {
      for (uint32_t dx = 0; dx < 8 * s; ++dx) {
        const bool lit = c != ' ' && (rows[8 * static_cast<uint8_t>(c) + dy / s] >> (dx / s)) & 1;
        const Rgb want = lit ? ink : under_cell(under.at(x + dx, y + dy));
        if (channel_distance(p.at(x + dx, y + dy), want) > 1) ++wrong;
      }
    }
    return wrong;
  };
  int cloud_under_help = 0;
  for (size_t k = 0; k < viewer::kHelpLines.size(); ++k) {
    const std::string_view line = viewer::kHelpLines[k];
    const auto top = static_cast<uint32_t>(h - 8 - (13 - k) * 10 * s);
    int wrong = 0;
    for (size_t i = 0; i < line.size(); ++i) {
      wrong += cell_wrong(static_cast<uint32_t>(8 + i * 8 * s), top, line[i], kHelp);
    }
    EXPECT_EQ(wrong, 0) << "help line " << k;
    for (uint32_t x = 0; x < w; x += 7) {
      EXPECT_EQ(p.at(x, top + 8 * s + 1), under.at(x, top + 8 * s + 1)) << "below line " << k;
      if (x >= 8 && x < 8 + line.size() * 8 * s && channel_distance(under.at(x, top), kDark) > 8) {
        ++cloud_under_help;
      }
    }
  }
  // The cone's ground reaches under the help, so the cells are seen over the cloud.
  EXPECT_GT(cloud_under_help, 0);

  int wrong = 0;
  for (size_t i = 0; i < v.status_text.size(); ++i) {
    wrong += cell_wrong(static_cast<uint32_t>(8 + i * 8 * s), 8, v.status_text[i], kWhite);
  }
  EXPECT_EQ(wrong, 0) << v.status_text;
  gl_->release_view_target(target);
}

}  // namespace
}  // namespace ferlo::gui::test
