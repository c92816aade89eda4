// The shared widgets: what assistive technology can do with the control kit, and the job
// area, the confirmations and the About dialog in the whole window.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QGuiApplication>
#include <QPalette>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>
#include <cmath>

#include "support/pixels.hpp"
#include "support/print.hpp"
#include "support/ui_walk.hpp"
#include "tab_icons.hpp"
#include "window/fixture.hpp"

namespace ferlo::gui::test {
namespace {

// The first item under `root` (itself included) named `name`.
QQuickItem* find_under(QQuickItem* root, const QString& name) {
  // A null root gives null, so a lookup can be nested in another, as in find_under(item(name),
  // ...), and a missing outer item comes out as a missing inner one.
  if (root == nullptr) return nullptr;
  if (root->objectName() == name) return root;
  // Depth first, in child order, and confined to this subtree. That matters because each pop-up
  // has its own item named "panel": a search of the whole window could return the panel of the
  // wrong one.
  for (QQuickItem* c : root->childItems()) {
    if (QQuickItem* f = find_under(c, name)) return f;
  }
  return nullptr;
}

// Runs an accessible action by name; false when the item does not offer it.
bool do_action(QQuickItem* item, const QString& action) {
  // The interface belongs to Qt's accessibility cache and must not be deleted here.
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(item);
  QAccessibleActionInterface* actions = iface ? iface->actionInterface() : nullptr;
  // The offered names are checked first, so that a control lacking the action fails the caller's
  // ASSERT_TRUE instead of a later check on the state.
  if (actions == nullptr || !actions->actionNames().contains(action)) return false;
  actions->doAction(action);
  return true;
}

// A window of the control kit, each control mirroring one property of a real state.
constexpr char kKit[] = R"qml(
import QtQuick
import QtQuick.Layouts
import Ferlo
Window {
    required property MainWindowState ui
    width: 640
    height: 240
    ColumnLayout {
        x: 12
        width: parent.width - 24
        FileField {
            objectName: "adjust_input"
            Layout.fillWidth: true
            label: "Point cloud:"
            show_browse: true
            field_text: ui.adjust_input
            onEdited: text => ui.adjust_input = text
            onBrowse_clicked: ui.pick_path("h-input")
        }
        FerloCheckBox {
            objectName: "adjust_keep_outside"
            text: "Keep points outside the geoid grid (unchanged)"
            checked: ui.adjust_keep_outside
            onToggled: ui.adjust_keep_outside = checked
        }
        FerloComboBox {
            objectName: "adjust_mode"
            model: ["Orthometric to ellipsoidal", "Ellipsoidal to orthometric"]
            choice: ui.adjust_mode
            onActivated: index => ui.adjust_mode = index
        }
    }
}
)qml";

// Runs kKit's controls against a bare MainWindowState, without the main window or a session. The
// state goes in as the required property `ui`. Values reach the controls through bindings, and the
// controls' handlers write back to the same object, so a test can act at either end and read the
// result at the other.
class ControlKit : public testing::Test {
 protected:
  void SetUp() override {
    // This has to come before setData(), which compiles the component and resolves its `import
    // Ferlo` along the import path.
    engine_.addImportPath(u"qrc:/"_qs);
    add_image_providers(engine_);
    QQmlComponent c(&engine_);
    // The source text comes from kKit; the URL only serves as the base for relative names and as
    // the file name in error messages, so no such file has to exist.
    c.setData(kKit, QUrl::fromLocalFile(u"/ferlo-tests/ControlKit.qml"_qs));
    ASSERT_FALSE(c.isError()) << c.errorString().toStdString();
    // `ui` is a required property, so it must be given while the object is created; setting it
    // afterwards would be too late. If creation fails or the root is not a window, the cast gives
    // null and the assertion below prints the component's errors. window_ owns the result.
    window_.reset(qobject_cast<QQuickWindow*>(
        c.createWithInitialProperties({{u"ui"_qs, QVariant::fromValue(&state_)}})));
    ASSERT_NE(window_, nullptr) << c.errorString().toStdString();
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    // The first frame may have been swapped before the spy exists, so another one is requested
    // with update() and waited for, up to 10 seconds. The tests thus start on a window that has
    // been drawn.
    QSignalSpy frames(window_.get(), &QQuickWindow::frameSwapped);
    window_->update();
    ASSERT_TRUE(frames.wait(10000));
  }
  QQuickItem* item(const QString& name) { return find_item(*window_, name); }

