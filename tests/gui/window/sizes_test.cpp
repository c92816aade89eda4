// The window at the sizes users meet: the start size 860 x 560 on every tab, each tab's
// minimum, and the changes of tab and panels in between. Nothing the window names may lie
// where no one can see it or scroll to it; the window is never smaller than the minimum of
// what it shows; the 3D View's toolbar reads its status whole in at most three lines and
// leaves the picture its 240 px. The same tests run on the software renderer, where the 3D
// View holds its notice, and on OpenGL, where they open a cloud and a plain (not COPC) LAZ
// file, whose refusal is the longest status the toolbar shows.
#include <QAccessible>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QQuickItem>
#include <QSGRendererInterface>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <sstream>

#include "bin/gui/display_classes.hpp"
#include "copc/index.hpp"
#include "support/print.hpp"
#include "support/ui_walk.hpp"
#include "window/fixture.hpp"

// One name, one test: the OpenGL program's copies are a suite of their own, which runs in the
// OpenGL pass only.
#ifdef FERLO_DRAWING_ON_GL
#define FERLO_SIZES_SUITE GlWindowSizes
#else
#define FERLO_SIZES_SUITE WindowSizes
#endif

namespace ferlo::gui::test {
namespace {

std::string print(const QRectF& r) {
  std::ostringstream out;
  out << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
  return out.str();
}
std::string describe(QQuickItem* item, const QRectF& r) {
  return item->objectName().toStdString() + " at " + print(r);
}

// Every named item of the window that lies, wholly or in part, outside the window, or, inside
// a scrolling area, outside what that area can scroll to. One line each.
std::vector<std::string> out_of_reach(QQuickWindow& w) {
  std::vector<std::string> out;
  const std::function<void(QQuickItem*, const QRectF&, const char*)> visit =
      [&](QQuickItem* item, const QRectF& room, const char* what) {
        if (!item->isVisible() || item->opacity() == 0) return;
        const QRectF r = scene_rect(item);
        if (!item->objectName().isEmpty() && item->width() > 0 && item->height() > 0 &&
            !room.adjusted(-0.5, -0.5, 0.5, 0.5).contains(r)) {
          out.push_back(describe(item, r) + " lies outside " + what + " " + print(room));
        }
        QRectF inner = room;
        const char* inner_what = what;
        if (item->inherits("QQuickFlickable")) {
          // The content the area scrolls over, from its origin: at least the area itself.
          const auto* content = item->property("contentItem").value<QQuickItem*>();
          const QPointF origin = content->mapToScene(QPointF(0, 0));
          const double across = item->property("contentWidth").toDouble();
          const double down = item->property("contentHeight").toDouble();
          inner = QRectF(origin,
                         QSizeF(std::max(across, item->width()), std::max(down, item->height())));
          inner_what = "what its scrolling area reaches";
        }
        for (QQuickItem* child : item->childItems()) visit(child, inner, inner_what);
      };
  visit(w.contentItem(), QRectF(0, 0, w.width(), w.height()), "the window");
  return out;
}

// The names of every accessible node under `root`, in the order assistive technology walks.
QStringList accessible_names(QAccessibleInterface* root) {
  QStringList out;
  if (root == nullptr) return out;
  out.push_back(root->text(QAccessible::Name));
  for (int i = 0; i < root->childCount(); ++i) out += accessible_names(root->child(i));
  return out;
}

QStringList tab_pages() {
  return {u"AdjustGeoidTab"_qs, u"ReprojectTab"_qs, u"ColorizeTab"_qs, u"MergeTab"_qs,
          u"ThinTab"_qs,        u"ClassifyTab"_qs,  u"IndexTab"_qs,    u"ViewTab"_qs};
}

class FERLO_SIZES_SUITE : public EitherPassWindowTest {
 protected:
  QQuickWindow& win() { return session_->window(); }
  MainWindowState& ui() { return session_->state(); }

