// The overlay a frame composes, drawn by the text pass on OpenGL: with the full help shown, the
// help lines' cells stand where the layout puts them, counted up from the bottom, and the
// status line's lit texels are white. Skipped when the renderer is not OpenGL, unless
// FERLO_EXPECT_GL says it must be.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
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

// The cells' (0, 0, 0, 150) over the dark background.
Rgb under_cell(Rgb c) { return {c.r * 105 / 255, c.g * 105 / 255, c.b * 105 / 255}; }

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

TEST_F(OverlayRender, TheHelpLinesAndTheStatusLineWhereTheLayoutPutsThem) {
  const uint32_t w = 1280, h = 720, s = 2;
  viewer::Viewer v(viewer::kAllClasses, {});
  auto cloud = std::make_shared<copcview::CopcSource>();
  cloud->half_size = 50;
  v.cloud = cloud;
  v.view_width = w;
  v.view_height = h;
  v.text_mode = 1;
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
