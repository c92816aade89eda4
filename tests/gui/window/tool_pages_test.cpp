// The Adjust to Geoid, Reproject and Colorize pages in the whole window: which rows exist for
// each choice, where they stand, the order the keyboard visits them, what their buttons do,
// what assistive technology is told, and the values they keep when they are made again.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QImage>
#include <QPointer>
#include <QQmlContext>
#include <QQmlProperty>
#include <QTest>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>

#include "bin/gui/job_runner.hpp"
#include "lasio/reader.hpp"
#include "support/child.hpp"
#include "support/gated_arm.hpp"
#include "support/grid_fixture.hpp"
#include "support/pixels.hpp"
#include "support/print.hpp"
#include "support/test_support.hpp"
#include "support/ui_walk.hpp"
#include "window/fixture.hpp"

namespace ferlo::gui::test {
namespace {

double layout_value(QQuickItem* item, const char* name) {
  // Attached properties are found through the item's own context.
  return QQmlProperty(item, QString::fromLatin1(name), qmlContext(item)).read().toDouble();
}

QAccessibleInterface* iface_of(QQuickItem* item) {
  return QAccessible::queryAccessibleInterface(item);
}

bool do_action(QQuickItem* item, const QString& action) {
  QAccessibleInterface* iface = iface_of(item);
  QAccessibleActionInterface* actions = iface ? iface->actionInterface() : nullptr;
  if (actions == nullptr || !actions->actionNames().contains(action)) return false;
  actions->doAction(action);
  return true;
}

struct FieldTexts {
  const char16_t* name;
  const char16_t* label;
  const char16_t* hint;
};

class ToolPages : public WindowTest {
 protected:
  // Every field of a page: its caption, its hint while empty, and its "..." button.
  void expect_fields(std::initializer_list<FieldTexts> fields) {
    for (const FieldTexts& f : fields) {
      const QString n = QString::fromUtf16(f.name);
      SCOPED_TRACE(n.toStdString());
      QQuickItem* label = item(n + u"/label"_qs);
      ASSERT_NE(label, nullptr);
      EXPECT_EQ(label->property("text").toString(), QString::fromUtf16(f.label));
      EXPECT_EQ(item(n + u"/edit"_qs)->property("placeholderText").toString(),
                QString::fromUtf16(f.hint));
      EXPECT_NE(item(n + u"/browse"_qs), nullptr);
    }
  }
  MainWindowState& ui() { return session_->state(); }
  QQuickWindow& win() { return session_->window(); }
  // Types the text into the item with the keyboard focus.
  void type(const QString& text) {
    for (QChar c : text) {
      QTest::sendKeyEvent(QTest::Click, &win(), Qt::Key(c.toUpper().unicode()), QString(c),
                          Qt::NoModifier);
    }
  }
  void show_tab(int tab) {
    ui().set_current_tab(tab);
    settle();
  }
  // The page's rows: the visible items of its column, top to bottom.
  std::vector<QQuickItem*> rows(const QString& page) {
    QQuickItem* p = item(page);
    EXPECT_NE(p, nullptr) << page.toStdString();
    std::vector<QQuickItem*> out;
    if (p == nullptr) return out;
    auto* column = p->property("column").value<QQuickItem*>();
    for (QQuickItem* c : column->childItems()) {
      if (c->isVisible()) out.push_back(c);
    }
    return out;
  }
  // A row's name: the Loader's item's where the row is a conditional one.
  static QString row_name(QQuickItem* row) {
    if (row->objectName().endsWith(u"_part")) {
      auto* loaded = row->property("item").value<QQuickItem*>();
      return loaded ? loaded->objectName() : QString();
    }
    return row->objectName();
  }
  // Picks entry `index` of the Adjustment list from the keyboard, as a user would.
  void choose_mode(int index) {
    QQuickItem* combo = item(u"adjust_mode"_qs);
    combo->forceActiveFocus();
    QTest::keyClick(&win(), Qt::Key_Home);
    for (int i = 0; i < index; ++i) QTest::keyClick(&win(), Qt::Key_Down);
    settle();
    ASSERT_EQ(ui().adjust_mode(), index);
  }
  // The objectNames the keyboard focus visits from `first`, by Tab, until it leaves `page`.
  std::vector<QString> tab_chain(const QString& first, const QString& page) {
    item(first)->forceActiveFocus();
    std::vector<QString> seen;
    QQuickItem* root = item(page);
    for (int i = 0; i < 40; ++i) {
      QQuickItem* f = win().activeFocusItem();
      if (f == nullptr || !root->isAncestorOf(f)) break;
      seen.push_back(f->objectName());
      QTest::keyClick(&win(), Qt::Key_Tab);
    }
    return seen;
  }
};

struct ModeRows {
  int mode;
  std::vector<const char16_t*> names;
};

TEST_F(ToolPages, TheAdjustPageRowsForEachChoice) {
  open();
  resize(1000, 720);
  show_tab(0);
  const ModeRows cases[] = {
      {0,
       {u"adjust_mode_row", u"adjust_geoid", u"adjust_crs", u"adjust_input", u"adjust_output",
        u"adjust_keep_outside_row"}},
      {1,
       {u"adjust_mode_row", u"adjust_geoid", u"adjust_crs", u"adjust_input", u"adjust_output",
        u"adjust_keep_outside_row"}},
      {2, {u"adjust_mode_row", u"adjust_shift", u"adjust_input", u"adjust_output"}},
      {0,
       {u"adjust_mode_row", u"adjust_geoid", u"adjust_crs", u"adjust_input", u"adjust_output",
        u"adjust_keep_outside_row"}},
  };
  for (const ModeRows& c : cases) {
    SCOPED_TRACE(c.mode);
    choose_mode(c.mode);
    const std::vector<QQuickItem*> shown = rows(u"AdjustGeoidTab"_qs);
    ASSERT_EQ(shown.size(), c.names.size());
    const QRectF page = scene_rect(item(u"AdjustGeoidTab"_qs));
    EXPECT_EQ(page.left(), 12);
    EXPECT_EQ(page.width(), 1000 - 24);
    double heights = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
      EXPECT_EQ(row_name(shown[i]), QString::fromUtf16(c.names[i]));
      const QRectF r = scene_rect(shown[i]);
      EXPECT_EQ(r.left(), page.left() + 12) << i;
      EXPECT_EQ(r.width(), page.width() - 24) << i;
      const double top = i == 0 ? page.top() + 12 : scene_rect(shown[i - 1]).bottom() + 8;
      EXPECT_EQ(r.top(), top) << i;
      heights += r.height();
    }
    // The page asks for its rows, their gaps and its padding, and is given that much. No row
    // can be squeezed (a line edit or the list is never lower than 32 px, the check box 20).
    const double gaps = 8.0 * static_cast<double>(shown.size() - 1) + 24;
    EXPECT_EQ(heights, c.mode == 2 ? 4 * 32 : 5 * 32 + 20);
    EXPECT_EQ(layout_value(item(u"AdjustGeoidTab"_qs), "Layout.minimumHeight"), heights + gaps);
    EXPECT_EQ(page.height(), heights + gaps);
    EXPECT_EQ(scene_rect(shown.back()).bottom(), page.bottom() - 12);
    // The list and every line edit begin 136 px into their row.
    EXPECT_EQ(scene_rect(item(u"adjust_mode"_qs)).left(), page.left() + 12 + 136);
    EXPECT_EQ(scene_rect(item(u"adjust_mode_label"_qs)).width(), 128);
    for (const QString& field : {u"adjust_input"_qs, u"adjust_output"_qs,
                                 c.mode == 2 ? u"adjust_shift"_qs : u"adjust_geoid"_qs}) {
      EXPECT_EQ(scene_rect(item(field + u"/edit"_qs)).left(), page.left() + 12 + 136)
          << field.toStdString();
    }
    if (c.mode != 2) {
      EXPECT_EQ(scene_rect(item(u"adjust_crs/edit"_qs)).left(), page.left() + 12 + 136);
      EXPECT_EQ(scene_rect(item(u"adjust_keep_outside"_qs)).left(), page.left() + 12 + 136);
    }
  }
}

TEST_F(ToolPages, TheAdjustRowsAreKeptOrMadeAgainWithTheirValues) {
  open();
  show_tab(0);
  QPointer<QQuickItem> row1 = item(u"adjust_geoid"_qs);
  ASSERT_FALSE(row1.isNull());
  QQuickItem* edit = item(u"adjust_geoid/edit"_qs);
  edit->forceActiveFocus();
  type(u"grid.gtx"_qs);
  EXPECT_EQ(ui().adjust_geoid(), u"grid.gtx");
  QTest::keyClick(&win(), Qt::Key_Left);
  ASSERT_TRUE(
      do_action(item(u"adjust_keep_outside"_qs), QAccessibleActionInterface::pressAction()));
  edit->forceActiveFocus();
  EXPECT_EQ(edit->property("cursorPosition").toInt(), 7);
  // Between the two conversions the row stays the same item, with its focus and caret.
  ui().set_adjust_mode(1);
  settle();
  EXPECT_EQ(item(u"adjust_geoid"_qs), row1.data());
  EXPECT_TRUE(edit->hasActiveFocus());
  EXPECT_EQ(edit->property("cursorPosition").toInt(), 7);
  // The constant level drops it; coming back makes a new one showing the stored text.
  choose_mode(2);
  EXPECT_TRUE(row1.isNull());
  EXPECT_EQ(item(u"adjust_geoid"_qs), nullptr);
  EXPECT_EQ(item(u"adjust_keep_outside"_qs), nullptr);
  choose_mode(0);
  ASSERT_NE(item(u"adjust_geoid"_qs), nullptr);
  EXPECT_EQ(item(u"adjust_geoid/edit"_qs)->property("text").toString(), u"grid.gtx");
  EXPECT_EQ(item(u"adjust_crs/edit"_qs)->property("text").toString(), u"EPSG:32647");
  EXPECT_TRUE(item(u"adjust_keep_outside"_qs)->property("checked").toBool());
  // The shift row likewise, across a visit to another tab.
  choose_mode(2);
  item(u"adjust_shift/edit"_qs)->forceActiveFocus();
  type(u"-1.25"_qs);
  EXPECT_EQ(ui().adjust_shift(), u"-1.25");
  show_tab(1);
  EXPECT_EQ(item(u"AdjustGeoidTab"_qs), nullptr);
  show_tab(0);
  EXPECT_EQ(item(u"adjust_mode"_qs)->property("displayText").toString(),
            u"Constant level (correct a known error)");
  EXPECT_EQ(item(u"adjust_shift/edit"_qs)->property("text").toString(), u"-1.25");
  // Deleting it all stores an empty text.
  item(u"adjust_shift/edit"_qs)->forceActiveFocus();
  QTest::keyClick(&win(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(&win(), Qt::Key_Backspace);
  EXPECT_EQ(ui().adjust_shift(), u"");
}

TEST_F(ToolPages, TheAdjustButtonsAndTheCheckBox) {
  open();
  show_tab(0);
  // "Shift (m):" has no "..."; the two conversion rows have one each.
  choose_mode(2);
  ASSERT_NE(item(u"adjust_shift/edit"_qs), nullptr);
  EXPECT_EQ(item(u"adjust_shift/browse"_qs), nullptr);
  EXPECT_EQ(item(u"adjust_shift/label"_qs)->property("text").toString(), u"Shift (m):");
  EXPECT_EQ(item(u"adjust_shift/edit"_qs)->property("placeholderText").toString(),
            u"e.g. 2.5, or -2.5 to subtract -- the amount to add to every height");
  choose_mode(0);
  fakes_.dialogs->answers.push_back({u"/grids/tgm2017.gtx"_qs});
  ASSERT_TRUE(press_accessible(item(u"adjust_geoid/browse"_qs)));
  EXPECT_EQ(ui().adjust_geoid(), u"/grids/tgm2017.gtx");
  EXPECT_EQ(item(u"adjust_geoid/edit"_qs)->property("text").toString(), u"/grids/tgm2017.gtx");
  ASSERT_TRUE(press_accessible(item(u"adjust_crs/browse"_qs)));
  settle();
  EXPECT_TRUE(ui().crs_picker_shown());
  EXPECT_EQ(ui().crs_picker_title(), u"Projection of the point cloud");
  EXPECT_EQ(ui().crs_picker_target(), u"h-crs");
  ui().set_crs_picker_shown(false);
  settle();
  // The cloud's "..." fills an empty output, and only then.
  fakes_.dialogs->answers.push_back({u"/survey/site.laz"_qs});
  ASSERT_TRUE(press_accessible(item(u"adjust_input/browse"_qs)));
  EXPECT_EQ(ui().adjust_input(), u"/survey/site.laz");
  EXPECT_EQ(item(u"adjust_output/edit"_qs)->property("text").toString(),
            u"/survey/site_adjusted.laz");
  fakes_.dialogs->answers.push_back({u"/survey/other.laz"_qs});
  ASSERT_TRUE(press_accessible(item(u"adjust_input/browse"_qs)));
  EXPECT_EQ(ui().adjust_output(), u"/survey/site_adjusted.laz");
  fakes_.dialogs->answers.push_back({u"/out/x.laz"_qs});
  ASSERT_TRUE(press_accessible(item(u"adjust_output/browse"_qs)));
  EXPECT_EQ(ui().adjust_output(), u"/out/x.laz");

  // The check box: unticked at first; its actions and a click each flip the property.
  QQuickItem* box = item(u"adjust_keep_outside"_qs);
  EXPECT_FALSE(box->property("checked").toBool());
  EXPECT_EQ(box->property("text").toString(), u"Keep points outside the geoid grid (unchanged)");
  QAccessibleInterface* a = iface_of(box);
  EXPECT_EQ(a->role(), QAccessible::CheckBox);
  EXPECT_EQ(a->text(QAccessible::Name), u"Keep points outside the geoid grid (unchanged)");
  ASSERT_TRUE(do_action(box, QAccessibleActionInterface::toggleAction()));
  EXPECT_TRUE(ui().adjust_keep_outside());
  EXPECT_TRUE(a->state().checked);
  ASSERT_TRUE(do_action(box, QAccessibleActionInterface::pressAction()));
  EXPECT_FALSE(ui().adjust_keep_outside());
  QTest::mouseClick(&win(), Qt::LeftButton, {}, box->mapToScene({10, 10}).toPoint());
  EXPECT_TRUE(ui().adjust_keep_outside());
}

TEST_F(ToolPages, TheKeyboardVisitsTheAdjustPageInScreenOrder) {
  open();
  show_tab(0);
  EXPECT_EQ(
      tab_chain(u"adjust_mode"_qs, u"AdjustGeoidTab"_qs),
      (std::vector<QString>{u"adjust_mode"_qs, u"adjust_geoid/edit"_qs, u"adjust_geoid/browse"_qs,
                            u"adjust_crs/edit"_qs, u"adjust_crs/browse"_qs, u"adjust_input/edit"_qs,
                            u"adjust_input/browse"_qs, u"adjust_output/edit"_qs,
                            u"adjust_output/browse"_qs, u"adjust_keep_outside"_qs}));
  choose_mode(2);
  EXPECT_EQ(tab_chain(u"adjust_mode"_qs, u"AdjustGeoidTab"_qs),
            (std::vector<QString>{u"adjust_mode"_qs, u"adjust_shift/edit"_qs,
                                  u"adjust_input/edit"_qs, u"adjust_input/browse"_qs,
                                  u"adjust_output/edit"_qs, u"adjust_output/browse"_qs}));
  // No row takes the focus when the page is made.
  show_tab(1);
  show_tab(0);
  QQuickItem* f = win().activeFocusItem();
  EXPECT_TRUE(f == nullptr || !item(u"AdjustGeoidTab"_qs)->isAncestorOf(f));
}

TEST_F(ToolPages, WhatAssistiveTechnologyIsToldOfTheAdjustPage) {
  open();
  show_tab(0);
  QAccessibleInterface* label = iface_of(item(u"adjust_mode_label"_qs));
  EXPECT_EQ(label->role(), QAccessible::StaticText);
  EXPECT_EQ(label->text(QAccessible::Name), u"Adjustment:");
  QQuickItem* combo = item(u"adjust_mode"_qs);
  QAccessibleInterface* c = iface_of(combo);
  EXPECT_EQ(c->role(), QAccessible::ComboBox);
  EXPECT_EQ(c->text(QAccessible::Name), u"Orthometric to ellipsoidal");
  EXPECT_EQ(combo->property("count").toInt(), 3);
  ui().set_adjust_mode(1);
  EXPECT_EQ(c->text(QAccessible::Name), u"Ellipsoidal to orthometric");
  // Its press action opens the list.
  ASSERT_TRUE(press_accessible(combo));
  auto* popup = combo->property("popup").value<QObject*>();
  ASSERT_TRUE(QTest::qWaitFor([&] { return popup->property("opened").toBool(); }));
  QTest::keyClick(&win(), Qt::Key_Escape);
  for (const char16_t* f : {u"adjust_geoid", u"adjust_crs", u"adjust_input", u"adjust_output"}) {
    const QString n = QString::fromUtf16(f);
    EXPECT_EQ(iface_of(item(n + u"/label"_qs))->role(), QAccessible::StaticText);
    EXPECT_EQ(iface_of(item(n + u"/edit"_qs))->role(), QAccessible::EditableText);
  }
  // Setting a field's value stores it like typing.
  iface_of(item(u"adjust_crs/edit"_qs))->setText(QAccessible::Value, u"ldp:Rayong"_qs);
  EXPECT_EQ(ui().adjust_crs(), u"ldp:Rayong");
}

TEST_F(ToolPages, TheReprojectPage) {
  open();
  resize(1000, 720);
  show_tab(1);
  expect_fields(
      {{u"reproject_from", u"From:", u"EPSG:32647"},
       {u"reproject_to", u"To:", u"ldp:Rayong, EPSG:32647, or a PROJ string"},
       {u"reproject_input", u"Point cloud:", u"input .las / .laz"},
       {u"reproject_output", u"Output:", u"output .laz (compressed - smaller and faster)"}});
  // From is filled at start with the default system; To is empty.
  EXPECT_EQ(item(u"reproject_from/edit"_qs)->property("text").toString(), u"EPSG:32647");
  EXPECT_EQ(item(u"reproject_to/edit"_qs)->property("text").toString(), u"");
  const std::vector<QQuickItem*> shown = rows(u"ReprojectTab"_qs);
  ASSERT_EQ(shown.size(), 5u);
  const QRectF page = scene_rect(item(u"ReprojectTab"_qs));
  for (size_t i = 1; i < shown.size(); ++i) {
    EXPECT_EQ(scene_rect(shown[i]).top(), scene_rect(shown[i - 1]).bottom() + 8) << i;
    EXPECT_EQ(scene_rect(shown[i]).left(), page.left() + 12) << i;
  }
  // The note: grey italics on one line, which the page never makes narrower.
  QQuickItem* note = item(u"reproject_note"_qs);
  EXPECT_EQ(row_name(shown.back()), u"reproject_note");
  EXPECT_EQ(note->property("text").toString(), u"Heights are not touched. Only X and Y move.");
  EXPECT_EQ(note->property("color").value<QColor>(), QColor(0x66, 0x66, 0x66));
  EXPECT_TRUE(note->property("font").value<QFont>().italic());
  EXPECT_EQ(note->property("lineCount").toInt(), 1);
  const double one_line = std::ceil(note->property("implicitWidth").toDouble());
  // A field is at least 128 + 8 + 160 + 8 + 44 px wide.
  EXPECT_EQ(layout_value(item(u"ReprojectTab"_qs), "Layout.minimumWidth"),
            std::max(348.0, one_line) + 24);
  EXPECT_GE(win().minimumWidth(), one_line + 48);
  EXPECT_EQ(note->height(), std::ceil(note->property("implicitHeight").toDouble()));
  EXPECT_EQ(iface_of(note)->role(), QAccessible::StaticText);
  EXPECT_EQ(iface_of(note)->text(QAccessible::Name), note->property("text").toString());

  // "..." beside From and To opens the picker, with its title and target.
  const struct {
    const char16_t* button;
    const char16_t* title;
    const char16_t* key;
  } pickers[] = {{u"reproject_from/browse", u"Reproject from", u"r-from"},
                 {u"reproject_to/browse", u"Reproject to", u"r-to"}};
  for (const auto& p : pickers) {
    ASSERT_TRUE(press_accessible(item(QString::fromUtf16(p.button))));
    settle();
    EXPECT_TRUE(ui().crs_picker_shown());
    EXPECT_EQ(ui().crs_picker_title(), QString::fromUtf16(p.title));
    EXPECT_EQ(ui().crs_picker_target(), QString::fromUtf16(p.key));
    ui().set_crs_picker_shown(false);
    settle();
  }
  EXPECT_TRUE(fakes_.dialogs->calls.empty());
  fakes_.dialogs->answers.push_back({u"/survey/site.laz"_qs});
  ASSERT_TRUE(press_accessible(item(u"reproject_input/browse"_qs)));
  EXPECT_EQ(item(u"reproject_output/edit"_qs)->property("text").toString(),
            u"/survey/site_reprojected.laz");
  // Typed text is stored at once and shown again on the next visit.
  item(u"reproject_to/edit"_qs)->forceActiveFocus();
  type(u"ldp:Rayong"_qs);
  EXPECT_EQ(ui().reproject_to(), u"ldp:Rayong");
  show_tab(2);
  show_tab(1);
  EXPECT_EQ(item(u"reproject_to/edit"_qs)->property("text").toString(), u"ldp:Rayong");
  EXPECT_EQ(tab_chain(u"reproject_from/edit"_qs, u"ReprojectTab"_qs),
            (std::vector<QString>{u"reproject_from/edit"_qs, u"reproject_from/browse"_qs,
                                  u"reproject_to/edit"_qs, u"reproject_to/browse"_qs,
                                  u"reproject_input/edit"_qs, u"reproject_input/browse"_qs,
                                  u"reproject_output/edit"_qs, u"reproject_output/browse"_qs}));
}

TEST_F(ToolPages, TheColorizePage) {
  open();
  resize(1000, 720);
  show_tab(2);
  expect_fields(
      {{u"colorize_ortho", u"Ortho photo:", u"orthomosaic .tif"},
       {u"colorize_input", u"Point cloud:", u"input .las / .laz"},
       {u"colorize_output", u"Output:", u"output .laz (compressed - smaller and faster)"}});
  const std::vector<QQuickItem*> shown = rows(u"ColorizeTab"_qs);
  ASSERT_EQ(shown.size(), 4u);
  QQuickItem* note = item(u"colorize_note"_qs);
  EXPECT_EQ(shown.back(), note);
  for (size_t i = 1; i < shown.size(); ++i) {
    EXPECT_EQ(scene_rect(shown[i]).top(), scene_rect(shown[i - 1]).bottom() + 8) << i;
  }
  EXPECT_EQ(note->property("text").toString().size(), 118);
  EXPECT_EQ(note->property("rows").toInt(), 2);
  EXPECT_EQ(layout_value(note, "Layout.minimumHeight"), 36);
  EXPECT_GE(note->height(), 36);
  EXPECT_EQ(iface_of(note)->text(QAccessible::Name), note->property("text").toString());
  // The page would be wide enough for the note on one line.
  QQuickItem* page = item(u"ColorizeTab"_qs);
  const double one_line = std::ceil(note->property("implicitWidth").toDouble());
  EXPECT_GE(page->implicitWidth(), one_line + 24);
  // The page's minimum is its three fields' minimums, the note's 36 and 48 for padding and gaps.
  EXPECT_EQ(layout_value(page, "Layout.minimumHeight"), 3 * 32 + 36 + 48);
  // Narrow, the note wraps onto more lines and the page grows to hold them.
  const double wide = note->property("implicitHeight").toDouble();
  EXPECT_EQ(note->property("lineCount").toInt(), 1);
  resize(win().minimumWidth(), 720);
  EXPECT_GT(note->property("lineCount").toInt(), 1);
  EXPECT_GT(note->property("implicitHeight").toDouble(), wide);
  EXPECT_GE(note->height(), std::ceil(note->property("implicitHeight").toDouble()));
  EXPECT_LE(scene_rect(note).bottom(), scene_rect(page).bottom() - 12);

  const struct {
    const char16_t* button;
    const char16_t* answer;
    const char16_t* property;
  } browse[] = {{u"colorize_ortho/browse", u"/img/site.tif", u"colorize_ortho"},
                {u"colorize_input/browse", u"/survey/site.laz", u"colorize_input"},
                {u"colorize_output/browse", u"/out/c.laz", u"colorize_output"}};
  for (const auto& b : browse) {
    fakes_.dialogs->answers.push_back({QString::fromUtf16(b.answer)});
    ASSERT_TRUE(press_accessible(item(QString::fromUtf16(b.button))));
    EXPECT_EQ(ui().property(QString::fromUtf16(b.property).toLatin1().constData()).toString(),
              QString::fromUtf16(b.answer));
  }
  ASSERT_EQ(fakes_.dialogs->calls.size(), 3u);
  EXPECT_EQ(fakes_.dialogs->calls[0].request.filters.front().name, u"GeoTIFF orthomosaic");
  EXPECT_EQ(fakes_.dialogs->calls[2].kind, FakeFileDialogs::Kind::Save);
}

TEST_F(ToolPages, CancellingAHeightJobLeavesNoOutput) {
  open();
  show_tab(0);
  const std::string input = (home_ / "site.laz").string();
  const ChildResult made = run_child({FERLO_FIXTURE, "--out", input, "--points", "1500000"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const ferlo::test::TempDir grids;
  ui().set_adjust_input(QString::fromStdString(input));
  ui().set_adjust_output(QString::fromStdString((home_ / "site_adjusted.laz").string()));
  ui().set_adjust_geoid(QString::fromStdString(ferlo::test::constant_grid(grids, "n.gtx", -30.0f)));
  auto gate = std::make_shared<Gate>();
  session_->callbacks().jobs->arm = gated_arm(gate);
  QQuickItem* button = item(u"StartCancelButton"_qs);
  ASSERT_TRUE(press_accessible(button));
  gate->reached.get_future().wait();
  // One batch is written; Cancel is seen at the next report.
  EXPECT_EQ(button->property("text").toString(), u"Cancel");
  ASSERT_TRUE(press_accessible(button));
  gate->opened.set_value();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !ui().job_running(); }, 120000));
  EXPECT_EQ(ui().status_text(), u"cancelled");
  EXPECT_TRUE(ui().log_text().endsWith(u"\nerror: cancelled"));
  EXPECT_FALSE(std::filesystem::exists(home_ / "site_adjusted.laz"));
  EXPECT_TRUE(std::filesystem::exists(input));
}

// Opens a drop-down with a click and clicks the entry that reads `label`, as a user does.
void pick_by_label(QQuickWindow& win, QQuickItem* combo, const QString& label) {
  QTest::mouseClick(&win, Qt::LeftButton, {}, scene_rect(combo).center().toPoint());
  QObject* popup = combo->property("popup").value<QObject*>();
  ASSERT_NE(popup, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return popup->property("opened").toBool(); }));
  QQuickItem* entry = nullptr;
  for (QQuickItem* i : all_items(win)) {
    if (i->inherits("QQuickItemDelegate") && i->isVisible() &&
        i->property("text").toString() == label) {
      entry = i;
    }
  }
  ASSERT_NE(entry, nullptr) << label.toStdString();
  QTest::mouseClick(&win, Qt::LeftButton, {}, scene_rect(entry).center().toPoint());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !popup->property("visible").toBool(); }));
}

