// The LDP design dialog in the whole window, over the CRS picker that opens it: its panel and
// rows, the fields typed into as a user types, the focus rules of the angle fields, Create,
// Import and Export from their buttons, and what is drawn.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QGuiApplication>
#include <QPalette>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <fstream>
#include <sstream>

#include "ldpjson/ldpjson.hpp"
#include "support/pixels.hpp"
#include "support/print.hpp"
#include "support/test_support.hpp"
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

class LdpWindow : public WindowTest {
 protected:
  MainWindowState& ui() { return session_->state(); }
  QQuickWindow& win() { return session_->window(); }
  QQuickItem* panel() { return item(u"ldp_card"_qs); }
  void click(QQuickItem* target) {
    ASSERT_NE(target, nullptr);
    QTest::mouseClick(&win(), Qt::LeftButton, {}, scene_rect(target).center().toPoint());
    settle();
  }
  void click(const char16_t* name) { click(item(QString::fromUtf16(name))); }
  void type(const QString& text) {
    for (QChar c : text) QTest::keyClick(&win(), c.toLatin1());
  }
  // Clicks a field and replaces its text from the keyboard.
  void retype(const char16_t* name, const QString& text) {
    click(name);
    QTest::keyClick(&win(), Qt::Key_A, Qt::ControlModifier);
    if (text.isEmpty()) QTest::keyClick(&win(), Qt::Key_Backspace);
    type(text);
  }
  // The Reproject target's "...", then the picker's "Design a site LDP..." button.
  void open_dialog(const QString& query = QString()) {
    if (ui().current_tab() != 1) {
      ui().set_current_tab(1);
      settle();
    }
    click(u"reproject_to/browse");
    type(query);
    click(u"open_ldp_design");
    ASSERT_NE(item(u"LdpDesignDialog"_qs), nullptr);
  }
  void fill_example(const QString& name) {
    retype(u"ldp_name/edit", name);
    retype(u"ldp_lat", u"13 44 45.6"_qs);
    retype(u"ldp_lon", u"100 31 22.8"_qs);
    retype(u"ldp_k0", u"1.000002"_qs);
  }

  ferlo::test::TempHome presets_home_;
};

TEST_F(LdpWindow, ThePanelAndItsRowsAt1000By720) {
  open();
  resize(1000, 720);
  open_dialog();
  expect_near(scene_rect(panel()), QRectF(40, 43.2, 920, 633.6), "panel");
  expect_near(scene_rect(item(u"ldp_backdrop_touch"_qs)), QRectF(0, 0, 1000, 720), "backdrop");
  for (const char16_t* cell :
       {u"ldp_title", u"ldp_name", u"ldp_projection_row", u"ldp_origin_row", u"ldp_k0_row",
        u"ldp_preview_row", u"ldp_save_row", u"ldp_help", u"ldp_button_row"}) {
    const QRectF r = rect_in(item(QString::fromUtf16(cell)), panel());
    EXPECT_NEAR(r.x(), 14, 0.5) << QString::fromUtf16(cell).toStdString();
    EXPECT_NEAR(r.width(), 892, 0.5) << QString::fromUtf16(cell).toStdString();
  }
  EXPECT_NEAR(rect_in(item(u"ldp_title"_qs), panel()).y(), 14, 0.5);
  // The first field of every row, the preview and the check box line up at 150.
  for (const char16_t* first : {u"ldp_name/edit", u"ldp_projection_type", u"ldp_lat", u"ldp_k0",
                                u"ldp_preview", u"ldp_save_for_reuse"}) {
    EXPECT_NEAR(rect_in(item(QString::fromUtf16(first)), panel()).x(), 150, 0.5)
        << QString::fromUtf16(first).toStdString();
  }
  // The two angle fields share the row; the k0 row's fields keep their widths at its left.
  const double lat = item(u"ldp_lat"_qs)->width();
  EXPECT_NEAR(item(u"ldp_lon"_qs)->width(), lat, 1.0);
  EXPECT_NEAR(scene_rect(item(u"ldp_lon"_qs)).right(),
              scene_rect(item(u"ldp_origin_row"_qs)).right(), 0.5);
  EXPECT_EQ(item(u"ldp_k0"_qs)->width(), 120);
  EXPECT_EQ(item(u"ldp_false_northing"_qs)->width(), 104);
  EXPECT_EQ(item(u"ldp_false_easting"_qs)->width(), 104);
  EXPECT_GT(item(u"ldp_k0_filler"_qs)->width(), 100);
  // Import and Export at the left, Cancel and Create at the right, at the panel's foot.
  QQuickItem* buttons = item(u"ldp_button_row"_qs);
  expect_near(rect_in(item(u"import_ldp_definitions"_qs), buttons), QRectF(0, 0, 96, 32), "Import");
  expect_near(rect_in(item(u"export_ldp_definitions"_qs), buttons), QRectF(104, 0, 96, 32),
              "Export");
  expect_near(rect_in(item(u"close_ldp_design"_qs), buttons), QRectF(892 - 200, 0, 96, 32),
              "Cancel");
  expect_near(rect_in(item(u"create_ldp"_qs), buttons), QRectF(892 - 96, 0, 96, 32), "Create");
  EXPECT_NEAR(rect_in(buttons, panel()).bottom(), 633.6 - 14, 0.5);

  resize(1100, 780);
  expect_near(scene_rect(panel()), QRectF(44, 46.8, 1012, 686.4), "panel at 1100 x 780");
  // A preview longer than its row wraps, and the rows below move down.
  const double save_top = scene_rect(item(u"ldp_save_row"_qs)).top();
  ui().set_ldp_preview(QString(40, u'w').append(u' ').repeated(6));
  settle();
  EXPECT_GT(item(u"ldp_preview"_qs)->height(), 30);
  EXPECT_GT(scene_rect(item(u"ldp_save_row"_qs)).top(), save_top + 14);
  EXPECT_NEAR(rect_in(buttons, panel()).bottom(), 686.4 - 14, 0.5);
}

