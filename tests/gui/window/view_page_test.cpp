// The 3D View page on a window of its own over a window state with no viewer behind it: what
// the picture area hands to the view callbacks (keys, pointer, wheel, focus, size), and what
// leaving the page and coming back keeps. The window's own page (with its notice) is checked
// in the whole window.
#include <QAccessible>
#include <QFontMetricsF>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <memory>

#include "bin/gui/main_window_state.hpp"
#include "support/pixels.hpp"
#include "support/print.hpp"
#include "support/ui_walk.hpp"
#include "window/fixture.hpp"

namespace ferlo::gui::test {
namespace {

constexpr const char* kPageWindow = R"(
import QtQuick
import Ferlo
Window {
    id: root
    required property MainWindowState ui
    property bool pageShown: true
    width: 1100
    height: 600
    Loader {
        objectName: "page_part"
        anchors.fill: parent
        active: root.pageShown
        sourceComponent: ViewTab { objectName: "ViewTab"; ui: root.ui }
    }
}
)";

struct KeyCall {
  QString text;
  bool pressed;
  bool repeat;
  bool operator==(const KeyCall&) const = default;
};

void PrintTo(const KeyCall& k, std::ostream* os) {
  *os << '(';
  for (const QChar c : k.text)
    *os << "U+" << std::hex << static_cast<int>(c.unicode()) << std::dec << ' ';
  *os << k.pressed << ' ' << k.repeat << ')';
}

struct PointerCall {
  int kind, button;
  float x, y;
  bool focused;  // whether the area had the key focus when the call came
};

class ViewPage : public testing::Test {
 protected:
  void SetUp() override {
    state_.set_view_available(true);
    QObject::connect(&state_, &MainWindowState::view_tab_on_key,
                     [this](const QString& t, bool p, bool r) {
                       keys_.push_back({t, p, r});
                     });
    QObject::connect(&state_, &MainWindowState::view_tab_on_pointer,
                     [this](int kind, int button, float x, float y) {
                       QQuickItem* a = area();
                       pointers_.push_back({kind, button, x, y, a && a->hasActiveFocus()});
                     });
    QObject::connect(&state_, &MainWindowState::view_tab_on_wheel,
                     [this](float d) { wheels_.push_back(d); });
    QObject::connect(&state_, &MainWindowState::view_tab_on_view_size, [this](float w, float h) {
      sizes_.push_back({w, h});
    });
    QObject::connect(&state_, &MainWindowState::view_tab_on_focus_lost, [this] { ++focus_lost_; });
    QObject::connect(&state_, &MainWindowState::view_tab_on_open,
                     [this](const QString& path) { opened_.push_back(path); });

    engine_.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine_);
    component.setData(kPageWindow, QUrl(QStringLiteral("qrc:/view_page_test.qml")));
    ASSERT_FALSE(component.isError()) << component.errorString().toStdString();
    window_.reset(qobject_cast<QQuickWindow*>(
        component.createWithInitialProperties({{"ui", QVariant::fromValue(&state_)}})));
    ASSERT_NE(window_, nullptr) << component.errorString().toStdString();
    sizes_at_creation_ = sizes_.size();
    window_->show();
    window_->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    settle();
  }
  void TearDown() override { window_.reset(); }

  void settle() {
    QSignalSpy frames(window_.get(), &QQuickWindow::frameSwapped);
    window_->update();
    ASSERT_TRUE(frames.wait(10000));
    QCoreApplication::processEvents();
  }
  QQuickItem* area() const {
    return window_ ? find_item(*window_, QStringLiteral("ViewTabViewArea")) : nullptr;
  }
  QPoint area_point(double fx, double fy) const {
    QQuickItem* a = area();
    return a->mapToScene(QPointF(a->width() * fx, a->height() * fy)).toPoint();
  }

  MainWindowState state_;
  QQmlEngine engine_;
  std::unique_ptr<QQuickWindow> window_;
  std::vector<KeyCall> keys_;
  std::vector<PointerCall> pointers_;
  std::vector<float> wheels_;
  std::vector<std::array<float, 2>> sizes_;
  size_t sizes_at_creation_ = 0;
  int focus_lost_ = 0;
  QStringList opened_;
};

QString one(char16_t c) { return QString(QChar(c)); }

