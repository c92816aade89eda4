// An open dialog or pop-up holds the keyboard: it takes the focus on its first control, Tab and
// Shift+Tab go round its own controls, nothing behind it takes the focus or sees a key, and
// closing it gives the focus back to the control that opened it, whether it was opened with
// the mouse, the keyboard or assistive technology.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QTest>
#include <fstream>
#include <functional>

#include "support/ui_walk.hpp"
#include "window/fixture.hpp"

namespace ferlo::gui::test {
namespace {

// Counts the keys that reach an item of the window outside `inside`, its ancestors aside: a
// key the dialog's controls leave unused goes up through them, and nowhere else.
class KeysBehind : public QObject {
 public:
  explicit KeysBehind(QQuickItem* inside) : inside_(inside) {
    QCoreApplication::instance()->installEventFilter(this);
  }
  ~KeysBehind() override { QCoreApplication::instance()->removeEventFilter(this); }
  QStringList seen;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
    auto* item = qobject_cast<QQuickItem*>(watched);
    if (item == nullptr || item == inside_ || inside_->isAncestorOf(item) ||
        item->isAncestorOf(inside_)) {
      return false;
    }
    seen << item->objectName() + u':' + QString::number(static_cast<QKeyEvent*>(event)->key());
    return false;
  }

 private:
  QQuickItem* inside_;
};

enum class How { Click, Key, Assistive };
class DialogFocusTest;

const char* name(How how) {
  switch (how) {
    case How::Click:
      return "click";
    case How::Key:
      return "Space";
    case How::Assistive:
      return "press action";
  }
  return "";
}

// One dialog: the page it is opened over, what must be open first, the control that opens it
// (or that has the focus when the program opens it by itself), its Loader, its first control
// and the control that closes it.
struct Dialog {
  const char* what;
  int tab;
  std::function<void(DialogFocusTest&)> before;
  const char16_t* opener;
  // Set: the program opens the dialog by itself (a finished measurement, a speed test), with
  // the opener holding the focus.
  std::function<void(MainWindowState&)> opened_by_program;
  const char16_t* part;
  const char16_t* first;
  const char16_t* close;
};

class DialogFocusTest : public WindowTest {
 public:
  using WindowTest::settle;
  MainWindowState& ui() { return session_->state(); }
  const std::filesystem::path& home() const { return home_; }
  QQuickWindow& win() { return session_->window(); }

