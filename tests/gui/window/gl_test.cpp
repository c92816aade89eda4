// The window when it renders with OpenGL: the 3D View's hook, models and callbacks. Skipped
// when the window's renderer is not OpenGL, unless FERLO_EXPECT_GL says it must be.
#include <QSignalSpy>
#include <QTest>
#include <regex>

#include "bin/gui/app/viewer_hook.hpp"
#include "copc/index.hpp"
#include "support/pixels.hpp"
#include "support/print.hpp"
#include "support/ui_walk.hpp"
#include "viewer/camera.hpp"
#include "viewer/font_atlas.hpp"
#include "viewer/frame.hpp"
#include "viewer/frame_uniforms.hpp"
#include "viewer/open.hpp"
#include "viewer/text_overlay.hpp"
#include "viewer/view_hook.hpp"
#include "window/fixture.hpp"

namespace ferlo::gui::test {
namespace {

std::string plane_copc(const std::filesystem::path& dir, int points);

class GlWindowTest : public OpenGlPassWindowTest {
 protected:
  // Opens the window and waits for its scene graph; false when it is not OpenGL.
  bool open_gl() {
    open();
    if (HasFatalFailure()) return false;
    QQuickWindow& w = session_->window();
    w.update();
    (void)QTest::qWaitFor(
        [&] { return w.rendererInterface() != nullptr && w.isSceneGraphInitialized(); });
    const bool gl =
        test_renderer().gpu && w.rendererInterface()->graphicsApi() == QSGRendererInterface::OpenGL;
    if (!gl && !qEnvironmentVariableIsEmpty("FERLO_EXPECT_GL")) {
      ADD_FAILURE() << "the window does not render with OpenGL";
    }
    return gl;
  }

  // True once the frames have taken in every node the camera wants, nothing is pending, and the
  // last picture was drawn at the picture area's present size: the toolbar's status can take
  // another number of lines as a cloud settles, and the area then grows or shrinks a little
  // before the next frame draws it.
  bool cloud_settled() {
    QQuickWindow& w = session_->window();
    w.update();
    const QQuickItem* area = find_item(w, u"ViewTabViewArea"_qs);
    if (area == nullptr) return false;
    const auto size = viewer::physical_view_size(
        {static_cast<float>(area->width()), static_cast<float>(area->height())},
        w.effectiveDevicePixelRatio());
    auto h = session_->viewer()->borrow();
    return h->viewer && h->viewer->cloud && h->viewer->frame_counter > 2 &&
           !viewer::view_needs_redraw(*h->viewer) && h->target_size[0] > 0 &&
           h->viewer->view_width == size[0] && h->viewer->view_height == size[1];
  }
  bool wait_cloud_settled() {
    return QTest::qWaitFor([&] { return cloud_settled(); }, 60000);
  }

  // With a cloud opened at the start: the window at 1280x720, its picture area once shown into
  // `area`, and the cloud settled; `what` names the cloud in the failure.
  void show_settled_cloud(QQuickItem*& area, const char* what) {
    resize(1280, 720);
    QQuickWindow& w = session_->window();
    ASSERT_TRUE(QTest::qWaitFor([&] { return (area = find_item(w, u"ViewTabViewArea"_qs)); }));
    ASSERT_TRUE(wait_cloud_settled()) << what << " did not settle";
  }

  // A black background, so that a point's pixels stand out, drawn and settled.
  void draw_on_black() {
    {
      auto h = session_->viewer()->borrow();
      h->viewer->background = 3;
      h->viewer->redraw = true;
    }
    ASSERT_TRUE(wait_cloud_settled());
  }

