// What the window draws, where only the picture shows the fault: the log after its panel
// grows, whole lines in About's details, and a scrolled page inside its frame. Built into the
// OpenGL tests too, where the same checks run on the OpenGL renderer (and are skipped when the
// window does not render with it).
#include <QFontMetricsF>
#include <QTest>

#include "support/child.hpp"
#include "support/pixels.hpp"
#include "support/print.hpp"
#include "support/ui_walk.hpp"
#include "window/fixture.hpp"

// One name, one test: the OpenGL program's copies are a suite of their own, so CTest keeps
// each test's label (gui here, gl there) and each runs in its own pass only.
#ifdef FERLO_DRAWING_ON_GL
#define FERLO_DRAWING_SUITE GlDrawingTest
#else
#define FERLO_DRAWING_SUITE DrawingTest
#endif

namespace ferlo::gui::test {
namespace {

class FERLO_DRAWING_SUITE : public EitherPassWindowTest {
 protected:
  // Opens the window; false when this build checks the OpenGL renderer and the window does
  // not render with it.
  bool open_drawn() {
    open();
    if (HasFatalFailure()) return false;
#ifdef FERLO_DRAWING_ON_GL
    QQuickWindow& w = session_->window();
    const bool gl =
        test_renderer().gpu && w.rendererInterface()->graphicsApi() == QSGRendererInterface::OpenGL;
    if (!gl && !qEnvironmentVariableIsEmpty("FERLO_EXPECT_GL")) {
      ADD_FAILURE() << "the window does not render with OpenGL";
    }
    return gl;
#else
    return true;
#endif
  }
  MainWindowState& ui() { return session_->state(); }
  QQuickWindow& win() { return session_->window(); }
  QString cloud(const std::string& name, uint64_t points) {
    const std::string path = (home_ / name).string();
    const ChildResult r =
        run_child({FERLO_FIXTURE, "--out", path, "--points", std::to_string(points)});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return QString::fromStdString(path);
  }
  // How many lines of text the lower half of the log view draws.
  size_t lines_in_lower_half_of_log() {
    const QImage view = grab_item(win(), item(u"log_view"_qs));
    const QRect lower(0, view.height() / 2, view.width(), view.height() - view.height() / 2);
    return ink_rows(view, lower, dominant_colour(view)).size();
  }
};

TEST_F(FERLO_DRAWING_SUITE, TheLogDrawsEveryLineAfterItsPanelGrows) {
  if (!open_drawn()) GTEST_SKIP() << "no OpenGL renderer";
  const QString input = cloud("in.laz", 20000);
  // Each round adds a report of some 30 lines; the 118 px log of the Index page shows four.
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ui().set_current_tab(6);
    settle();
    ui().set_index_input(input);
    ui().set_index_output(
        QString::fromStdString((home_ / ("out-" + std::to_string(round) + ".copc.laz")).string()));
    ASSERT_TRUE(press_accessible(item(u"StartCancelButton"_qs)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ui().job_running(); }, 120000));
    ASSERT_EQ(ui().status_text(), u"done");
    settle();
    // Tab 0's log is 200 px or more: the lines below the old view are drawn too.
    ui().set_current_tab(0);
    settle();
    EXPECT_GE(lines_in_lower_half_of_log(), 3u);
    // And again when the window, and with it the log, grows.
    resize(860, 760);
    EXPECT_GE(lines_in_lower_half_of_log(), 3u);
    resize(860, 560);
  }
  // Nothing follows the end of the log: the view is still at its top.
  auto* flick = item(u"log_view"_qs)->property("contentItem").value<QQuickItem*>();
  EXPECT_EQ(flick->property("contentY").toDouble(), 0.0);
}