// Named keys reach the viewer as the characters it knows them by, a press as (text, true,
// repeat) and a release as (text, false, false).
TEST_F(ViewPage, KeysArriveAsTheViewersCharacters) {
  ASSERT_TRUE(area()->hasActiveFocus()) << "the area takes the focus when it is made";
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    QString text;
  };
  const Case cases[] = {
      {Qt::Key_Up, {}, one(0xF700)},
      {Qt::Key_Down, {}, one(0xF701)},
      {Qt::Key_Left, {}, one(0xF702)},
      {Qt::Key_Right, {}, one(0xF703)},
      {Qt::Key_F1, {}, one(0xF704)},
      {Qt::Key_F5, {}, one(0xF708)},
      {Qt::Key_F5, Qt::ShiftModifier, one(0xF708)},
      {Qt::Key_Delete, {}, one(0xF728)},
      {Qt::Key_Home, {}, one(0xF729)},
      {Qt::Key_End, {}, one(0xF72B)},
      {Qt::Key_PageUp, {}, one(0xF72C)},
      {Qt::Key_PageDown, {}, one(0xF72D)},
      {Qt::Key_Backspace, {}, one(0x08)},
      {Qt::Key_Return, {}, one(0x0D)},
      {Qt::Key_Enter, Qt::KeypadModifier, one(0x0D)},
      {Qt::Key_Escape, {}, one(0x1B)},
      {Qt::Key_Shift, {}, one(0x10)},
      {Qt::Key_Control, {}, one(0x11)},
      {Qt::Key_Z, Qt::ControlModifier, one(0x1A)},
      {Qt::Key_Y, Qt::ControlModifier | Qt::ShiftModifier, one(0x19)},
      {Qt::Key_W, {}, u"w"_qs},
      {Qt::Key_Plus, {}, u"+"_qs},
  };
  // The events as a platform may send them: no text for named keys, none for Ctrl with a letter.
  const auto send = [&](QEvent::Type type, Qt::Key key, Qt::KeyboardModifiers modifiers,
                        const QString& text, bool repeat) {
    QKeyEvent e(type, key, modifiers, text, repeat);
    QCoreApplication::sendEvent(window_.get(), &e);
    EXPECT_TRUE(e.isAccepted()) << key;
  };
  for (const Case& c : cases) {
    keys_.clear();
    const QString given = c.text.size() == 1 && c.text[0] >= u' ' && c.text[0] < QChar(0x7f) &&
                                  !c.modifiers.testFlag(Qt::ControlModifier)
                              ? c.text
                              : QString();
    send(QEvent::KeyPress, c.key, c.modifiers, given, false);
    send(QEvent::KeyRelease, c.key, c.modifiers, given, false);
    EXPECT_EQ(keys_, (std::vector<KeyCall>{{c.text, true, false}, {c.text, false, false}}))
        << c.text.toStdString() << " from key " << c.key;
  }
  // And as the test library sends a key with its own text.
  keys_.clear();
  QTest::keyClick(window_.get(), Qt::Key_Left);
  QTest::keyClick(window_.get(), 'g');
  EXPECT_EQ(keys_, (std::vector<KeyCall>{{one(0xF702), true, false},
                                         {one(0xF702), false, false},
                                         {u"g"_qs, true, false},
                                         {u"g"_qs, false, false}}));

  // A held key the platform repeats: presses with repeat set, and (as X11 sends them) a
  // release before each repeated press, which is not a release of the key.
  keys_.clear();
  for (const auto& [type, repeat] :
       std::vector<std::pair<QEvent::Type, bool>>{{QEvent::KeyPress, false},
                                                  {QEvent::KeyRelease, true},
                                                  {QEvent::KeyPress, true},
                                                  {QEvent::KeyRelease, true},
                                                  {QEvent::KeyPress, true},
                                                  {QEvent::KeyRelease, false}}) {
    send(type, Qt::Key_W, Qt::NoModifier, u"w"_qs, repeat);
  }
  EXPECT_EQ(keys_, (std::vector<KeyCall>{{u"w"_qs, true, false},
                                         {u"w"_qs, true, true},
                                         {u"w"_qs, true, true},
                                         {u"w"_qs, false, false}}));
  // Every key stays with the area: Tab moves no focus.
  QTest::keyClick(window_.get(), Qt::Key_Tab);
  EXPECT_TRUE(area()->hasActiveFocus());
}