  // The order of these three members matters. They are destroyed in reverse, so the window goes
  // first, while the engine and the state that its bindings refer to still exist.
  MainWindowState state_;
  QQmlEngine engine_;
  std::unique_ptr<QQuickWindow> window_;
};

// Follows one value all the way round: the accessible setText() changes the edit, FileField emits
// edited, kKit's handler stores the text in the state, and the state's change comes back through
// field_text. A count of one for both signals shows that the returning value does not set off a
// second round.
TEST_F(ControlKit, SettingTheValueStoresLikeTyping) {
  QQuickItem* edit = item(u"adjust_input/edit"_qs);
  ASSERT_NE(edit, nullptr);
  // The signal is named as a string because FileField is declared in QML and has no C++ member to
  // point to.
  QSignalSpy edits(item(u"adjust_input"_qs), SIGNAL(edited(QString)));
  QSignalSpy changes(&state_, &MainWindowState::adjust_input_changed);
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(edit);
  ASSERT_NE(iface, nullptr);
  EXPECT_EQ(iface->role(), QAccessible::EditableText);
  iface->setText(QAccessible::Value, u"/survey/site.laz"_qs);
  // An assertion rather than an expectation, because the next line reads the first recorded call.
  ASSERT_EQ(edits.count(), 1);
  EXPECT_EQ(edits.at(0).at(0).toString(), u"/survey/site.laz");
  EXPECT_EQ(state_.adjust_input(), u"/survey/site.laz");
  EXPECT_EQ(changes.count(), 1);
  EXPECT_EQ(iface->text(QAccessible::Value), u"/survey/site.laz");
  // The field still follows the property afterwards.
  state_.set_adjust_input(u"/other.las"_qs);
  // No settle() is needed: a QML binding is evaluated as soon as the property's change signal is
  // emitted. Had the edit replaced the field_text binding with a plain value, the old path would
  // still be here.
  EXPECT_EQ(edit->property("text").toString(), u"/other.las");
  // A change made by the program must not be reported as an edit, or the state would be written
  // again by its own change.
  EXPECT_EQ(edits.count(), 1);
}

TEST_F(ControlKit, TheBrowseButtonsPressAsksForAPath) {
  QSignalSpy picks(&state_, &MainWindowState::pick_path);
  QQuickItem* browse = item(u"adjust_input/browse"_qs);
  ASSERT_NE(browse, nullptr);
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(browse);
  ASSERT_NE(iface, nullptr);
  EXPECT_EQ(iface->role(), QAccessible::Button);
  EXPECT_EQ(iface->text(QAccessible::Name), u"...");
  ASSERT_TRUE(press_accessible(browse));
  ASSERT_EQ(picks.count(), 1);
  // "h-input" is the literal in kKit's onBrowse_clicked, so this covers the path from the inner
  // button through FileField's signal to the state's.
  EXPECT_EQ(picks.at(0).at(0).toString(), u"h-input");
  // The caption is read as text.
  QAccessibleInterface* label =
      QAccessible::queryAccessibleInterface(item(u"adjust_input/label"_qs));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->role(), QAccessible::StaticText);
  EXPECT_EQ(label->text(QAccessible::Name), u"Point cloud:");
}

TEST_F(ControlKit, TheCheckBoxsActionsWriteItsProperty) {
  QQuickItem* box = item(u"adjust_keep_outside"_qs);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->height(), 20);
  // The value goes false, true, false through the two actions and is then set to true from C++.
  // That last step shows that the `checked` binding survives the control having toggled itself
  // twice.
  ASSERT_TRUE(do_action(box, QAccessibleActionInterface::toggleAction()));
  EXPECT_TRUE(state_.adjust_keep_outside());
  EXPECT_TRUE(box->property("checked").toBool());
  ASSERT_TRUE(do_action(box, QAccessibleActionInterface::pressAction()));
  EXPECT_FALSE(state_.adjust_keep_outside());
  EXPECT_FALSE(box->property("checked").toBool());
  state_.set_adjust_keep_outside(true);
  EXPECT_TRUE(box->property("checked").toBool());
}

