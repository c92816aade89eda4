// The Stockpile volume popup over the whole window: its place, its selectable text and the two
// ways to close it, on every page.
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include "support/pixels.hpp"
#include "window/fixture.hpp"

namespace ferlo::gui::test {
namespace {

QRectF scene_rect(QQuickItem* item) {
  return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

void expect_near(const QRectF& got, const QRectF& want, const char* what) {
  EXPECT_NEAR(got.x(), want.x(), 0.5) << what;
  EXPECT_NEAR(got.y(), want.y(), 0.5) << what;
  EXPECT_NEAR(got.width(), want.width(), 0.5) << what;
  EXPECT_NEAR(got.height(), want.height(), 0.5) << what;
}

class StockpilePopup : public WindowTest {
 protected:
  QQuickWindow& win() { return session_->window(); }
  MainWindowState& ui() { return session_->state(); }
  void click(const QPointF& at) {
    QTest::mouseClick(&win(), Qt::LeftButton, {}, at.toPoint());
    settle();
  }
  // Shows a result the way the viewer's hook does.
  void show_result(const QString& text) {
    ui().set_stockpile_text(text);
    ui().set_stockpile_shown(true);
    settle();
  }
};

const QString kResult =
    u"STOCKPILE  area 100.00 m2  volume 200.00 m3  base Z 10.000 to 10.000  0.50 m cells  40000 points"_qs;

TEST_F(StockpilePopup, ThePanelAndItsPartsAtAWidthOf1000) {
  open();
  resize(1000, 720);
  show_result(kResult);
  ASSERT_NE(item(u"StockpileVolumePopup"_qs), nullptr);
  const QRectF panel = scene_rect(item(u"stockpile_panel"_qs));
  expect_near(panel, QRectF(170, 250, 660, 220), "panel");
  expect_near(scene_rect(item(u"stockpile_backdrop_touch"_qs)), QRectF(0, 0, 1000, 720),
              "backdrop");
  const QRectF title = scene_rect(item(u"stockpile_title"_qs));
  EXPECT_NEAR(title.x() - panel.x(), 14, 0.5);
  EXPECT_NEAR(title.y() - panel.y(), 14, 0.5);
  EXPECT_EQ(item(u"stockpile_title"_qs)->property("text").toString(), u"Stockpile volume");
  const QRectF box = scene_rect(item(u"stockpile_text_box"_qs));
  EXPECT_NEAR(box.x() - panel.x(), 14, 0.5);
  EXPECT_NEAR(box.width(), 632, 0.5);
  EXPECT_NEAR(box.y(), title.bottom() + 8, 0.5);
  const QRectF close = scene_rect(item(u"close_stockpile"_qs));
  EXPECT_EQ(close.width(), 96);
  EXPECT_NEAR(panel.right() - close.right(), 14, 0.5);
  EXPECT_NEAR(panel.bottom() - close.bottom(), 14, 0.5);
  EXPECT_NEAR(close.y(), box.bottom() + 8, 0.5);
  EXPECT_TRUE(item(u"close_stockpile"_qs)->property("highlighted").toBool());

  // The text is shown verbatim, read-only, and can be selected and copied whole.
  QQuickItem* text = item(u"stockpile_text"_qs);
  EXPECT_EQ(text->property("text").toString(), kResult);
  EXPECT_TRUE(text->property("readOnly").toBool());
  QMetaObject::invokeMethod(text, "selectAll");
  EXPECT_EQ(text->property("selectedText").toString(), kResult);
  click(scene_rect(text).center());
  for (char c : std::string("typed")) QTest::keyClick(&win(), c);
  settle();
  EXPECT_EQ(text->property("text").toString(), kResult);

  // A result arriving while it is shown replaces the text in place.
  show_result(u"STOCKPILE  failed: empty or inverted bounds"_qs);
  EXPECT_EQ(item(u"stockpile_text"_qs)->property("text").toString(),
            u"STOCKPILE  failed: empty or inverted bounds");

  // Resizing keeps it centred, 66 % wide and 220 px high (on Merge, whose least height is
  // below 600).
  ui().set_current_tab(3);
  resize(800, 600);
  expect_near(scene_rect(item(u"stockpile_panel"_qs)), QRectF(136, 190, 528, 220), "panel at 800");
}

// Close and a click on the dimmed area both invoke close_stockpile_volume; clicks on the panel,
// its title and its text do not. It shows on whatever page is current.
TEST_F(StockpilePopup, CloseAndTheBackdropCloseItOnEveryPage) {
  open();
  resize(1000, 720);
  MainWindowState& s = ui();
  QSignalSpy closes(&s, &MainWindowState::close_stockpile_volume);
  int expected = 0;
  for (int tab : {0, 3, 6, 7}) {
    SCOPED_TRACE(tab);
    s.set_current_tab(tab);
    show_result(kResult);
    ASSERT_NE(item(u"StockpileVolumePopup"_qs), nullptr);
    const QRectF panel = scene_rect(item(u"stockpile_panel"_qs));
    click({panel.x() + 300, panel.y() + 6});
    click(scene_rect(item(u"stockpile_title"_qs)).center());
    click(scene_rect(item(u"stockpile_text"_qs)).center());
    EXPECT_EQ(closes.count(), expected);
    EXPECT_TRUE(s.stockpile_shown());
    if (tab % 2 == 0) {
      click(scene_rect(item(u"close_stockpile"_qs)).center());
    } else {
      // On the tab strip: the backdrop takes it, and the page stays.
      click({40, 12});
    }
    EXPECT_EQ(closes.count(), ++expected);
    EXPECT_FALSE(s.stockpile_shown());
    EXPECT_EQ(s.current_tab(), tab);
    EXPECT_EQ(item(u"StockpileVolumePopup"_qs), nullptr);
    EXPECT_EQ(s.stockpile_text(), kResult) << "closing keeps the text";
  }
}

// The picture: the window dimmed around a panel in the window colour that shows the text.
TEST_F(StockpilePopup, ThePictureDimsTheWindowAndShowsTheText) {
  open();
  resize(1000, 720);
  const QImage before = grab(win());
  show_result(kResult);
  const QImage shot = grab(win());
  const qreal dpr = win().effectiveDevicePixelRatio();
  const auto px = [&](const QRectF& r) {
    return QRect(QPointF(r.topLeft() * dpr).toPoint(), QPointF(r.bottomRight() * dpr).toPoint());
  };
  const QRect outside = px(QRectF(20, 300, 120, 100));
  EXPECT_LE(difference(dominant_colour(shot, outside),
                       over(QColor(u"#cc000000"_qs), dominant_colour(before, outside))),
            12);
  const QRectF panel = scene_rect(item(u"stockpile_panel"_qs));
  const QColor window = dominant_colour(shot, px(panel.adjusted(4, 4, -4, -4)));
  EXPECT_GT(window.lightness(), 200);
  const QRectF text = scene_rect(item(u"stockpile_text_box"_qs));
  EXPECT_GT(count_unlike(shot, px(QRectF(text.x(), text.y(), text.width(), 30)), window), 150)
      << "the result line is drawn";
}

}  // namespace
}  // namespace ferlo::gui::test