TEST_F(ToolPages, EachDirectionPickedByItsLabelWritesItsHeights) {
  open();
  show_tab(0);
  const std::string input = (home_ / "site.laz").string();
  const ChildResult made = run_child({FERLO_FIXTURE, "--out", input, "--points", "20000"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const ferlo::test::TempDir grids;
  // N = 30 m everywhere: h = H + N and H = h - N differ by 60 m.
  ui().set_adjust_geoid(QString::fromStdString(ferlo::test::constant_grid(grids, "n.gtx", 30.0f)));
  ui().set_adjust_input(QString::fromStdString(input));
  const std::vector<double> before = ferlo::test::read_all_heights(input);
  ASSERT_FALSE(before.empty());
  struct Direction {
    const char16_t* label;
    double change;
  };
  // Picked the other way round first, so that neither is the list's starting entry.
  for (const Direction& d : {Direction{u"Ellipsoidal to orthometric", -30.0},
                             Direction{u"Orthometric to ellipsoidal", +30.0}}) {
    const QString label = QString::fromUtf16(d.label);
    SCOPED_TRACE(label.toStdString());
    pick_by_label(win(), item(u"adjust_mode"_qs), label);
    EXPECT_EQ(item(u"adjust_mode"_qs)->property("displayText").toString(), label);
    const std::string output = (home_ / ("out" + std::to_string(d.change) + ".laz")).string();
    ui().set_adjust_output(QString::fromStdString(output));
    settle();
    ASSERT_TRUE(press_accessible(item(u"StartCancelButton"_qs)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ui().job_running(); }, 120000));
    ASSERT_EQ(ui().status_text(), u"done") << ui().log_text().toStdString();
    const std::vector<double> after = ferlo::test::read_all_heights(output);
    ASSERT_EQ(after.size(), before.size());
    const double step = open_point_file(output)->header().transforms.z_scale;
    for (size_t i = 0; i < after.size(); i += 997) {
      ASSERT_NEAR(after[i] - before[i], d.change, step) << i;
    }
  }
}

// The notes are drawn in their grey, not in the text colour, and whole: every line of a
// wrapped note shows, inside the page frame, and nothing of it below its last line.
TEST_F(ToolPages, TheNotesAreDrawnGreyAndWhole) {
  open();
  const QColor grey(0x66, 0x66, 0x66);
  for (const auto& [tab, name, width] : {std::tuple{1, u"reproject_note", 1000},
                                         {2, u"colorize_note", 1000},
                                         {2, u"colorize_note", 0}}) {
    SCOPED_TRACE(QString::fromUtf16(name).toStdString() + " at " + std::to_string(width));
    resize(width == 0 ? win().minimumWidth() : width, 720);
    show_tab(tab);
    QQuickItem* note = item(QString::fromUtf16(name));
    const int lines = note->property("lineCount").toInt();
    EXPECT_EQ(lines, width == 0 ? 2 : 1);
    const QImage picture = grab(win());
    const QRect frame = device_rect(win(), item(u"page_area"_qs));
    const QColor page = dominant_colour(picture, frame);
    // From the note's top down to the frame's border: one band of ink per line, no more.
    const QRect text = device_rect(win(), note);
    const QRect down_to_frame(text.left(), text.top(), text.width(),
                              frame.bottom() - 2 - text.top());
    const std::vector<InkBand> bands = ink_rows(picture, down_to_frame, page);
    ASSERT_EQ(static_cast<int>(bands.size()), lines);
    for (const InkBand& band : bands) {
      const QRect row(text.left(), band.top, text.width(), band.height());
      // Antialiased glyphs reach the note's grey at their darkest; the text colour is far
      // darker, and no ink goes darker than the grey.
      EXPECT_GT(count_like(picture, row, grey, 24), 20);
      EXPECT_EQ(contrast(picture, row, page), difference(grey, page));
    }
    EXPECT_LE(bands.back().bottom, text.bottom());
    // Nothing of the page is drawn on its frame's line: the line is the same without the
    // page's rows.
    const qreal dpr = win().devicePixelRatio();
    const std::vector<QPoint> edge = frame_edge(frame, 6 * dpr, 1 * dpr);
    auto* column = item(tab == 1 ? u"ReprojectTab"_qs : u"ColorizeTab"_qs)
                       ->property("column")
                       .value<QQuickItem*>();
    column->setVisible(false);
    settle();
    EXPECT_EQ(count_changed_at(picture, grab(win()), edge), 0);
    column->setVisible(true);
    settle();
  }
}

TEST_F(ToolPages, PicturesOfTheThreePages) {
  open();
  resize(1000, 720);
  ui().set_adjust_input(u"D:\\survey\\site.laz"_qs);
  ui().set_adjust_output(u"D:\\survey\\site_adjusted.laz"_qs);
  ui().set_adjust_geoid(u"D:\\grids\\tgm2017.gtx"_qs);
  ui().set_reproject_to(u"ldp:Rayong"_qs);
  ui().set_colorize_ortho(u"D:\\survey\\ortho.tif"_qs);
  for (const auto& [tab, name] :
       {std::pair{0, "adjust-geoid"}, {1, "reproject"}, {2, "colorize"}}) {
    show_tab(tab);
    EXPECT_TRUE(win().grabWindow().save(
        QString::fromStdString(screenshot_path(std::string(name) + "-page-light.png").string())));
  }
  ui().set_adjust_mode(2);
  show_tab(0);
  EXPECT_TRUE(win().grabWindow().save(
      QString::fromStdString(screenshot_path("adjust-shift-page-light.png").string())));
}

}  // namespace
}  // namespace ferlo::gui::test