  // The named item that holds the keyboard focus: the focus item or its nearest named
  // ancestor (a field's inner editor has no name of its own).
  QString focus_name() {
    QQuickItem* f = win().activeFocusItem();
    while (f != nullptr && f->objectName().isEmpty()) f = f->parentItem();
    return f != nullptr ? f->objectName() : u"(none)"_qs;
  }
  bool focus_in(QQuickItem* area) {
    QQuickItem* f = win().activeFocusItem();
    return f != nullptr && area->isAncestorOf(f);
  }
  void work(QQuickItem* target, How how) {
    switch (how) {
      case How::Click:
        QTest::mouseClick(
            &win(), Qt::LeftButton, {},
            target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
        break;
      case How::Key:
        // Reached by Tab, then Space.
        target->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(&win(), Qt::Key_Space);
        break;
      case How::Assistive:
        ASSERT_TRUE(press_accessible(target));
        break;
    }
    settle();
    settle();
  }
  // Tab (or Shift+Tab) from the first control until it has the focus again: the controls in
  // the order the key reached them. Every one must lie in the dialog.
  QStringList round(QQuickItem* dialog, const QString& first, bool back) {
    QStringList order;
    for (int i = 0; i < 60; ++i) {
      if (back) {
        QTest::keyClick(&win(), Qt::Key_Tab, Qt::ShiftModifier);
      } else {
        QTest::keyClick(&win(), Qt::Key_Tab);
      }
      EXPECT_TRUE(focus_in(dialog))
          << "key " << i << " took the focus to " << focus_name().toStdString();
      if (focus_name() == first) return order;
      order << focus_name();
    }
    ADD_FAILURE() << "Tab never came back to " << first.toStdString();
    return order;
  }
};

void open_picker(DialogFocusTest& t) {
  emit t.ui().pick_path(u"r-to"_qs);
  t.settle();
}

// An input and an output that both exist: Start asks before replacing the output.
void existing_output(DialogFocusTest& t) {
  const std::filesystem::path in = t.home() / "in.las";
  const std::filesystem::path out = t.home() / "out.laz";
  std::ofstream(in) << "only its existence is looked at before the job runs";
  std::ofstream(out) << "an earlier result";
  t.ui().set_thin_input(QString::fromStdString(in.string()));
  t.ui().set_thin_output(QString::fromStdString(out.string()));
  t.settle();
}

const Dialog kDialogs[] = {
    {"Settings", 4, nullptr, u"open_settings", nullptr, u"settings_part", u"settings_geoid/edit",
     u"close_settings"},
    {"About", 4, nullptr, u"show_about", nullptr, u"about_part", u"about_details", u"close_about"},
    {"CRS picker", 1, nullptr, u"reproject_to/browse", nullptr, u"crs_picker_part",
     u"crs_picker_query", u"close_crs_picker"},
    {"LDP design", 1, open_picker, u"open_ldp_design", nullptr, u"ldp_design_part",
     u"ldp_name/edit", u"close_ldp_design"},
    {"Replace the output", 4, existing_output, u"StartCancelButton", nullptr,
     u"confirm_replace_part", u"keep_output", u"keep_output"},
    {"Already COPC", 5, nullptr, u"StartCancelButton",
     [](MainWindowState& s) { s.set_confirm_copc_shown(true); }, u"confirm_copc_part",
     u"cancel_copc_classify", u"cancel_copc_classify"},
    {"Speed test", 7, nullptr, u"open_settings",
     [](MainWindowState& s) {
       s.set_speed_test_text(u"frames 120, 16.2 ms a frame"_qs);
       s.set_speed_test_shown(true);
     },
     u"speed_test_part", u"speed_test_report", u"speed_test_close"},
    {"Stockpile volume", 7, nullptr, u"show_about",
     [](MainWindowState& s) {
       s.set_stockpile_text(u"STOCKPILE  area 100.00 m2  volume 200.00 m3"_qs);
       s.set_stockpile_shown(true);
     },
     u"stockpile_part", u"stockpile_text", u"close_stockpile"},
};

TEST_F(DialogFocusTest, EachDialogHoldsTheKeyboardAndGivesItBack) {
  open();
  QAccessible::setActive(true);
  for (const Dialog& d : kDialogs) {
    for (How how : {How::Click, How::Key, How::Assistive}) {
      // The program's own openings happen once, with the opener reached by Tab.
      if (d.opened_by_program && how != How::Key) continue;
      SCOPED_TRACE(std::string(d.what) + ", opened by " + name(how));
      ui().set_current_tab(d.tab);
      settle();
      if (d.before) d.before(*this);
      QQuickItem* opener = need(QString::fromUtf16(d.opener));
      // The opener has the focus only if opening it gave it the focus.
      need(u"quit_app"_qs)->forceActiveFocus();
      ASSERT_EQ(focus_name(), u"quit_app");
      if (d.opened_by_program) {
        opener->forceActiveFocus(Qt::TabFocusReason);
        d.opened_by_program(ui());
        settle();
      } else {
        work(opener, how);
      }
      QQuickItem* part = need(QString::fromUtf16(d.part));
      ASSERT_FALSE(part->childItems().isEmpty()) << "not opened";
      QQuickItem* dialog = part->childItems().front();
      const QString first = QString::fromUtf16(d.first);
      EXPECT_EQ(focus_name(), first);

      KeysBehind behind(dialog);
      const QStringList forward = round(dialog, first, false);
      EXPECT_FALSE(forward.isEmpty());
      EXPECT_FALSE(forward.contains(first));
      // Backwards the same controls come in the opposite order.
      QStringList backward = round(dialog, first, true);
      std::reverse(backward.begin(), backward.end());
      EXPECT_EQ(backward, forward);
      EXPECT_TRUE(behind.seen.isEmpty()) << behind.seen.join(u' ').toStdString();
      EXPECT_FALSE(ui().job_running());

      work(need(QString::fromUtf16(d.close)), how);
      EXPECT_TRUE(part->childItems().isEmpty()) << "not closed";
      EXPECT_EQ(focus_name(), QString::fromUtf16(d.opener));
      if (ui().crs_picker_shown()) {
        ui().set_crs_picker_shown(false);
        settle();
      }
    }
  }
  QAccessible::setActive(false);
}

// What the fault did: Tab from the gear went on to About and Start behind the Settings
// dialog, and Space there started a job.
TEST_F(DialogFocusTest, SpaceBehindTheSettingsStartsNoJob) {
  open();
  ui().set_current_tab(4);
  settle();
  work(need(u"open_settings"_qs), How::Click);
  // Where the gear kept the focus, two Tabs reached Start.
  QTest::keyClick(&win(), Qt::Key_Tab);
  QTest::keyClick(&win(), Qt::Key_Tab);
  QTest::keyClick(&win(), Qt::Key_Space);
  settle();
  EXPECT_FALSE(ui().job_running());
  EXPECT_FALSE(ui().log_text().contains(u"Point cloud is empty"_qs))
      << ui().log_text().toStdString();
  EXPECT_TRUE(ui().settings_shown());
  for (int tabs = 1; tabs <= 12; ++tabs) {
    QTest::keyClick(&win(), Qt::Key_Tab);
    EXPECT_NE(focus_name(), u"StartCancelButton") << tabs;
    EXPECT_NE(focus_name(), u"show_about") << tabs;
  }
  // Return and Space in a field are the field's: nothing on the page behind sees them.
  const QString log = ui().log_text();
  need(u"settings_threads"_qs)->forceActiveFocus(Qt::TabFocusReason);
  KeysBehind behind(need(u"SettingsDialog"_qs));
  QTest::keyClick(&win(), Qt::Key_Return);
  QTest::keyClick(&win(), Qt::Key_Space);
  settle();
  EXPECT_TRUE(behind.seen.isEmpty()) << behind.seen.join(u' ').toStdString();
  EXPECT_FALSE(ui().job_running());
  EXPECT_EQ(ui().log_text(), log);
  EXPECT_TRUE(ui().settings_shown());
}

// Assistive technology that moves the focus to a control behind the dialog: the dialog takes
// it back, to the control it was on, and a key there acts in the dialog.
TEST_F(DialogFocusTest, FocusSetBehindTheDialogComesBack) {
  open();
  QAccessible::setActive(true);
  ui().set_current_tab(4);
  settle();
  work(need(u"open_settings"_qs), How::Click);
  QTest::keyClick(&win(), Qt::Key_Tab);
  const QString on = focus_name();
  EXPECT_EQ(on, u"settings_geoid/browse");
  QAccessibleInterface* start =
      QAccessible::queryAccessibleInterface(need(u"StartCancelButton"_qs));
  ASSERT_NE(start, nullptr);
  ASSERT_NE(start->actionInterface(), nullptr);
  start->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
  settle();
  EXPECT_EQ(focus_name(), on);
  QTest::keyClick(&win(), Qt::Key_Tab);
  EXPECT_EQ(focus_name(), u"open_geoid_folder");
  EXPECT_FALSE(ui().job_running());
  QAccessible::setActive(false);
}

// Dialog over dialog, by the keyboard alone: Settings, its Default CRS's picker, the LDP
// designer from the picker. Each one closed gives the keyboard back to the one below, on the
// control that opened it.
TEST_F(DialogFocusTest, StackedDialogsHandTheKeyboardDown) {
  open();
  ui().set_current_tab(4);
  settle();
  work(need(u"open_settings"_qs), How::Key);
  EXPECT_EQ(focus_name(), u"settings_geoid/edit");
  work(need(u"settings_crs/browse"_qs), How::Key);
  ASSERT_TRUE(ui().crs_picker_shown());
  EXPECT_EQ(focus_name(), u"crs_picker_query");
  // Tab stays in the picker, above the Settings dialog.
  QQuickItem* picker = need(u"CrsPicker"_qs);
  for (int i = 0; i < 5; ++i) {
    QTest::keyClick(&win(), Qt::Key_Tab);
    EXPECT_TRUE(focus_in(picker)) << focus_name().toStdString();
  }
  work(need(u"open_ldp_design"_qs), How::Key);
  ASSERT_TRUE(ui().ldp_design_shown());
  EXPECT_EQ(focus_name(), u"ldp_name/edit");
  QQuickItem* ldp = need(u"LdpDesignDialog"_qs);
  for (int i = 0; i < 20; ++i) {
    QTest::keyClick(&win(), Qt::Key_Tab);
    EXPECT_TRUE(focus_in(ldp)) << focus_name().toStdString();
  }
  work(need(u"close_ldp_design"_qs), How::Key);
  EXPECT_EQ(focus_name(), u"open_ldp_design");
  work(need(u"close_crs_picker"_qs), How::Key);
  EXPECT_EQ(focus_name(), u"settings_crs/browse");
  work(need(u"close_settings"_qs), How::Key);
  EXPECT_EQ(focus_name(), u"open_settings");
  // With no dialog open Tab goes round the window again.
  QTest::keyClick(&win(), Qt::Key_Tab);
  EXPECT_EQ(focus_name(), u"show_about");
}

// A drop-down's list lies outside the dialog, in the window's pop-up layer: while it is open it
// keeps the keyboard, and a choice made with the keys lands in the dialog's field.
TEST_F(DialogFocusTest, ADropDownInADialogStillChoosesByKeyboard) {
  open();
  ui().set_current_tab(4);
  settle();
  work(need(u"open_settings"_qs), How::Click);
  QQuickItem* combo = need(u"settings_output_ext"_qs);
  work(combo, How::Click);
  auto* popup = combo->property("popup").value<QObject*>();
  ASSERT_NE(popup, nullptr);
  EXPECT_TRUE(popup->property("visible").toBool());
  const int was = ui().settings_output_ext();
  QTest::keyClick(&win(), was == 0 ? Qt::Key_Down : Qt::Key_Up);
  QTest::keyClick(&win(), Qt::Key_Return);
  settle();
  EXPECT_FALSE(popup->property("visible").toBool());
  EXPECT_EQ(ui().settings_output_ext(), 1 - was);
  EXPECT_EQ(focus_name(), u"settings_output_ext");
  EXPECT_TRUE(ui().settings_shown());
}

}  // namespace
}  // namespace ferlo::gui::test