TEST_F(ControlKit, TheDropDownsPressOpensItsList) {
  QQuickItem* combo = item(u"adjust_mode"_qs);
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->height(), 32);
  ASSERT_TRUE(press_accessible(combo));
  QObject* popup = combo->property("popup").value<QObject*>();
  ASSERT_NE(popup, nullptr);
  // A pop-up's `opened` turns true only once its opening transition has ended, so it is waited for
  // rather than read at once.
  EXPECT_TRUE(QTest::qWaitFor([&] { return popup->property("opened").toBool(); }));
  // Opening the list must not choose from it: onActivated would have written the index into the
  // state.
  EXPECT_EQ(state_.adjust_mode(), 0);
}

// The whole window's job area, confirmations and About dialog.
class WidgetsTest : public WindowTest {
 protected:
  QQuickWindow& win() { return session_->window(); }
  MainWindowState& ui() { return session_->state(); }
  // A missing item is recorded as a failure but does not end the test; the empty rectangle lets
  // the remaining checks run.
  QRectF rect(const QString& name) {
    QQuickItem* i = item(name);
    EXPECT_NE(i, nullptr) << name.toStdString();
    return i ? scene_rect(i) : QRectF();
  }
  // Takes scene coordinates, rounded to a whole pixel. It does not settle, so a check directly
  // after it sees only what the click did synchronously; looking for items that should have
  // appeared or gone needs a settle() first.
  void click(const QPointF& at) { QTest::mouseClick(&win(), Qt::LeftButton, {}, at.toPoint()); }
};

TEST_F(WidgetsTest, TheStartButtonFollowsTheJob) {
  open();
  MainWindowState& s = ui();
  // The real handlers would start jobs; only which callback is invoked matters here.
  QObject::disconnect(&s, &MainWindowState::start_job, nullptr, nullptr);
  QObject::disconnect(&s, &MainWindowState::cancel_job, nullptr, nullptr);
  // The spies must come after the disconnects. Disconnecting with a null receiver drops every
  // connection of the signal, and a spy is a connection too, so one made earlier would count
  // nothing.
  QSignalSpy starts(&s, &MainWindowState::start_job);
  QSignalSpy cancels(&s, &MainWindowState::cancel_job);
  QQuickItem* button = item(u"StartCancelButton"_qs);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->property("text").toString(), u"Start");
  EXPECT_TRUE(button->property("highlighted").toBool());
  EXPECT_EQ(button->width(), 96);
  EXPECT_EQ(button->height(), 32);
  click(scene_rect(button).center());
  EXPECT_EQ(starts.count(), 1);
  EXPECT_EQ(cancels.count(), 0);

  // The same button item serves both states: `button` is not looked up again, and its bindings
  // change the text and the highlight as soon as the property is set.
  s.set_job_running(true);
  EXPECT_EQ(button->property("text").toString(), u"Cancel");
  EXPECT_FALSE(button->property("highlighted").toBool());
  ASSERT_TRUE(press_accessible(button));
  // The count from the first click must not move: while a job runs, the press goes to cancel_job
  // alone.
  EXPECT_EQ(starts.count(), 1);
  EXPECT_EQ(cancels.count(), 1);
  s.set_job_running(false);
  EXPECT_EQ(button->property("text").toString(), u"Start");

  // Away on the 3D View during a job, and back: the whole log, the progress and "Cancel".
  s.set_job_running(true);
  s.set_progress(0.25f);
  s.set_log_text(u"Ready.\n\nthin site.laz\nline three"_qs);
  s.set_current_tab(7);
  settle();
  // The job area's items are gone on this tab, so `button` must not be used from here on; the
  // checks after the return look the items up by name again.
  EXPECT_EQ(item(u"StartCancelButton"_qs), nullptr);
  EXPECT_EQ(item(u"JobLogPanel"_qs), nullptr);
  // The log grows while no panel is there to receive it, so the panel that comes back has to take
  // its whole text from the state.
  s.set_log_text(s.log_text() + u"\n2000 / 8000 points"_qs);
  s.set_current_tab(1);
  settle();
  EXPECT_EQ(item(u"StartCancelButton"_qs)->property("text").toString(), u"Cancel");
  EXPECT_EQ(item(u"log_text"_qs)->property("text").toString(), s.log_text());
  // 0.25 has an exact binary form, so the float stored in the state and the double read here are
  // equal without rounding.
  EXPECT_DOUBLE_EQ(item(u"JobProgressBar"_qs)->property("value").toDouble(), 0.25);
}