  // Whether the window renders with OpenGL, once its scene graph runs.
  bool on_gl() {
    QQuickWindow& w = win();
    w.update();
    (void)QTest::qWaitFor(
        [&] { return w.rendererInterface() != nullptr && w.isSceneGraphInitialized(); });
    return test_renderer().gpu &&
           w.rendererInterface()->graphicsApi() == QSGRendererInterface::OpenGL &&
           ui().view_available();
  }
  bool at_least_minimum() { return win().size() == win().size().expandedTo(win().minimumSize()); }
  // Asks for a size, as a user or a window manager might, and waits until the window has
  // answered: at that size, or grown where its minimum is larger.
  void ask_size(QSize size) {
    const QSize before = win().size();
    QSignalSpy widths(&win(), &QWindow::widthChanged);
    QSignalSpy heights(&win(), &QWindow::heightChanged);
    win().resize(size);
    // On a display server the window's content follows its new size a little later, so the
    // wait also lasts until the content has that size.
    (void)QTest::qWaitFor([&] {
      return at_least_minimum() && (!widths.isEmpty() || !heights.isEmpty() || size == before) &&
             win().contentItem()->size() == QSizeF(win().size());
    });
    settle();
  }
  // The window at the least size it takes with what it shows now.
  void ask_least_size() {
    for (int i = 0; i < 3 && win().size() != win().minimumSize(); ++i) {
      ask_size(win().minimumSize());
    }
  }
  // A size asked for, or with an empty one the least; says which.
  std::string ask_size_or_least(QSize size) {
    if (!size.isValid()) {
      ask_least_size();
      return "at the least size";
    }
    ask_size(size);
    return "asked for " + std::to_string(size.width()) + " x " + std::to_string(size.height());
  }
  void show_tab(int tab) {
    ui().set_current_tab(tab);
    settle();
    (void)QTest::qWaitFor([&] { return at_least_minimum(); });
    settle();
  }
  void expect_at_least_minimum(const std::string& what) {
    EXPECT_GE(win().width(), win().minimumWidth()) << what;
    EXPECT_GE(win().height(), win().minimumHeight()) << what;
  }
  void expect_all_in_reach(const std::string& what) {
    for (const std::string& line : out_of_reach(win())) ADD_FAILURE() << what << ": " << line;
  }