  // The generator's 400-point plane made into `plane`, opened at the start, settled and drawn on
  // black, its picture area into `area`; `gl` false (and nothing shown) when the window does not
  // render with OpenGL.
  void show_plane_on_black(std::string& plane, QQuickItem*& area, bool& gl) {
    plane = plane_copc(home_, 400);
    ASSERT_FALSE(plane.empty()) << "the plane could not be made";
    fakes_.env->vars["FERLO_OPEN_VIEW"] = plane;
    gl = open_gl();
    if (!gl) return;
    ASSERT_NO_FATAL_FAILURE(show_settled_cloud(area, "the plane"));
    ASSERT_NO_FATAL_FAILURE(draw_on_black());
  }
};

TEST_F(GlWindowTest, TheViewerIsWiredIn) {
  if (!open_gl()) GTEST_SKIP() << "no OpenGL renderer";
  MainWindowState& s = session_->state();
  EXPECT_TRUE(s.view_available());
  EXPECT_NE(session_->window().findChild<ViewerHook*>(), nullptr);
  EXPECT_FALSE(ViewerHook::register_on(&session_->window(), session_->viewer(), &s));
  EXPECT_EQ(s.display_class_rows()->rowCount(), 20);
  EXPECT_EQ(s.view_slots_kept()->rowCount(), 5);
  EXPECT_GE(session_->viewer()->borrow()->loader_threads, 1u);
  EXPECT_LE(session_->viewer()->borrow()->loader_threads, 6u);
}

TEST_F(GlWindowTest, TheThreeDViewEnlargesASmallWindow) {
  if (!open_gl()) GTEST_SKIP() << "no OpenGL renderer";
  QQuickWindow& w = session_->window();
  MainWindowState& s = session_->state();
  struct Case {
    QSize before;
    int tab;
    QSize after;
  };
  const Case cases[] = {{{900, 600}, 7, {1100, 780}},
                        {{1200, 700}, 7, {1200, 780}},
                        {{1000, 720}, 7, {1000, 720}},
                        {{900, 600}, 3, {900, 600}}};
  for (const Case& c : cases) {
    w.resize(c.before);
    (void)QTest::qWaitFor([&] { return w.size() == c.before; });
    emit s.tab_changed(c.tab);
    (void)QTest::qWaitFor([&] { return w.size() == c.after; });
    EXPECT_EQ(w.size(), c.after) << c.before.width() << "x" << c.before.height() << " tab "
                                 << c.tab;
  }
}

// The hook draws into a "3D view" texture of the picture area's size in physical pixels, only
// on the 3D View page, and keeps every GPU object while the page is left and the window hidden.
TEST_F(GlWindowTest, TheHookDrawsItsPictureOnTheThreeDViewPage) {
  if (!open_gl()) GTEST_SKIP() << "no OpenGL renderer";
  QQuickWindow& w = session_->window();
  MainWindowState& s = session_->state();
  auto* hook = w.findChild<ViewerHook*>();
  ASSERT_NE(hook, nullptr);
  EXPECT_TRUE(w.isPersistentGraphics());
  EXPECT_TRUE(w.isPersistentSceneGraph());

  struct Drawn {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
  };
  std::vector<Drawn> drawn;
  hook->set_frame([&](viewer::Viewer& v, viewer::GpuTextureId target, uint32_t width,
                      uint32_t height, double) -> Status {
    viewgl::GlBackend& gl = *hook->backend();
    v.background = 2;  // white
    viewer::FramePlan plan;
    plan.target = target;
    plan.width = width;
    plan.height = height;
    plan.edl = viewer::edl_uniforms(v, 100, width, height);
    plan.text = viewer::text_uniforms(width, height, 1);
    // A red block in the top left corner, y downwards.
    plan.glyphs = {{{0, 0}, {10, 10}, viewer::kSolidGlyph, 0xff0000ffu, 0}};
    FERLO_TRY(gl.draw_frame(plan));
    FERLO_ASSIGN(viewer::GpuPicture picture, gl.read_pixels(target));
    drawn.push_back({picture.width, picture.height, std::move(picture.rgba)});
    v.redraw = false;
    return ok_status();
  });
  QSignalSpy pictures(hook, &ViewerHook::picture_changed);
  s.set_current_tab(7);
  w.update();
  // The picture area's own size, as it reported it, once the page is laid out.
  QQuickItem* area = nullptr;
  const double dpr = w.effectiveDevicePixelRatio();
  const auto area_size = [&] {
    return std::array<uint32_t, 2>{static_cast<uint32_t>(std::lround(area->width() * dpr)),
                                   static_cast<uint32_t>(std::lround(area->height() * dpr))};
  };
  ASSERT_TRUE(QTest::qWaitFor([&] {
    area = find_item(w, u"ViewTabViewArea"_qs);
    return area != nullptr && !drawn.empty() &&
           std::array<uint32_t, 2>{drawn.back().width, drawn.back().height} == area_size();
  }));
  const Drawn first = drawn.back();
  EXPECT_GT(first.width, 300u);
  EXPECT_GE(first.height, 240u);
  const auto pixel = [&](const Drawn& d, uint32_t x, uint32_t y) {
    const uint8_t* p = d.rgba.data() + (size_t{y} * d.width + x) * 4;
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  EXPECT_EQ(pixel(first, 3, 3), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(pixel(first, 3, first.height - 3), (std::array<int, 3>{255, 255, 255}));
  EXPECT_EQ(pixel(first, first.width - 3, 3), (std::array<int, 3>{255, 255, 255}));
  EXPECT_GE(pictures.count(), 1);
  viewer::GpuTextureId shown = 0;
  const viewer::Viewer* made = nullptr;
  {
    auto h = session_->viewer()->borrow();
    shown = h->shown_target;
    made = &*h->viewer;
    EXPECT_EQ(h->target_size, (std::array<uint32_t, 2>{first.width, first.height}));
  }
  EXPECT_NE(shown, 0u);
  viewgl::GlBackend* backend = hook->backend();

  // The window draws the same with the hook drawing in that frame as without: the hook leaves
  // no state of its own to the scene graph.
  const QImage quiet = grab(w);
  const size_t before = drawn.size();
  session_->viewer()->borrow()->viewer->redraw = true;
  const QImage busy = grab(w);
  EXPECT_GT(drawn.size(), before);
  EXPECT_EQ(count_changed(quiet, busy), 0);
  shown = session_->viewer()->borrow()->shown_target;

  // Another page: repaints draw nothing, and the objects stay.
  const size_t frames = drawn.size();
  s.set_current_tab(3);
  session_->viewer()->borrow()->viewer->redraw = true;
  QSignalSpy swapped(&w, &QQuickWindow::frameSwapped);
  for (int i = 0; i < 3; ++i) {
    w.update();
    ASSERT_TRUE(swapped.wait(5000));
  }
  EXPECT_EQ(drawn.size(), frames);
  w.hide();
  QCoreApplication::processEvents();
  w.show();
  s.set_current_tab(7);
  w.update();
  ASSERT_TRUE(QTest::qWaitFor([&] { return drawn.size() > frames; }));
  EXPECT_EQ(hook->backend(), backend);
  auto h = session_->viewer()->borrow();
  EXPECT_EQ(&*h->viewer, made);
  EXPECT_NE(h->shown_target, shown) << "the next picture goes into the other texture";
}

// What a frame finished reaches the page: a speed report goes to the log after an empty line
// and into its dialog, a stockpile result into its popup, a failure into the status line.
TEST_F(GlWindowTest, TheHookShowsWhatAFrameFinished) {
  if (!open_gl()) GTEST_SKIP() << "no OpenGL renderer";
  QQuickWindow& w = session_->window();
  MainWindowState& s = session_->state();
  auto* hook = w.findChild<ViewerHook*>();
  ASSERT_NE(hook, nullptr);
  int frames = 0;
  hook->set_frame(
      [&](viewer::Viewer& v, viewer::GpuTextureId, uint32_t, uint32_t, double) -> Status {
        v.redraw = false;
        if (++frames == 1) {
          v.speed_report = "3D speed: 12.0 fps avg";
          v.stockpile_text = "Stockpile volume: 42 m3";
          return ok_status();
        }
        return make_error("the node buffer is gone");
      });
  s.set_log_text(u"Ready."_qs);
  session_->viewer()->borrow()->view_size = {200, 100};
  s.set_current_tab(7);
  w.update();
  ASSERT_TRUE(QTest::qWaitFor([&] { return frames == 1 && s.speed_test_shown(); }));
  EXPECT_EQ(s.log_text(), u"Ready.\n\n3D speed: 12.0 fps avg\n\nStockpile volume: 42 m3"_qs);
  EXPECT_EQ(s.speed_test_text(), u"3D speed: 12.0 fps avg"_qs);
  EXPECT_TRUE(s.stockpile_shown());
  EXPECT_EQ(s.stockpile_text(), u"Stockpile volume: 42 m3"_qs);
  session_->viewer()->borrow()->viewer->redraw = true;
  w.update();
  ASSERT_TRUE(QTest::qWaitFor([&] { return frames == 2; }));
  EXPECT_EQ(s.view_status(), u"3D view: the node buffer is gone"_qs);
}

TEST_F(GlWindowTest, APictureOfTheWindow) {
  if (!open_gl()) GTEST_SKIP() << "no OpenGL renderer";
  const QImage shot = grab(session_->window());
  ASSERT_FALSE(shot.isNull());
  EXPECT_TRUE(shot.save(QString::fromStdString(screenshot_path("window-gl.png").string())));
  // The right way up, in either scheme: the background at the top, the bottom bar's buttons
  // at the bottom, and the page's frame between.
  const QColor background = shot.pixelColor(2, 2);
  EXPECT_TRUE(background == QColor(0xfa, 0xfa, 0xfa) || background == QColor(0x1c, 0x1c, 0x1c))
      << background.name().toStdString();
  QQuickWindow& w = session_->window();
  // The button's face, a little off the background.
  EXPECT_GT(count_unlike(shot, device_rect(w, find_item(w, u"quit_app"_qs)), background, 8), 2000);
  const std::vector<QPoint> edge = frame_edge(device_rect(w, find_item(w, u"page_area"_qs)), 6, 1);
  EXPECT_GT(count_unlike_at(shot, edge, background, 4), static_cast<int>(edge.size()) / 2);
}

// The generator's cone on flat ground, indexed into `<dir>/cone.copc.laz`; empty on failure.
std::string cone_copc(const std::filesystem::path& dir) {
  const std::string laz = (dir / "cone.laz").string();
  const std::string cmd = std::string("'") + FERLO_FIXTURE + "' --out '" + laz +
                          "' --shape cone --format 6 --points 60000 > /dev/null";
  if (std::system(cmd.c_str()) != 0) return {};
  const std::string copc = (dir / "cone.copc.laz").string();
  return index_to_copc(laz, copc, {4.0, 32}) ? copc : std::string();
}

// The cone opened at the start, then H pressed on the picture: the help's thirteen lines stand
// at the picture's bottom left, each glyph lit in the help colour over cells that darken the
// same picture with the help hidden again (H twice more gives no text at all), and the status
// line is lit in white.
TEST_F(GlWindowTest, TheHelpKeyShowsTheHelpOverTheCone) {
  const std::string cone = cone_copc(home_);
  ASSERT_FALSE(cone.empty()) << "the cone could not be made";
  fakes_.env->vars["FERLO_OPEN_VIEW"] = cone;
  if (!open_gl()) GTEST_SKIP() << "no OpenGL renderer";
  QQuickItem* area = nullptr;
  ASSERT_NO_FATAL_FAILURE(show_settled_cloud(area, "the cone"));
  QQuickWindow& w = session_->window();

  // A right click gives the picture the key focus without picking or moving anything.
  const QPoint middle = area->mapToScene(QPointF(area->width() / 2, area->height() / 2)).toPoint();
  QTest::mouseClick(&w, Qt::RightButton, {}, middle);
  const auto press_h_until = [&](int mode) {
    QTest::keyClick(&w, Qt::Key_H);
    return QTest::qWaitFor([&] {
      if (!cloud_settled()) return false;
      return session_->viewer()->borrow()->viewer->text_mode == mode;
    });
  };
  ASSERT_TRUE(press_h_until(1));
  const QImage help = grab(w);
  std::string status;
  double scale_factor = 1;
  {
    auto h = session_->viewer()->borrow();
    status = h->viewer->status_text;
    scale_factor = h->viewer->scale_factor;
  }
  ASSERT_TRUE(press_h_until(2));
  const QImage bare = grab(w);
  help.save(QString::fromStdString(screenshot_path("view-cone-help.png").string()));
  bare.save(QString::fromStdString(screenshot_path("view-cone-no-text.png").string()));

  const QRect r = device_rect(w, area);
  const int s = static_cast<int>(viewer::text_scale(scale_factor));
  const auto& rows = viewer::font_rows();
  const QColor help_colour(170, 175, 185), white(255, 255, 255);
  // The cell of character c with its top-left corner at (x, y) of the picture.
  const auto cell_wrong = [&](int x, int y, char c, QColor ink) {
    int wrong = 0;
    for (int dy = 0; dy < 8 * s; ++dy) {
      for (int dx = 0; dx < 8 * s; ++dx) {
        const bool lit = c != ' ' && (rows[8 * static_cast<uint8_t>(c) + dy / s] >> (dx / s)) & 1;
        const QColor under = bare.pixelColor(r.x() + x + dx, r.y() + y + dy);
        // What the cells' black leaves of the picture beneath them.
        const int keep = 255 - static_cast<int>(viewer::kCellBackground >> 24);
        const QColor want = lit ? ink
                                : QColor(under.red() * keep / 255, under.green() * keep / 255,
                                         under.blue() * keep / 255);
        if (difference(help.pixelColor(r.x() + x + dx, r.y() + y + dy), want) > 2) ++wrong;
      }
    }
    return wrong;
  };
  for (size_t k = 0; k < viewer::kHelpLines.size(); ++k) {
    const std::string_view line = viewer::kHelpLines[k];
    const int top = r.height() - 8 - static_cast<int>(13 - k) * 10 * s;
    int wrong = 0;
    for (size_t i = 0; i < line.size() && 8 + static_cast<int>(i + 1) * 8 * s <= r.width() - 8;
         ++i) {
      wrong += cell_wrong(8 + static_cast<int>(i) * 8 * s, top, line[i], help_colour);
    }
    EXPECT_EQ(wrong, 0) << "help line " << k;
  }
  int wrong = 0;
  for (size_t i = 0; i < status.size() && 8 + static_cast<int>(i + 1) * 8 * s <= r.width() - 8;
       ++i) {
    const char c = status[i];
    for (int dy = 0; dy < 8 * s; ++dy) {
      for (int dx = 0; dx < 8 * s; ++dx) {
        const bool lit = c != ' ' && (rows[8 * static_cast<uint8_t>(c) + dy / s] >> (dx / s)) & 1;
        const int x = r.x() + 8 + static_cast<int>(i) * 8 * s + dx, y = r.y() + 8 + dy;
        if (lit && difference(help.pixelColor(x, y), white) > 2) ++wrong;
      }
    }
  }
  EXPECT_EQ(wrong, 0) << status;
  // Outside the overlay the two pictures are the same cone.
  EXPECT_EQ(count_changed(help.copy(r.x() + r.width() / 2, r.y() + r.height() / 4, 40, 40),
                          bare.copy(r.x() + r.width() / 2, r.y() + r.height() / 4, 40, 40), 0),
            0);
}

// The generator's plane of `points` points (a grid of 5 m cells for 400), indexed into
// `<dir>/plane.copc.laz`; empty on failure.
std::string plane_copc(const std::filesystem::path& dir, int points) {
  const std::string laz = (dir / "plane.laz").string();
  const std::string cmd = std::string("'") + FERLO_FIXTURE + "' --out '" + laz +
                          "' --shape plane --format 6 --points " + std::to_string(points) +
                          " > /dev/null";
  if (std::system(cmd.c_str()) != 0) return {};
  const std::string copc = (dir / "plane.copc.laz").string();
  return index_to_copc(laz, copc, {4.0, 32}) ? copc : std::string();
}

// The X, Y and Z of an "A  X ...  Y ...  Z ..." line; NaN where it does not read.
std::array<double, 3> pick_line_xyz(const std::string& line) {
  std::array<double, 3> xyz{NAN, NAN, NAN};
  (void)std::sscanf(line.c_str(), "A  X %lf  Y %lf  Z %lf", &xyz[0], &xyz[1], &xyz[2]);
  return xyz;
}

// The plane opened at the start on a black background: a click where a known point of the
// file lands on the picture picks that point (the A line names it to the millimetre), a
// second click picks B, and B pressed then clips the picture to the two picks' box: the points
// outside it are gone from the picture, those inside stay.
TEST_F(GlWindowTest, AClickPicksThePointUnderItAndBClipsToThePicks) {
  std::string plane;
  QQuickItem* area = nullptr;
  bool gl = false;
  ASSERT_NO_FATAL_FAILURE(show_plane_on_black(plane, area, gl));
  if (!gl) GTEST_SKIP() << "no OpenGL renderer";
  QQuickWindow& w = session_->window();

  // Grid point (column, row) of the plane, in world coordinates, and where it lands in the
  // window, in logical pixels; nothing when it is off the picture.
  const auto grid_world = [](int column, int row) {
    return viewer::Vec3{661002.5 + 5 * column, 1521002.5 + 5 * row, 0};
  };
  const double dpr = w.effectiveDevicePixelRatio();
  const auto lands = [&](int column, int row) -> std::optional<QPointF> {
    auto h = session_->viewer()->borrow();
    const viewer::Viewer& v = *h->viewer;
    const viewer::Vec3 world = grid_world(column, row);
    const viewer::Vec3 p{world[0] - v.cloud->centre[0], world[1] - v.cloud->centre[1],
                         world[2] - v.cloud->centre[2]};
    const auto s = viewer::project_to_screen(v, p);
    if (!s || (*s)[0] < 0 || (*s)[1] < 0 || (*s)[0] >= v.view_width || (*s)[1] >= v.view_height) {
      return std::nullopt;
    }
    return area->mapToScene(QPointF((*s)[0] / dpr, (*s)[1] / dpr));
  };
  const auto messages = [&] {
    std::vector<std::string> out;
    for (const auto& line : session_->viewer()->borrow()->viewer->messages) {
      out.push_back(line.text);
    }
    return out;
  };
  // A right click gives the picture the key focus without picking anything.
  const QPoint middle = area->mapToScene(QPointF(area->width() / 2, area->height() / 2)).toPoint();
  QTest::mouseClick(&w, Qt::RightButton, {}, middle);

  const auto click_pick = [&](int column, int row, size_t picks) {
    const auto at = lands(column, row);
    if (!at) {
      ADD_FAILURE() << "grid point " << column << "," << row << " is off the picture";
      return;
    }
    QTest::mouseClick(&w, Qt::LeftButton, {}, at->toPoint());
    if (!QTest::qWaitFor(
            [&] { return session_->viewer()->borrow()->viewer->picks.size() == picks; })) {
      ADD_FAILURE() << "no pick at grid point " << column << "," << row;
    }
  };
  // Mouse positions are whole logical pixels: at most half a pixel off the point, well inside
  // the 5 pixel cone, while the grid's neighbours are many pixels away.
  click_pick(8, 9, 1);
  std::vector<std::string> lines = messages();
  ASSERT_EQ(lines.size(), 1u);
  const std::array<double, 3> a = pick_line_xyz(lines[0]);
  const viewer::Vec3 want_a = grid_world(8, 9);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], want_a[k], 0.001) << lines[0];
  click_pick(12, 11, 2);
  lines = messages();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "B  X 661062.500  Y 1521057.500  Z 0.000");
  EXPECT_EQ(lines[2], "A to B  horizontal 22.361  slope 22.361  dZ +0.000");
  ASSERT_TRUE(wait_cloud_settled());
  const QImage before = grab(w);

