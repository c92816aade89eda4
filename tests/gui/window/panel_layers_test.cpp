// The 3D View's floating panels among the rest of the window: under every dialog and pop-up
// (whose backdrops dim them), below the View toolbar at the start size and the least size, and
// at a larger platform font in both colour schemes, where the class rows, the tab titles and
// the toolbar's status keep their text whole.
#include <QGuiApplication>
#include <QSet>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <functional>

#include "bin/gui/display_classes.hpp"
#include "support/pixels.hpp"
#include "support/ui_walk.hpp"
#include "window/fixture.hpp"

namespace ferlo::gui::test {
namespace {

// A status of the 3D View on a cloud in feet, one line long at 1280 px wide.
const QString kFeetStatus = u"110,000 points, 12 nodes, root spacing 9.20 ft"_qs;

// The first item named `name` at or below `root`, or null.
QQuickItem* find_under(QQuickItem* root, const QString& name) {
  if (root == nullptr) return nullptr;
  if (root->objectName() == name) return root;
  for (QQuickItem* child : root->childItems()) {
    if (QQuickItem* found = find_under(child, name)) return found;
  }
  return nullptr;
}

// The widest strip of `r` that `card` leaves uncovered, one side of it, 2 px in from its edges.
QRect uncovered(QRect r, QRect card) {
  const QRect sides[] = {QRect(QPoint(r.left(), r.top()), QPoint(card.left() - 1, r.bottom())),
                         QRect(QPoint(card.right() + 1, r.top()), QPoint(r.right(), r.bottom())),
                         QRect(QPoint(r.left(), r.top()), QPoint(r.right(), card.top() - 1)),
                         QRect(QPoint(r.left(), card.bottom() + 1), QPoint(r.right(), r.bottom()))};
  QRect best;
  for (QRect s : sides) {
    s = s.intersected(r).adjusted(2, 2, -2, -2);
    if (s.isValid() && s.width() * s.height() > best.width() * best.height()) best = s;
  }
  return best;
}

// Starts each test at the platform's font made larger, as a desktop set one step larger gives
// it, and gives the font back afterwards.
class LargerFont {
 public:
  explicit LargerFont(bool larger, double factor = 1.5) : kept_(QGuiApplication::font()) {
    if (!larger) return;
    QFont f = kept_;
    f.setPointSizeF(kept_.pointSizeF() * factor);
    QGuiApplication::setFont(f);
  }
  ~LargerFont() { QGuiApplication::setFont(kept_); }
  LargerFont(const LargerFont&) = delete;
  LargerFont& operator=(const LargerFont&) = delete;

 private:
  QFont kept_;
};

class PanelLayers : public WindowTest {
 protected:
  QQuickWindow& win() { return session_->window(); }
  MainWindowState& ui() { return session_->state(); }