TEST_F(LdpWindow, ItLiesOverThePickerWhichKeepsItsQuery) {
  open();
  resize(1000, 720);
  open_dialog(u"utm"_qs);
  EXPECT_TRUE(ui().crs_picker_shown());
  // Clicks on the panel's empty parts, the title and the help text do nothing; nor does
  // Escape.
  for (const QPoint p : {QPoint(45, 48), QPoint(955, 500)}) {
    QTest::mouseClick(&win(), Qt::LeftButton, {}, p);
  }
  click(u"ldp_title");
  click(u"ldp_help");
  QTest::keyClick(&win(), Qt::Key_Escape);
  settle();
  EXPECT_TRUE(ui().ldp_design_shown());
  // Outside the panel: the dialog goes and the picker is in front, as it was.
  QTest::mouseClick(&win(), Qt::LeftButton, {}, QPoint(20, 700));
  settle();
  EXPECT_FALSE(ui().ldp_design_shown());
  EXPECT_TRUE(ui().crs_picker_shown());
  EXPECT_EQ(ui().crs_picker_query(), u"utm");
  EXPECT_EQ(item(u"crs_picker_query"_qs)->property("text").toString(), u"utm");
  // Cancel does the same.
  click(u"open_ldp_design");
  click(u"close_ldp_design");
  EXPECT_FALSE(ui().ldp_design_shown());
  EXPECT_TRUE(ui().crs_picker_shown());
}