  QTest::keyClick(&w, Qt::Key_B);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return cloud_settled() && session_->viewer()->borrow()->viewer->clip.on; }));
  const QImage after = grab(w);
  before.save(QString::fromStdString(screenshot_path("view-plane-picked.png").string()));
  after.save(QString::fromStdString(screenshot_path("view-plane-clipped.png").string()));
  // A few pixels around where a grid point lands.
  const auto around = [&](int column, int row) {
    const QPointF at = *lands(column, row);
    return QRect(static_cast<int>(at.x() * dpr) - 3, static_cast<int>(at.y() * dpr) - 3, 7, 7);
  };
  const QColor black(0, 0, 0);
  // Points far outside the box: drawn before, black after.
  for (const auto& [column, row] : {std::pair{1, 2}, {18, 3}, {2, 18}, {17, 17}}) {
    ASSERT_TRUE(lands(column, row)) << column << "," << row;
    EXPECT_GT(count_unlike(before, around(column, row), black), 0) << column << "," << row;
    EXPECT_EQ(count_unlike(after, around(column, row), black), 0) << column << "," << row;
  }
  // Points inside it stay.
  for (const auto& [column, row] : {std::pair{10, 10}, {9, 10}}) {
    EXPECT_GT(count_unlike(after, around(column, row), black), 0) << column << "," << row;
  }
}