// A press gives the area the key focus before it is reported; kinds and buttons as the viewer
// numbers them, in the area's own logical pixels; moves without a button are reported too, and
// a lost grab as a cancel. Frames that come between the events add none.
TEST_F(ViewPage, PointerEventsInTheAreasPixels) {
  QQuickItem* edit = find_item(*window_, u"view_file/edit"_qs);
  ASSERT_NE(edit, nullptr);
  edit->forceActiveFocus();
  ASSERT_FALSE(area()->hasActiveFocus());
  const QPoint at = area_point(0.25, 0.5);
  const QPointF local = area()->mapFromScene(QPointF(at));
  struct Case {
    Qt::MouseButton button;
    int code;
  };
  const Case cases[] = {
      {Qt::LeftButton, 0}, {Qt::RightButton, 1}, {Qt::MiddleButton, 2}, {Qt::BackButton, 3}};
  for (const Case& c : cases) {
    QTest::mouseMove(window_.get(), at);
    pointers_.clear();
    QTest::mousePress(window_.get(), c.button, {}, at);
    QTest::mouseMove(window_.get(), at + QPoint(5, 3));
    QTest::mouseRelease(window_.get(), c.button, {}, at + QPoint(5, 3));
    // The frame the focus change asks for: Qt then sends the pointer's unchanged position to
    // the items under it again, which is no move.
    settle();
    // The grab's end after the release is no cancel.
    ASSERT_EQ(pointers_.size(), 3u) << c.code;
    EXPECT_EQ(pointers_[0].kind, 0);
    EXPECT_EQ(pointers_[0].button, c.code);
    EXPECT_FLOAT_EQ(pointers_[0].x, static_cast<float>(local.x()));
    EXPECT_FLOAT_EQ(pointers_[0].y, static_cast<float>(local.y()));
    EXPECT_TRUE(pointers_[0].focused) << "the focus comes before the press is reported";
    EXPECT_EQ(pointers_[1].kind, 2);
    EXPECT_EQ(pointers_[1].button, 3);
    EXPECT_FLOAT_EQ(pointers_[1].x, static_cast<float>(local.x() + 5));
    EXPECT_EQ(pointers_[2].kind, 1);
    EXPECT_EQ(pointers_[2].button, c.code);
    edit->forceActiveFocus();
  }
  // Hovering, no button held.
  pointers_.clear();
  QTest::mouseMove(window_.get(), at + QPoint(20, 10));
  ASSERT_FALSE(pointers_.empty());
  EXPECT_EQ(pointers_.back().kind, 2);
  EXPECT_EQ(pointers_.back().button, 3);
  EXPECT_FLOAT_EQ(pointers_.back().y, static_cast<float>(local.y() + 10));
  // A pointer at rest while the picture changes frame after frame: no call.
  pointers_.clear();
  for (int frame = 0; frame < 3; ++frame) {
    area()->update();
    settle();
  }
  EXPECT_EQ(pointers_.size(), 0u);
  // A grab taken away mid-drag is a cancel at the last position.
  QTest::mousePress(window_.get(), Qt::RightButton, {}, at);
  pointers_.clear();
  area()->ungrabMouse();
  ASSERT_EQ(pointers_.size(), 1u);
  EXPECT_EQ(pointers_[0].kind, 3);
  EXPECT_EQ(pointers_[0].button, 3);
  EXPECT_FLOAT_EQ(pointers_[0].x, static_cast<float>(local.x()));
  QTest::mouseRelease(window_.get(), Qt::RightButton, {}, at);
}