TEST_F(WidgetsTest, TheLogAndTheProgressBar) {
  open();
  MainWindowState& s = ui();
  QQuickItem* panel = item(u"JobLogPanel"_qs);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(find_under(panel, u"JobLogNote"_qs)->property("text").toString(), u"Log");
  QQuickItem* log = item(u"log_text"_qs);
  EXPECT_TRUE(log->property("readOnly").toBool());
  EXPECT_EQ(log->property("textFormat").toInt(), 0);  // plain text
  // A long line stays one line: the view scrolls sideways.
  s.set_log_text(u"short\n"_qs + QString(600, u'w') + u"\n<b>end</b>"_qs);
  settle();
  // The three lines are "short", the 600 letters and the tagged one. Wrapping the long line would
  // raise the count.
  EXPECT_EQ(log->property("lineCount").toInt(), 3);
  QQuickItem* view = item(u"log_view"_qs);
  EXPECT_GT(log->width(), view->width());
  // The tags must still be there as typed, which shows that the text is not taken as markup.
  EXPECT_EQ(log->property("text").toString(), s.log_text());
  // The heading 16 px into the panel.
  EXPECT_EQ(scene_rect(find_under(panel, u"JobLogNote"_qs)).y(), scene_rect(panel).y() + 16);

  // The bar: 220 x 20 at the bottom bar's top, its value held to 0..1.
  QQuickItem* bar = item(u"JobProgressBar"_qs);
  EXPECT_EQ(scene_rect(bar), QRectF(rect(u"job_progress_part"_qs).topLeft(), QSizeF(220, 20)));
  EXPECT_EQ(scene_rect(bar).y(), rect(u"bottom_bar"_qs).y());
  QQuickItem* fill = find_under(bar, u"progress_fill"_qs);
  struct Case {
    float progress;
    double width;
  };
  // Within the range the width is 220 times the progress, so 0.5 gives 110; -0.5 is held to 0 and
  // 7 to 1, which gives 220. NaN is a case of its own: it compares false with every number, so a
  // clamp built on comparisons can let it through. It has to show as an empty bar.
  for (const Case c : {Case{-0.5f, 0}, Case{0, 0}, Case{0.5f, 110}, Case{1, 220}, Case{7, 220},
                       Case{std::nanf(""), 0}}) {
    s.set_progress(c.progress);
    settle();
    EXPECT_NEAR(fill->width(), c.width, 1.0) << c.progress;
  }
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(bar);
  ASSERT_NE(iface, nullptr);
  EXPECT_EQ(iface->role(), QAccessible::ProgressBar);
  // Qt 6.4 gives a progress bar no value interface; its value is the control's own.
}