// The text the picture shows in rows of cells of scale s from `top` down (or up, with `step`
// negative), read back through the font: a cell whose lit pixels are exactly a character's
// pattern in `ink` reads as that character, one without any as a space, and any other as '#'.
// Rows are read while they hold a character; the rows' texts are joined.
std::string read_rows(const QImage& shot, const QRect& r, int top, int step, int s, QColor ink) {
  const auto& font = viewer::font_rows();
  const int g = 8 * s;
  std::vector<std::string> rows;
  for (int y = top; y >= 0 && y + g <= r.height(); y += step) {
    std::string row;
    for (int x = 8; x + g <= r.width() - 8; x += g) {
      std::array<uint8_t, 8> lit{};
      bool any = false;
      for (int dy = 0; dy < 8; ++dy) {
        for (int dx = 0; dx < 8; ++dx) {
          const QColor c = shot.pixelColor(r.x() + x + dx * s + s / 2, r.y() + y + dy * s + s / 2);
          if (difference(c, ink) <= 2) {
            lit[dy] = static_cast<uint8_t>(lit[dy] | 1u << dx);
            any = true;
          }
        }
      }
      char read = any ? '#' : ' ';
      for (int ch = 33; any && ch < 127; ++ch) {
        if (std::equal(lit.begin(), lit.end(), font.begin() + 8 * ch)) read = static_cast<char>(ch);
      }
      row += read;
    }
    if (row.find_first_not_of(' ') == std::string::npos) {
      if (!rows.empty()) break;
      continue;
    }
    rows.push_back(row);
  }
  if (step < 0) std::reverse(rows.begin(), rows.end());
  std::string out;
  for (const std::string& row : rows) out += row;
  return out;
}