TEST_F(ViewPage, TheWheelGivesLogicalPixels) {
  const QPointF at = area_point(0.5, 0.5);
  struct Case {
    QPoint pixels, angle;
    float delta;
  };
  // One notch of a wheel is 120 eighths of a degree: 60. A touchpad gives its own pixels.
  const Case cases[] = {{{}, {0, 120}, 60},
                        {{}, {0, -240}, -120},
                        {{0, 7}, {0, 120}, 7},
                        {{4, -3}, {8, -6}, -3},
                        {{}, {120, 0}, 0}};
  for (const Case& c : cases) {
    wheels_.clear();
    QWheelEvent e(at, window_->mapToGlobal(at), c.pixels, c.angle, Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(window_.get(), &e);
    EXPECT_EQ(wheels_, std::vector<float>{c.delta}) << c.angle.y();
    EXPECT_TRUE(e.isAccepted());
  }
}

// A click into the file field takes the focus away once; clicks there after it say nothing
// more; a click back into the picture says nothing either.
TEST_F(ViewPage, LosingTheFocusIsReportedOnce) {
  ASSERT_TRUE(area()->hasActiveFocus());
  QQuickItem* edit = find_item(*window_, u"view_file/edit"_qs);
  const QPoint field = edit->mapToScene(QPointF(20, edit->height() / 2)).toPoint();
  QTest::mouseClick(window_.get(), Qt::LeftButton, {}, field);
  QCoreApplication::processEvents();
  EXPECT_TRUE(edit->hasActiveFocus());
  EXPECT_EQ(focus_lost_, 1);
  QTest::mouseClick(window_.get(), Qt::LeftButton, {}, field + QPoint(30, 0));
  QCoreApplication::processEvents();
  EXPECT_EQ(focus_lost_, 1);
  QTest::mouseClick(window_.get(), Qt::LeftButton, {}, area_point(0.5, 0.5));
  QCoreApplication::processEvents();
  EXPECT_TRUE(area()->hasActiveFocus());
  EXPECT_EQ(focus_lost_, 1);
}

// The size at creation, then after each change, always the area's current one; no change, no
// call.
TEST_F(ViewPage, TheSizeIsReportedAtCreationAndOnEachChange) {
  ASSERT_GE(sizes_at_creation_, 1u);
  QQuickItem* a = area();
  const auto current = [&] {
    return std::array<float, 2>{static_cast<float>(a->width()), static_cast<float>(a->height())};
  };
  ASSERT_FALSE(sizes_.empty());
  EXPECT_EQ(sizes_.back(), current());
  const size_t before = sizes_.size();
  settle();
  EXPECT_EQ(sizes_.size(), before);
  for (const QSize size : {QSize(1100, 700), QSize(1100, 640), QSize(1000, 640)}) {
    const size_t n = sizes_.size();
    window_->resize(size);
    settle();
    EXPECT_GT(sizes_.size(), n) << size.width() << "x" << size.height();
    EXPECT_EQ(sizes_.back(), current());
  }
  // The column: 12 px padding, the file row and the toolbar's cell above, 8 px apart; the area
  // takes the rest of the height.
  EXPECT_EQ(a->width(), 1000 - 24);
  const QRectF r = a->mapRectToScene(QRectF(0, 0, a->width(), a->height()));
  EXPECT_EQ(r.left(), 12);
  EXPECT_EQ(r.bottom(), 640 - 12);
}

// The field's edits go into `view_file` keystroke by keystroke and open nothing, Enter
// included. Leaving the page and coming back keeps the text and makes a new area, which takes
// the focus and reports its size again; the drop itself reports no lost focus.
TEST_F(ViewPage, LeavingThePageKeepsTheFileAndMakesANewArea) {
  QQuickItem* edit = find_item(*window_, u"view_file/edit"_qs);
  QSignalSpy file_edits(&state_, &MainWindowState::view_file_changed);
  edit->forceActiveFocus();
  for (const char c : std::string("a.copc.laz")) QTest::keyClick(window_.get(), c);
  QTest::keyClick(window_.get(), Qt::Key_Return);
  EXPECT_EQ(state_.view_file(), u"a.copc.laz");
  EXPECT_EQ(file_edits.count(), 10);
  EXPECT_TRUE(opened_.isEmpty());

  area()->forceActiveFocus();
  QPointer<QQuickItem> first = area();
  const int lost = focus_lost_;
  window_->setProperty("pageShown", false);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  settle();
  EXPECT_TRUE(first.isNull());
  EXPECT_EQ(area(), nullptr);
  EXPECT_EQ(focus_lost_, lost);
  const size_t reported = sizes_.size();
  window_->setProperty("pageShown", true);
  settle();
  ASSERT_NE(area(), nullptr);
  EXPECT_TRUE(area()->hasActiveFocus());
  EXPECT_GT(sizes_.size(), reported);
  EXPECT_EQ(find_item(*window_, u"view_file/edit"_qs)->property("text").toString(), u"a.copc.laz");
}

// The page is never narrower than its toolbar's whole row, so every control of the row lies
// inside the page at its least width. There a refusal's reason, too long for three lines of the
// status cell, is read whole on its own line across the toolbar, right above the buttons, and
// the picture keeps its 240 px at the page's least height.
TEST_F(ViewPage, AtItsLeastSizeTheRowIsWholeAndALongStatusIsReadAboveIt) {
  QQuickItem* page = find_item(*window_, u"ViewTab"_qs);
  QQuickItem* toolbar = find_item(*window_, u"ViewTabToolbar"_qs);
  QQuickItem* line = find_item(*window_, u"view_status_line"_qs);
  QQuickItem* cell = find_item(*window_, u"view_status_text"_qs);
  ASSERT_TRUE(page && toolbar && line && cell);
  const QString refusal =
      u"/home/surveyor/projects/site-2024/raw/deliveries/block-7/simple.laz has no COPC info "
      u"record at offset 375; it is an ordinary LAS or LAZ file. Make a COPC file in the Index "
      u"(COPC) tab first."_qs;
  for (const QString& status : {u"1,065 points, 65 nodes, root spacing 2.00 m"_qs, refusal}) {
    SCOPED_TRACE(status.toStdString());
    state_.set_view_status(status);
    settle();
    // Attached properties are found through a context of the page's own file.
    const auto layout_value = [&](QQuickItem* item, const char* name) {
      return QQmlProperty(item, QString::fromLatin1(name), qmlContext(toolbar)).read().toDouble();
    };
    const auto least = [&](const char* name) {
      return static_cast<int>(std::ceil(layout_value(page, name)));
    };
    EXPECT_GE(least("Layout.minimumWidth"), layout_value(toolbar, "Layout.minimumWidth") + 24);
    // The line takes more rows at a narrower width, which raises the least height again.
    for (int i = 0; i < 3; ++i) {
      window_->resize(least("Layout.minimumWidth"), least("Layout.minimumHeight"));
      settle();
    }
    ASSERT_EQ(window_->size(), QSize(least("Layout.minimumWidth"), least("Layout.minimumHeight")));
    const QRectF window(0, 0, window_->width(), window_->height());
    for (QQuickItem* i : all_items(*window_)) {
      if (!toolbar->isAncestorOf(i) || !i->isVisible() || i->width() == 0) continue;
      EXPECT_TRUE(window.contains(scene_rect(i)))
          << i->objectName().toStdString() << " " << scene_rect(i).x() << "," << scene_rect(i).y()
          << " " << scene_rect(i).width() << "x" << scene_rect(i).height() << " in "
          << window.width() << "x" << window.height();
    }
    EXPECT_LE(scene_rect(find_item(*window_, u"view_open"_qs)).right(), window.right() - 12 + 0.5);
    ASSERT_TRUE(line->isVisible()) << "the cell is an ellipsis wide here";
    EXPECT_EQ(cell->property("text").toString(), u"");
    EXPECT_EQ(line->property("text").toString(), status);
    EXPECT_FALSE(line->property("truncated").toBool());
    EXPECT_LE(line->property("contentWidth").toDouble(), line->width() + 0.5);
    EXPECT_LE(line->property("lineCount").toInt(), 3);
    const QRectF l = scene_rect(line), t = scene_rect(toolbar);
    EXPECT_EQ(l.bottom() + 8, t.top());
    EXPECT_EQ(l.left(), t.left() + 6);
    EXPECT_EQ(l.right(), t.right());
    EXPECT_LE(t.height(), 3 * QFontMetricsF(cell->property("font").value<QFont>()).height() + 1);
    EXPECT_GE(area()->height(), 240);
    EXPECT_LE(scene_rect(area()).bottom(), window.bottom() - 12);
    // The line is drawn: its ink lies above the buttons.
    const QImage shot = grab(*window_);
    const QRect r = device_rect(*window_, line);
    EXPECT_EQ(ink_rows(shot, r, dominant_colour(shot, r)).size(),
              static_cast<size_t>(line->property("lineCount").toInt()));
    QAccessibleInterface* told = QAccessible::queryAccessibleInterface(cell);
    ASSERT_NE(told, nullptr);
    EXPECT_EQ(told->text(QAccessible::Name), status);
  }
}

// Without a viewer's picture the area shows its dark background, and to assistive technology
// it is one image with no name.
TEST_F(ViewPage, TheEmptyAreaAndItsAccessibility) {
  const QImage shot = grab(*window_);
  const QRect r = device_rect(*window_, area());
  EXPECT_EQ(count_unlike(shot, r, QColor(0x0D, 0x0F, 0x14), 2), 0);
  EXPECT_GE(area()->height(), 240);
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(area());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->role(), QAccessible::Graphic);
  EXPECT_EQ(a->text(QAccessible::Name), u"");
}

}  // namespace
}  // namespace ferlo::gui::test