  // The 3D View's toolbar at the window's present size: the status read whole, in at most
  // three lines, wherever it is drawn; the toolbar no taller than three of its lines; the
  // picture at least 240 px high.
  void expect_toolbar_reads_whole(const std::string& what) {
    QQuickItem* toolbar = need(u"ViewTabToolbar"_qs);
    QQuickItem* cell = need(u"view_status_text"_qs);
    QQuickItem* line = need(u"view_status_line"_qs);
    const QString status = ui().view_status();
    ASSERT_FALSE(status.isEmpty()) << what;
    QQuickItem* shown = line->isVisible() ? line : cell;
    EXPECT_EQ(shown->property("text").toString(), status) << what;
    EXPECT_FALSE(shown->property("truncated").toBool()) << what;
    EXPECT_LE(shown->property("contentWidth").toDouble(), shown->width() + 0.5) << what;
    EXPECT_LE(shown->property("contentHeight").toDouble(), shown->height() + 0.5) << what;
    const int lines = shown->property("lineCount").toInt();
    EXPECT_GE(lines, 1) << what;
    EXPECT_LE(lines, 3) << what;
    const double line_height = QFontMetricsF(cell->property("font").value<QFont>()).height();
    EXPECT_LE(toolbar->height(), 3 * line_height + 1) << what;
    EXPECT_GE(need(u"ViewTabViewArea"_qs)->height(), 240) << what;
    // Where the line is shown it lies across the toolbar, right above its buttons.
    if (shown == line) {
      const QRectF l = scene_rect(line), t = scene_rect(toolbar);
      EXPECT_NEAR(l.bottom() + 8, t.top(), 0.5) << what;
      EXPECT_NEAR(l.left(), t.left() + 6, 0.5) << what;
      EXPECT_NEAR(l.right(), t.right(), 0.5) << what;
    }
    // Assistive technology is told the status once, by the status cell.
    QAccessibleInterface* told = QAccessible::queryAccessibleInterface(cell);
    ASSERT_NE(told, nullptr);
    EXPECT_EQ(told->text(QAccessible::Name), status) << what;
    EXPECT_EQ(accessible_names(QAccessible::queryAccessibleInterface(&win())).count(status), 1)
        << what;
  }
};

// At 860 x 560 on every tab the window is at least its minimum, and everything it names lies
// inside it or in reach of a scroll.
TEST_F(FERLO_SIZES_SUITE, EveryTabAtTheStartSizeKeepsItsControlsInTheWindow) {
  open();
  expect_at_least_minimum("at the start");
  const QStringList pages = tab_pages();
  for (int tab = 0; tab < 8; ++tab) {
    SCOPED_TRACE(pages[tab].toStdString());
    show_tab(tab);
    ask_size(QSize(860, 560));
    ASSERT_NE(item(pages[tab]), nullptr);
    expect_at_least_minimum("at 860 x 560");
    expect_all_in_reach("at 860 x 560");
  }
}

// The program starts at 860 x 560, or taller where its first page needs more; every change of
// tab that raises the minimum grows the window to it, whatever size the last tab had.
TEST_F(FERLO_SIZES_SUITE, TheWindowGrowsToTheMinimumOfEachTabItShows) {
  open();
  EXPECT_EQ(win().width(), std::max(860, win().minimumWidth()));
  EXPECT_EQ(win().height(), std::max(560, win().minimumHeight()));
  const QStringList pages = tab_pages();
  for (int from = 0; from < 8; ++from) {
    for (int to = 0; to < 8; ++to) {
      if (from == to) continue;
      const std::string what =
          pages[from].toStdString() + " at its least size, then " + pages[to].toStdString();
      SCOPED_TRACE(what);
      show_tab(from);
      ask_least_size();
      expect_at_least_minimum(pages[from].toStdString() + " at its least size");
      const QSize before = win().size();
      show_tab(to);
      expect_at_least_minimum(what);
      expect_all_in_reach(what);
      // Just as far as the new minimum, no further (the 3D View enlarges a small window to
      // 1100 x 780 by itself).
      if (to != 7) {
        EXPECT_EQ(win().size(), before.expandedTo(win().minimumSize()))
            << before.width() << "x" << before.height() << " became " << win().width() << "x"
            << win().height() << ", least " << win().minimumWidth() << "x" << win().minimumHeight();
      }
    }
  }
  // A window wide and tall enough that the 3D View does not enlarge it on its own.
  show_tab(5);
  ask_size(QSize(1000, 720));
  show_tab(7);
  expect_at_least_minimum("the 3D View after Classify at 1000 x 720");
  expect_all_in_reach("the 3D View after Classify at 1000 x 720");
}

// With both panels open on the 3D View, at every size down to the window's least, both lie
// whole inside the window, Display classes at the right edge and Edit points beside it.
TEST_F(FERLO_SIZES_SUITE, BothPanelsStayInsideTheWindowAtEverySize) {
  open();
  show_tab(7);
  ui().set_edit_points_shown(true);
  ui().set_display_classes_shown(true);
  settle();
  for (const QSize size : {QSize(), QSize(1, 900), QSize(860, 560), QSize(1100, 780)}) {
    const std::string what = ask_size_or_least(size);
    SCOPED_TRACE(what);
    expect_at_least_minimum(what);
    const QRectF window(0, 0, win().width(), win().height());
    const QRectF edit = scene_rect(need(u"EditPointsPanel"_qs));
    const QRectF classes = scene_rect(need(u"DisplayClassesPanel"_qs));
    EXPECT_TRUE(window.contains(edit)) << print(edit);
    EXPECT_TRUE(window.contains(classes)) << print(classes);
    EXPECT_LE(edit.right(), classes.left()) << "the panels overlap";
    for (const char16_t* control :
         {u"edit_points_close", u"display_classes_close", u"classes_all_on"}) {
      const QRectF r = scene_rect(need(QString::fromUtf16(control)));
      EXPECT_TRUE(window.contains(r)) << QString::fromUtf16(control).toStdString() << print(r);
    }
    expect_all_in_reach(what);
  }
}

// A size far below the minimum on a page whose least height follows the width (a narrow tab
// strip wraps into more rows): the window takes the least width, then the least height at that
// width, never a height a frame reported on the way from the narrow width.
TEST_F(FERLO_SIZES_SUITE, ASizeFarBelowTheMinimumEndsAtTheMinimumOfTheNewWidth) {
  open();
  const QStringList pages = tab_pages();
  // The 3D View enlarges a small window by itself.
  for (int tab = 0; tab < 7; ++tab) {
    SCOPED_TRACE(pages[tab].toStdString());
    show_tab(tab);
    ask_size(QSize(860, 560));
    ask_size(QSize(200, 200));
    (void)QTest::qWaitFor([&] { return win().size() == win().minimumSize(); }, 1000);
    EXPECT_EQ(win().size(), win().minimumSize())
        << "200 x 200 became " << win().width() << " x " << win().height() << ", least "
        << win().minimumWidth() << " x " << win().minimumHeight();
  }
}

// The 3D View's panels at its least size and larger, one at a time and both, in both schemes:
// neither reaches the bottom bar, whose buttons stay clear to click, and in the class list no
// swatch lies under the scroll bar.
TEST_F(FERLO_SIZES_SUITE, ThePanelsKeepClearOfTheBottomBarAndTheSwatchesOfTheScrollBar) {
  const QPalette light = QGuiApplication::palette();
  int beside_the_scroll_bar = 0;
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    QGuiApplication::setPalette(dark ? dark_palette() : light);
    open();
    show_tab(7);
    // The class list as the viewer fills it, shown or not.
    ui().display_class_model().set_rows(build_display_class_rows(0x55555555u));
    for (const auto& [edit, classes] :
         {std::pair{true, true}, std::pair{true, false}, std::pair{false, true}}) {
      ui().set_edit_points_shown(edit);
      ui().set_display_classes_shown(classes);
      settle();
      for (const QSize size : {QSize(), QSize(860, 560), QSize(1100, 780), QSize(1280, 1000)}) {
        const std::string what = ask_size_or_least(size) + (edit ? ", Edit points" : "") +
                                 (classes ? ", Display classes" : "");
        SCOPED_TRACE(what);
        const QRectF bar = scene_rect(need(u"bottom_bar"_qs));
        ASSERT_GT(bar.height(), 0);
        std::vector<QString> panels;
        if (edit) panels.push_back(u"EditPointsPanel"_qs);
        if (classes) panels.push_back(u"DisplayClassesPanel"_qs);
        for (const QString& panel : panels) {
          const QRectF r = scene_rect(need(panel));
          EXPECT_LT(r.bottom(), bar.top())
              << panel.toStdString() << " at " << print(r) << ", the bottom bar at " << print(bar);
        }
        if (!classes) continue;
        QQuickItem* scroll = need(u"display_classes_scroll_bar"_qs);
        const QRectF list = scene_rect(need(u"display_classes_list"_qs));
        std::vector<QQuickItem*> swatches;
        const std::function<void(QQuickItem*)> find = [&](QQuickItem* i) {
          if (i->objectName() == u"class_swatch"_qs && i->isVisible()) swatches.push_back(i);
          for (QQuickItem* c : i->childItems()) find(c);
        };
        find(need(u"display_classes_list"_qs));
        ASSERT_GE(swatches.size(), 5u);
        if (!scroll->isVisible()) continue;
        const QRectF sb = scene_rect(scroll);
        ++beside_the_scroll_bar;
        for (QQuickItem* swatch : swatches) {
          const QRectF r = scene_rect(swatch);
          if (!r.intersects(list)) continue;  // a row scrolled out of the list
          EXPECT_LE(r.right(), sb.left())
              << "a swatch at " << print(r) << ", the scroll bar at " << print(sb);
        }
      }
    }
    session_.reset();
  }
  QGuiApplication::setPalette(light);
  // The list scrolled at the least size and above it.
  EXPECT_GE(beside_the_scroll_bar, 6);
}

#ifdef FERLO_DRAWING_ON_GL
// A cloud and a refusal on the 3D View need its OpenGL picture: these run in the OpenGL
// program only (the software renderer shows the notice in its place).
std::string make_plane(const std::filesystem::path& dir) {
  const std::string laz = (dir / "plane.laz").string();
  const std::string cmd = std::string("'") + FERLO_FIXTURE + "' --out '" + laz +
                          "' --shape plane --format 6 --points 400 > /dev/null";
  return std::system(cmd.c_str()) == 0 ? laz : std::string();
}

// On the 3D View with a cloud open, and with the refusal of a plain LAZ file: at the start
// size, at the sizes the program itself takes and at the least, the toolbar's controls all lie
// inside the window, its status is read whole in at most three lines and the picture keeps its
// 240 px.
TEST_F(FERLO_SIZES_SUITE, TheThreeDViewReadsWholeWithACloudAndWithARefusal) {
  const std::string laz = make_plane(home_);
  ASSERT_FALSE(laz.empty());
  const std::string copc = (home_ / "plane.copc.laz").string();
  ASSERT_TRUE(index_to_copc(laz, copc, {4.0, 32}));
  for (const std::string& path : {copc, laz}) {
    SCOPED_TRACE(path);
    session_.reset();
    fakes_.env->vars["FERLO_OPEN_VIEW"] = path;
    open();
    if (!on_gl()) GTEST_SKIP() << "no OpenGL renderer";
    ASSERT_EQ(ui().current_tab(), 7);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ui().view_status().isEmpty(); }));
    EXPECT_EQ(ui().view_status().contains(u"ordinary LAS or LAZ"_qs), path == laz)
        << ui().view_status().toStdString();
    for (const QSize size :
         {QSize(860, 560), QSize(), QSize(1100, 780), QSize(1280, 720), QSize(1600, 900)}) {
      const std::string what = ask_size_or_least(size);
      SCOPED_TRACE(what);
      expect_at_least_minimum(what);
      expect_all_in_reach(what);
      expect_toolbar_reads_whole(what);
      if (size == QSize(860, 560)) {
        const std::string name =
            path == laz ? "view-refusal-start-size.png" : "view-cloud-start-size.png";
        EXPECT_TRUE(
            win().grabWindow().save(QString::fromStdString(screenshot_path(name).string())));
      }
    }
    // Every other tab at the start size, with the cloud or the refusal on the 3D View.
    for (int tab = 0; tab < 8; ++tab) {
      SCOPED_TRACE(tab_pages()[tab].toStdString() + " at 860 x 560");
      show_tab(tab);
      ask_size(QSize(860, 560));
      expect_at_least_minimum("at 860 x 560");
      expect_all_in_reach("at 860 x 560");
      if (tab == 7) expect_toolbar_reads_whole("back on the 3D View at 860 x 560");
    }
  }
}
#endif

}  // namespace
}  // namespace ferlo::gui::test
