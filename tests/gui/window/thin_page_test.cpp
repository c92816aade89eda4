// The Thin Points page in the whole window: which conditional rows exist for which form, the
// preset picked through its list, the layout, the keyboard, what assistive technology is told,
// and a new page on each visit with nothing of the old one left behind.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QImage>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <set>

#include "support/pixels.hpp"
#include "support/print.hpp"
#include "support/ui_walk.hpp"
#include "window/fixture.hpp"

namespace ferlo::gui::test {
namespace {

// Checks the Thin Points form by driving a whole window and reading back both sides of it. A test
// calls open() and then show_page(), changes MainWindowState through its setters or sends keys to
// the window, and lets settle() bring the page up to date. Results are then read from the state,
// from QML items found by object name, from their accessibility interfaces or from a grabbed
// picture. Conditional rows are destroyed and rebuilt as the choices change, so items are looked
// up afresh after a change, or held in a QPointer where their destruction is itself the result.
QAccessibleInterface* iface(QQuickItem* item) {
  return item ? QAccessible::queryAccessibleInterface(item) : nullptr;
}

// The three expected notes are compared with the page's text in full, so a change of wording there
// must be repeated here. This one is expected for each method other than 0; kNoteCell and
// kNoteDensity divide method 0 between a non-zero and a zero keep.
const QString kNoteGrid =
    u"One point per cell. Cell edges fall where the geometry does not, so a grid thins an edge "
    u"as hard as it thins a car park - the by-density method exists for that reason."_qs;
const QString kNoteCell =
    u"Distance and Dz still set the size of a neighbourhood, so flat ground thins hard while a "
    u"kerb or a batter keeps its points - but they now describe a cell rather than a cylinder, "
    u"and the keep rule chooses within it."_qs;
const QString kNoteDensity =
    u"A point goes when a kept point is within Distance horizontally AND within Dz vertically, "
    u"so flat ground thins hard while a kerb or a batter keeps its points. The first point in "
    u"each neighbourhood is kept."_qs;

class ThinPage : public WindowTest {
 protected:
  MainWindowState& ui() { return session_->state(); }
  QQuickWindow& win() { return session_->window(); }
  QQuickItem* page() { return item(u"ThinTab"_qs); }
  void show_page() {
    ui().set_current_tab(4);
    settle();
    ASSERT_NE(page(), nullptr);
  }
  // The row that exists in slot `n`, or null.
  QQuickItem* row(int n) {
    // The lookup has two steps: the loader by its slot name, then the item it has loaded. A
    // missing loader and a loader with nothing loaded both give null, so callers see only whether
    // the row exists.
    QQuickItem* loader = item(QStringLiteral("ThinRow%1").arg(n));
    return loader ? loader->property("item").value<QQuickItem*>() : nullptr;
  }
  std::set<int> rows() {
    std::set<int> out;
    // Only slots 1 to 9 are probed. A conditional row given a higher number would go unnoticed by
    // the tests that compare rows() until this bound is raised.
    for (int n = 1; n <= 9; ++n) {
      if (row(n) != nullptr) out.insert(n);
    }
    return out;
  }
  // Reads the text the closed list displays, not the index in the state, so a list that fell out
  // of step with the state would show up.
  QString shown(const char16_t* combo) {
    return need(QString::fromUtf16(combo))->property("displayText").toString();
  }
  // Picks the entry `steps` below the current one of a list from the keyboard.
  void pick_down(const char16_t* combo, int steps = 1) {
    // Key events go to the window, which hands them to the item with the focus, so the list must
    // have it first. The steps count from the current entry: 12 steps from entry 0 end on entry
    // 12.
    need(QString::fromUtf16(combo))->forceActiveFocus();
    for (int i = 0; i < steps; ++i) QTest::keyClick(&win(), Qt::Key_Down);
    settle();
  }
  // Gives an empty name when nothing has the focus, so a lost focus appears as a mismatch in the
  // compared lists instead of a null access.
  QString focused() {
    QQuickItem* f = win().activeFocusItem();
    return f ? f->objectName() : QString();
  }
};

TEST_F(ThinPage, TheRowsThatTheFormCallsFor) {
  open();
  show_page();
  struct Case {
    int method, keep, from_class, thinned;
    std::set<int> rows;
  };
  // Methods 0 to 4 call for rows 1, 2, 2, 3 and 4. A non-zero keep adds row 6, or row 5 under
  // method 4. A non-zero from_class adds row 8, and 12 adds row 7 as well; thinned adds row 9 only
  // at 2. So {2, 3, 12, 2} gives 2, then 6, then 7 and 8, then 9. Methods 5 and -1 are outside the
  // list and call for no row.
  const Case cases[] = {
      {0, 0, 0, 0, {1}},
      {1, 0, 0, 0, {2}},
      {2, 0, 0, 0, {2}},
      {3, 0, 0, 0, {3}},
      {4, 0, 0, 0, {4}},
      {4, 1, 0, 0, {4, 5}},
      {4, 3, 0, 0, {4, 5}},
      {0, 1, 0, 0, {1, 6}},
      {1, 2, 0, 0, {2, 6}},
      {2, 3, 0, 0, {2, 6}},
      {3, 1, 0, 0, {3, 6}},
      {0, 0, 3, 0, {1, 8}},
      {0, 0, 11, 0, {1, 8}},
      {0, 0, 12, 0, {1, 7, 8}},
      {0, 0, 0, 1, {1}},
      {0, 0, 0, 2, {1, 9}},
      {5, 0, 0, 0, {}},
      {-1, 0, 0, 0, {}},
      {2, 3, 12, 2, {2, 6, 7, 8, 9}},
  };
  for (const Case& c : cases) {
    // The four choices are written for each case, so nothing carries over from the case before and
    // the table can be reordered or extended freely.
    ui().set_thin_method(c.method);
    ui().set_thin_keep(c.keep);
    ui().set_thin_from_class(c.from_class);
    ui().set_thin_thinned_action(c.thinned);
    settle();
    EXPECT_EQ(rows(), c.rows) << c.method << " " << c.keep << " " << c.from_class << " "
                              << c.thinned;
  }
}

TEST_F(ThinPage, ARowIsKeptWhileItsConditionHoldsAndRebuiltWithTheStoredText) {
  open();
  show_page();
  pick_down(u"thin_method");
  ASSERT_EQ(rows(), std::set<int>{2});
  // A QPointer becomes null when its object is destroyed. That lets the test tell a row that was
  // kept from one that was rebuilt under the same name.
  QPointer<QQuickItem> cell = row(2);
  need(u"thin_cell/edit"_qs)->forceActiveFocus();
  // Selecting the old text first makes the typed characters replace it. The state is then read
  // without settle(), so the edit has to store its text as the keys arrive.
  QTest::keyClick(&win(), Qt::Key_A, Qt::ControlModifier);
  for (char c : std::string("0.7")) QTest::keyClick(&win(), c);
  EXPECT_EQ(ui().thin_cell(), u"0.7");
  // 2D grid to 3D grid: the same row, still showing what was typed.
  pick_down(u"thin_method");
  EXPECT_EQ(ui().thin_method(), 2);
  EXPECT_EQ(row(2), cell.data());
  EXPECT_EQ(need(u"thin_cell/edit"_qs)->property("text").toString(), u"0.7");
  // Away and back: a new row that shows the stored text.
  pick_down(u"thin_method");
  EXPECT_EQ(rows(), std::set<int>{3});
  EXPECT_TRUE(cell.isNull());
  ui().set_thin_method(1);
  settle();
  EXPECT_NE(row(2), nullptr);
  EXPECT_EQ(need(u"thin_cell/edit"_qs)->property("text").toString(), u"0.7");
}

TEST_F(ThinPage, ARefilledMenuKeepsTheChoiceAndItsRows) {
  open();
  show_page();
  // With 13 entries the last index is 12, the one that calls for the classes field. The twelve
  // Down presses below rely on this size and on starting from entry 0.
  ASSERT_EQ(ui().thin_class_menu().size(), 13);
  pick_down(u"thin_from_class", 12);
  EXPECT_EQ(ui().thin_from_class(), 12);
  EXPECT_EQ(shown(u"thin_from_class"), u"Several classes...");
  EXPECT_EQ(rows(), (std::set<int>{1, 7, 8}));
  // One entry more: index 12 still reads "Several classes...", but no longer names the last
  // entry, so the classes field goes.
  QStringList menu = ui().thin_class_menu();
  // The menu now has 14 entries and its last index is 13. Index 12 therefore loses row 7, while
  // row 8 stays because the choice is still not 0.
  menu.push_back(u"99 (extra)"_qs);
  ui().set_thin_class_menu(menu);
  settle();
  EXPECT_EQ(ui().thin_from_class(), 12);
  EXPECT_EQ(shown(u"thin_from_class"), u"Several classes...");
  EXPECT_EQ(rows(), (std::set<int>{1, 8}));
  // An empty menu never shows it.
  ui().set_thin_class_menu({});
  // With no entries, size minus one is -1, which equals this index. A bare comparison with the
  // last index would therefore show the classes field, and row 7 must stay away all the same. Row
  // 8 remains because -1 is not 0.
  ui().set_thin_from_class(-1);
  settle();
  EXPECT_EQ(rows(), (std::set<int>{1, 8}));
}

TEST_F(ThinPage, TheColumnsOfTheForm) {
  open();
  resize(1000, 720);
  show_page();
  // These three choices bring in rows 6, 7, 8 and 9, and the method stays at 0 for the Distance
  // row. Without them need() would be asked for fields that do not exist.
  ui().set_thin_keep(1);
  ui().set_thin_from_class(12);
  ui().set_thin_thinned_action(2);
  settle();
  const QRectF p = scene_rect(page());
  for (const char16_t* name :
       {u"thin_preset_label", u"thin_method_label", u"thin_distance_label", u"thin_keep_label",
        u"thin_from_class_label", u"thin_other_classes_label", u"thin_thinned_label",
        u"thin_classes/label", u"thin_input/label", u"thin_output/label"}) {
    const QRectF r = scene_rect(need(QString::fromUtf16(name)));
    EXPECT_EQ(r.left(), p.left() + 12) << QString::fromUtf16(name).toStdString();
    EXPECT_EQ(r.width(), 128) << QString::fromUtf16(name).toStdString();
  }
  for (const char16_t* name :
       {u"thin_preset", u"thin_method", u"thin_distance", u"thin_keep", u"thin_from_class",
        u"thin_other_classes", u"thin_thinned_action", u"thin_classes/edit", u"thin_input/edit",
        u"thin_output/edit", u"thin_csv_header"}) {
    const QRectF r = scene_rect(need(QString::fromUtf16(name)));
    // The fields start at 148 px: 12 of page padding, 128 of label and a gap of 8. Changing the
    // label width moves this number with it.
    EXPECT_EQ(r.left(), p.left() + 148) << QString::fromUtf16(name).toStdString();
  }
  // The list and the class field share the Thinned points row equally, right of the list.
  const QRectF list = scene_rect(need(u"thin_thinned_action"_qs));
  const QRectF to_class = scene_rect(need(u"thin_to_class"_qs));
  const QRectF thinned_row = scene_rect(need(u"thin_thinned_row"_qs));
  EXPECT_EQ(to_class.left(), list.right() + 8);
  EXPECT_EQ(to_class.right(), thinned_row.right());
  EXPECT_EQ(to_class.width(), list.width());
  EXPECT_GE(to_class.width(), 160);
  EXPECT_EQ(to_class.top(), thinned_row.top());
  EXPECT_EQ(to_class.height(), thinned_row.height());
  // The same in the narrowest window: never under 160 each.
  resize(win().minimumWidth(), 720);
  EXPECT_GE(need(u"thin_to_class"_qs)->width(), 160);
  EXPECT_EQ(need(u"thin_to_class"_qs)->width(), need(u"thin_thinned_action"_qs)->width());
  // Notes keep their lines, and grow with their wrapped text.
  resize(1000, 720);
  EXPECT_GE(row(6)->height(), 72);
  EXPECT_GE(need(u"thin_note"_qs)->height(), 54);
  // Under method 4 the non-zero keep calls for row 5 in place of row 6, so the second note can be
  // measured from here on.
  ui().set_thin_method(4);
  settle();
  EXPECT_GE(row(5)->height(), 54);
  // Taken while the window is 1000 px wide, before it is narrowed. The implicit height is what the
  // wrapped text asks for, so it has to rise when the same text gets more lines.
  const double wide = row(5)->property("implicitHeight").toDouble();
  resize(win().minimumWidth(), 720);
  EXPECT_GT(row(5)->property("implicitHeight").toDouble(), wide);
  EXPECT_GE(row(5)->height(), 54);
  // Every row is as wide as the column.
  for (const char16_t* name :
       {u"thin_preset_row", u"thin_thinned_row", u"thin_csv_row", u"thin_note", u"thin_input"}) {
    // The 24 px are the page's padding of 12 on each side. The window is still at its minimum
    // width here, so this checks the rows at their narrowest.
    EXPECT_EQ(need(QString::fromUtf16(name))->width(), page()->width() - 24)
        << QString::fromUtf16(name).toStdString();
  }
  EXPECT_EQ(row(5)->width(), page()->width() - 24);
}

TEST_F(ThinPage, ThePresetPickedFromItsList) {
  open();
  resize(1000, 720);
  show_page();
  // The output starts as a .laz path so that the preset's switch to CSV can be seen: site.laz has
  // to become site.csv, with the folder and base name unchanged.
  ui().set_thin_output(u"D:\\a\\site.laz"_qs);
  QSignalSpy csv(&ui(), &MainWindowState::use_csv_output);
  pick_down(u"thin_preset");
  EXPECT_EQ(ui().thin_preset(), 1);
  EXPECT_EQ(ui().thin_method(), 2);
  EXPECT_EQ(ui().thin_cell(), u"2.5");
  EXPECT_EQ(ui().thin_keep(), 3);
  EXPECT_EQ(ui().thin_from_class(), 1);
  EXPECT_EQ(ui().thin_other_classes(), 0);
  EXPECT_EQ(ui().thin_thinned_action(), 0);
  EXPECT_EQ(csv.count(), 1);
  // The preset's values lead to these rows: method 2 gives row 2, keep 3 gives row 6 and class 1
  // gives row 8. The thinned action is 0, so row 9 stays away.
  EXPECT_EQ(rows(), (std::set<int>{2, 6, 8}));
  EXPECT_EQ(ui().thin_output(), u"D:\\a\\site.csv");
  EXPECT_EQ(need(u"thin_output/edit"_qs)->property("text").toString(), u"D:\\a\\site.csv");
  EXPECT_EQ(shown(u"thin_method"), u"3D grid - one point per cubic cell");
  EXPECT_EQ(shown(u"thin_keep"), u"Central point of each cell");
  EXPECT_EQ(shown(u"thin_from_class"), ui().thin_class_menu()[1]);
  EXPECT_EQ(shown(u"thin_other_classes"), u"Leave out - keep only the classes above");
  EXPECT_EQ(need(u"thin_cell/edit"_qs)->property("text").toString(), u"2.5");
  EXPECT_TRUE(
      grab(win()).save(QString::fromStdString(screenshot_path("thin-page-preset.png").string())));
  // Keep changed to the lowest point: the fields no longer hold the preset.
  need(u"thin_keep"_qs)->forceActiveFocus();
  // Two steps up take keep from 3 to 1. The preset must then fall back to entry 0, since the
  // fields no longer match it.
  QTest::keyClick(&win(), Qt::Key_Up);
  QTest::keyClick(&win(), Qt::Key_Up);
  settle();
  EXPECT_EQ(ui().thin_keep(), 1);
  EXPECT_EQ(ui().thin_preset(), 0);
  EXPECT_EQ(shown(u"thin_preset"), u"Custom (the fields below)");
  // Picking "Custom" writes nothing.
  ui().set_thin_preset(1);
  settle();
  QSignalSpy method(&ui(), &MainWindowState::thin_method_changed);
  QSignalSpy cell(&ui(), &MainWindowState::thin_cell_changed);
  need(u"thin_preset"_qs)->forceActiveFocus();
  QTest::keyClick(&win(), Qt::Key_Up);
  settle();
  EXPECT_EQ(ui().thin_preset(), 0);
  EXPECT_EQ(method.count() + cell.count(), 0);
  EXPECT_EQ(csv.count(), 1);
  EXPECT_EQ(ui().thin_keep(), 1);
}

TEST_F(ThinPage, TheMethodNoteByMethodAndKeep) {
  open();
  show_page();
  // This pointer is held across the whole loop, so the note has to remain the same item through
  // each change of method and keep.
  QQuickItem* note = need(u"thin_note"_qs);
  for (int method = 0; method <= 4; ++method) {
    for (int keep = 0; keep <= 3; ++keep) {
      ui().set_thin_method(method);
      ui().set_thin_keep(keep);
      // The method is decided first, and keep matters only at method 0. Method 4 with keep 3
      // expects kNoteGrid, method 0 with keep 2 expects kNoteCell, and method 0 with keep 0
      // expects kNoteDensity.
      const QString want = method != 0 ? kNoteGrid : keep != 0 ? kNoteCell : kNoteDensity;
      EXPECT_EQ(note->property("text").toString(), want) << method << " " << keep;
      EXPECT_EQ(iface(note)->text(QAccessible::Name), want);
    }
  }
  EXPECT_EQ(note->property("rows").toInt(), 3);
}

TEST_F(ThinPage, TheKeyboardWalksTheFormBothWays) {
  open();
  resize(1000, 720);
  show_page();
  // These are the stops of the form as it opens, with only row 1 of the conditional rows present.
  // A different starting method, keep or class would add or replace stops.
  const QStringList order{u"thin_preset"_qs,         u"thin_method"_qs,
                          u"thin_distance"_qs,       u"thin_dz"_qs,
                          u"thin_keep"_qs,           u"thin_from_class"_qs,
                          u"thin_thinned_action"_qs, u"thin_input/edit"_qs,
                          u"thin_input/browse"_qs,   u"thin_output/edit"_qs,
                          u"thin_output/browse"_qs,  u"thin_csv_header"_qs};
  need(u"thin_preset"_qs)->forceActiveFocus();
  QStringList forward{focused()};
  // The starting item is recorded before any key is sent, so the 12 names need 11 presses. The
  // walk ends on the last item, which is where the backward walk begins.
  for (qsizetype i = 1; i < order.size(); ++i) {
    QTest::keyClick(&win(), Qt::Key_Tab);
    forward << focused();
  }
  EXPECT_EQ(forward, order);
  QStringList backward{focused()};
  for (qsizetype i = 1; i < order.size(); ++i) {
    QTest::keyClick(&win(), Qt::Key_Backtab, Qt::ShiftModifier);
    backward << focused();
  }
  QStringList reversed = order;
  std::reverse(reversed.begin(), reversed.end());
  EXPECT_EQ(backward, reversed);
}

TEST_F(ThinPage, WhatAssistiveTechnologyIsTold) {
  open();
  show_page();
  struct Label {
    const char16_t* name;
    const char16_t* text;
  };
  for (const Label& l : {Label{u"thin_preset_label", u"Preset:"},
                         {u"thin_method_label", u"Method:"},
                         {u"thin_keep_label", u"Keep:"},
                         {u"thin_from_class_label", u"From class:"},
                         {u"thin_thinned_label", u"Thinned points:"},
                         {u"thin_distance_label", u"Distance <"},
                         {u"thin_dz_label", u"Dz <"},
                         {u"thin_input/label", u"Point cloud:"},
                         {u"thin_output/label", u"Output:"}}) {
    QAccessibleInterface* i = iface(need(QString::fromUtf16(l.name)));
    ASSERT_NE(i, nullptr) << QString::fromUtf16(l.name).toStdString();
    EXPECT_EQ(i->role(), QAccessible::StaticText);
    EXPECT_EQ(i->text(QAccessible::Name), QString::fromUtf16(l.text));
  }
  QAccessibleInterface* preset = iface(need(u"thin_preset"_qs));
  EXPECT_EQ(preset->role(), QAccessible::ComboBox);
  EXPECT_EQ(preset->text(QAccessible::Name), u"Custom (the fields below)");
  EXPECT_EQ(iface(need(u"thin_output/edit"_qs))->role(), QAccessible::EditableText);
  EXPECT_EQ(need(u"thin_output/edit"_qs)->property("placeholderText").toString(),
            u"output .laz (compressed - smaller and faster), or .csv for E,N,Z text");
  QAccessibleInterface* csv = iface(need(u"thin_csv_header"_qs));
  EXPECT_EQ(csv->role(), QAccessible::CheckBox);
  EXPECT_EQ(csv->text(QAccessible::Name), u"CSV output: first row is a header (E,N,Z)");
  // The box starts ticked, so a single toggle leaves the stored value false.
  csv->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  EXPECT_FALSE(ui().thin_csv_header());
  // A value set on the Cell size edit is stored once, as typing it would.
  ui().set_thin_method(1);
  settle();
  QSignalSpy cell(&ui(), &MainWindowState::thin_cell_changed);
  iface(need(u"thin_cell/edit"_qs))->setText(QAccessible::Value, u"0.75"_qs);
  EXPECT_EQ(ui().thin_cell(), u"0.75");
  EXPECT_EQ(cell.count(), 1);
  EXPECT_EQ(iface(need(u"thin_cell/label"_qs))->text(QAccessible::Name), u"Cell size:");
  // The class of "Move to class" and the notes, as the rows give them.
  ui().set_thin_thinned_action(2);
  ui().set_thin_keep(1);
  settle();
  QAccessibleInterface* to_class = iface(need(u"thin_to_class"_qs));
  EXPECT_EQ(to_class->role(), QAccessible::EditableText);
  to_class->setText(QAccessible::Value, u"8"_qs);
  EXPECT_EQ(ui().thin_to_class(), u"8");
  // Only the first 22 characters are compared, which is the whole expected opening including its
  // final space. The rest of the note can change without touching this test.
  EXPECT_EQ(iface(need(u"thin_reads_twice_note"_qs))->text(QAccessible::Name).left(22),
            u"Reads the file twice: ");
}

bool popup_shown(QQuickWindow& w) {
  for (QQuickItem* i : all_items(w)) {
    // The item behind a popup belongs to a private Qt Quick type, so it is recognised by its class
    // name. Visibility is tested too, because a closed popup's item may still be in the scene.
    if (QString::fromLatin1(i->metaObject()->className()).contains(u"PopupItem") &&
        i->isVisible()) {
      return true;
    }
  }
  return false;
}

TEST_F(ThinPage, LeavingWithAListOpenLeavesNothingBehind) {
  open();
  resize(1000, 720);
  show_page();
  ui().set_thin_method(3);
  ui().set_thin_input(u"/survey/site.laz"_qs);
  settle();
  QPointer<QQuickItem> first = page();
  ASSERT_TRUE(press_accessible(need(u"thin_method"_qs)));
  QPointer<QObject> popup = need(u"thin_method"_qs)->property("popup").value<QObject*>();
  // The list may open with a transition, and "opened" turns true only once that has finished.
  // Leaving the page earlier would test a half-open list instead.
  ASSERT_TRUE(QTest::qWaitFor([&] { return popup->property("opened").toBool(); }));
  EXPECT_TRUE(popup_shown(win()));
  // Scrolls the old page so that the later check for 0.0 means something: the new page must start
  // at the top and not take over this position.
  page()->setProperty("contentY", 30.0);
  ui().set_current_tab(3);
  settle();
  // Both pointers must be null, which shows that the page and its popup were destroyed and not
  // merely hidden. The method and the input path come back later because they live in the state.
  EXPECT_TRUE(first.isNull());
  EXPECT_TRUE(popup.isNull());
  EXPECT_FALSE(popup_shown(win()));
  ui().set_current_tab(4);
  settle();
  ASSERT_NE(page(), nullptr);
  EXPECT_NE(page(), first.data());
  EXPECT_EQ(page()->property("contentY").toDouble(), 0.0);
  EXPECT_EQ(shown(u"thin_method"), u"Points per square metre (2D grid)");
  EXPECT_EQ(rows(), std::set<int>{3});
  EXPECT_EQ(need(u"thin_input/edit"_qs)->property("text").toString(), u"/survey/site.laz");
  EXPECT_FALSE(popup_shown(win()));
}

TEST_F(ThinPage, TheNotesAreDrawnWholeWhereTheyStand) {
  open();
  resize(1000, 720);
  show_page();
  EXPECT_TRUE(
      grab(win()).save(QString::fromStdString(screenshot_path("thin-page-defaults.png").string())));
  // Each note shows every line of its wrapped text, in its own grey, inside its own cell: the
  // method note alone, then with the reads-twice note above it, in a wide and a narrow window.
  const QColor grey(0x66, 0x66, 0x66);
  for (int width : {1000, win().minimumWidth()}) {
    for (int keep : {0, 1}) {
      SCOPED_TRACE(width);
      SCOPED_TRACE(keep);
      resize(width, 900);
      ui().set_thin_keep(keep);
      settle();
      const QImage picture = grab(win());
      std::vector<QQuickItem*> notes{need(u"thin_note"_qs)};
      // The reads-twice note exists only with a non-zero keep. The method stays at 0 throughout
      // this test, so it stands in row 6.
      if (keep != 0) notes.push_back(need(u"thin_reads_twice_note"_qs));
      for (QQuickItem* note : notes) {
        const QRect r = device_rect(win(), note);
        // The most common colour inside the note's rectangle is taken as its background. Each
        // unbroken run of pixel rows that differs from it counts as one line of text, so the
        // number of bands can be compared with lineCount.
        const std::vector<InkBand> lines = ink_rows(picture, r, dominant_colour(picture, r));
        EXPECT_EQ(static_cast<int>(lines.size()), note->property("lineCount").toInt())
            << note->objectName().toStdString();
        // This has to stop the test on an empty result, because calling back() on an empty vector
        // is undefined.
        ASSERT_FALSE(lines.empty());
        // The last line's ink must end above the bottom edge of the note. Text cut off by its cell
        // would run right down to that edge.
        EXPECT_LT(lines.back().bottom, r.bottom());
        EXPECT_GT(count_like(picture, r, grey, 40), 50);
      }
      // Row 6 is null when keep is 0, so its position can be read only inside this condition.
      if (keep != 0) {
        // The note's cell ends 8 px above the From class row.
        EXPECT_EQ(scene_rect(need(u"thin_from_class_row"_qs)).top(),
                  scene_rect(row(6)).bottom() + 8);
      }
    }
  }
}

}  // namespace
}  // namespace ferlo::gui::test