namespace ferlo::gui::test {
namespace {

using ViewNotice = WindowTest;

constexpr const char16_t* kNotice =
    u"The 3D view needs a graphics adapter that supports OpenGL 3.3, and none was found on this "
    u"machine. Every other tab works without one.";

// Without the 3D view (here the software renderer) the page holds the notice alone, in
// #CC8888, over the whole column: from 12 px below the page's top to 12 px above its bottom.
TEST_F(ViewNotice, WithoutTheThreeDViewThePageHoldsOnlyTheNotice) {
  open();
  MainWindowState& s = session_->state();
  ASSERT_FALSE(s.view_available());
  s.set_current_tab(7);
  settle();
  QQuickItem* page = item(u"ViewTab"_qs);
  QQuickItem* notice = item(u"ViewTabNoAdapter"_qs);
  ASSERT_NE(page, nullptr);
  ASSERT_NE(notice, nullptr);
  for (const char16_t* absent : {u"view_file", u"ViewTabToolbar", u"ViewTabViewArea"}) {
    EXPECT_EQ(item(QString::fromUtf16(absent)), nullptr)
        << QString::fromUtf16(absent).toStdString();
  }
  EXPECT_EQ(notice->property("text").toString(), QString::fromUtf16(kNotice));
  const QRectF p = page->mapRectToScene(QRectF(0, 0, page->width(), page->height()));
  const QRectF n = notice->mapRectToScene(QRectF(0, 0, notice->width(), notice->height()));
  EXPECT_EQ(n.top(), p.top() + 12);
  EXPECT_EQ(n.bottom(), p.bottom() - 12);
  EXPECT_EQ(n.left(), p.left() + 12);
  EXPECT_EQ(n.width(), session_->window().width() - 48);

  const QImage shot = grab(session_->window());
  const QRect r = device_rect(session_->window(), notice);
  const QColor background = dominant_colour(shot, r);
  EXPECT_GT(count_like(shot, r, QColor(0xCC, 0x88, 0x88), 6), 100);
  // Every ink pixel is the notice's colour over the background, antialiased: none darker or of
  // another hue than a mix of the two.
  const QColor ink(0xCC, 0x88, 0x88);
  int strays = 0;
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) {
      const QColor c = shot.pixelColor(x, y);
      if (difference(c, background) <= kInkTolerance) continue;
      // Red and green and blue move together from the background towards the ink.
      const double t = (background.green() - c.green()) /
                       std::max(1.0, static_cast<double>(background.green() - ink.green()));
      const QColor mix(static_cast<int>(background.red() + t * (ink.red() - background.red())),
                       c.green(),
                       static_cast<int>(background.blue() + t * (ink.blue() - background.blue())));
      if (difference(c, mix) > 24) ++strays;
    }
  }
  EXPECT_EQ(strays, 0);
  // The notice's text stays inside it, at the top.
  const std::vector<InkBand> lines = ink_rows(shot, r, background);
  ASSERT_FALSE(lines.empty());
  EXPECT_LT(lines.front().top, r.top() + 6);

  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(notice);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->role(), QAccessible::StaticText);
  EXPECT_EQ(a->text(QAccessible::Name), QString::fromUtf16(kNotice));

  // The other pages are all there.
  for (const auto& [tab, name] : std::vector<std::pair<int, const char16_t*>>{
           {0, u"AdjustGeoidTab"}, {3, u"MergeTab"}, {6, u"IndexTab"}}) {
    s.set_current_tab(tab);
    settle();
    EXPECT_NE(item(QString::fromUtf16(name)), nullptr) << tab;
    EXPECT_EQ(item(u"ViewTabNoAdapter"_qs), nullptr) << tab;
    EXPECT_NE(item(u"JobLogPanel"_qs), nullptr) << tab;
  }
}

}  // namespace
}  // namespace ferlo::gui::test