TEST_F(WidgetsTest, TheConfirmationsGeometryAndClicks) {
  open();
  resize(1000, 720);
  MainWindowState& s = ui();
  s.set_confirm_replace_file(u"/survey/out/site thinned.laz"_qs);
  s.set_confirm_replace_shown(true);
  settle();
  QQuickItem* popup = item(u"ConfirmReplaceOutput"_qs);
  ASSERT_NE(popup, nullptr);
  const QRectF panel = scene_rect(find_under(popup, u"panel"_qs));
  // The panel is 62 % of the 1000 px width and centred: x = (1000 - 620) / 2 = 190 and y = (720 -
  // 186) / 2 = 267.
  EXPECT_EQ(panel, QRectF(190, 267, 620, 186));
  for (const char16_t* row : {u"confirm_title", u"confirm_path", u"confirm_explanation"}) {
    // Each row spans the panel inside a 14 px margin: 190 + 14 = 204, and 620 - 2 * 14 = 592.
    const QRectF r = scene_rect(find_under(popup, QString::fromUtf16(row)));
    EXPECT_EQ(r.x(), 204) << QString::fromUtf16(row).toStdString();
    EXPECT_EQ(r.width(), 592) << QString::fromUtf16(row).toStdString();
  }
  EXPECT_EQ(scene_rect(find_under(popup, u"confirm_title"_qs)).y(), 267 + 14);
  EXPECT_EQ(find_under(popup, u"confirm_path"_qs)->property("text").toString(),
            u"/survey/out/site thinned.laz");
  const QRectF keep = scene_rect(find_under(popup, u"keep_output"_qs));
  const QRectF replace = scene_rect(find_under(popup, u"replace_output"_qs));
  EXPECT_EQ(replace.width(), 96);
  EXPECT_EQ(keep.width(), 96);
  // From the right: the panel ends at 810, so "replace" ends at 796 and starts at 700, and "keep"
  // ends 8 px before that, at 692.
  EXPECT_EQ(replace.right(), panel.right() - 14);
  EXPECT_EQ(replace.bottom(), panel.bottom() - 14);
  EXPECT_EQ(keep.bottom(), panel.bottom() - 14);
  EXPECT_EQ(keep.right(), replace.left() - 8);
  EXPECT_TRUE(find_under(popup, u"replace_output"_qs)->property("highlighted").toBool());
  EXPECT_FALSE(find_under(popup, u"keep_output"_qs)->property("highlighted").toBool());

  // Stop the real handlers, so the popup stays while its clicks are counted.
  for (auto cb : {&MainWindowState::keep_output, &MainWindowState::replace_output,
                  &MainWindowState::cancel_copc_classify, &MainWindowState::classify_copc_anyway}) {
    QObject::disconnect(&s, cb, nullptr, nullptr);
  }
  // Made after the loop above, which would have removed the spies' own connections as well.
  QSignalSpy keeps(&s, &MainWindowState::keep_output);
  QSignalSpy replaces(&s, &MainWindowState::replace_output);
  // This point is on the backdrop, far left of the panel's edge at 190. A click there counts as
  // the answer that keeps the existing output.
  click({20, 20});
  EXPECT_EQ(keeps.count(), 1);
  // Inside the panel, off the buttons: nothing; between the buttons too.
  click({panel.x() + 30, panel.y() + 100});
  // The buttons are 8 px apart, so 4 px past "keep" is the middle of the gap.
  click({keep.right() + 4, keep.center().y()});
  EXPECT_EQ(keeps.count(), 1);
  EXPECT_EQ(replaces.count(), 0);
  click(replace.center());
  EXPECT_EQ(replaces.count(), 1);
  // Escape does nothing.
  QTest::keyClick(&win(), Qt::Key_Escape);
  EXPECT_NE(item(u"ConfirmReplaceOutput"_qs), nullptr);

  // The COPC confirmation is taller, with a wider primary button, and lies above the other.
  s.set_confirm_copc_file(u"/survey/site.copc.laz"_qs);
  s.set_confirm_copc_shown(true);
  settle();
  QQuickItem* copc = item(u"ConfirmClassifyCopc"_qs);
  ASSERT_NE(copc, nullptr);
  const QRectF copc_panel = scene_rect(find_under(copc, u"panel"_qs));
  // Centred like the other one: (720 - 206) / 2 = 257.
  EXPECT_EQ(copc_panel, QRectF(190, 257, 620, 206));
  EXPECT_EQ(scene_rect(find_under(copc, u"classify_copc_anyway"_qs)).width(), 140);
  QSignalSpy cancels(&s, &MainWindowState::cancel_copc_classify);
  click({20, 20});
  EXPECT_EQ(cancels.count(), 1);
  // Both confirmations are shown and both backdrops cover this point. An unchanged count shows
  // that the click reached only the upper one.
  EXPECT_EQ(keeps.count(), 1);
  // About lies above both.
  s.set_about_shown(true);
  settle();
  // close_about is not among the signals disconnected above, so whatever is connected to it still
  // runs here.
  QSignalSpy about_closes(&s, &MainWindowState::close_about);
  click({20, 20});
  EXPECT_EQ(about_closes.count(), 1);
  EXPECT_EQ(cancels.count(), 1);

  // Resizing keeps the panel at 62 % of the width, centred. (On Merge, whose least height is
  // below 600: the window is never smaller than its page needs.)
  s.set_about_shown(false);
  s.set_current_tab(3);
  resize(800, 600);
  // 0.62 * 800 = 496, x = (800 - 496) / 2 = 152 and y = (600 - 186) / 2 = 207. The height stays at
  // 186; only the width follows the window.
  EXPECT_EQ(scene_rect(find_under(item(u"ConfirmReplaceOutput"_qs), u"panel"_qs)),
            QRectF(152, 207, 496, 186));
}