TEST_F(LdpWindow, EveryKeystrokeRefreshesThePreviewAndLeavingAnAngleRewritesItOnce) {
  open();
  open_dialog();
  QSignalSpy edits(&ui(), &MainWindowState::ldp_field_edited);
  QSignalSpy normalised(&ui(), &MainWindowState::normalize_ldp_angle);
  retype(u"ldp_name/edit", u"Site"_qs);
  click(u"ldp_lat");
  QStringList previews;
  for (QChar c : u"13 44 45.6"_qs) {
    QTest::keyClick(&win(), c.toLatin1());
    previews << ui().ldp_preview();
  }
  EXPECT_EQ(ui().ldp_lat(), u"13 44 45.6");
  EXPECT_TRUE(previews.front().startsWith(u"Longitude: "_qs)) << previews.front().toStdString();
  EXPECT_EQ(normalised.count(), 0);
  // Into the longitude, then on: each field rewritten once, as it is left.
  click(u"ldp_lon");
  ASSERT_EQ(normalised.count(), 1);
  EXPECT_EQ(normalised.at(0).at(0).toString(), u"lat");
  EXPECT_EQ(ui().ldp_lat(), QString::fromUtf8("13°44'45.6000\""));
  EXPECT_EQ(item(u"ldp_lat"_qs)->property("text").toString(), ui().ldp_lat());
  type(u"100.523"_qs);
  EXPECT_TRUE(ui().ldp_preview().startsWith(u"13.74600000, 100.52300000 dd   |   +0.00 ppm"_qs))
      << ui().ldp_preview().toStdString();
  // Enter in the longitude rewrites it; leaving it afterwards finds it rewritten already.
  QTest::keyClick(&win(), Qt::Key_Return);
  EXPECT_EQ(ui().ldp_lon(), QString::fromUtf8("100°31'22.8000\""));
  // Enter in k0 changes nothing beyond the edit already stored.
  retype(u"ldp_k0", u"1.000002"_qs);
  const int before = static_cast<int>(normalised.count());
  const int edited = static_cast<int>(edits.count());
  QTest::keyClick(&win(), Qt::Key_Return);
  EXPECT_EQ(normalised.count(), before);
  EXPECT_EQ(edits.count(), edited);
  EXPECT_EQ(ui().ldp_k0(), u"1.000002");
  EXPECT_EQ(ui().ldp_preview(),
            u"13.74600000, 100.52300000 dd   |   +2.00 ppm   |   surface +12.72 m ellipsoidal");
  // A latitude that is no angle stays as typed, and the preview says why.
  retype(u"ldp_lat", u"north"_qs);
  click(u"ldp_k0");
  EXPECT_EQ(ui().ldp_lat(), u"north");
  EXPECT_EQ(ui().ldp_preview(), u"Latitude: cannot read north as an angle");
  // The projection, from the keyboard.
  item(u"ldp_projection_type"_qs)->forceActiveFocus();
  const int edited_before = static_cast<int>(edits.count());
  QTest::keyClick(&win(), Qt::Key_Down);
  EXPECT_EQ(ui().ldp_projection_type(), 1);
  EXPECT_EQ(edits.count(), edited_before + 1);
}

TEST_F(LdpWindow, CreateSavesTheDesignAndFillsTheTargetField) {
  open();
  open_dialog();
  fill_example(u"Window Site"_qs);
  click(u"create_ldp");
  EXPECT_FALSE(ui().ldp_design_shown());
  EXPECT_FALSE(ui().crs_picker_shown());
  EXPECT_EQ(ui().reproject_to(), u"my:Window Site");
  const std::string saved = read_text(presets_home_.presets());
  EXPECT_EQ(saved.rfind("my:Window Site\tWindow Site\tsite LDP, surface +12.7 m\t+proj=tmerc ", 0),
            0u)
      << saved;
  // Not saved the second time: the box, cleared, stays cleared at the next opening.
  open_dialog();
  click(u"ldp_save_for_reuse");
  EXPECT_FALSE(ui().ldp_save_for_reuse());
  click(u"close_ldp_design");
  click(u"open_ldp_design");
  EXPECT_FALSE(item(u"ldp_save_for_reuse"_qs)->property("checked").toBool());
  EXPECT_EQ(item(u"ldp_name/edit"_qs)->property("text").toString(), u"Window Site");
  click(u"create_ldp");
  EXPECT_FALSE(ui().ldp_design_shown());
  EXPECT_EQ(read_text(presets_home_.presets()), saved);
  EXPECT_TRUE(ui().log_text().contains(u"\n  not saved\n"));
}

TEST_F(LdpWindow, ExportAndImportFromTheirButtons) {
  open();
  open_dialog();
  fill_example(u"Backed Up"_qs);
  const fs::path backup = home_ / "backed.json";
  fakes_.dialogs->answers.push_back({QString::fromStdString(backup.string())});
  click(u"export_ldp_definitions");
  ASSERT_TRUE(fs::exists(backup));
  EXPECT_EQ(fakes_.dialogs->calls.back().request.proposed_name, u"Backed Up.json"_qs);
  EXPECT_TRUE(ui().ldp_design_shown());
  retype(u"ldp_name/edit", u"Changed"_qs);
  retype(u"ldp_k0", u"1.00001"_qs);
  fakes_.dialogs->answers.push_back({QString::fromStdString(backup.string())});
  click(u"import_ldp_definitions");
  EXPECT_TRUE(ui().ldp_design_shown());
  // The fields show what was imported, although the user had typed in them.
  EXPECT_EQ(item(u"ldp_name/edit"_qs)->property("text").toString(), u"Backed Up");
  EXPECT_EQ(item(u"ldp_k0"_qs)->property("text").toString(), u"1.000002000");
  EXPECT_EQ(item(u"ldp_lat"_qs)->property("text").toString(), QString::fromUtf8("13°44'45.6000\""));
  EXPECT_EQ(item(u"ldp_false_easting"_qs)->property("text").toString(), u"10000");
  EXPECT_TRUE(ui().log_text().contains(u"\n  usable now; Create saves the one in the form"));
}

