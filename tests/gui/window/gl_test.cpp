// The window when it renders with OpenGL: the 3D View's hook, models and callbacks. Skipped
// when the window's renderer is not OpenGL, unless FERLO_EXPECT_GL says it must be.
#include <QTest>

#include "bin/gui/app/viewer_hook.hpp"
#include "support/pixels.hpp"
#include "support/print.hpp"
#include "support/ui_walk.hpp"
#include "window/fixture.hpp"

namespace ferlo::gui::test {
namespace {

class GlWindowTest : public WindowTest {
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
};

TEST_F(GlWindowTest, TheViewerIsWiredIn) {
  if (!open_gl()) GTEST_SKIP() << "no OpenGL renderer";
  MainWindowState& s = session_->state();
  EXPECT_TRUE(s.view_available());
  EXPECT_NE(session_->window().findChild<ViewerHook*>(), nullptr);
  EXPECT_FALSE(ViewerHook::register_on(&session_->window(), session_->viewer()));
  EXPECT_EQ(s.display_class_rows()->rowCount(), 20);
  EXPECT_EQ(s.view_slots_kept()->rowCount(), 5);
  EXPECT_GE(session_->viewer()->loader_threads, 1u);
  EXPECT_LE(session_->viewer()->loader_threads, 6u);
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

}  // namespace
}  // namespace ferlo::gui::test
