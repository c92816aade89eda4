// The Index (COPC) page in the whole window: its fields, layout, scrolling, what assistive
// technology is told, and a job's life in the window.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleValueInterface>
#include <QGuiApplication>
#include <QPalette>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <future>
#include <mutex>

#include "bin/gui/job_runner.hpp"
#include "support/child.hpp"
#include "support/gated_arm.hpp"
#include "support/pixels.hpp"
#include "support/print.hpp"
#include "support/ui_walk.hpp"
#include "window/fixture.hpp"

namespace ferlo::gui::test {
namespace {

namespace fs = std::filesystem;

// Drives the Index page through a real main window and checks it from both sides: the state object
// behind the page and the items drawn from it. A test opens the window, switches to the tab
// through the state, lets the window settle, then acts by key press, accessibility call or state
// setter and reads back properties, scene rectangles or pixels. The tab must be shown before its
// items are looked up, since they exist only while the page does. Most checks need no job; the
// closing test runs one on a generated point cloud and holds it at a gate so that the order of
// events is fixed.
class IndexPage : public WindowTest {
 protected:
  MainWindowState& ui() { return session_->state(); }
  QQuickWindow& win() { return session_->window(); }
  // Looked up afresh on each call, because leaving the tab destroys the page and a kept pointer
  // would dangle.
  QQuickItem* page() { return item(u"IndexTab"_qs); }
  void show_page() {
    ui().set_current_tab(6);
    settle();
    ASSERT_NE(page(), nullptr);
  }
  // The height the page's column asks for, its 12 px padding included.
  double needed() {
    // Taken from the column's implicit height and not from contentHeight, which grows to the
    // view's height once everything fits and would then no longer tell what the content needs.
    auto* column = page()->property("column").value<QQuickItem*>();
    return column->implicitHeight() + 24;
  }
  // Resizes the window so that the page is `height` high.
  void page_height(double height) {
    // Each pass changes the window by the height still missing: a page of 560 asked to be 500
    // shrinks the window by 60. Further passes correct what the layout did with the first. The
    // window moves in whole pixels and the final check is exact, so the height asked for must be
    // one it can reach.
    for (int i = 0; i < 3 && page()->height() != height; ++i) {
      resize(win().width(),
             win().height() + static_cast<int>(std::lround(height - page()->height())));
    }
    ASSERT_EQ(page()->height(), height);
  }
  // Runs the fixture program as a child process to write a cloud of that many points under the
  // test's home folder. A failed run is recorded with the child's error output, but the path is
  // still returned and the test goes on.
  std::string cloud(const std::string& name, uint64_t points) {
    const std::string path = (home_ / name).string();
    const ChildResult r =
        run_child({FERLO_FIXTURE, "--out", path, "--points", std::to_string(points)});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return path;
  }
};

TEST_F(IndexPage, TheFirstVisit) {
  open();
  show_page();
  struct Field {
    const char16_t* name;
    const char16_t* label;
    const char16_t* hint;
  };
  // The name is a prefix: the field's parts are found as name/label, name/edit and name/browse.
  for (const Field& f : {Field{u"index_input", u"Point cloud:", u"input .las / .laz"},
                         Field{u"index_output", u"Output:", u"output .copc.laz"}}) {
    const QString n = QString::fromUtf16(f.name);
    EXPECT_EQ(item(n + u"/label"_qs)->property("text").toString(), QString::fromUtf16(f.label));
    EXPECT_EQ(item(n + u"/edit"_qs)->property("text").toString(), u"");
    EXPECT_EQ(item(n + u"/edit"_qs)->property("placeholderText").toString(),
              QString::fromUtf16(f.hint));
    EXPECT_NE(item(n + u"/browse"_qs), nullptr);
  }
  QQuickItem* combo = item(u"index_node_size"_qs);
  // The untouched choice is index 2 of 0 to 3. The four entries stand for spans 32, 64, 128 and
  // 256, so each index doubles the one before.
  EXPECT_EQ(combo->property("displayText").toString(), u"Normal - recommended (span 128)");
  EXPECT_EQ(combo->property("count").toInt(), 4);
  EXPECT_EQ(item(u"index_node_size_label"_qs)->property("text").toString(), u"Node size:");
  // Lengths stand in for the full wording here, so a change to either note's text has to bring its
  // number along.
  EXPECT_EQ(item(u"index_note_what"_qs)->property("text").toString().size(), 288);
  EXPECT_EQ(item(u"index_note_cost"_qs)->property("text").toString().size(), 347);
  EXPECT_EQ(item(u"index_note_what"_qs)->property("rows").toInt(), 4);
  EXPECT_EQ(item(u"index_note_cost"_qs)->property("rows").toInt(), 5);
  // The page scrolls: the hint's condition holds on this tab.
  EXPECT_TRUE(ui().page_scrolls());
}

TEST_F(IndexPage, TheRowsAndTheNodeSizeChoice) {
  open();
  resize(1000, 720);
  show_page();
  const QRectF p = scene_rect(page());
  EXPECT_EQ(p.left(), 12);
  EXPECT_EQ(p.width(), 1000 - 24);
  for (const char16_t* row : {u"index_input", u"index_output", u"index_node_size_row",
                              u"index_note_what", u"index_note_cost"}) {
    const QRectF r = scene_rect(item(QString::fromUtf16(row)));
    // With the window 1000 wide the page spans 12 to 988. Its own padding then puts each row at
    // 24, with a width of 976 - 24 = 952.
    EXPECT_EQ(r.left(), p.left() + 12) << QString::fromUtf16(row).toStdString();
    EXPECT_EQ(r.width(), p.width() - 24) << QString::fromUtf16(row).toStdString();
  }
  EXPECT_EQ(scene_rect(item(u"index_input"_qs)).top(), p.top() + 12);
  const QRectF label = scene_rect(item(u"index_node_size_label"_qs));
  const QRectF combo = scene_rect(item(u"index_node_size"_qs));
  const QRectF row = scene_rect(item(u"index_node_size_row"_qs));
  EXPECT_EQ(label.width(), 128);
  EXPECT_EQ(label.left(), row.left());
  // The label's 128 px plus a gap of 8.
  EXPECT_EQ(combo.left(), row.left() + 136);
  EXPECT_EQ(combo.right(), row.right());
  EXPECT_EQ(combo.height(), row.height());
  // The three labels line up.
  EXPECT_EQ(scene_rect(item(u"index_input/label"_qs)).right(), label.right());
  // At least 18 px for each of the note's rows: 4 x 18 = 72 here, 5 x 18 = 90 for the next.
  EXPECT_GE(item(u"index_note_what"_qs)->height(), 72);
  EXPECT_GE(item(u"index_note_cost"_qs)->height(), 90);

  // Two ways: a choice is stored at once, a stored value moves the choice.
  QQuickItem* box = item(u"index_node_size"_qs);
  // The key is sent to the window, which hands it to the focused item, so the box needs the focus
  // first. Down then moves from index 2 to 3.
  box->forceActiveFocus();
  QTest::keyClick(&win(), Qt::Key_Down);
  EXPECT_EQ(ui().index_node_size(), 3);
  EXPECT_EQ(box->property("displayText").toString(), u"Largest (span 256)");
  ui().set_index_node_size(0);
  EXPECT_EQ(box->property("displayText").toString(), u"Small - least memory (span 32)");
}

TEST_F(IndexPage, MoreBelowOnlyPastTwoPixels) {
  open();
  resize(1000, 720);
  show_page();
  // Measured once, at this width. page_height changes only the window's height, so the notes keep
  // their wrapping and the value stays good for both calls.
  const double need = needed();
  // Two pixels hidden do not count as more below; three, in the next step, do.
  page_height(need - 2);
  EXPECT_EQ(page()->property("contentHeight").toDouble(), need);
  EXPECT_FALSE(ui().more_below());
  page_height(need - 3);
  EXPECT_TRUE(ui().more_below());
  EXPECT_NE(item(u"ScrollHint"_qs), nullptr);
  // Scrolled to within 2 px of the end, then to the end.
  page()->setProperty("contentY", 1.0);
  // Of the 3 px hidden, 1 is scrolled past and 2 remain, which is within the limit again.
  EXPECT_FALSE(ui().more_below());
  page()->setProperty("contentY", 0.0);
  EXPECT_TRUE(ui().more_below());
  page()->setProperty("contentY", 3.0);
  EXPECT_FALSE(ui().more_below());
  // A page taller than its content fills the view and scrolls nothing.
  resize(1000, 900);
  EXPECT_EQ(page()->property("contentHeight").toDouble(), page()->height());
  EXPECT_FALSE(ui().more_below());
}

TEST_F(IndexPage, ANarrowWindowWrapsTheNotesAndScrollsThemIntoView) {
  open();
  resize(1000, 720);
  show_page();
  // Read before the window narrows, as the measure that the wrapped text must exceed.
  const double wide_text = item(u"index_note_cost"_qs)->property("implicitHeight").toDouble();
  // As narrow as the window goes (its bottom bar sets that), and short.
  resize(win().minimumWidth(), 560);
  EXPECT_EQ(page()->width(), win().width() - 24);
  QQuickItem* note = item(u"index_note_cost"_qs);
  // More lines, and all of them get their room.
  EXPECT_GT(note->property("implicitHeight").toDouble(), wide_text);
  // Text can ask for a fraction of a pixel; rounding up demands that the row covers its last line
  // in full.
  EXPECT_GE(note->height(), std::ceil(note->property("implicitHeight").toDouble()));
  QQuickItem* first = item(u"index_note_what"_qs);
  EXPECT_GE(first->height(), std::ceil(first->property("implicitHeight").toDouble()));
  // Never wider than the view, so no sideways bar.
  EXPECT_EQ(page()->property("contentWidth").toDouble(), page()->width());
  EXPECT_LE(scene_rect(note).right(), scene_rect(page()).right() - 12);
  // Fatal, because the scrolling steps below prove nothing if the whole page already fits.
  ASSERT_TRUE(ui().more_below());
  // The largest scroll offset: content height less the part in view.
  const double end = page()->property("contentHeight").toDouble() - page()->height();
  page()->setProperty("contentY", end);
  settle();
  EXPECT_FALSE(ui().more_below());
  // The last note ends 12 px above the view's bottom.
  EXPECT_EQ(scene_rect(note).bottom(), scene_rect(page()).bottom() - 12);
}

TEST_F(IndexPage, ANewPageEachVisitAtTheTopWithTheValues) {
  open();
  show_page();
  // A QPointer turns null when its item is destroyed, so it can show later that the page was
  // deleted and not merely hidden.
  QPointer<QQuickItem> first = page();
  // Enters the text through the field itself, not the state, so the next check proves that an edit
  // is stored.
  QAccessible::queryAccessibleInterface(item(u"index_input/edit"_qs))
      ->setText(QAccessible::Value, u"/survey/site.laz"_qs);
  EXPECT_EQ(ui().index_input(), u"/survey/site.laz");
  ui().set_index_node_size(1);
  // Made small and scrolled by 20 px, so that an offset carried over to the next visit would show
  // up as something other than 0.
  resize(860, 420);
  page()->setProperty("contentY", 20.0);
  ui().set_current_tab(0);
  settle();
  EXPECT_TRUE(first.isNull());
  ui().set_current_tab(6);
  settle();
  EXPECT_EQ(page()->property("contentY").toDouble(), 0.0);
  EXPECT_EQ(item(u"index_input/edit"_qs)->property("text").toString(), u"/survey/site.laz");
  EXPECT_EQ(item(u"index_node_size"_qs)->property("displayText").toString(), u"Medium (span 64)");
}

TEST_F(IndexPage, TheBrowseButtonsFillTheFields) {
  open();
  show_page();
  // The answer has to be queued before the press, which opens the fake dialog and has its result
  // checked straight afterwards.
  fakes_.dialogs->answers.push_back({u"/survey/north.laz"_qs});
  ASSERT_TRUE(press_accessible(item(u"index_input/browse"_qs)));
  EXPECT_EQ(ui().index_input(), u"/survey/north.laz");
  // The output was empty, so it is derived from the input: north.laz gives north.copc.laz in the
  // same folder.
  EXPECT_EQ(ui().index_output(), u"/survey/north.copc.laz");
  EXPECT_EQ(item(u"index_output/edit"_qs)->property("text").toString(), u"/survey/north.copc.laz");
  // With an output there, only the input changes.
  fakes_.dialogs->answers.push_back({u"/survey/south.laz"_qs});
  ASSERT_TRUE(press_accessible(item(u"index_input/browse"_qs)));
  EXPECT_EQ(ui().index_output(), u"/survey/north.copc.laz");
  fakes_.dialogs->answers.push_back({u"/out/x.copc.laz"_qs});
  ASSERT_TRUE(press_accessible(item(u"index_output/browse"_qs)));
  EXPECT_EQ(ui().index_output(), u"/out/x.copc.laz");
  EXPECT_EQ(fakes_.dialogs->calls.back().kind, FakeFileDialogs::Kind::Save);
  // The save request names no start folder, even though both fields hold paths by now.
  EXPECT_EQ(fakes_.dialogs->calls.back().request.start_folder, std::nullopt);
}

TEST_F(IndexPage, WhatAssistiveTechnologyIsTold) {
  open();
  show_page();
  auto iface = [&](const char16_t* name) {
    return QAccessible::queryAccessibleInterface(item(QString::fromUtf16(name)));
  };
  EXPECT_EQ(iface(u"index_node_size_label")->role(), QAccessible::StaticText);
  EXPECT_EQ(iface(u"index_node_size_label")->text(QAccessible::Name), u"Node size:");
  for (const char16_t* note : {u"index_note_what", u"index_note_cost"}) {
    EXPECT_EQ(iface(note)->role(), QAccessible::StaticText);
    EXPECT_EQ(iface(note)->text(QAccessible::Name),
              item(QString::fromUtf16(note))->property("text").toString());
  }
  EXPECT_EQ(iface(u"index_input/label")->text(QAccessible::Name), u"Point cloud:");
  EXPECT_EQ(iface(u"index_input/edit")->role(), QAccessible::EditableText);
  // The same interface is kept across the change of state below, so its name must follow the
  // current entry and not be fixed when it is first asked for.
  QAccessibleInterface* combo = iface(u"index_node_size");
  EXPECT_EQ(combo->role(), QAccessible::ComboBox);
  // Qt's bridge has no value for a combo box; the current entry is its name.
  EXPECT_EQ(combo->text(QAccessible::Name), u"Normal - recommended (span 128)");
  ui().set_index_node_size(3);
  EXPECT_EQ(combo->text(QAccessible::Name), u"Largest (span 256)");
  ASSERT_NE(combo->actionInterface(), nullptr);
  EXPECT_TRUE(
      combo->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
}

TEST_F(IndexPage, ClosingTheWindowDuringAJobCancelsItAndWaits) {
  open();
  show_page();
  const std::string input = cloud("in.laz", 1500000);
  ui().set_index_input(QString::fromStdString(input));
  ui().set_index_output(QString::fromStdString((home_ / "in.copc.laz").string()));
  // Shared, because both the test and the arm function installed in the runner use it.
  auto gate = std::make_shared<Gate>();
  // Installed before Start is pressed, so that this job is the one to be held.
  session_->callbacks().jobs->arm = gated_arm(gate);
  ASSERT_TRUE(press_accessible(item(u"StartCancelButton"_qs)));
  EXPECT_EQ(item(u"StartCancelButton"_qs)->property("text").toString(), u"Cancel");
  // Blocks until the job has come to the gate. From here it is surely running and cannot finish
  // until the gate opens, so the checks on the close do not race with it.
  gate->reached.get_future().wait();
  // The title bar's close: the window stays, and says why.
  EXPECT_FALSE(win().close());
  EXPECT_TRUE(win().isVisible());
  EXPECT_EQ(ui().status_text(), u"cancelling...");
  // The job is still held, so the flag can only have been raised by the close request.
  EXPECT_TRUE(session_->callbacks().cancel->load());
  // The Close button is not offered meanwhile.
  EXPECT_FALSE(item(u"quit_app"_qs)->isEnabled());
  // Opened only after the checks above; earlier, the job could end and replace "cancelling..."
  // before it was read.
  gate->opened.set_value();
  // Waits while processing events, which the window needs to learn of the job's end.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !ui().job_running(); }, 120000));
  EXPECT_EQ(ui().status_text(), u"cancelled");
  EXPECT_TRUE(ui().log_text().endsWith(u"\nerror: cancelled"));
  // A cancelled job leaves no partial output behind.
  EXPECT_FALSE(fs::exists(home_ / "in.copc.laz"));
  EXPECT_FALSE(session_->callbacks().jobs->quit_when_done);
}

TEST_F(IndexPage, PicturesInBothSchemes) {
  // The palette belongs to the whole application, so it is kept here and put back at the end for
  // the tests that follow.
  const QPalette light = QGuiApplication::palette();
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    // Set before the window opens, so that the window is built in the scheme under test.
    QGuiApplication::setPalette(dark ? dark_palette() : light);
    open();
    resize(860, 560);
    show_page();
    const QColor window(dark ? u"#1c1c1c"_qs : u"#fafafa"_qs);
    const QColor accent(dark ? u"#60cdff"_qs : u"#005fb8"_qs);
    ui().set_index_input(u"D:\\survey\\site.laz"_qs);
    ui().set_index_output(u"D:\\survey\\site.copc.laz"_qs);
    ui().set_index_node_size(3);
    ui().set_log_text(
        u"Ferlo 1.0.1.171 (641adfd) - 219 CRS entries, 89 TH-LDP zones built in.\nReady.\n\n"
        u"Index\n  points  2000000\n  span    256\n  ->      D:\\survey\\site.copc.laz"_qs);
    ui().set_status_text(u"1000000 / 4000000 points"_qs);
    ui().set_progress(0.25f);
    settle();
    QQuickItem* close = item(u"quit_app"_qs);
    QQuickItem* start = item(u"StartCancelButton"_qs);
    // The two pictures differ only in the job_running flag, set by hand with no job behind it.
    // What changes between them is therefore due to that flag.
    const QImage idle = grab(win());
    ui().set_job_running(true);
    settle();
    const std::string scheme = dark ? "dark" : "light";
    const QImage running = grab(win());
    EXPECT_TRUE(running.save(
        QString::fromStdString(screenshot_path("index-page-" + scheme + ".png").string())));
    EXPECT_EQ(running.pixelColor(2, 2), window);
    // While the job runs, Close is drawn disabled: its text in another colour, standing out
    // less; Settings, still enabled, looks as it did.
    const QRect c = device_rect(win(), close);
    const QColor face = dominant_colour(idle, c);
    const int text = count_unlike(idle, c, face);
    // Makes sure there is text to compare. With none, the bound of half the text pixels below
    // would be 0 and would pass on an unchanged button.
    EXPECT_GT(text, 30);
    EXPECT_GE(count_changed(idle.copy(c), running.copy(c)), text / 2);
    EXPECT_LT(contrast(running, c, dominant_colour(running, c)), contrast(idle, c, face));
    const QRect gear = device_rect(win(), item(u"open_settings"_qs));
    EXPECT_EQ(count_changed(idle.copy(gear), running.copy(gear)), 0);
    // "Start" is the primary, accent-filled button; "Cancel" is not.
    const QRect s = device_rect(win(), start);
    EXPECT_LE(difference(dominant_colour(idle, s), accent), 2);
    EXPECT_GT(difference(dominant_colour(running, s), accent), 48);
    // The hint under the page is drawn in the accent.
    ASSERT_NE(item(u"ScrollHint"_qs), nullptr);
    // The wide tolerance takes in the softened edges of the letters, which blend the accent with
    // the background.
    EXPECT_GT(count_like(running, device_rect(win(), item(u"ScrollHint"_qs)), accent, 48), 20);

    ui().set_job_running(false);
    resize(win().minimumWidth(), 560);
    const QImage narrow = grab(win());
    EXPECT_TRUE(narrow.save(
        QString::fromStdString(screenshot_path("index-page-narrow-" + scheme + ".png").string())));
    EXPECT_EQ(narrow.pixelColor(2, 2), window);
    // Enabled again, Close looks as it did.
    EXPECT_EQ(count_changed(narrow.copy(device_rect(win(), close)), idle.copy(c)), 0);
    // Ends this window before the next round changes the palette and opens another.
    session_.reset();
  }
  QGuiApplication::setPalette(light);
}

}  // namespace
}  // namespace ferlo::gui::test