// A backup of a definition that Create saved imports as what it is: saved and usable already.
// Nothing says that Create saves it, and Create indeed refuses its name as taken.
TEST_F(LdpWindow, ReimportingASavedDefinitionSaysItIsSavedAlready) {
  open();
  open_dialog();
  fill_example(u"Saved Then Imported"_qs);
  click(u"create_ldp");
  ASSERT_FALSE(ui().ldp_design_shown()) << ui().log_text().toStdString();
  const std::string saved = read_text(presets_home_.presets());
  open_dialog();
  const fs::path backup = home_ / "saved.json";
  fakes_.dialogs->answers.push_back({QString::fromStdString(backup.string())});
  click(u"export_ldp_definitions");
  ASSERT_TRUE(fs::exists(backup));
  fakes_.dialogs->answers.push_back({QString::fromStdString(backup.string())});
  click(u"import_ldp_definitions");
  const QString log = ui().log_text();
  EXPECT_TRUE(log.endsWith(QString::fromUtf8(
      "\n\nImported 1 definition(s) from " + backup.string() +
      "\n  my:Saved Then Imported   Lat 13\u00b044'45.6000\"  Lon 100\u00b031'22.8000\"  k0 "
      "1.000002000  surface +12.7 m   already saved\n  already saved and usable")))
      << log.toStdString();
  EXPECT_FALSE(log.contains(u"Create saves"));
  click(u"create_ldp");
  EXPECT_TRUE(ui().log_text().contains(u"\nerror: my:Saved Then Imported already exists."))
      << ui().log_text().toStdString();
  EXPECT_EQ(read_text(presets_home_.presets()), saved);
}

TEST_F(LdpWindow, WhatAssistiveTechnologyIsTold) {
  open();
  open_dialog();
  struct Seen {
    const char16_t* name;
    QAccessible::Role role;
    const char16_t* text;
  };
  const Seen seen[] = {
      {u"ldp_title", QAccessible::StaticText, u"Design a site low-distortion projection"},
      {u"ldp_name/label", QAccessible::StaticText, u"Name:"},
      {u"ldp_projection_label", QAccessible::StaticText, u"Projection:"},
      {u"ldp_lat_label", QAccessible::StaticText, u"Origin  Lat:"},
      {u"ldp_lon_label", QAccessible::StaticText, u"Lon"},
      {u"ldp_k0_label", QAccessible::StaticText, u"k0:"},
      {u"ldp_false_northing_label", QAccessible::StaticText, u"False N"},
      {u"ldp_false_easting_label", QAccessible::StaticText, u"False E"},
      {u"ldp_projection_type", QAccessible::ComboBox, u"TM  -  Transverse Mercator"},
      {u"ldp_save_for_reuse", QAccessible::CheckBox, u"Save for reuse, as my:<name>"},
      {u"import_ldp_definitions", QAccessible::Button, u"Import..."},
      {u"export_ldp_definitions", QAccessible::Button, u"Export..."},
      {u"close_ldp_design", QAccessible::Button, u"Cancel"},
      {u"create_ldp", QAccessible::Button, u"Create"},
  };
  for (const Seen& s : seen) {
    QQuickItem* i = item(QString::fromUtf16(s.name));
    ASSERT_NE(i, nullptr) << QString::fromUtf16(s.name).toStdString();
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(i);
    EXPECT_EQ(a->role(), s.role) << QString::fromUtf16(s.name).toStdString();
    EXPECT_EQ(a->text(QAccessible::Name), QString::fromUtf16(s.text));
  }
  QAccessibleInterface* help = QAccessible::queryAccessibleInterface(item(u"ldp_help"_qs));
  EXPECT_EQ(help->text(QAccessible::Name).size(), 416);
  QAccessibleInterface* preview = QAccessible::queryAccessibleInterface(item(u"ldp_preview"_qs));
  EXPECT_EQ(preview->text(QAccessible::Name), ui().ldp_preview());
  // Setting a field's value is an edit: stored, then the preview follows.
  QSignalSpy edits(&ui(), &MainWindowState::ldp_field_edited);
  for (const char16_t* edit : {u"ldp_name/edit", u"ldp_lat", u"ldp_lon", u"ldp_k0",
                               u"ldp_false_northing", u"ldp_false_easting"}) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(item(QString::fromUtf16(edit)));
    EXPECT_EQ(a->role(), QAccessible::EditableText) << QString::fromUtf16(edit).toStdString();
    a->setText(QAccessible::Value, u"7"_qs);
  }
  EXPECT_EQ(edits.count(), 6);
  EXPECT_EQ(ui().ldp_false_easting(), u"7");
  EXPECT_EQ(ui().ldp_name(), u"7");
  // The check box's press toggles it.
  ASSERT_TRUE(press_accessible(item(u"ldp_save_for_reuse"_qs)));
  EXPECT_FALSE(ui().ldp_save_for_reuse());
}