TEST_F(WidgetsTest, TheAboutDialog) {
  open();
  MainWindowState& s = ui();
  // Set before the dialog opens, so that the details have a known geoid line to look for.
  s.set_adjust_geoid(u"/grids/first.gtx"_qs);
  ASSERT_TRUE(press_accessible(item(u"show_about"_qs)));
  settle();
  QQuickItem* about = item(u"AboutDialog"_qs);
  ASSERT_NE(about, nullptr);
  // At the start size, or as much taller as the first page needs.
  const double w = win().width(), h = win().height();
  EXPECT_EQ(w, 860);
  // Margins of 6 % at the sides and 7 % above and below leave 88 % and 86 %. At a width of 860 the
  // panel starts at 51.6 and is 756.8 wide, so its edges are not rounded to whole pixels.
  EXPECT_EQ(scene_rect(find_under(about, u"panel"_qs)),
            QRectF(0.06 * w, 0.07 * h, 0.88 * w, 0.86 * h));
  EXPECT_EQ(find_under(about, u"about_title"_qs)->property("text").toString(),
            u"Ferlo 1.0.1.171 (641adfd)");
  QQuickItem* details = find_under(about, u"about_details"_qs);
  EXPECT_TRUE(details->property("readOnly").toBool());
  // The line breaks on both sides make this match a whole line, not a part of a longer one.
  EXPECT_TRUE(details->property("text").toString().contains(u"\ngeoid: /grids/first.gtx\n"));
  EXPECT_TRUE(find_under(about, u"about_notices"_qs)
                  ->property("text")
                  .toString()
                  .contains(u"LGPL-3.0-only"));
  EXPECT_TRUE(find_under(about, u"about_toolkit_credit"_qs) != nullptr);
  // The cloth filter's credit cites the paper and the authors' implementation with its notice
  // and licence, and says truthfully that ours is our own code.
  const QString credit = find_under(about, u"about_method_credit"_qs)->property("text").toString();
  EXPECT_TRUE(credit.startsWith(u"Ground classification uses the Cloth Simulation Filter ("));
  for (const char16_t* part :
       {u"Remote Sensing 2016, 8(6), article 501", u"https://github.com/jianboqi/CSF",
        u"Copyright 2017", u"Apache License 2.0", u"The implementation is Ferlo's own",
        u"none of its code is included"}) {
    // Each phrase is looked for by itself, and a failure prints the whole credit, since the loop
    // does not otherwise tell which phrase was missing.
    EXPECT_TRUE(credit.contains(QString::fromUtf16(part))) << credit.toStdString();
  }
  EXPECT_FALSE(credit.contains(u"adapted from"));
  EXPECT_TRUE(credit.endsWith(u"Please cite the paper if you publish results made with it."));
  // The details can be selected and copied.
  QMetaObject::invokeMethod(details, "selectAll");
  // Being read-only must not prevent selection. Comparing with the state also shows that the box
  // holds the whole text.
  EXPECT_EQ(details->property("selectedText").toString(), s.about_details());

  // The details box is 118 px at every size; the notices box shrinks first, to nothing. (On the
  // 3D View without its viewer, the tab with the least minimum, so the window can be that small.)
  s.set_current_tab(7);
  // Larger than any real height, so the first size passes whatever it gives. After that each
  // smaller window may not give the notices more room than the one before, and the last, 600 x
  // 300, must leave them none.
  double last_notices = 1e9;
  for (QSize size : {QSize(1200, 900), QSize(860, 560), QSize(700, 420), QSize(600, 300)}) {
    resize(size.width(), size.height());
    EXPECT_EQ(find_under(about, u"about_details_box"_qs)->height(), 118) << size.height();
    const double notices = find_under(about, u"about_notices_box"_qs)->height();
    EXPECT_LE(notices, last_notices);
    last_notices = notices;
  }
  EXPECT_EQ(last_notices, 0);
  resize(860, 560);

  // A click inside the panel that misses a control does nothing; the backdrop closes it.
  const QRectF panel = scene_rect(find_under(about, u"panel"_qs));
  // Four pixels below the panel's top edge, in the middle of its width.
  click({panel.x() + panel.width() / 2, panel.y() + 4});
  EXPECT_TRUE(s.about_shown());
  click({4, 4});
  // The state changes during the click, but the item goes only after settle(). `about` and
  // `details` belong to the closed dialog and must not be used below.
  EXPECT_FALSE(s.about_shown());
  settle();
  EXPECT_EQ(item(u"AboutDialog"_qs), nullptr);
  // Opened again, it shows the details as they are now.
  s.set_adjust_geoid(u"/grids/second.gtx"_qs);
  ASSERT_TRUE(press_accessible(item(u"show_about"_qs)));
  settle();
  // The geoid was changed while the dialog was closed, so text kept from the first opening would
  // still name first.gtx.
  EXPECT_TRUE(item(u"about_details"_qs)->property("text").toString().contains(u"second.gtx"));
  ASSERT_TRUE(press_accessible(item(u"close_about"_qs)));
  EXPECT_FALSE(s.about_shown());
}

