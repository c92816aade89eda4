// The scrolling pages and dialogs keep the control with the keyboard focus in sight: Tab, and
// assistive technology setting the focus, scroll a control out of view into it, and a control
// already in view moves nothing.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QTest>
#include <sstream>
#include <utility>
#include <vector>

#include "support/ui_walk.hpp"
#include "window/fixture.hpp"

namespace ferlo::gui::test {
namespace {

std::string print(const QRectF& r) {
  std::ostringstream out;
  out << "(" << r.x() << ", " << r.y() << ") .. (" << r.right() << ", " << r.bottom() << ")";
  return out.str();
}

// A scrolling area: the page shown on `tab`, or a dialog over it.
struct Area {
  const char* what;
  int tab;
  const char16_t* view;  // the scrolling item
  bool settings = false;
  bool ldp = false;
};

class FocusScroll : public WindowTest {
 protected:
  MainWindowState& ui() { return session_->state(); }
  QQuickWindow& win() { return session_->window(); }

  // The area at a size, or at the least the window takes with it where that is larger.
  void show(const Area& a, QSize size) {
    ui().set_current_tab(a.tab);
    ui().set_settings_shown(a.settings);
    ui().set_ldp_design_shown(a.ldp);
    settle();
    resize(size.width(), size.height());
  }
  // Tabs all the way round the window; every control that takes the focus inside the view
  // must lie wholly inside it. Gives how many did.
  int tab_round(QQuickItem* view, bool* scrolled) {
    const QRectF seen = scene_rect(view);
    const double start = view->property("contentY").toDouble();
    int inside = 0;
    for (int i = 0; i < 80; ++i) {
      QTest::keyClick(&win(), Qt::Key_Tab);
      QQuickItem* f = win().activeFocusItem();
      if (f == nullptr || !view->isAncestorOf(f)) continue;
      ++inside;
      const QRectF r = scene_rect(f);
      EXPECT_TRUE(seen.adjusted(-0.5, -0.5, 0.5, 0.5).contains(r))
          << f->objectName().toStdString() << " at " << print(r) << " outside " << print(seen);
      if (view->property("contentY").toDouble() != start) *scrolled = true;
    }
    return inside;
  }
};

TEST_F(FocusScroll, TabNeverLeavesTheFocusOutOfSight) {
  open();
  const QSize preferred(860, 560);
  const QSize least(win().minimumWidth(), win().minimumHeight());
  const std::pair<Area, std::vector<QSize>> areas[] = {
      {{"Merge", 3, u"MergeTab"}, {preferred, least}},
      {{"Thin Points", 4, u"ThinTab"}, {preferred, least}},
      {{"Classify", 5, u"ClassifyTab"}, {preferred, least}},
      {{"Index", 6, u"IndexTab"}, {preferred, least}},
      {{"Settings", 4, u"settings_body", true, false}, {preferred, least}},
      {{"LDP design", 4, u"ldp_body", false, true}, {preferred, least}},
  };
  bool any_scrolled = false;
  for (const auto& [a, sizes] : areas) {
    for (const QSize& size : sizes) {
      SCOPED_TRACE(std::string(a.what) + " at " + std::to_string(size.width()) + " x " +
                   std::to_string(size.height()));
      show(a, size);
      QQuickItem* view = item(QString::fromUtf16(a.view));
      ASSERT_NE(view, nullptr);
      bool scrolled = false;
      EXPECT_GT(tab_round(view, &scrolled), 2);
      any_scrolled = any_scrolled || scrolled;
    }
  }
  // The pages that run past the window had to scroll to their controls.
  EXPECT_TRUE(any_scrolled);
}

TEST_F(FocusScroll, AssistiveTechnologyFocusScrollsOnlyWhatIsOutOfView) {
  open();
  QAccessible::setActive(true);
  show({"Thin Points", 4, u"ThinTab"}, QSize(860, 560));
  QQuickItem* page = item(u"ThinTab"_qs);
  const QRectF seen = scene_rect(page);
  QQuickItem* csv = item(u"thin_csv_header"_qs);
  ASSERT_NE(csv, nullptr);
  // Below the view at the start: the fault this guards against.
  ASSERT_FALSE(seen.contains(scene_rect(csv)));
  const auto focus = [](QQuickItem* target) {
    QAccessibleInterface* i = QAccessible::queryAccessibleInterface(target);
    ASSERT_NE(i, nullptr);
    ASSERT_NE(i->actionInterface(), nullptr);
    i->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
  };
  focus(csv);
  settle();
  EXPECT_TRUE(csv->hasActiveFocus());
  EXPECT_TRUE(seen.contains(scene_rect(csv))) << scene_rect(csv).bottom() << " > " << seen.bottom();
  // A control that is in view already moves nothing.
  const double at = page->property("contentY").toDouble();
  EXPECT_GT(at, 0);
  QQuickItem* output = item(u"thin_output/edit"_qs);
  ASSERT_TRUE(seen.contains(scene_rect(output)));
  focus(output);
  settle();
  EXPECT_TRUE(output->hasActiveFocus());
  EXPECT_EQ(page->property("contentY").toDouble(), at);
  QAccessible::setActive(false);
}

// Tab into a control below the view scrolls by the least that shows it: its bottom edge comes
// 8 px above the view's bottom. Shift+Tab into one above brings its top edge 8 px below the
// view's top. Neither ever scrolls past the content's end.
TEST_F(FocusScroll, TabScrollsByTheLeastThatShowsTheControl) {
  open();
  const QSize least(win().minimumWidth(), win().minimumHeight());
  const std::pair<Area, QSize> areas[] = {
      {{"Thin Points", 4, u"ThinTab"}, QSize(860, 560)},
      {{"Thin Points", 4, u"ThinTab"}, least},
      {{"Classify", 5, u"ClassifyTab"}, QSize(860, 560)},
  };
  for (const auto& [a, size] : areas) {
    SCOPED_TRACE(std::string(a.what) + " at " + std::to_string(size.width()) + " x " +
                 std::to_string(size.height()));
    show(a, size);
    QQuickItem* view = item(QString::fromUtf16(a.view));
    ASSERT_NE(view, nullptr);
    const QRectF seen = scene_rect(view);
    const double end = view->property("contentHeight").toDouble() - view->height();
    ASSERT_GT(end, 0) << "the area does not scroll at this size";
    int down = 0;
    int up = 0;
    for (const bool back : {false, true}) {
      for (int i = 0; i < 80; ++i) {
        const double before = view->property("contentY").toDouble();
        QTest::keyClick(&win(), Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
        QQuickItem* f = win().activeFocusItem();
        const double after = view->property("contentY").toDouble();
        EXPECT_LE(after, end + 0.5);
        if (f == nullptr || !view->isAncestorOf(f) || after == before) continue;
        const QRectF r = scene_rect(f);
        if (after > before && after < end) {
          ++down;
          EXPECT_NEAR(r.bottom(), seen.bottom() - 8, 0.5) << f->objectName().toStdString();
        } else if (after < before && after > 0) {
          ++up;
          EXPECT_NEAR(r.top(), seen.top() + 8, 0.5) << f->objectName().toStdString();
        }
      }
    }
    EXPECT_GT(down + up, 0);
  }
}

}  // namespace
}  // namespace ferlo::gui::test