TEST_F(LdpWindow, PicturesInBothSchemes) {
  const QPalette light = QGuiApplication::palette();
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    QGuiApplication::setPalette(dark ? dark_palette() : light);
    open();
    resize(1000, 720);
    open_dialog();
    fill_example(u"Metro Station A"_qs);
    click(u"ldp_false_easting");
    settle();
    const QImage shot = grab(win());
    const std::string scheme = dark ? "dark" : "light";
    EXPECT_TRUE(shot.save(
        QString::fromStdString(screenshot_path("ldp-design-" + scheme + ".png").string())));
    // The panel in the scheme's window colour, over the picker dimmed twice.
    const QColor window(dark ? u"#1c1c1c"_qs : u"#fafafa"_qs);
    const QColor backdrop(u"#cc000000"_qs);
    EXPECT_EQ(dominant_colour(shot, device_rect(win(), panel())), window);
    EXPECT_LE(difference(shot.pixelColor(2, 2), over(backdrop, over(backdrop, window))), 2);
    // The preview and the help in their own greys in both schemes, the labels in the
    // scheme's text colour.
    const auto ink = [&](const char16_t* name) {
      return contrast(shot, device_rect(win(), item(QString::fromUtf16(name))), window);
    };
    EXPECT_NEAR(ink(u"ldp_preview"),
                difference(QColor(dark ? u"#999999"_qs : u"#6e6e6e"_qs), window), 16);
    EXPECT_NEAR(ink(u"ldp_help"), difference(QColor(dark ? u"#9a9a9a"_qs : u"#666666"_qs), window),
                16);
    const QColor text = over(QColor(dark ? u"#ffffff"_qs : u"#e6000000"_qs), window);
    for (const char16_t* label :
         {u"ldp_title", u"ldp_lat_label", u"ldp_lon_label", u"ldp_false_northing_label"}) {
      EXPECT_NEAR(ink(label), difference(text, window), 16)
          << QString::fromUtf16(label).toStdString();
    }
    // Every line of the help is drawn, none cut.
    QQuickItem* help = item(u"ldp_help"_qs);
    EXPECT_EQ(static_cast<int>(ink_rows(grab_item(win(), help), {}, window).size()),
              help->property("lineCount").toInt());
    EXPECT_GE(help->property("lineCount").toInt(), 3);
    // Create in the accent colour.
    const QColor accent(dark ? u"#60cdff"_qs : u"#005fb8"_qs);
    EXPECT_EQ(dominant_colour(shot, device_rect(win(), item(u"create_ldp"_qs))), accent);
    // The picker's window, and the smallest window, by eye.
    click(u"close_ldp_design");
    EXPECT_TRUE(grab(win()).save(
        QString::fromStdString(screenshot_path("ldp-picker-" + scheme + ".png").string())));
    click(u"open_ldp_design");
    resize(win().minimumWidth(), win().minimumHeight());
    EXPECT_TRUE(grab(win()).save(QString::fromStdString(
        screenshot_path("ldp-design-smallest-" + scheme + ".png").string())));
    session_.reset();
  }
  QGuiApplication::setPalette(light);
}

}  // namespace
}  // namespace ferlo::gui::test