  // The window on the 3D View with its toolbar, at this size, with these panels.
  void open_view(QSize size, bool edit, bool classes) {
    open();
    ui().set_view_available(true);
    ui().set_current_tab(7);
    ui().set_view_status(kFeetStatus);
    // The class list as the viewer fills it, some classes shown and some not.
    ui().display_class_model().set_rows(build_display_class_rows(0x55555555u));
    show_panels(edit, classes);
    resize(size.width(), size.height());
  }
  void show_panels(bool edit, bool classes) {
    ui().set_edit_points_shown(edit);
    ui().set_display_classes_shown(classes);
    settle();
  }
  // At the least size the window takes with what it shows now.
  void least_size() { resize(1, 1); }
  // Every class row, scrolled into view in turn, holds its name and its swatch whole beside
  // the scroll bar at the row's own text height, and its swatch is drawn in its colour (not
  // under the bar, not cut at the panel's edge).
  void expect_class_rows_whole() {
    QQuickItem* list = need(u"display_classes_list"_qs);
    QQuickItem* bar = need(u"display_classes_scroll_bar"_qs);
    const QRectF shown_list = scene_rect(list);
    const double room = bar->isVisible() ? scene_rect(bar).left() : shown_list.right();
    const double bottom = list->property("contentHeight").toDouble() - list->height();
    QSet<QString> seen;
    for (double y = 0;; y = std::min(bottom, y + list->height() / 2)) {
      list->setProperty("contentY", y);
      settle();
      const QImage shot = grab(win());
      for (QQuickItem* row : all_items(win())) {
        if (row->objectName() != u"DisplayClassRow" || !row->isVisible()) continue;
        const QRectF r = scene_rect(row);
        if (r.top() < shown_list.top() || r.bottom() > shown_list.bottom()) continue;
        QQuickItem* name = find_under(row, u"class_name"_qs);
        QQuickItem* swatch = find_under(row, u"class_swatch"_qs);
        const QString text = name->property("text").toString();
        seen.insert(text);
        const QRectF n = scene_rect(name), s = scene_rect(swatch);
        EXPECT_LE(n.left() + name->implicitWidth(), s.left() + 0.5) << text.toStdString();
        EXPECT_LE(s.right(), room + 0.5) << text.toStdString();
        // Room above and below the name, whatever its height.
        EXPECT_GE(r.height(), name->implicitHeight() + 4) << text.toStdString();
        // The swatch's inner pixels show its colour.
        const QRect inner = device_rect(win(), swatch).adjusted(2, 2, -2, -2);
        const QColor colour = swatch->property("color").value<QColor>();
        EXPECT_EQ(count_like(shot, inner, colour, 8), inner.width() * inner.height())
            << text.toStdString();
      }
      if (y >= bottom) break;
    }
    EXPECT_EQ(seen.size(), 20) << "every class row was seen";
  }
};

struct Overlay {
  const char* name;
  std::function<void(MainWindowState&, bool)> show;
  const char16_t* part;
  const char16_t* card;
};

// Every dialog and pop-up is drawn over both panels: its card shows the same pixels whether
// the panels are open or not, and its backdrop dims what it leaves of them.
TEST_F(PanelLayers, EveryDialogAndPopUpLiesAboveThePanelsAndDimsThem) {
  const Overlay overlays[] = {
      {"Settings", [](MainWindowState& s, bool on) { s.set_settings_shown(on); }, u"settings_part",
       u"settings_card"},
      {"CRS picker", [](MainWindowState& s, bool on) { s.set_crs_picker_shown(on); },
       u"crs_picker_part", u"panel"},
      {"LDP design", [](MainWindowState& s, bool on) { s.set_ldp_design_shown(on); },
       u"ldp_design_part", u"ldp_card"},
      {"speed test", [](MainWindowState& s, bool on) { s.set_speed_test_shown(on); },
       u"speed_test_part", u"speed_test_panel"},
      {"stockpile", [](MainWindowState& s, bool on) { s.set_stockpile_shown(on); },
       u"stockpile_part", u"stockpile_panel"},
      {"replace", [](MainWindowState& s, bool on) { s.set_confirm_replace_shown(on); },
       u"confirm_replace_part", u"panel"},
      {"COPC", [](MainWindowState& s, bool on) { s.set_confirm_copc_shown(on); },
       u"confirm_copc_part", u"panel"},
      {"About", [](MainWindowState& s, bool on) { s.set_about_shown(on); }, u"about_part",
       u"panel"},
  };
  const QPalette light = QGuiApplication::palette();
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    QGuiApplication::setPalette(dark ? dark_palette() : light);
    open_view(QSize(1280, 1000), true, true);
    // The panels' own background, undimmed.
    const QImage bare = grab(win());
    QQuickItem* edit = need(u"EditPointsPanel"_qs);
    QQuickItem* classes = need(u"DisplayClassesPanel"_qs);
    const QRect panels[] = {device_rect(win(), edit), device_rect(win(), classes)};
    const QColor paper = dominant_colour(bare, panels[1]);
    const QColor dimmed = over(QColor(u"#cc000000"_qs), paper);
    for (const Overlay& o : overlays) {
      SCOPED_TRACE(o.name);
      o.show(ui(), true);
      show_panels(false, false);
      QQuickItem* part = need(QString::fromUtf16(o.part));
      QQuickItem* card = find_under(part, QString::fromUtf16(o.card));
      ASSERT_NE(card, nullptr);
      // Inside its rounded corners, where only the card itself is drawn.
      const QRect c = device_rect(win(), card).adjusted(4, 4, -4, -4);
      const QImage without = grab(win()).copy(c);
      show_panels(true, true);
      const QImage shot = grab(win());
      if (o.name == std::string("Settings")) {
        EXPECT_TRUE(
            shot.save(QString::fromStdString(screenshot_path(std::string("settings-over-panels-") +
                                                             (dark ? "dark" : "light") + ".png")
                                                 .string())));
      }
      EXPECT_EQ(count_changed(without, shot.copy(c)), 0) << "the card is the same over panels";
      for (const QRect& p : panels) {
        const QRect left = uncovered(p, c);
        if (!left.isValid()) continue;
        EXPECT_LE(difference(dominant_colour(shot, left), dimmed), 3)
            << "dimmed at " << left.x() << "," << left.y() << " " << left.width() << "x"
            << left.height();
      }
      o.show(ui(), false);
      settle();
    }
    // In the window's drawing order the panels come before every dialog and pop-up.
    QStringList order;
    for (QQuickItem* i : win().contentItem()->childItems()) {
      if (i->objectName().endsWith(u"_part")) order << i->objectName();
    }
    ASSERT_GE(order.indexOf(u"settings_part"_qs), 0);
    EXPECT_EQ(order.indexOf(u"display_classes_part"_qs), order.indexOf(u"settings_part"_qs) - 1);
    EXPECT_EQ(order.indexOf(u"edit_points_part"_qs), order.indexOf(u"settings_part"_qs) - 2);
    session_.reset();
  }
  QGuiApplication::setPalette(light);
}

// Both panels begin one gap below the View toolbar, wherever the toolbar lies: at the start
// size and at the least size, at the default font and a larger one, alone or side by side.
// They cover none of its buttons, and end above the bottom bar inside the window.
TEST_F(PanelLayers, ThePanelsBeginBelowTheToolbarAtEverySize) {
  for (bool larger : {false, true}) {
    const LargerFont font(larger);
    for (bool least : {false, true}) {
      for (const auto& [edit, classes] : {std::pair{true, true}, {true, false}, {false, true}}) {
        SCOPED_TRACE(std::string(larger ? "larger font, " : "default font, ") +
                     (least ? "least size, " : "1280 x 1000, ") + (edit ? "edit " : "") +
                     (classes ? "classes" : ""));
        open_view(QSize(1280, 1000), edit, classes);
        if (least) least_size();
        const QRectF window(0, 0, win().width(), win().height());
        const QRectF toolbar = scene_rect(need(u"ViewTabToolbar"_qs));
        const QRectF bar = scene_rect(need(u"bottom_bar"_qs));
        std::vector<QQuickItem*> buttons;
        for (QQuickItem* i : all_items(win())) {
          if (need(u"ViewTabToolbar"_qs)->isAncestorOf(i) && i->isVisible() &&
              !i->objectName().isEmpty()) {
            buttons.push_back(i);
          }
        }
        ASSERT_GE(buttons.size(), 14u);
        for (const char16_t* name : {u"EditPointsPanel", u"DisplayClassesPanel"}) {
          QQuickItem* panel = item(QString::fromUtf16(name));
          if (panel == nullptr) continue;
          const QRectF p = scene_rect(panel);
          EXPECT_EQ(p.top(), std::ceil(toolbar.bottom() + 8))
              << QString::fromUtf16(name).toStdString();
          EXPECT_TRUE(window.contains(p)) << QString::fromUtf16(name).toStdString();
          EXPECT_LE(p.bottom() + 8, bar.top() + 0.5) << QString::fromUtf16(name).toStdString();
          for (QQuickItem* b : buttons) {
            EXPECT_FALSE(p.intersects(scene_rect(b)))
                << QString::fromUtf16(name).toStdString() << " covers "
                << b->objectName().toStdString();
          }
        }
        if (edit && classes) {
          EXPECT_LE(scene_rect(need(u"EditPointsPanel"_qs)).right() + 8,
                    scene_rect(need(u"DisplayClassesPanel"_qs)).left() + 0.5);
        }
        session_.reset();
      }
    }
  }
}

// At a larger font, in both schemes, at the least size and at 1280 x 1000: every class row
// holds its name and its swatch whole beside the scroll bar, at the row's own text height; the
// swatches are drawn in their colours (not under the bar, not cut at the edge); every tab's
// title and every button's label is whole; the Edit points panel holds its controls; the
// status reads on one line.
TEST_F(PanelLayers, ALargerFontKeepsRowsTabsAndStatusWhole) {
  const QPalette light = QGuiApplication::palette();
  for (bool larger : {false, true}) {
    const LargerFont font(larger);
    for (bool dark : {false, true}) {
      QGuiApplication::setPalette(dark ? dark_palette() : light);
      for (bool least : {false, true}) {
        const std::string what = std::string(larger ? "larger font, " : "default font, ") +
                                 (dark ? "dark, " : "light, ") +
                                 (least ? "least size" : "1280 x 1000");
        SCOPED_TRACE(what);
        open_view(QSize(1280, 1000), true, true);
        if (least) least_size();
        if (larger && dark && least) {
          EXPECT_TRUE(grab(win()).save(
              QString::fromStdString(screenshot_path("panels-larger-font.png").string())));
        }
        // The tab titles.
        int tabs = 0;
        for (QQuickItem* i : all_items(win())) {
          if (i->objectName() != u"tab_title" || !i->isVisible()) continue;
          ++tabs;
          EXPECT_FALSE(i->property("truncated").toBool())
              << i->property("text").toString().toStdString();
        }
        EXPECT_EQ(tabs, 8);
        // The status, on one line wherever it is shown.
        QQuickItem* cell = need(u"view_status_text"_qs);
        QQuickItem* line = need(u"view_status_line"_qs);
        QQuickItem* shown = line->isVisible() ? line : cell;
        EXPECT_EQ(shown->property("text").toString(), kFeetStatus);
        EXPECT_EQ(shown->property("lineCount").toInt(), 1);
        // The Edit points panel's controls lie inside it.
        QQuickItem* edit = need(u"EditPointsPanel"_qs);
        const QRectF e = scene_rect(edit).adjusted(-0.5, -0.5, 0.5, 0.5);
        for (QQuickItem* i : all_items(win())) {
          if (edit->isAncestorOf(i) && i->isVisible() && !i->objectName().isEmpty()) {
            EXPECT_TRUE(e.contains(scene_rect(i))) << i->objectName().toStdString();
          }
        }
        // Every button of the toolbar and the panels is wide enough for its whole label.
        QQuickItem* toolbar = need(u"ViewTabToolbar"_qs);
        QQuickItem* classes = need(u"DisplayClassesPanel"_qs);
        int buttons = 0;
        for (QQuickItem* i : all_items(win())) {
          if (!i->inherits("QQuickAbstractButton") || !i->isVisible()) continue;
          if (!toolbar->isAncestorOf(i) && !edit->isAncestorOf(i) && !classes->isAncestorOf(i))
            continue;
          ++buttons;
          const double whole = i->property("implicitContentWidth").toDouble() +
                               i->property("leftPadding").toDouble() +
                               i->property("rightPadding").toDouble();
          EXPECT_GE(i->width() + 0.5, whole) << i->objectName().toStdString();
        }
        EXPECT_EQ(buttons, 14 + 10 + 4);
        expect_class_rows_whole();
        session_.reset();
      }
    }
  }
  QGuiApplication::setPalette(light);
}

// At twice the platform's font the rows grow taller with their text and the panel wider.
TEST_F(PanelLayers, AtTwiceTheFontTheClassRowsStillHoldTheirText) {
  const LargerFont font(true, 2);
  open_view(QSize(1280, 1000), true, true);
  least_size();
  expect_class_rows_whole();
}

}  // namespace
}  // namespace ferlo::gui::test
