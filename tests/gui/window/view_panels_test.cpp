// The 3D View's dialog and panels in the whole window: where they lie, what they show, and what
// their controls invoke when pressed.
#include <QAccessible>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <cmath>

#include "support/pixels.hpp"
#include "support/ui_walk.hpp"
#include "window/fixture.hpp"

namespace ferlo::gui::test {
namespace {

QRectF scene_rect(QQuickItem* item) {
  return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

class ViewPanelsTest : public WindowTest {
 protected:
  QRectF rect(const QString& name) {
    QQuickItem* i = item(name);
    EXPECT_NE(i, nullptr) << name.toStdString();
    return i ? scene_rect(i) : QRectF();
  }
  void click(const QString& name) {
    QQuickItem* i = item(name);
    ASSERT_NE(i, nullptr) << name.toStdString();
    QTest::mouseClick(&win(), Qt::LeftButton, {}, scene_rect(i).center().toPoint());
    settle();
  }
  QQuickWindow& win() { return session_->window(); }
  MainWindowState& ui() { return session_->state(); }
};

const QString kReport =
    u"3D speed: 41.2 fps avg (412 frames / 10.0 s)\n"
    "               drawn 1.00 M per frame, 412 M total, 41.2 M pts/s\n"
    "               1052x520, budget 1.0 M pts, size 2 px, EDL on\n"
    "               gpu llvmpipe (Cpu, Gl)"_qs;

TEST_F(ViewPanelsTest, TheSpeedTestDialogShowsTheReportUntilClosed) {
  open();
  resize(1000, 700);
  MainWindowState& s = ui();
  s.set_current_tab(2);
  s.set_speed_test_text(kReport);
  s.set_speed_test_shown(true);
  settle();
  // 66 % of the window wide, 290 high, centred; the column 14 px inside it.
  const QRectF panel = rect(u"speed_test_panel"_qs);
  EXPECT_NEAR(panel.width(), 660, 1e-3);
  EXPECT_EQ(panel.height(), 290);
  EXPECT_NEAR(panel.x(), 170, 1e-3);
  EXPECT_EQ(panel.y(), 205);
  EXPECT_EQ(rect(u"speed_test_title"_qs).topLeft(), QPointF(184, 219));
  const QRectF close = rect(u"speed_test_close"_qs);
  EXPECT_NEAR(close.right(), 830 - 14, 1e-3);
  EXPECT_EQ(close.bottom(), 495 - 14);
  EXPECT_EQ(close.width(), 96);
  EXPECT_EQ(item(u"speed_test_title"_qs)->property("text").toString(), u"3D speed test");
  EXPECT_TRUE(item(u"speed_test_hint"_qs)->property("font").value<QFont>().italic());
  QQuickItem* report = item(u"speed_test_report"_qs);
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->property("text").toString(), kReport);
  EXPECT_TRUE(report->property("readOnly").toBool());

  // The picture: the four lines of the report, the hint in its grey, and the tab strip dimmed.
  QImage shot = grab(win());
  const QRect box = device_rect(win(), report);
  const QColor paper = dominant_colour(shot, box);
  EXPECT_EQ(ink_rows(shot, box, paper).size(), 4u);
  const QRect hint = device_rect(win(), item(u"speed_test_hint"_qs));
  EXPECT_GT(count_like(shot, hint, QColor(0x66, 0x66, 0x66), 24), 20);
  const QRect strip = device_rect(win(), item(u"TabRow"_qs));
  EXPECT_LT(dominant_colour(shot, strip).lightness(), 60);

  // Typing changes nothing; a new report replaces the text in the same dialog.
  QTest::mouseClick(&win(), Qt::LeftButton, {}, scene_rect(report).center().toPoint());
  for (char c : std::string("xyz")) QTest::keyClick(&win(), c);
  EXPECT_EQ(s.speed_test_text(), kReport);
  QPointer<QQuickItem> same = report;
  s.set_speed_test_text(u"3D speed: 9.0 fps avg (90 frames / 10.0 s)"_qs);
  settle();
  EXPECT_EQ(item(u"speed_test_report"_qs), same.data());
  shot = grab(win());
  EXPECT_EQ(ink_rows(shot, box, paper).size(), 1u);

  // A click on the panel keeps it open; one on the backdrop closes it, as "Close" does.
  QSignalSpy closes(&s, &MainWindowState::close_speed_test);
  QTest::mouseClick(&win(), Qt::LeftButton, {}, QPoint(180, 300));
  settle();
  EXPECT_EQ(closes.count(), 0);
  EXPECT_TRUE(s.speed_test_shown());
  QTest::mouseClick(&win(), Qt::LeftButton, {}, QPoint(20, 650));
  settle();
  EXPECT_EQ(closes.count(), 1);
  EXPECT_FALSE(s.speed_test_shown());
  EXPECT_EQ(item(u"SpeedTestDialog"_qs), nullptr);
  EXPECT_EQ(s.current_tab(), 2) << "the click did not reach what lies beneath";

  s.set_current_tab(7);
  s.set_speed_test_shown(true);
  settle();
  click(u"speed_test_close"_qs);
  EXPECT_EQ(closes.count(), 2);
  EXPECT_EQ(item(u"SpeedTestDialog"_qs), nullptr);
  EXPECT_EQ(s.speed_test_text(), u"3D speed: 9.0 fps avg (90 frames / 10.0 s)");
}

// The two panels where the window puts them: Display classes 24 px from the right edge, Edit
// points beside it or in its place, both one gap below the View toolbar; both only on the 3D
// View, back with their flags on return.
TEST_F(ViewPanelsTest, ThePanelsFloatAtTheRightOfTheThreeDView) {
  open();
  // Tall enough for Display classes at its full 560 px below the toolbar.
  resize(1100, 800);
  MainWindowState& s = ui();
  s.set_view_available(true);
  s.set_current_tab(7);
  s.set_edit_points_shown(true);
  settle();
  const double top = std::ceil(rect(u"ViewTabToolbar"_qs).bottom() + 8);
  EXPECT_EQ(rect(u"EditPointsPanel"_qs), QRectF(786, top, 290, 400));
  EXPECT_EQ(item(u"DisplayClassesPanel"_qs), nullptr);
  s.set_display_classes_shown(true);
  settle();
  EXPECT_EQ(rect(u"DisplayClassesPanel"_qs), QRectF(826, top, 250, 560));
  EXPECT_EQ(rect(u"EditPointsPanel"_qs), QRectF(528, top, 290, 400));
  EXPECT_EQ(rect(u"display_classes_list"_qs).height(), 464);
  const QImage shot = grab(win());
  EXPECT_TRUE(shot.save(QString::fromStdString(screenshot_path("view-panels.png").string())));
  // The panels draw over the page: their frames' backgrounds are the palette's.
  const QColor paper = dominant_colour(shot, device_rect(win(), item(u"EditPointsPanel"_qs)));
  EXPECT_EQ(paper, dominant_colour(shot, device_rect(win(), item(u"DisplayClassesPanel"_qs))));

  // A press on a panel's background does not reach the page beneath.
  QSignalSpy pointer(&s, &MainWindowState::view_tab_on_pointer);
  QTest::mouseClick(&win(), Qt::LeftButton, {}, QPoint(826 + 125, int(top) + 560 - 4));
  QTest::mouseClick(&win(), Qt::LeftButton, {}, QPoint(528 + 4, int(top) + 200));
  // (The pointer's moves on its way there are not presses.)
  int presses = 0;
  for (const QList<QVariant>& call : pointer) presses += call.at(0).toInt() != 2;
  EXPECT_EQ(presses, 0);

  s.set_current_tab(3);
  settle();
  EXPECT_EQ(item(u"EditPointsPanel"_qs), nullptr);
  EXPECT_EQ(item(u"DisplayClassesPanel"_qs), nullptr);
  s.set_current_tab(7);
  settle();
  EXPECT_NE(item(u"EditPointsPanel"_qs), nullptr);
  EXPECT_NE(item(u"DisplayClassesPanel"_qs), nullptr);
  click(u"display_classes_close"_qs);
  EXPECT_FALSE(s.display_classes_shown());
  EXPECT_EQ(rect(u"EditPointsPanel"_qs).x(), 786);
  click(u"edit_points_close"_qs);
  EXPECT_FALSE(s.edit_points_shown());
  EXPECT_EQ(item(u"EditPointsPanel"_qs), nullptr);
}

}  // namespace
}  // namespace ferlo::gui::test