TEST_F(WidgetsTest, TextsThatShowDataArePlain) {
  open();
  MainWindowState& s = ui();
  // Rich text would turn this into an image and a bold word; plain text shows the characters as
  // they are.
  const QString markup = u"<img src=\"x.png\"><b>not bold</b>"_qs;
  s.set_confirm_replace_file(markup);
  s.set_confirm_copc_file(markup);
  s.set_about_title(markup);
  // All three pop-ups are shown together so that one walk over the window's items meets the texts
  // of each.
  s.set_confirm_replace_shown(true);
  s.set_confirm_copc_shown(true);
  s.set_about_shown(true);
  settle();
  const QStringList texts{
      u"confirm_title"_qs,       u"confirm_path"_qs,        u"confirm_explanation"_qs,
      u"about_title"_qs,         u"about_details"_qs,       u"about_notices"_qs,
      u"about_method_credit"_qs, u"about_notices_intro"_qs, u"log_text"_qs,
      u"status_text"_qs,         u"JobLogNote"_qs,          u"tab_title"_qs};
  // Counts the items checked, because a renamed or absent item would otherwise be skipped without
  // a failure.
  int seen = 0;
  for (QQuickItem* i : all_items(win())) {
    if (!texts.contains(i->objectName())) continue;
    EXPECT_EQ(i->property("textFormat").toInt(), 0) << i->objectName().toStdString();
    ++seen;
  }
  // The list has twelve names. "tab_title" is one of them but occurs eight times, which adds
  // seven: at least 19 items. It is a lower bound because a name may also occur in more than one
  // pop-up.
  EXPECT_GE(seen, texts.size() + 7);  // the eight tab titles
  EXPECT_EQ(item(u"confirm_path"_qs)->property("text").toString(), markup);
}

