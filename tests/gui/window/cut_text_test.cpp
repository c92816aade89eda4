// At the preferred 860 x 560 every page shows its values and labels whole: nothing runs past
// the content edge of the page, no field holds a default it cannot show whole, and no label is
// cut in the middle of a letter (one too long elides with "...").
#include <QQuickItem>
#include <QTest>
#include <functional>
#include <sstream>

#include "support/pixels.hpp"
#include "support/ui_walk.hpp"
#include "window/fixture.hpp"

namespace ferlo::gui::test {
namespace {

bool is_a(QQuickItem* item, const char* type) { return item->inherits(type); }

// What of one page is cut, one line each.
std::vector<std::string> cuts(QQuickItem* page, QQuickItem* column) {
  std::vector<std::string> out;
  const double edge = scene_rect(column).right() + 0.5;
  const std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
    if (!item->isVisible() || item->opacity() == 0) return;
    const QString name = item->objectName().isEmpty()
                             ? QString::fromLatin1(item->metaObject()->className())
                             : item->objectName();
    std::ostringstream what;
    const QRectF r = scene_rect(item);
    if (item != column && column->isAncestorOf(item) && item->width() > 0 && r.right() > edge) {
      what << name.toStdString() << " ends at " << r.right() << ", past the content edge at "
           << edge;
    } else if (is_a(item, "QQuickTextInput")) {
      const double room = item->width() - item->property("leftPadding").toDouble() -
                          item->property("rightPadding").toDouble();
      const double text = item->property("contentWidth").toDouble();
      if (text > room + 0.5) {
        what << name.toStdString() << " shows \"" << item->property("text").toString().toStdString()
             << "\" (" << text << " px) in " << room << " px";
      }
    } else if (is_a(item, "QQuickText") && item->property("wrapMode").toInt() == 0 &&
               item->property("elide").toInt() == 0 &&
               item->implicitWidth() > item->width() + 0.5) {
      what << name.toStdString() << " cuts \"" << item->property("text").toString().toStdString()
           << "\" (" << item->implicitWidth() << " px) at " << item->width() << " px";
    }
    if (!what.str().empty()) out.push_back(what.str());
    for (QQuickItem* child : item->childItems()) visit(child);
  };
  visit(page);
  return out;
}

struct Page {
  int tab;
  const char16_t* name;
  std::function<void(MainWindowState&)> set;
};

class CutText : public WindowTest {
 protected:
  MainWindowState& ui() { return session_->state(); }
  // Shows the page with its settings, named in the test's trace.
  void show(const Page& p) {
    if (p.set) p.set(ui());
    ui().set_current_tab(p.tab);
    settle();
  }
  static std::string trace(const Page& p, int method) {
    return QString::fromUtf16(p.name).toStdString() + " " + std::to_string(method);
  }
};

// Every page, and Classify also with every option on in each method.
std::vector<Page> every_page() {
  const auto every_option = [](int method) {
    return [method](MainWindowState& w) {
      w.set_classify_method(method);
      w.set_classify_lift_low_points(true);
      w.set_classify_tall_objects(true);
      w.set_classify_noise(true);
      w.set_classify_buildings(true);
      w.set_classify_vegetation(true);
      w.set_classify_explanation_shown(true);
    };
  };
  const auto two_files = [](MainWindowState& w) {
    w.set_merge_file_list({u"/survey/tile_0.laz"_qs, u"/survey/tile_1.laz"_qs});
  };
  return {
      {0, u"AdjustGeoidTab", {}},
      {1, u"ReprojectTab", {}},
      {2, u"ColorizeTab", {}},
      {3, u"MergeTab", {}},
      {3, u"MergeTab", two_files},
      {4, u"ThinTab", {}},
      {5, u"ClassifyTab", {}},
      {5, u"ClassifyTab", every_option(0)},
      {5, u"ClassifyTab", every_option(1)},
      {5, u"ClassifyTab", every_option(2)},
      {6, u"IndexTab", {}},
  };
}

TEST_F(CutText, NothingIsCutAtThePreferredSize) {
  open();
  resize(860, 560);
  for (const Page& p : every_page()) {
    show(p);
    SCOPED_TRACE(trace(p, ui().classify_method()));
    QQuickItem* page = item(QString::fromUtf16(p.name));
    ASSERT_NE(page, nullptr);
    QQuickItem* column = page->property("column").value<QQuickItem*>();
    ASSERT_NE(column, nullptr);
    for (const std::string& cut : cuts(page, column)) ADD_FAILURE() << cut;
  }
}

// At the least width the window takes with each page, options and all: the page is as wide
// as its widest row, so nothing lies past its content edge (where a page that never scrolls
// sideways would leave it out of reach) and nothing is cut.
TEST_F(CutText, NothingIsCutAtEachPagesLeastWidth) {
  open();
  for (const Page& p : every_page()) {
    show(p);
    SCOPED_TRACE(trace(p, ui().classify_method()));
    resize(session_->window().minimumWidth(), 700);
    settle();
    ASSERT_EQ(session_->window().width(), session_->window().minimumWidth());
    QQuickItem* page = item(QString::fromUtf16(p.name));
    ASSERT_NE(page, nullptr);
    QQuickItem* column = page->property("column").value<QQuickItem*>();
    ASSERT_NE(column, nullptr);
    EXPECT_LE(scene_rect(column).right(), scene_rect(page).right() - 12 + 0.5);
    for (const std::string& cut : cuts(page, column)) ADD_FAILURE() << cut;
    // Merge's last button, focused from the keyboard, in sight and whole.
    if (QQuickItem* clear = item(u"merge_clear"_qs); clear != nullptr && clear->isEnabled()) {
      clear->forceActiveFocus(Qt::TabFocusReason);
      settle();
      EXPECT_TRUE(scene_rect(page).contains(scene_rect(clear)));
      for (const std::string& cut : cuts(page, column)) ADD_FAILURE() << "focused: " << cut;
    }
  }
}

TEST_F(CutText, BothDialogsFitTheirCardAtTheLeastSize) {
  open();
  resize(session_->window().minimumWidth(), session_->window().minimumHeight());
  struct Dialog {
    const char* name;
    const char16_t* note;
    void (MainWindowState::*show)(const bool&);
  };
  for (const Dialog& d :
       {Dialog{"settings", u"settings_explanation", &MainWindowState::set_settings_shown},
        Dialog{"ldp", u"ldp_help", &MainWindowState::set_ldp_design_shown}}) {
    SCOPED_TRACE(d.name);
    (ui().*d.show)(true);
    settle();
    const QString name = QString::fromLatin1(d.name);
    QQuickItem* body = item(name + u"_body"_qs);
    QQuickItem* card = item(name + u"_card"_qs);
    QQuickItem* column = item(name + u"_column"_qs);
    QQuickItem* note = item(QString::fromUtf16(d.note));
    ASSERT_TRUE(body && card && column && note);
    EXPECT_FALSE(body->property("scrollsSideways").toBool());
    const QRectF view = scene_rect(body);
    EXPECT_LE(scene_rect(column).right(), view.right() - 12);
    // The note wraps at the width the card shows, so every line ends inside the card.
    EXPECT_LE(scene_rect(note).right(), view.right() - 12);
    EXPECT_GE(note->property("lineCount").toInt(), 4);
    for (const std::string& cut : cuts(body, column)) ADD_FAILURE() << cut;
    // On the picture: nothing of the note is drawn in the card's right padding.
    const QImage shot = grab(session_->window());
    const QRect n = device_rect(session_->window(), note);
    const QRect c = device_rect(session_->window(), card);
    const QRect padding(c.right() - 12, n.top(), 10, n.height());
    EXPECT_EQ(count_unlike(shot, padding, dominant_colour(shot, padding)), 0);
    EXPECT_EQ(dominant_colour(shot, padding),
              dominant_colour(shot, device_rect(session_->window(), card)));
    (ui().*d.show)(false);
    settle();
  }
}

}  // namespace
}  // namespace ferlo::gui::test