// Where the laid-out lines of a text item lie, in the device pixels of `box`: the top row of
// each line and its baseline row.
struct LaidOutLine {
  int top;
  int baseline;
};
std::vector<LaidOutLine> laid_out_lines(QQuickWindow& win, QQuickItem* text, QQuickItem* box) {
  const QString all = text->property("text").toString();
  const QFontMetricsF metrics(text->property("font").value<QFont>());
  const qreal dpr = win.devicePixelRatio();
  std::vector<LaidOutLine> lines;
  int position = 0;
  for (const QString& line : all.split(u'\n')) {
    QRectF r;
    QMetaObject::invokeMethod(text, "positionToRectangle", Q_RETURN_ARG(QRectF, r),
                              Q_ARG(int, position));
    const QRectF in_box = text->mapRectToItem(box, r);
    lines.push_back({static_cast<int>(std::floor(in_box.top() * dpr)),
                     static_cast<int>(std::floor((in_box.top() + metrics.ascent()) * dpr))});
    position += static_cast<int>(line.size()) + 1;
  }
  return lines;
}

TEST_F(FERLO_DRAWING_SUITE, AboutShowsWholeLinesOfItsDetails) {
  if (!open_drawn()) GTEST_SKIP() << "no OpenGL renderer";
  resize(860, 560);
  ASSERT_TRUE(press_accessible(item(u"show_about"_qs)));
  settle();
  QQuickItem* box = item(u"about_details_box"_qs);
  QQuickItem* text = item(u"about_details"_qs);
  ASSERT_EQ(box->height(), 118);
  const QImage shot = grab_item(win(), box);
  const QColor paper = dominant_colour(shot);
  const std::vector<LaidOutLine> lines = laid_out_lines(win(), text, box);
  ASSERT_EQ(lines.size(), 8u);
  // A line the box draws at all is drawn down to its baseline, where its letters stand; the
  // lines after the first one it leaves out are not drawn either.
  size_t drawn = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const int end = i + 1 < lines.size() ? lines[i + 1].top : shot.height();
    const QRect rows(0, lines[i].top, shot.width(), end - lines[i].top);
    const bool inked = count_unlike(shot, rows, paper) > 0;
    if (!inked) continue;
    EXPECT_EQ(drawn, i) << "line " << i << " drawn after a line left out";
    ++drawn;
    const QRect foot(0, lines[i].baseline - 2, shot.width(), 3);
    EXPECT_GT(count_unlike(shot, foot, paper), 0)
        << "line " << i << " is cut above its baseline (row " << lines[i].baseline << " of "
        << shot.height() << ")";
  }
  // At the window's starting size, the box shows at least seven whole lines.
  EXPECT_GE(drawn, 7u);
}

TEST_F(FERLO_DRAWING_SUITE, AScrolledPageStaysInsideItsFrame) {
  if (!open_drawn()) GTEST_SKIP() << "no OpenGL renderer";
  // A short window, where the Index page scrolls.
  ui().set_current_tab(6);
  settle();
  resize(860, 420);
  QQuickItem* page = item(u"IndexTab"_qs);
  ASSERT_NE(page, nullptr);
  const double end = page->property("contentHeight").toDouble() - page->height();
  ASSERT_GT(end, 40);
  const QRect frame = device_rect(win(), item(u"page_area"_qs));
  const qreal dpr = win().devicePixelRatio();
  const std::vector<QPoint> edge = frame_edge(frame, 6 * dpr, 1 * dpr);
  const QImage at_top = grab(win());
  // The frame's line is drawn, in its own colour.
  EXPECT_GT(count_unlike_at(at_top, edge, at_top.pixelColor(2, 2), 4),
            static_cast<int>(edge.size()) / 2);
  // The first field half out of view at the top, then the rows after it, then the end.
  auto* content = page->property("contentItem").value<QQuickItem*>();
  const double field = item(u"index_input"_qs)->mapToItem(content, QPointF(0, 0)).y();
  for (double y : {field + 1, field + 10, field + 30, end}) {
    page->setProperty("contentY", y);
    settle();
    EXPECT_EQ(count_changed_at(at_top, grab(win()), edge), 0) << "scrolled by " << y;
  }
}

}  // namespace
}  // namespace ferlo::gui::test