TEST_F(WidgetsTest, PicturesOfThePopupsAndAbout) {
  // The palette belongs to the whole application, so it is kept here and put back at the end for
  // the tests that follow.
  const QPalette light = QGuiApplication::palette();
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    // Set before open(), so that the window is built under the scheme being pictured.
    QGuiApplication::setPalette(dark ? dark_palette() : light);
    open();
    const std::string scheme = dark ? "dark" : "light";
    const QColor window(dark ? u"#1c1c1c"_qs : u"#fafafa"_qs);
    const QColor accent(dark ? u"#60cdff"_qs : u"#005fb8"_qs);
    // An alpha of 0xcc is 204 / 255, or 80 % black, which leaves a fifth of the window's colour:
    // 250 becomes 50 in the light scheme, and 28 about 6 in the dark one.
    const QColor dimmed = over(QColor(u"#cc000000"_qs), window);
    MainWindowState& s = ui();
    s.set_status_text(u"not started: a long status line that shows how the bar elides it"_qs);
    s.set_log_text(
        u"Ferlo 1.0.1.171 (641adfd) - 219 CRS entries, 89 TH-LDP zones built in.\nReady."_qs);
    s.set_progress(0.4f);
    resize(1000, 720);
    QImage shot = grab(win());
    EXPECT_TRUE(
        shot.save(QString::fromStdString(screenshot_path("job-area-" + scheme + ".png").string())));
    // This corner pixel shows the bare window background. The pop-up checks below read the same
    // pixel to see it dimmed.
    EXPECT_EQ(shot.pixelColor(2, 2), window);
    // The bar is filled in the accent for 40 % of its width, across its middle row.
    const QRect bar = device_rect(win(), item(u"JobProgressBar"_qs));
    // One device pixel high, so that the number of accent pixels is the filled length itself; for
    // a bar 220 device pixels wide, 0.4 makes 88. The tolerance of 2 leaves room for the end of
    // the fill.
    const QRect middle(bar.left(), bar.center().y(), bar.width(), 1);
    EXPECT_NEAR(count_like(shot, middle, accent, 8), 0.4 * bar.width(), 2);
    // The log's two lines are drawn.
    const QImage log = grab_item(win(), item(u"log_view"_qs));
    EXPECT_EQ(ink_rows(log, {}, dominant_colour(log)).size(), 2u);

    // Each pop-up dims the window and shows its panel in the window's colour.
    auto dims_the_window = [&](const QString& name) {
      // A fresh picture for each pop-up, so settle() must come before the call. It is returned so
      // that the saved file is the very picture that was checked.
      const QImage picture = grab(win());
      // A small difference is allowed for the rounding of the blend.
      EXPECT_LE(difference(picture.pixelColor(2, 2), dimmed), 2) << name.toStdString();
      const QRect panel = device_rect(win(), find_under(item(name), u"panel"_qs));
      // The dominant colour is used because text and buttons cover parts of the panel.
      EXPECT_EQ(dominant_colour(picture, panel), window) << name.toStdString();
      return picture;
    };
    s.set_confirm_replace_file(u"C:\\survey\\out\\site_thinned.laz"_qs);
    s.set_confirm_replace_shown(true);
    settle();
    EXPECT_TRUE(dims_the_window(u"ConfirmReplaceOutput"_qs)
                    .save(QString::fromStdString(
                        screenshot_path("confirm-replace-" + scheme + ".png").string())));
    // Hidden before the next one is shown: two backdrops would dim the corner twice, 250 to 50 to
    // 10, and it would no longer match `dimmed`.
    s.set_confirm_replace_shown(false);
    s.set_confirm_copc_file(u"C:\\survey\\site.copc.laz"_qs);
    s.set_confirm_copc_shown(true);
    settle();
    EXPECT_TRUE(dims_the_window(u"ConfirmClassifyCopc"_qs)
                    .save(QString::fromStdString(
                        screenshot_path("confirm-copc-" + scheme + ".png").string())));
    s.set_confirm_copc_shown(false);
    ASSERT_TRUE(press_accessible(item(u"show_about"_qs)));
    settle();
    EXPECT_TRUE(
        dims_the_window(u"AboutDialog"_qs)
            .save(QString::fromStdString(screenshot_path("about-" + scheme + ".png").string())));
    // Ends this scheme's session, so that the next round opens a new window under the other
    // palette.
    session_.reset();
  }
  QGuiApplication::setPalette(light);
}

}  // namespace
}  // namespace ferlo::gui::test
