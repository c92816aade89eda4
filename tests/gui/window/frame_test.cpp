// The window's frame: the column and its cells, the tab strip, which parts exist in which
// state, their stacking, and what assistive technology is told.
#include <QAccessible>
#include <QGuiApplication>
#include <QPalette>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <set>

#include "support/pixels.hpp"
#include "support/print.hpp"
#include "support/ui_walk.hpp"
#include "window/fixture.hpp"

namespace ferlo::gui::test {
namespace {

// The items of this name that are shown (the tab strip keeps rows and slots it does not show).
std::vector<QQuickItem*> named(QQuickWindow& w, const QString& name) {
  std::vector<QQuickItem*> out;
  for (QQuickItem* i : all_items(w)) {
    if (i->objectName() == name && i->isVisible()) out.push_back(i);
  }
  return out;
}

// The item's objectName and those of its ancestors, innermost first.
bool lies_under(QQuickItem* item, const QString& ancestor) {
  for (QQuickItem* p = item; p != nullptr; p = p->parentItem()) {
    if (p->objectName() == ancestor) return true;
  }
  return false;
}

class FrameTest : public WindowTest {
 protected:
  QRectF rect(const QString& name) {
    QQuickItem* i = item(name);
    EXPECT_NE(i, nullptr) << name.toStdString();
    return i ? scene_rect(i) : QRectF();
  }
  QQuickWindow& win() { return session_->window(); }
  MainWindowState& ui() { return session_->state(); }
};

TEST_F(FrameTest, TheColumnAndTheBottomBar) {
  open();
  // Two sizes where the Adjust to Geoid page and the log's 200 px fit.
  for (QSize size : {QSize(860, 640), QSize(1000, 720)}) {
    resize(size.width(), size.height());
    const double w = size.width();
    const double h = size.height();
    // The bar: 32 high on the bottom margin, its cells from the left and from the right.
    const QRectF bar = rect(u"bottom_bar"_qs);
    EXPECT_EQ(bar, QRectF(12, h - 12 - 32, w - 24, 32));
    EXPECT_EQ(rect(u"open_settings"_qs), QRectF(12, bar.y(), 40, 32));
    EXPECT_EQ(rect(u"show_about"_qs), QRectF(60, bar.y(), 40, 32));
    EXPECT_EQ(rect(u"quit_app"_qs), QRectF(w - 12 - 96, bar.y(), 96, 32));
    EXPECT_EQ(rect(u"start_cancel_part"_qs), QRectF(w - 12 - 96 - 8 - 96, bar.y(), 96, 32));
    EXPECT_EQ(rect(u"job_progress_part"_qs), QRectF(w - 12 - 200 - 8 - 220, bar.y(), 220, 20));
    const QRectF status = rect(u"status_text"_qs);
    EXPECT_EQ(status.x(), 108);
    EXPECT_EQ(status.right(), w - 12 - 96 - 8 - 96 - 8 - 220 - 8);
    // Tab rows 22 px down, 38 high, 10 apart: two at 860 px, one at 1000.
    const auto rows = named(win(), u"TabRow"_qs);
    ASSERT_EQ(rows.size(), w < 964 ? 2u : 1u);
    for (size_t r = 0; r < rows.size(); ++r) {
      EXPECT_EQ(scene_rect(rows[r]), QRectF(12, 22 + 48.0 * r, w - 24, 38));
    }
    const double top = 22 + 48.0 * rows.size();
    // On tab 0 the page keeps its height (five 32 px rows, the 20 px check box, five gaps of 8
    // and 24 of padding) and the log takes the rest, never less than 200.
    const QRectF page = rect(u"page_area"_qs);
    EXPECT_EQ(page, QRectF(12, top, w - 24, 244));
    const QRectF log = rect(u"job_log_part"_qs);
    EXPECT_EQ(log, QRectF(12, top + 254, w - 24, bar.y() - 10 - top - 254));
    EXPECT_GE(log.height(), 200);
  }
}

TEST_F(FrameTest, WhichCellGrowsOnEachTab) {
  open();
  resize(1000, 720);
  const QString pages[] = {u"AdjustGeoidTab"_qs, u"ReprojectTab"_qs, u"ColorizeTab"_qs};
  for (int tab : {0, 1, 2, -1, 8}) {
    ui().set_current_tab(tab);
    settle();
    // The first three pages keep the height they ask for; no page at all outside 0 to 7, but
    // the job area.
    const double page = tab >= 0 && tab <= 2 ? item(pages[tab])->implicitHeight() : 0;
    if (tab == 0) {
      EXPECT_EQ(page, 244);
    }
    EXPECT_EQ(rect(u"page_area"_qs).height(), page) << tab;
    EXPECT_EQ(rect(u"job_log_part"_qs).height(), 720 - 12 - 32 - 10 - 10 - page - 10 - 60) << tab;
  }
  for (int tab : {3, 4, 5, 6}) {
    ui().set_current_tab(tab);
    settle();
    EXPECT_EQ(rect(u"job_log_part"_qs).height(), 118) << tab;
    // One tab row at 1000 px: the page takes everything else.
    EXPECT_EQ(rect(u"page_area"_qs), QRectF(12, 70, 976, 720 - 12 - 32 - 10 - 118 - 10 - 70))
        << tab;
  }
  ui().set_current_tab(7);
  resize(1000, 720);
  EXPECT_EQ(item(u"job_log_part"_qs)->isVisible(), false);
  EXPECT_EQ(rect(u"page_area"_qs), QRectF(12, 70, 976, 720 - 12 - 32 - 10 - 70));
}

TEST_F(FrameTest, TheWindowsMinimumFollowsWhatItShows) {
  open();
  QQuickWindow& w = win();
  // The preferred size, or taller where the first page needs more.
  EXPECT_EQ(w.width(), 860);
  EXPECT_EQ(w.height(), std::max(560, w.minimumHeight()));
  ui().set_current_tab(4);
  resize(1000, 720);
  EXPECT_EQ(ui().tab_row_count(), 1);
  EXPECT_FALSE(ui().more_below());
  // 24 + 4 x 10 + 0 + 38 + 50 + 118 + 32.
  EXPECT_EQ(w.minimumHeight(), 302);
  // Tall enough for the Thin Points page's rows under two tab rows, so no hint yet.
  resize(860, 760);
  EXPECT_EQ(ui().tab_row_count(), 2);
  EXPECT_FALSE(ui().more_below());
  EXPECT_EQ(w.minimumHeight(), 350);
  // Short enough that the page scrolls: the hint takes 20 px from the page area.
  resize(860, 420);
  EXPECT_TRUE(ui().more_below());
  QQuickItem* hint = item(u"ScrollHint"_qs);
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(w.minimumHeight(), 370);
  const QRectF page = rect(u"page_area"_qs);
  EXPECT_EQ(scene_rect(hint), QRectF(12, page.bottom() - 20, 836, 20));
  EXPECT_EQ(rect(u"job_log_part"_qs).height(), 118);

  // The bar loses the progress bar and Start/Cancel on the 3D View: 220 + 96 + two gaps.
  ui().set_status_text(u"Ready."_qs);
  ui().set_current_tab(0);
  settle();
  const int tool_min = w.minimumWidth();
  ui().set_current_tab(7);
  settle();
  EXPECT_EQ(tool_min - w.minimumWidth(), 332);
  // A long status never widens the window.
  ui().set_status_text(QString(400, u'x'));
  settle();
  EXPECT_EQ(tool_min - w.minimumWidth(), 332);
  // Overlays add nothing to the minimum.
  ui().set_about_shown(true);
  ui().set_settings_shown(true);
  settle();
  EXPECT_EQ(tool_min - w.minimumWidth(), 332);
}

TEST_F(FrameTest, ANewScrollingPageSaysWhetherMoreLiesBelow) {
  open();
  resize(1000, 720);
  MainWindowState& s = ui();
  s.set_current_tab(3);
  settle();
  EXPECT_FALSE(s.more_below());
  // Whatever the previous page left, the new one answers for itself once it is laid out,
  // although none of its lengths changes afterwards.
  s.set_more_below(true);
  s.set_current_tab(4);
  settle();
  EXPECT_FALSE(s.more_below());
  EXPECT_EQ(item(u"ScrollHint"_qs), nullptr);
  // And the other way: a page too short for its content shows the hint from the start.
  resize(1000, 330);
  EXPECT_TRUE(s.more_below());
  s.set_more_below(false);
  s.set_current_tab(5);
  settle();
  EXPECT_TRUE(s.more_below());
  EXPECT_NE(item(u"ScrollHint"_qs), nullptr);
}

TEST_F(FrameTest, TheTabStripSwitchesPages) {
  open();
  MainWindowState& s = ui();
  QSignalSpy changes(&s, &MainWindowState::tab_changed);
  // Right after start-up no tracker has acted.
  EXPECT_EQ(s.tab_strip_width(), 696.0f);
  EXPECT_EQ(changes.count(), 0);
  auto rows = named(win(), u"TabRow"_qs);
  ASSERT_EQ(rows.size(), 2u);
  auto buttons = named(win(), u"TabButton"_qs);
  ASSERT_EQ(buttons.size(), 8u);
  // Row 1, slot 1 of the 2 x 4 strip is "Classify".
  QQuickItem* classify = buttons[5];
  EXPECT_EQ(classify->property("title").toString(), u"Classify");
  EXPECT_TRUE(lies_under(classify, u"TabRow"_qs));
  EXPECT_EQ(scene_rect(classify).y(), 70);
  QTest::mouseClick(&win(), Qt::LeftButton, {}, scene_rect(classify).center().toPoint());
  EXPECT_EQ(s.current_tab(), 5);
  ASSERT_EQ(changes.count(), 1);
  EXPECT_EQ(changes.at(0).at(0).toInt(), 5);
  settle();
  EXPECT_NE(item(u"ClassifyTab"_qs), nullptr);
  // The selected tab again: nothing.
  QTest::mouseClick(&win(), Qt::LeftButton, {}, scene_rect(classify).center().toPoint());
  EXPECT_EQ(changes.count(), 1);

  // Widening to one row keeps the selection with the page.
  resize(1000, 560);
  EXPECT_EQ(s.tab_strip_width(), 976.0f);
  ASSERT_EQ(named(win(), u"TabRow"_qs).size(), 1u);
  buttons = named(win(), u"TabButton"_qs);
  ASSERT_EQ(buttons.size(), 8u);
  for (size_t i = 0; i < buttons.size(); ++i) {
    EXPECT_EQ(buttons[i]->property("selected").toBool(), i == 5) << i;
    EXPECT_EQ(scene_rect(buttons[i]).y(), 22) << i;
  }
  EXPECT_EQ(s.current_tab(), 5);
  EXPECT_EQ(changes.count(), 1);
}

TEST_F(FrameTest, PagesComeAndGoWithTheirTab) {
  open();
  MainWindowState& s = ui();
  const QString pages[] = {u"AdjustGeoidTab"_qs, u"ReprojectTab"_qs, u"ColorizeTab"_qs,
                           u"MergeTab"_qs,       u"ThinTab"_qs,      u"ClassifyTab"_qs,
                           u"IndexTab"_qs,       u"ViewTab"_qs};
  for (int tab = -1; tab <= 8; ++tab) {
    s.set_current_tab(tab);
    settle();
    for (int p = 0; p < 8; ++p) {
      EXPECT_EQ(item(pages[p]) != nullptr, p == tab) << tab << " " << pages[p].toStdString();
    }
    const bool tool = tab != 7;
    for (const char16_t* cell : {u"JobLogPanel", u"JobProgressBar", u"StartCancelButton"}) {
      EXPECT_EQ(item(QString::fromUtf16(cell)) != nullptr, tool) << tab;
    }
  }
  // A page that comes back is a new object.
  s.set_current_tab(0);
  settle();
  QPointer<QQuickItem> first = item(u"AdjustGeoidTab"_qs);
  s.set_current_tab(3);
  settle();
  EXPECT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }));
  s.set_current_tab(0);
  settle();
  EXPECT_NE(item(u"AdjustGeoidTab"_qs), nullptr);
}

