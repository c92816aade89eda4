// The Settings dialog in the whole window: its card and rows at several sizes, the controls
// pressed as a user presses them, the CRS picker above it, and what is drawn.
#include <QAccessible>
#include <QGuiApplication>
#include <QPalette>
#include <QPointer>
#include <QTest>
#include <cmath>
#include <fstream>
#include <sstream>

#include "support/pixels.hpp"
#include "support/print.hpp"
#include "support/ui_walk.hpp"
#include "window/fixture.hpp"

namespace ferlo::gui::test {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class SettingsWindow : public WindowTest {
 protected:
  MainWindowState& ui() { return session_->state(); }
  QQuickWindow& win() { return session_->window(); }
  QQuickItem* dialog() { return item(u"SettingsDialog"_qs); }
  QQuickItem* card() { return item(u"settings_card"_qs); }
  void click(QQuickItem* target) {
    QTest::mouseClick(&win(), Qt::LeftButton, {}, scene_rect(target).center().toPoint());
    settle();
  }
  void click(const char16_t* name) {
    QQuickItem* target = item(QString::fromUtf16(name));
    ASSERT_NE(target, nullptr) << QString::fromUtf16(name).toStdString();
    click(target);
  }
  // The gear button, clicked.
  void open_dialog() {
    click(u"open_settings");
    ASSERT_NE(dialog(), nullptr);
  }
  // Clicks a line edit and replaces its text from the keyboard.
  void retype(const char16_t* name, const QString& text) {
    click(name);
    QTest::keyClick(&win(), Qt::Key_A, Qt::ControlModifier);
    for (QChar c : text) QTest::keyClick(&win(), c.toLatin1());
  }
  fs::path file() const { return home_ / ".ferlo" / "settings.tsv"; }
};

TEST_F(SettingsWindow, TheCardAndItsRowsAt1000By720) {
  open();
  resize(1000, 720);
  open_dialog();
  expect_near(scene_rect(card()), QRectF(60, 93.6, 880, 532.8), "card");
  expect_near(scene_rect(item(u"settings_backdrop_touch"_qs)), QRectF(0, 0, 1000, 720), "backdrop");
  for (const char16_t* cell :
       {u"settings_title", u"settings_geoid", u"settings_folder_row", u"settings_crs",
        u"settings_output_row", u"settings_limits_row", u"settings_explanation",
        u"settings_saved_in", u"settings_button_row"}) {
    const QRectF r = rect_in(item(QString::fromUtf16(cell)), card());
    EXPECT_NEAR(r.x(), 14, 0.5) << QString::fromUtf16(cell).toStdString();
    EXPECT_NEAR(r.width(), 852, 0.5) << QString::fromUtf16(cell).toStdString();
  }
  EXPECT_NEAR(rect_in(item(u"settings_title"_qs), card()).y(), 14, 0.5);
  // The buttons at the right end of their row, the row 14 px above the card's foot.
  QQuickItem* buttons = item(u"settings_button_row"_qs);
  expect_near(rect_in(item(u"close_settings"_qs), buttons), QRectF(652, 0, 96, 32), "Cancel");
  expect_near(rect_in(item(u"apply_settings"_qs), buttons), QRectF(756, 0, 96, 32), "Save");
  EXPECT_NEAR(rect_in(buttons, card()).bottom(), 532.8 - 14, 0.5);
  // The CRS row: caption, edit and "...".
  QQuickItem* crs = item(u"settings_crs"_qs);
  expect_near(rect_in(item(u"settings_crs/label"_qs), crs), QRectF(0, 0, 128, 32), "CRS label");
  expect_near(rect_in(item(u"settings_crs/edit"_qs), crs), QRectF(136, 0, 664, 32), "CRS edit");
  expect_near(rect_in(item(u"settings_crs/browse"_qs), crs), QRectF(808, 0, 44, 32), "CRS ...");
  // The captions line up in one 128 px column; the hint starts under the fields.
  const double fields = scene_rect(item(u"settings_crs/edit"_qs)).left();
  for (const char16_t* edit : {u"settings_geoid/edit", u"settings_folder_hint",
                               u"settings_output_ext", u"settings_threads"}) {
    EXPECT_NEAR(scene_rect(item(QString::fromUtf16(edit))).left(), fields, 0.5)
        << QString::fromUtf16(edit).toStdString();
  }
  // "Open folder" at the right end of its row.
  EXPECT_NEAR(scene_rect(item(u"open_geoid_folder"_qs)).right(),
              scene_rect(item(u"settings_folder_row"_qs)).right(), 0.5);
  EXPECT_GE(item(u"settings_explanation"_qs)->height(), 126);
  EXPECT_GE(item(u"settings_saved_in"_qs)->height(), 36);
  // Tall enough: nothing scrolls.
  EXPECT_FALSE(item(u"settings_body"_qs)->property("scrolls").toBool());

  resize(1100, 780);
  expect_near(scene_rect(card()), QRectF(66, 101.4, 968, 577.2), "card at 1100 x 780");
  EXPECT_NEAR(item(u"settings_column"_qs)->width(), 940, 0.5);
}

TEST_F(SettingsWindow, TheNumericEditsKeepTheirWidthsAndTheLabelsTheirText) {
  open();
  for (int width : {1000, 1400}) {
    resize(width, 720);
    if (dialog() == nullptr) open_dialog();
    struct Edit {
      const char16_t* name;
      double width;
    };
    for (const Edit& e : {Edit{u"settings_threads", 120}, Edit{u"settings_ortho_ram", 100},
                          Edit{u"settings_thin_index", 90}}) {
      EXPECT_EQ(item(QString::fromUtf16(e.name))->width(), e.width)
          << QString::fromUtf16(e.name).toStdString() << " at " << width;
    }
    for (const char16_t* label : {u"settings_ortho_label", u"settings_thin_index_label"}) {
      QQuickItem* l = item(QString::fromUtf16(label));
      EXPECT_EQ(l->width(), std::ceil(l->property("implicitWidth").toDouble())) << width;
    }
    const QRectF filler = scene_rect(item(u"settings_limits_filler"_qs));
    EXPECT_NEAR(filler.right(), scene_rect(item(u"settings_limits_row"_qs)).right(), 0.5);
    EXPECT_GT(filler.width(), 100);
  }
}

TEST_F(SettingsWindow, SaveAndCancelStayWithinReachInShortWindows) {
  open();
  // Over Merge, whose least height is below 560: the window is never smaller than its page needs.
  ui().set_current_tab(3);
  settle();
  const QSize sizes[] = {QSize(860, 560), QSize(win().minimumWidth(), win().minimumHeight())};
  for (const QSize& asked : sizes) {
    // The least size asked for, at the preferred width, grows taller at the least width, where
    // the tab strip takes another row.
    resize(asked.width(), asked.height());
    const QSize size = win().size();
    SCOPED_TRACE(std::to_string(size.width()) + " x " + std::to_string(size.height()));
    open_dialog();
    const QRectF window(0, 0, win().width(), win().height());
    // The card grows past 74 % to hold its column, still centred and inside the window.
    const QRectF c = scene_rect(card());
    EXPECT_GT(c.height(), 0.74 * size.height());
    EXPECT_LE(c.height(), size.height() - 24 + 0.5);
    EXPECT_NEAR(c.top(), (size.height() - c.height()) / 2, 0.5);
    for (const char16_t* name : {u"close_settings", u"apply_settings"}) {
      EXPECT_TRUE(window.contains(scene_rect(item(QString::fromUtf16(name)))))
          << QString::fromUtf16(name).toStdString();
    }
    // The primary button is drawn where it lies: its accent fill is in the picture.
    const QImage shot = grab(win());
    const QRect save = device_rect(win(), item(u"apply_settings"_qs));
    EXPECT_EQ(dominant_colour(shot, save), QColor(u"#005fb8"_qs));
    EXPECT_GT(count_like(shot, save, QColor(u"#005fb8"_qs), 8), save.width() * save.height() / 2);
    // Both answer a click: Cancel closes; Save saves and closes.
    click(u"close_settings");
    EXPECT_FALSE(ui().settings_shown());
    EXPECT_FALSE(fs::exists(file()));
    open_dialog();
    click(u"apply_settings");
    EXPECT_FALSE(ui().settings_shown());
    EXPECT_TRUE(fs::exists(file()));
    fs::remove(file());
  }
  // A tall window keeps the card at 74 %.
  resize(860, 720);
  open_dialog();
  EXPECT_NEAR(card()->height(), 0.74 * 720, 0.01);
}

// Turns the mouse wheel over `at`, `notches` times (negative: down or right).
void wheel(QQuickWindow& w, QPoint at, QPoint notch, int notches) {
  for (int i = 0; i < notches; ++i) {
    QWheelEvent e(at, w.mapToGlobal(at), QPoint(), notch * 120, Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QGuiApplication::sendEvent(&w, &e);
  }
}

TEST_F(SettingsWindow, BeyondTheWindowsSizeTheFieldsScrollAboveTheButtons) {
  open();
  resize(win().minimumWidth(), win().minimumHeight());
  open_dialog();
  // A hint of many lines makes the column taller than the window.
  ui().set_settings_folder_hint(QString(60, u'x').append(u' ').repeated(12));
  settle();
  QQuickItem* body = item(u"settings_body"_qs);
  ASSERT_TRUE(body->property("scrolls").toBool());
  // Sideways the fields fit the card even at the window's minimum width.
  ASSERT_FALSE(body->property("scrollsSideways").toBool());
  EXPECT_NEAR(card()->height(), win().height() - 24, 0.5);
  EXPECT_LE(card()->width(), win().width() - 24 + 0.5);
  const QRectF window(0, 0, win().width(), win().height());
  const QRectF view = scene_rect(body);
  // The notes lie below the view until they scroll up; the buttons stay where they are.
  const QRectF save = scene_rect(item(u"apply_settings"_qs));
  EXPECT_FALSE(view.contains(scene_rect(item(u"settings_saved_in"_qs))));
  const QImage unscrolled = grab(win());
  wheel(win(), view.center().toPoint(), QPoint(0, -1), 40);
  settle();
  // At the end: the saved-in note, one gap and the empty filler.
  EXPECT_NEAR(scene_rect(item(u"settings_saved_in"_qs)).bottom() + 8, view.bottom(), 0.5);
  EXPECT_EQ(scene_rect(item(u"apply_settings"_qs)), save);
  EXPECT_TRUE(window.contains(save));
  // What scrolls is cut at the view: the card's border and rounded corners, and the gap above
  // the buttons, are drawn as before the fields moved under them.
  const QImage shot = grab(win());
  EXPECT_TRUE(
      shot.save(QString::fromStdString(screenshot_path("settings-scrolled-light.png").string())));
  EXPECT_GT(count_changed(unscrolled, shot), 1000);
  EXPECT_EQ(count_changed_at(unscrolled, shot, frame_edge(device_rect(win(), card()), 4, 1)), 0);
  const QRect body_rect = device_rect(win(), body);
  const QRect gap(body_rect.left(), body_rect.bottom() + 2, body_rect.width(), 5);
  EXPECT_EQ(count_unlike(shot, gap, QColor(u"#fafafa"_qs)), 0);
  // Save still works after scrolling.
  click(u"apply_settings");
  EXPECT_FALSE(ui().settings_shown());
}

TEST_F(SettingsWindow, OnlyAClickOutsideTheCardCloses) {
  open();
  resize(1000, 720);
  open_dialog();
  QPointer<QQuickItem> first = dialog();
  // The card's empty corners and the gaps between its rows.
  for (const QPoint p : {QPoint(65, 98), QPoint(935, 620), QPoint(500, 100)}) {
    QTest::mouseClick(&win(), Qt::LeftButton, {}, p);
    settle();
    EXPECT_TRUE(ui().settings_shown()) << p.x() << "," << p.y();
  }
  QTest::mouseClick(&win(), Qt::LeftButton, {}, QPoint(30, 400));
  settle();
  EXPECT_FALSE(ui().settings_shown());
  EXPECT_TRUE(first.isNull());
  // The next opening is a new dialog.
  open_dialog();
  EXPECT_NE(dialog(), nullptr);
  QTest::mouseClick(&win(), Qt::LeftButton, {}, QPoint(500, 700));
  settle();
  EXPECT_FALSE(ui().settings_shown());
}

TEST_F(SettingsWindow, TypedValuesAreSavedAndARefusalShowsInTheDialog) {
  open();
  open_dialog();
  retype(u"settings_threads", u"abc"_qs);
  EXPECT_EQ(ui().settings_threads(), u"abc");
  click(u"apply_settings");
  ASSERT_TRUE(ui().settings_shown());
  const QString error = u"error: Worker threads is not a whole number: \"abc\""_qs;
  EXPECT_EQ(item(u"settings_saved_in"_qs)->property("text").toString(), error);
  EXPECT_TRUE(ui().log_text().endsWith(u"\n\n"_qs + error));
  EXPECT_EQ(item(u"settings_threads"_qs)->property("text").toString(), u"abc");
  // Mended, saved, and the dialog goes.
  retype(u"settings_threads", u"8"_qs);
  retype(u"settings_ortho_ram", u"2.5"_qs);
  item(u"settings_output_ext"_qs)->forceActiveFocus();
  QTest::keyClick(&win(), Qt::Key_Down);
  EXPECT_EQ(ui().settings_output_ext(), 1);
  click(u"apply_settings");
  EXPECT_FALSE(ui().settings_shown());
  const std::string saved = read_text(file());
  EXPECT_NE(saved.find("output_ext\tlas\nthreads\t8\northo_ram_gb\t2.5\n"), std::string::npos)
      << saved;
  // Opened again: the saved values, and where they are.
  open_dialog();
  EXPECT_EQ(item(u"settings_threads"_qs)->property("text").toString(), u"8");
  EXPECT_EQ(item(u"settings_output_ext"_qs)->property("displayText").toString(),
            u".las  -  uncompressed");
  EXPECT_EQ(item(u"settings_saved_in"_qs)->property("text").toString(),
            u"Saved in "_qs + QString::fromStdString(file().string()));
}

TEST_F(SettingsWindow, ThePickerOpensAboveTheDialogAndItsChoiceReplacesTheText) {
  open();
  resize(1000, 720);
  open_dialog();
  retype(u"settings_crs/edit", u"half typed"_qs);
  click(u"settings_crs/browse");
  ASSERT_TRUE(ui().crs_picker_shown());
  EXPECT_EQ(item(u"crs_picker_title"_qs)->property("text").toString(), u"Default CRS for new jobs");
  // A click on a row reaches the picker, not the dialog under it.
  for (char c : std::string("utm 47")) QTest::keyClick(&win(), c);
  settle();
  QQuickItem* row = item(u"CrsPickerRow"_qs);
  ASSERT_NE(row, nullptr);
  const QString line = row->property("line").toString();
  click(row);
  EXPECT_FALSE(ui().crs_picker_shown());
  EXPECT_TRUE(ui().settings_shown());
  const QString code = line.left(line.indexOf(u"  "_qs));
  ASSERT_FALSE(code.isEmpty()) << line.toStdString();
  EXPECT_EQ(ui().settings_crs(), code);
  EXPECT_EQ(item(u"settings_crs/edit"_qs)->property("text").toString(), code);
}

TEST_F(SettingsWindow, TheGridButtonsReachTheDialogAndTheBrowser) {
  open();
  open_dialog();
  fakes_.dialogs->answers.push_back({u"/grids/tgm2017.gtx"_qs});
  click(u"settings_geoid/browse");
  ASSERT_EQ(fakes_.dialogs->calls.size(), 1u);
  EXPECT_EQ(ui().settings_geoid(), u"/grids/tgm2017.gtx");
  EXPECT_EQ(item(u"settings_geoid/edit"_qs)->property("text").toString(), u"/grids/tgm2017.gtx");
  click(u"open_geoid_folder");
  EXPECT_EQ(fakes_.launcher->opened, std::vector<fs::path>{home_ / ".ferlo" / "geoid"});
  EXPECT_TRUE(fs::is_directory(home_ / ".ferlo" / "geoid"));
  EXPECT_TRUE(ui().settings_shown());
  // Saved, the grid also fills the Adjust to Geoid page.
  click(u"apply_settings");
  EXPECT_EQ(ui().adjust_geoid(), u"/grids/tgm2017.gtx");
}

TEST_F(SettingsWindow, WhatAssistiveTechnologyIsTold) {
  open();
  open_dialog();
  auto iface = [&](const char16_t* name) {
    QQuickItem* i = item(QString::fromUtf16(name));
    EXPECT_NE(i, nullptr) << QString::fromUtf16(name).toStdString();
    return QAccessible::queryAccessibleInterface(i);
  };
  struct Seen {
    const char16_t* name;
    QAccessible::Role role;
    const char16_t* text;
  };
  const Seen seen[] = {
      {u"settings_title", QAccessible::StaticText, u"Settings"},
      {u"settings_geoid/label", QAccessible::StaticText, u"Geoid file:"},
      {u"settings_folder_indent", QAccessible::StaticText, u""},
      {u"settings_crs/label", QAccessible::StaticText, u"Default CRS:"},
      {u"settings_output_label", QAccessible::StaticText, u"Output:"},
      {u"settings_threads_label", QAccessible::StaticText, u"Worker threads:"},
      {u"settings_ortho_label", QAccessible::StaticText, u"Ortho RAM (GB):"},
      {u"settings_thin_index_label", QAccessible::StaticText, u"Thin index (GB):"},
      {u"open_geoid_folder", QAccessible::Button, u"Open folder"},
      {u"settings_crs/browse", QAccessible::Button, u"..."},
      {u"close_settings", QAccessible::Button, u"Cancel"},
      {u"apply_settings", QAccessible::Button, u"Save"},
      {u"settings_output_ext", QAccessible::ComboBox, u".laz  -  compressed, smaller and faster"},
  };
  for (const Seen& s : seen) {
    QAccessibleInterface* i = iface(s.name);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->role(), s.role) << QString::fromUtf16(s.name).toStdString();
    EXPECT_EQ(i->text(QAccessible::Name), QString::fromUtf16(s.text));
  }
  for (const char16_t* edit : {u"settings_crs/edit", u"settings_threads", u"settings_ortho_ram",
                               u"settings_thin_index", u"settings_geoid/edit"}) {
    EXPECT_EQ(iface(edit)->role(), QAccessible::EditableText)
        << QString::fromUtf16(edit).toStdString();
  }
  EXPECT_EQ(iface(u"settings_folder_hint")->text(QAccessible::Name), ui().settings_folder_hint());
  EXPECT_EQ(iface(u"settings_saved_in")->text(QAccessible::Name), ui().settings_saved_in());
  // Setting a value writes the property, as typing does; pressing Cancel closes.
  iface(u"settings_thin_index")->setText(QAccessible::Value, u"6"_qs);
  EXPECT_EQ(ui().settings_thin_index(), u"6");
  ASSERT_TRUE(press_accessible(item(u"close_settings"_qs)));
  EXPECT_FALSE(ui().settings_shown());
}

TEST_F(SettingsWindow, PicturesInBothSchemes) {
  const QPalette light = QGuiApplication::palette();
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    QGuiApplication::setPalette(dark ? dark_palette() : light);
    open();
    resize(1000, 720);
    const QColor window(dark ? u"#1c1c1c"_qs : u"#fafafa"_qs);
    open_dialog();
    settle();
    const QImage shot = grab(win());
    const std::string scheme = dark ? "dark" : "light";
    EXPECT_TRUE(
        shot.save(QString::fromStdString(screenshot_path("settings-" + scheme + ".png").string())));
    // The window around the card is dimmed; the card has the scheme's window colour.
    EXPECT_LE(difference(shot.pixelColor(2, 2), over(QColor(u"#cc000000"_qs), window)), 2);
    const QRect c = device_rect(win(), card());
    EXPECT_EQ(dominant_colour(shot, c), window);
    // Each text in its colour: the title and the captions in the scheme's text colour, the
    // hint and the notes in one grey in both schemes.
    const QColor text = over(QColor(dark ? u"#ffffff"_qs : u"#e6000000"_qs), window);
    for (const char16_t* name : {u"settings_title", u"settings_threads_label",
                                 u"settings_ortho_label", u"settings_crs/label"}) {
      EXPECT_NEAR(contrast(shot, device_rect(win(), item(QString::fromUtf16(name))), window),
                  difference(text, window), 16)
          << QString::fromUtf16(name).toStdString() << " " << scheme;
    }
    for (const char16_t* name :
         {u"settings_folder_hint", u"settings_explanation", u"settings_saved_in"}) {
      EXPECT_NEAR(contrast(shot, device_rect(win(), item(QString::fromUtf16(name))), window),
                  difference(QColor(dark ? u"#9a9a9a"_qs : u"#666666"_qs), window), 16)
          << QString::fromUtf16(name).toStdString() << " " << scheme;
    }
    // The explanation's seven lines and more are all drawn, none cut.
    const QImage note = grab_item(win(), item(u"settings_explanation"_qs));
    EXPECT_GE(ink_rows(note, {}, window).size(), 4u);
    // A refusal, as the dialog shows it.
    retype(u"settings_ortho_ram", u"0"_qs);
    click(u"apply_settings");
    EXPECT_TRUE(grab(win()).save(
        QString::fromStdString(screenshot_path("settings-refused-" + scheme + ".png").string())));
    resize(win().minimumWidth(), win().minimumHeight());
    EXPECT_TRUE(grab(win()).save(
        QString::fromStdString(screenshot_path("settings-smallest-" + scheme + ".png").string())));
    session_.reset();
  }
  QGuiApplication::setPalette(light);
}

}  // namespace
}  // namespace ferlo::gui::test