std::string without_spaces(std::string text) {
  std::erase(text, ' ');
  return text;
}

// In the program's own 1100 x 780 window, a save that fails (a folder stands where the edit
// list's temporary file goes) puts its whole message in the picture, every character inked in
// the warning colour over as many rows as it needs, and the full help is read whole from the
// bottom rows, though its longest lines are wider than the picture.
TEST_F(GlWindowTest, MessagesAndHelpAreShownWholeInTheSmallestWindow) {
  std::string plane;
  QQuickItem* area = nullptr;
  bool gl = false;
  ASSERT_NO_FATAL_FAILURE(show_plane_on_black(plane, area, gl));
  if (!gl) GTEST_SKIP() << "no OpenGL renderer";
  QQuickWindow& w = session_->window();
  resize(1100, 780);
  ASSERT_TRUE(wait_cloud_settled());
  const std::filesystem::path blocker = plane + ".ferlo-edits.tmp";
  std::filesystem::create_directories(blocker / "in-the-way");

  const QPoint middle = area->mapToScene(QPointF(area->width() / 2, area->height() / 2)).toPoint();
  QTest::mouseClick(&w, Qt::RightButton, {}, middle);
  QTest::keyClick(&w, Qt::Key_H);
  {
    auto h = session_->viewer()->borrow();
    h->viewer->selection[VoxelKey{0, 0, 0, 0}] = {0, 1, 2};
  }
  QTest::keyClick(&w, Qt::Key_Delete);
  std::string message;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    if (!cloud_settled()) return false;
    auto h = session_->viewer()->borrow();
    for (const auto& line : h->viewer->messages) {
      if (line.colour == viewer::kWarningColour) message = line.text;
    }
    return !message.empty() && h->viewer->text_mode == 1;
  }));
  EXPECT_EQ(message.rfind("the edits could not be saved: " + blocker.string(), 0), 0u) << message;
  const QImage shot = grab(w);
  shot.save(QString::fromStdString(screenshot_path("view-save-failed-1100.png").string()));
  const QRect r = device_rect(w, area);
  const int s = static_cast<int>(viewer::text_scale(w.effectiveDevicePixelRatio()));
  ASSERT_GT(static_cast<int>(message.size()) * 8 * s + 16, r.width()) << "the message fits a row";

  EXPECT_EQ(without_spaces(read_rows(shot, r, 8, 10 * s, s, QColor(255, 160, 60))),
            without_spaces(message));
  std::string help;
  for (const std::string_view line : viewer::kHelpLines) help += line;
  EXPECT_EQ(without_spaces(
                read_rows(shot, r, r.height() - 8 - 10 * s, -10 * s, s, QColor(170, 175, 185))),
            without_spaces(help));
}