TEST_F(FrameTest, TheThreeDViewPanelsExistOnlyOnItsTab) {
  open();
  MainWindowState& s = ui();
  // With the View toolbar, which the panels lie below.
  s.set_view_available(true);
  s.set_edit_points_shown(true);
  s.set_display_classes_shown(true);
  s.set_current_tab(2);
  settle();
  EXPECT_EQ(item(u"EditPointsPanel"_qs), nullptr);
  EXPECT_EQ(item(u"DisplayClassesPanel"_qs), nullptr);
  s.set_current_tab(7);
  // Tall enough for Display classes at its full 560 px below the toolbar.
  resize(1100, 800);
  const double top = std::ceil(rect(u"ViewTabToolbar"_qs).bottom() + 8);
  EXPECT_EQ(rect(u"DisplayClassesPanel"_qs), QRectF(1100 - 274, top, 250, 560));
  EXPECT_EQ(rect(u"EditPointsPanel"_qs), QRectF(1100 - 314 - 258, top, 290, 400));
  s.set_display_classes_shown(false);
  settle();
  EXPECT_EQ(item(u"DisplayClassesPanel"_qs), nullptr);
  EXPECT_EQ(rect(u"EditPointsPanel"_qs), QRectF(1100 - 314, top, 290, 400));
  // Leaving the tab drops the panel with its flag still set; coming back makes it again.
  s.set_current_tab(0);
  settle();
  EXPECT_EQ(item(u"EditPointsPanel"_qs), nullptr);
  EXPECT_TRUE(s.edit_points_shown());
  s.set_current_tab(7);
  settle();
  EXPECT_NE(item(u"EditPointsPanel"_qs), nullptr);
}

