// The whole window after the program's start-up: its items, what assistive technology is
// told, the buttons' callbacks, and a picture of it.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QSignalSpy>
#include <QTest>
#include <fstream>

#include "support/pixels.hpp"
#include "support/print.hpp"
#include "support/ui_walk.hpp"
#include "window/fixture.hpp"

namespace ferlo::gui::test {
namespace {

std::vector<QAccessibleInterface*> accessible_nodes(QAccessibleInterface* root) {
  std::vector<QAccessibleInterface*> out;
  if (root == nullptr) return out;
  out.push_back(root);
  for (int i = 0; i < root->childCount(); ++i) {
    for (QAccessibleInterface* n : accessible_nodes(root->child(i))) out.push_back(n);
  }
  return out;
}

TEST_F(WindowTest, StartsWithItsTitleLogAndBottomBar) {
  open();
  QQuickWindow& w = session_->window();
  EXPECT_EQ(w.title(), u"Ferlo");
  EXPECT_FALSE(w.icon().isNull());
  // 860 x 560, but never smaller than the first page needs: Adjust to Geoid is taller.
  EXPECT_EQ(w.width(), 860);
  ASSERT_GT(w.minimumHeight(), 560);
  EXPECT_EQ(w.height(), w.minimumHeight());
  const MainWindowState& s = session_->state();
  EXPECT_TRUE(s.log_text().endsWith(u" - 219 CRS entries, 89 TH-LDP zones built in.\nReady."));
  EXPECT_EQ(s.about_title(), u"Ferlo 1.0.1.171 (641adfd)");
  if (!test_renderer().gpu) {
    // Without the 3D view its models stay empty.
    EXPECT_FALSE(s.view_available());
    EXPECT_EQ(s.display_class_rows()->rowCount(), 0);
    EXPECT_EQ(s.view_slots_kept()->rowCount(), 0);
  }
  for (const char16_t* name :
       {u"page_area", u"open_settings", u"show_about", u"status_text", u"quit_app"}) {
    EXPECT_NE(item(QString::fromUtf16(name)), nullptr) << QString::fromUtf16(name).toStdString();
  }
  QQuickItem* close = item(u"quit_app"_qs);
  EXPECT_EQ(close->height(), 32);
  EXPECT_EQ(close->width(), 96);
  EXPECT_EQ(item(u"open_settings"_qs)->width(), 40);
  // The bar sits 12 px above the window's bottom edge.
  const QPointF at = close->mapToScene(QPointF(0, 0));
  EXPECT_EQ(at.y() + close->height(), w.height() - 12);
  EXPECT_EQ(at.x() + close->width(), w.width() - 12);
}

TEST_F(WindowTest, CloseIsDisabledWhileAJobRuns) {
  open();
  MainWindowState& s = session_->state();
  QQuickItem* close = item(u"quit_app"_qs);
  QSignalSpy quits(&s, &MainWindowState::quit_app);
  s.set_job_running(true);
  EXPECT_FALSE(close->isEnabled());
  EXPECT_TRUE(item(u"open_settings"_qs)->isEnabled());
  EXPECT_TRUE(item(u"show_about"_qs)->isEnabled());
  EXPECT_TRUE(press_accessible(close));
  EXPECT_EQ(quits.count(), 0);
  s.set_job_running(false);
  EXPECT_TRUE(close->isEnabled());
  // Stop the real quit so the test's event loop lives on.
  QObject::disconnect(&s, &MainWindowState::quit_app, nullptr, nullptr);
  QSignalSpy quits_again(&s, &MainWindowState::quit_app);
  EXPECT_TRUE(press_accessible(close));
  EXPECT_EQ(quits_again.count(), 1);
}

TEST_F(WindowTest, AssistiveTechnologySeesTheThreeButtonsAndTheStatus) {
  open();
  MainWindowState& s = session_->state();
  s.set_status_text(u"done"_qs);
  QAccessibleInterface* root = QAccessible::queryAccessibleInterface(&session_->window());
  ASSERT_NE(root, nullptr);
  QStringList buttons;
  QString status;
  for (QAccessibleInterface* n : accessible_nodes(root)) {
    if (n->role() == QAccessible::Button) {
      buttons.push_back(n->text(QAccessible::Name));
      ASSERT_NE(n->actionInterface(), nullptr);
      EXPECT_TRUE(
          n->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    }
    auto* item = qobject_cast<QQuickItem*>(n->object());
    if (item != nullptr && item->objectName() == u"status_text") {
      EXPECT_EQ(n->role(), QAccessible::StaticText);
      status = n->text(QAccessible::Name);
    }
  }
  // The job area's Start button sits in the bar between the status and "Close".
  // The Adjust to Geoid page's four "..." come first.
  EXPECT_EQ(buttons, (QStringList{u"..."_qs, u"..."_qs, u"..."_qs, u"..."_qs, u""_qs, u""_qs,
                                  u"Start"_qs, u"Close"_qs}));
  EXPECT_EQ(status, u"done");

  // The About button's press action opens About with fresh details.
  s.set_adjust_geoid(u"/g/tgm2017.gtx"_qs);
  ASSERT_TRUE(press_accessible(item(u"show_about"_qs)));
  EXPECT_TRUE(s.about_shown());
  EXPECT_TRUE(s.about_details().contains(u"\ngeoid: /g/tgm2017.gtx\n"));
}

TEST_F(WindowTest, AFileOnTheCommandLineAndTheStatusLine) {
  std::ofstream(home_ / "site.laz") << "x";
  open({QString::fromStdString((home_ / "site.laz").string())});
  MainWindowState& s = session_->state();
  EXPECT_EQ(s.adjust_output().toStdString(), (home_ / "site_adjusted.laz").string());
  EXPECT_EQ(s.colorize_output().toStdString(), (home_ / "site_coloured.laz").string());
  s.set_status_text(u"<b>not bold</b> starting..."_qs);
  auto* status = item(u"status_text"_qs);
  EXPECT_EQ(status->property("text").toString(), u"<b>not bold</b> starting...");
  EXPECT_EQ(status->property("textFormat").toInt(), 0);  // plain text
}

TEST_F(WindowTest, APictureOfTheWindow) {
  open();
  session_->state().set_status_text(u"Ready."_qs);
  const QImage shot = session_->window().grabWindow();
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.size(),
            QSize(860, session_->window().minimumHeight()) * session_->window().devicePixelRatio());
  EXPECT_TRUE(shot.save(QString::fromStdString(screenshot_path("window.png").string())));
  // The window background, in either scheme.
  const QRgb corner = shot.pixel(2, 2);
  EXPECT_TRUE(corner == qRgb(0xfa, 0xfa, 0xfa) || corner == qRgb(0x1c, 0x1c, 0x1c))
      << std::hex << corner;
  // The page's frame is drawn all round, and the log shows its lines.
  const QRect frame = device_rect(session_->window(), item(u"page_area"_qs));
  const std::vector<QPoint> edge = frame_edge(frame, 6, 1);
  EXPECT_GT(count_unlike_at(shot, edge, QColor(corner), 4), static_cast<int>(edge.size()) / 2);
  const QImage log = grab_item(session_->window(), item(u"log_view"_qs));
  EXPECT_GE(ink_rows(log, {}, dominant_colour(log)).size(), 2u);
}

}  // namespace
}  // namespace ferlo::gui::test