// The plane opened at the start on a black background: the fence tool (M to the fifth tool)
// round a square of the grid closed with Return selects its points, Delete takes them out of
// the picture (their pixels black) and writes the sidecar, V draws them in the deleted points'
// grey, and Ctrl+Z brings them back as they were.
TEST_F(GlWindowTest, AFencedSquareIsDeletedShownGreyAndUndone) {
  std::string plane;
  QQuickItem* area = nullptr;
  bool gl = false;
  ASSERT_NO_FATAL_FAILURE(show_plane_on_black(plane, area, gl));
  if (!gl) GTEST_SKIP() << "no OpenGL renderer";
  QQuickWindow& w = session_->window();
  const double dpr = w.effectiveDevicePixelRatio();
  // Where the plane's grid position (column, row) lands in the window, in logical pixels.
  const auto lands = [&](double column, double row) {
    auto h = session_->viewer()->borrow();
    const viewer::Viewer& v = *h->viewer;
    const viewer::Vec3 p{661002.5 + 5 * column - v.cloud->centre[0],
                         1521002.5 + 5 * row - v.cloud->centre[1], -v.cloud->centre[2]};
    const auto s = viewer::project_to_screen(v, p);
    return s ? area->mapToScene(QPointF((*s)[0] / dpr, (*s)[1] / dpr)) : QPointF(-1, -1);
  };
  const auto around = [&](int column, int row) {
    const QPointF at = lands(column, row);
    return QRect(static_cast<int>(at.x() * dpr) - 3, static_cast<int>(at.y() * dpr) - 3, 7, 7);
  };
  // The grid points inside the square from column and row 8 to 12 that are drawn (the
  // generator withholds every ninth from the fifth on), and two well outside it.
  std::vector<std::pair<int, int>> inside;
  for (int row = 8; row <= 12; ++row) {
    for (int column = 8; column <= 12; ++column) {
      if ((row * 20 + column) % 9 != 4) inside.emplace_back(column, row);
    }
  }
  const std::pair<int, int> outside[] = {{3, 4}, {16, 15}};
  const QImage original = grab(w);
  const QColor black(0, 0, 0);
  for (const auto& [column, row] : inside) {
    ASSERT_GT(count_unlike(original, around(column, row), black), 0) << column << "," << row;
  }

  const QPoint middle = area->mapToScene(QPointF(area->width() / 2, area->height() / 2)).toPoint();
  QTest::mouseClick(&w, Qt::RightButton, {}, middle);
  for (int i = 0; i < 5; ++i) QTest::keyClick(&w, Qt::Key_M);
  ASSERT_TRUE(QTest::qWaitFor([&] { return session_->viewer()->borrow()->viewer->tool == 5; }));
  for (const auto& [column, row] : {std::pair{7.5, 7.5}, {12.5, 7.5}, {12.5, 12.5}, {7.5, 12.5}}) {
    QTest::mouseClick(&w, Qt::LeftButton, {}, lands(column, row).toPoint());
  }
  EXPECT_EQ(session_->viewer()->borrow()->viewer->fence_outline.size(), 4u);
  QTest::keyClick(&w, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] {
    auto h = session_->viewer()->borrow();
    return !h->viewer->fence_job && !h->viewer->selection.empty();
  }));
  EXPECT_EQ(session_->viewer()->borrow()->viewer->messages.at(0).text,
            std::to_string(inside.size()) + " points selected");
  // The next still picture shows what Delete will take: the fenced points yellow, without any
  // other key, and the others as they were.
  ASSERT_TRUE(wait_cloud_settled());
  const QImage selected = grab(w);
  selected.save(QString::fromStdString(screenshot_path("view-plane-selected.png").string()));
  const auto brightest_in = [](const QImage& image, const QRect& r) {
    QColor brightest(0, 0, 0);
    for (int y = r.top(); y <= r.bottom(); ++y) {
      for (int x = r.left(); x <= r.right(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.red() + c.green() > brightest.red() + brightest.green()) brightest = c;
      }
    }
    return brightest;
  };
  for (const auto& [column, row] : inside) {
    const QColor c = brightest_in(selected, around(column, row));
    EXPECT_TRUE(c.red() > 150 && c.green() > 130 && c.blue() < 60)
        << column << "," << row << " is " << c.name().toStdString();
  }
  for (const auto& [column, row] : outside) {
    EXPECT_EQ(count_changed(selected.copy(around(column, row)), original.copy(around(column, row))),
              0)
        << column << "," << row;
  }

  QTest::keyClick(&w, Qt::Key_Delete);
  ASSERT_TRUE(QTest::qWaitFor([&] {
    return cloud_settled() && session_->viewer()->borrow()->viewer->edit_counts.deleted > 0;
  }));
  EXPECT_TRUE(std::filesystem::exists(plane + ".ferlo-edits"));
  const QImage hole = grab(w);
  hole.save(QString::fromStdString(screenshot_path("view-plane-deleted.png").string()));
  for (const auto& [column, row] : inside) {
    EXPECT_EQ(count_unlike(hole, around(column, row), black), 0) << column << "," << row;
  }
  for (const auto& [column, row] : outside) {
    EXPECT_EQ(count_changed(hole.copy(around(column, row)), original.copy(around(column, row))), 0)
        << column << "," << row;
  }

  QTest::keyClick(&w, Qt::Key_V);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return cloud_settled() && session_->viewer()->borrow()->viewer->show_deleted; }));
  const QImage grey = grab(w);
  grey.save(QString::fromStdString(screenshot_path("view-plane-deleted-shown.png").string()));
  for (const auto& [column, row] : inside) {
    // The brightest pixel of the point: the bluish grey of deleted points, (0.30, 0.30, 0.38)
    // before the lighting.
    QColor brightest = black;
    const QRect r = around(column, row);
    for (int y = r.top(); y <= r.bottom(); ++y) {
      for (int x = r.left(); x <= r.right(); ++x) {
        const QColor c = grey.pixelColor(x, y);
        if (c.red() + c.green() + c.blue() >
            brightest.red() + brightest.green() + brightest.blue()) {
          brightest = c;
        }
      }
    }
    EXPECT_GT(brightest.red(), 40) << column << "," << row;
    EXPECT_LE(std::abs(brightest.red() - brightest.green()), 6) << column << "," << row;
    const int blue_over = brightest.blue() - brightest.red();
    EXPECT_TRUE(blue_over > 8 && blue_over < 35)
        << column << "," << row << " blue over red " << blue_over;
  }

  QTest::keyClick(&w, Qt::Key_V);
  QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] {
    if (!cloud_settled()) return false;
    auto h = session_->viewer()->borrow();
    return !h->viewer->show_deleted && h->viewer->edit_counts.deleted == 0;
  }));
  EXPECT_FALSE(std::filesystem::exists(plane + ".ferlo-edits"));
  const QImage back = grab(w);
  for (const auto& [column, row] : inside) {
    EXPECT_EQ(count_changed(back.copy(around(column, row)), original.copy(around(column, row))), 0)
        << column << "," << row;
  }
}