TEST_F(FrameTest, OverlaysStackInPartOrderAndTheTopOneTakesTheClick) {
  open();
  MainWindowState& s = ui();
  s.set_about_shown(true);
  s.set_settings_shown(true);
  s.set_confirm_replace_shown(true);
  s.set_stockpile_shown(true);
  settle();
  // Tree order is drawing order: the overlays follow the column, About last.
  QStringList order;
  const QStringList overlays{u"SettingsDialog"_qs,       u"CrsPicker"_qs,
                             u"LdpDesignDialog"_qs,      u"SpeedTestDialog"_qs,
                             u"StockpileVolumePopup"_qs, u"ConfirmReplaceOutput"_qs,
                             u"ConfirmClassifyCopc"_qs,  u"AboutDialog"_qs,
                             u"main_column"_qs};
  for (QQuickItem* i : all_items(win())) {
    if (overlays.contains(i->objectName())) order.push_back(i->objectName());
  }
  EXPECT_EQ(order, (QStringList{u"main_column"_qs, u"SettingsDialog"_qs, u"StockpileVolumePopup"_qs,
                                u"ConfirmReplaceOutput"_qs, u"AboutDialog"_qs}));
  QSignalSpy about_closes(&s, &MainWindowState::close_about);
  QSignalSpy keeps(&s, &MainWindowState::keep_output);
  QSignalSpy settings_closes(&s, &MainWindowState::close_settings);
  QTest::mouseClick(&win(), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(about_closes.count(), 1);
  EXPECT_EQ(keeps.count(), 0);
  EXPECT_EQ(settings_closes.count(), 0);
  EXPECT_EQ(item(u"StockpileVolumePopup"_qs)->property("taken_clicks").toInt(), 0);
  // The close handler cleared the flag: About is gone, and nothing under the rest is reached.
  settle();
  EXPECT_EQ(item(u"AboutDialog"_qs), nullptr);
  const QRectF reproject = scene_rect(named(win(), u"TabButton"_qs)[1]);
  QTest::mouseClick(&win(), Qt::LeftButton, {}, reproject.center().toPoint());
  EXPECT_EQ(s.current_tab(), 0);
  EXPECT_EQ(keeps.count(), 1);
  EXPECT_EQ(item(u"StockpileVolumePopup"_qs)->property("taken_clicks").toInt(), 0);
  EXPECT_EQ(settings_closes.count(), 0);
}

TEST_F(FrameTest, TheCrsPickerTakesTheFocusAndItsQuerySurvives) {
  open();
  MainWindowState& s = ui();
  s.set_crs_picker_shown(true);
  settle();
  QQuickItem* query = item(u"crs_picker_query"_qs);
  ASSERT_NE(query, nullptr);
  EXPECT_TRUE(query->hasActiveFocus());
  // Typing goes there without a click.
  for (char c : std::string("utm")) QTest::keyClick(&win(), c);
  EXPECT_EQ(s.crs_picker_query(), u"utm");
  QPointer<QQuickItem> old = query;
  s.set_crs_picker_shown(false);
  settle();
  EXPECT_TRUE(QTest::qWaitFor([&] { return old.isNull(); }));
  s.set_crs_picker_shown(true);
  settle();
  EXPECT_EQ(item(u"crs_picker_query"_qs)->property("text").toString(), u"utm");
}

TEST_F(FrameTest, TheLdpAngleFieldsNormaliseWhenTheFocusLeavesThem) {
  open();
  MainWindowState& s = ui();
  QSignalSpy normalised(&s, &MainWindowState::normalize_ldp_angle);
  s.set_ldp_design_shown(true);
  settle();
  EXPECT_EQ(normalised.count(), 0);
  QQuickItem* lat = item(u"ldp_lat"_qs);
  QQuickItem* lon = item(u"ldp_lon"_qs);
  ASSERT_NE(lat, nullptr);
  ASSERT_NE(lon, nullptr);
  lat->forceActiveFocus();
  EXPECT_EQ(normalised.count(), 0);
  // From the latitude to the longitude: "lat" only.
  lon->forceActiveFocus();
  ASSERT_EQ(normalised.count(), 1);
  EXPECT_EQ(normalised.at(0).at(0).toString(), u"lat");
  item(u"open_settings"_qs)->forceActiveFocus();
  ASSERT_EQ(normalised.count(), 2);
  EXPECT_EQ(normalised.at(1).at(0).toString(), u"lon");
  // Closing the dialog while a field has the focus invokes nothing.
  lat->forceActiveFocus();
  normalised.clear();
  s.set_ldp_design_shown(false);
  settle();
  EXPECT_EQ(normalised.count(), 0);
}

TEST_F(FrameTest, AssistiveTechnologySeesFourStaticItems) {
  open();
  ui().set_status_text(u"done"_qs);
  settle();
  // Every accessible item that is not inside a page, a job-area cell, a tab row or an
  // overlay: the window's own.
  const std::set<QString> dynamic{u"TabRow"_qs, u"page_area"_qs, u"job_log_part"_qs,
                                  u"job_progress_part"_qs, u"start_cancel_part"_qs};
  QStringList own;
  std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* n) {
    for (int i = 0; i < n->childCount(); ++i) {
      QAccessibleInterface* c = n->child(i);
      auto* it = qobject_cast<QQuickItem*>(c->object());
      bool inside = false;
      for (QQuickItem* p = it; p != nullptr; p = p->parentItem()) {
        if (dynamic.count(p->objectName()) != 0) inside = true;
      }
      if (it != nullptr && !inside) {
        own.push_back(it->objectName() + u':' + c->text(QAccessible::Name) + u':' +
                      QString::number(c->role(), 16));
      }
      walk(c);
    }
  };
  walk(QAccessible::queryAccessibleInterface(&win()));
  EXPECT_EQ(own, (QStringList{u"open_settings::2b"_qs, u"show_about::2b"_qs,
                              u"status_text:done:29"_qs, u"quit_app:Close:2b"_qs}));
  // A tab shows itself through its title and its icon, with no action.
  QQuickItem* title = named(win(), u"tab_title"_qs)[4];
  QAccessibleInterface* t = QAccessible::queryAccessibleInterface(title);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->role(), QAccessible::StaticText);
  EXPECT_EQ(t->text(QAccessible::Name), u"Thin Points");
  QAccessibleInterface* icon =
      QAccessible::queryAccessibleInterface(named(win(), u"tab_icon"_qs)[4]);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->role(), QAccessible::Graphic);
  EXPECT_FALSE(press_accessible(named(win(), u"TabButton"_qs)[4]));
}

// Icons given as data are decoded off the UI thread: waits until every tab icon is ready.
void wait_for_icons(QQuickWindow& w) {
  EXPECT_TRUE(QTest::qWaitFor([&] {
    for (QQuickItem* icon : named(w, u"tab_icon"_qs)) {
      if (icon->property("status").toInt() != 1) return false;  // Image.Ready
    }
    return true;
  }));
}

// The palette the platform reports for a dark desktop.
QPalette full_dark_palette() {
  QPalette p;
  p.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
  p.setColor(QPalette::WindowText, Qt::white);
  p.setColor(QPalette::Base, QColor(0x2a, 0x2a, 0x2a));
  p.setColor(QPalette::Text, Qt::white);
  p.setColor(QPalette::Button, QColor(0x33, 0x33, 0x33));
  p.setColor(QPalette::ButtonText, Qt::white);
  return p;
}

TEST_F(FrameTest, PicturesAtTwoWidthsInBothSchemes) {
  const QPalette light = QGuiApplication::palette();
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    QGuiApplication::setPalette(dark ? full_dark_palette() : light);
    open();
    const std::string scheme = dark ? "dark" : "light";
    const QColor window(dark ? u"#1c1c1c"_qs : u"#fafafa"_qs);
    const QColor control(dark ? u"#2c2c2c"_qs : u"#f0f0f0"_qs);
    const QColor accent(dark ? u"#60cdff"_qs : u"#005fb8"_qs);
    ui().set_status_text(u"Ready."_qs);
    // The hovered look on a tab that is not selected.
    settle();
    const auto tabs = named(win(), u"TabButton"_qs);
    // From outside the tab, so this window sees the pointer arrive.
    QTest::mouseMove(&win(), QPoint(1, 1));
    QTest::mouseMove(&win(), scene_rect(tabs[2]).center().toPoint());
    wait_for_icons(win());
    settle();
    QImage shot = grab(win());
    EXPECT_TRUE(shot.save(
        QString::fromStdString(screenshot_path("frame-860-" + scheme + ".png").string())));
    EXPECT_EQ(shot.pixelColor(4, 4), window);
    // The selected tab is filled with the control colour and its icon drawn in the accent;
    // the hovered one has half that fill; the others none.
    auto fill = [&](QQuickItem* tab) { return dominant_colour(shot, device_rect(win(), tab)); };
    EXPECT_LE(difference(fill(tabs[0]), control), 1);
    EXPECT_LE(difference(fill(tabs[2]), over(QColor(u"#7f"_qs + control.name().mid(1)), window)),
              1);
    EXPECT_EQ(fill(tabs[3]), window);
    const QRect icon = device_rect(win(), named(win(), u"tab_icon"_qs)[0]);
    EXPECT_GT(count_like(shot, icon, accent, 48), 10);
    EXPECT_EQ(count_like(shot, device_rect(win(), named(win(), u"tab_icon"_qs)[3]), accent, 48), 0);
    // 424 px is a width the window can take on the 3D View: three rows of tabs.
    ui().set_current_tab(7);
    resize(424, 560);
    EXPECT_EQ(ui().tab_row_count(), 3);
    EXPECT_LE(win().minimumWidth(), 424);
    wait_for_icons(win());
    settle();
    shot = grab(win());
    EXPECT_TRUE(shot.save(
        QString::fromStdString(screenshot_path("frame-424-" + scheme + ".png").string())));
    EXPECT_EQ(shot.pixelColor(4, 4), window);
    // Every row of the strip is drawn, and the frame below them.
    for (QQuickItem* row : named(win(), u"TabRow"_qs)) {
      EXPECT_GT(count_unlike(shot, device_rect(win(), row), window), 100);
    }
    const QRect frame = device_rect(win(), item(u"page_area"_qs));
    const std::vector<QPoint> edge = frame_edge(frame, 6, 1);
    EXPECT_GT(count_unlike_at(shot, edge, window, 4), static_cast<int>(edge.size()) / 2);
    session_.reset();
  }
  QGuiApplication::setPalette(light);
}

}  // namespace
}  // namespace ferlo::gui::test