// The generator's 400-point plane with the CRS record `crs` (wkt, wkt-ft, wkt-us-ft or
// wkt-us-ft-m: the same numbers, the linear unit changed, or only that of x and y), indexed by the
// command line into `<dir>/plane.copc.laz`; empty when either step fails.
std::string plane_copc_by_cli(const std::filesystem::path& dir, const std::string& crs) {
  const std::string laz = (dir / "plane.laz").string();
  const std::string copc = (dir / "plane.copc.laz").string();
  const std::string make = std::string("'") + FERLO_FIXTURE + "' --out '" + laz +
                           "' --shape plane --format 6 --points 400 --crs " + crs + " > /dev/null";
  const std::string index =
      std::string("'") + FERLO_CLI + "' index '" + laz + "' '" + copc + "' --span 32 > /dev/null";
  if (std::system(make.c_str()) != 0 || std::system(index.c_str()) != 0) return {};
  return copc;
}

// The text with every figure's metre ("2.00 m", "m2", "m3", "m cells") named `unit` instead.
std::string metres_named(const std::string& text, const std::string& unit) {
  static const std::regex metre(R"((\d) m(2|3)?(?= |,|\)|$))");
  return std::regex_replace(text, metre, "$1 " + unit + "$2");
}

// The stockpile's text on the plane: the figures in `across` and `up` (with the volume's unit),
// cells of `cell`, and every cell inside the outline but those of its points empty, which is
// most of them: the warning says so. Empty when the text is not so.
std::string stockpile_check(const std::string& text, const std::string& across,
                            const std::string& volume, const std::string& cell, int inside) {
  const std::regex shape(
      "STOCKPILE  area 3600\\.00 " + across + "2  volume 0\\.00 " + volume +
      "  base Z [-0-9.]+ to [-0-9.]+  " + cell + " cells  ([0-9]+) points  ([0-9]+) of " +
      std::to_string(inside) + " cells empty\nWARNING: ([0-9]+) of the " + std::to_string(inside) +
      " cells inside the outline hold no point; the volume counts only the cells with points "
      "\\(the cloud is too sparse for " +
      cell + " cells\\)");
  std::smatch m;
  if (!std::regex_match(text, m, shape)) return "not of its form: " + text;
  // A point every 5 units: each in a cell of its own.
  const int points = std::stoi(m[1].str()), empty = std::stoi(m[2].str());
  if (points < 100 || empty != inside - points || m[3].str() != m[2].str()) {
    return "counts do not add up: " + text;
  }
  return {};
}

// The same plane in metres, in feet, in US survey feet and in US survey feet over heights in
// metres, indexed by the command line: the status, a distance (its line and its labels on the
// cloud), a height and a stockpile name the cloud's own units, across and up, their squares and
// cubes, with the very figures of the cloud in metres, which reads as it always did. The
// stockpile's cells are 0.5 m in the cloud's unit (1.64 ft), and it counts the cells inside
// the outline that no point of this sparse plane reaches.
TEST_F(GlWindowTest, TheFiguresOfTheViewAreInTheCloudsOwnUnit) {
  struct Read {
    std::string status, distance, height, stockpile;
    std::vector<std::string> labels;
  };
  const struct {
    const char* crs;
    std::string across, up;
  } clouds[] = {{"wkt", "m", "m"},
                {"wkt-ft", "ft", "ft"},
                {"wkt-us-ft", "ftUS", "ftUS"},
                {"wkt-us-ft-m", "ftUS", "m"}};
  std::vector<Read> reads;
  for (const auto& [crs, unit, up] : clouds) {
    SCOPED_TRACE(crs);
    session_.reset();
    const std::filesystem::path dir = home_ / crs;
    std::filesystem::create_directories(dir);
    const std::string copc = plane_copc_by_cli(dir, crs);
    ASSERT_FALSE(copc.empty()) << "the plane could not be made";
    fakes_.env->vars["FERLO_OPEN_VIEW"] = copc;
    if (!open_gl()) GTEST_SKIP() << "no OpenGL renderer";
    QQuickItem* area = nullptr;
    ASSERT_NO_FATAL_FAILURE(show_settled_cloud(area, crs));
    QQuickWindow& w = session_->window();
    const double dpr = w.effectiveDevicePixelRatio();
    Read read;
    read.status = session_->state().view_status().toStdString();

    // Where grid point (column, row) of the plane lands in the window.
    const auto lands = [&](int column, int row) -> std::optional<QPoint> {
      auto h = session_->viewer()->borrow();
      const viewer::Viewer& v = *h->viewer;
      const viewer::Vec3 p{661002.5 + 5 * column - v.cloud->centre[0],
                           1521002.5 + 5 * row - v.cloud->centre[1], -v.cloud->centre[2]};
      const auto s = viewer::project_to_screen(v, p);
      if (!s || (*s)[0] < 0 || (*s)[1] < 0 || (*s)[0] >= v.view_width || (*s)[1] >= v.view_height) {
        return std::nullopt;
      }
      return area->mapToScene(QPointF((*s)[0] / dpr, (*s)[1] / dpr)).toPoint();
    };
    const auto measured_points = [&] {
      auto h = session_->viewer()->borrow();
      const auto& m = h->viewer->measurements;
      return m.empty() ? size_t{0} : m.back().points.size();
    };
    const auto click = [&](int column, int row) {
      const auto at = lands(column, row);
      ASSERT_TRUE(at) << "grid point " << column << "," << row << " is off the picture";
      const size_t before = measured_points();
      QTest::mouseClick(&w, Qt::LeftButton, {}, *at);
      ASSERT_TRUE(QTest::qWaitFor([&] { return measured_points() != before; }))
          << "no point at grid point " << column << "," << row;
    };
    // The line of the last measurement and the labels, as the last frame drew them.
    const auto drawn = [&](std::string_view kind, std::string& line,
                           std::vector<std::string>* labels) {
      ASSERT_TRUE(wait_cloud_settled());
      auto h = session_->viewer()->borrow();
      const viewer::OverlayScratch& o = h->viewer->overlay;
      for (const viewer::HudLine& l : o.lines.items()) {
        if (l.text.starts_with(kind)) line = l.text;
      }
      if (labels != nullptr) {
        for (const viewer::OverlayLabel& l : o.labels.items()) labels->push_back(l.text);
      }
    };
    QTest::mouseClick(&w, Qt::RightButton, {},
                      area->mapToScene(area->boundingRect().center()).toPoint());
    QTest::keyClick(&w, Qt::Key_M);
    QTest::keyClick(&w, Qt::Key_M);  // the distance
    ASSERT_NO_FATAL_FAILURE(click(2, 2));
    ASSERT_NO_FATAL_FAILURE(click(10, 2));
    ASSERT_NO_FATAL_FAILURE(click(10, 8));
    QTest::keyClick(&w, Qt::Key_Return);
    ASSERT_NO_FATAL_FAILURE(drawn("DISTANCE", read.distance, nullptr));
    QTest::keyClick(&w, Qt::Key_M);  // the height
    ASSERT_NO_FATAL_FAILURE(click(4, 4));
    ASSERT_NO_FATAL_FAILURE(click(4, 12));
    // Both measurements' labels: the distance's segments and total, then the height's.
    ASSERT_NO_FATAL_FAILURE(drawn("HEIGHT", read.height, &read.labels));
    QTest::keyClick(&w, Qt::Key_M);  // the stockpile
    ASSERT_NO_FATAL_FAILURE(click(2, 2));
    ASSERT_NO_FATAL_FAILURE(click(14, 2));
    ASSERT_NO_FATAL_FAILURE(click(14, 14));
    ASSERT_NO_FATAL_FAILURE(click(2, 14));
    QTest::keyClick(&w, Qt::Key_Return);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !session_->state().stockpile_text().isEmpty(); }, 60000));
    read.stockpile = session_->state().stockpile_text().toStdString();
    const QImage shot = grab(w);
    shot.save(QString::fromStdString(
        screenshot_path(std::string("view-units-") + crs + ".png").string()));
    reads.push_back(read);
  }

  // In metres, as the view always read.
  const Read& m = reads[0];
  EXPECT_TRUE(
      std::regex_match(m.status, std::regex(R"(400 points, \d+ nodes?, root spacing \d+\.\d\d m)")))
      << m.status;
  EXPECT_EQ(m.distance, "DISTANCE  3 points  length 70.000 m  horizontal 70.000 m  dZ +0.000 m");
  EXPECT_EQ(m.height, "HEIGHT  0.000 m  (Z 0.000 to 0.000)");
  EXPECT_EQ(m.labels,
            (std::vector<std::string>{"40.000 m", "30.000 m", "total 70.000 m", "0.000 m"}));
  // 0.5 m cells over the 60 m square: 120 x 120 of them inside.
  EXPECT_EQ(stockpile_check(m.stockpile, "m", "m3", "0\\.50 m", 120 * 120), "");
  // In feet and US survey feet: the same figures, each in the cloud's unit, heights in theirs;
  // 1.64 ft cells, 37 x 37 of them with their centres inside the 60 ft square.
  for (size_t i = 1; i < reads.size(); ++i) {
    const std::string& unit = clouds[i].across;
    const std::string& up = clouds[i].up;
    SCOPED_TRACE(clouds[i].crs);
    const Read& r = reads[i];
    EXPECT_EQ(r.status, metres_named(m.status, unit));
    EXPECT_TRUE(r.status.ends_with(" " + unit)) << r.status;
    EXPECT_EQ(r.distance, "DISTANCE  3 points  length 70.000 " + unit + "  horizontal 70.000 " +
                              unit + "  dZ +0.000 " + up);
    EXPECT_EQ(r.height, "HEIGHT  0.000 " + up + "  (Z 0.000 to 0.000)");
    EXPECT_EQ(r.labels, (std::vector<std::string>{"40.000 " + unit, "30.000 " + unit,
                                                  "total 70.000 " + unit, "0.000 " + up}));
    const std::string volume = unit == up ? unit + "3" : unit + "2 x " + up;
    EXPECT_EQ(stockpile_check(r.stockpile, unit, volume, "1\\.64 " + unit, 37 * 37), "");
  }
}

}  // namespace
}  // namespace ferlo::gui::test
