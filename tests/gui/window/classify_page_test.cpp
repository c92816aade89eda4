// The Classify page in the whole window: what a fresh page shows, how the Preset drop-down
// follows the fields and writes its presets through the page's own controls, and which option
// places exist for which choices.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QFont>
#include <QGuiApplication>
#include <QPalette>
#include <QPointer>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>

#include "support/pixels.hpp"
#include "support/print.hpp"
#include "support/ui_walk.hpp"
#include "window/fixture.hpp"

namespace ferlo::gui::test {
namespace {

// Every value each stored property of the window takes, in order.
class Writes {
 public:
  explicit Writes(MainWindowState& s) {
#define FERLO_RECORD(type, name, start)                             \
  QObject::connect(&s, &MainWindowState::name##_changed, &context_, \
                   [this, &s] { values_[#name] << QVariant::fromValue(s.name()).toString(); });
    FERLO_MAIN_WINDOW_PROPERTIES(FERLO_RECORD)
#undef FERLO_RECORD
  }
  QStringList of(const char* name) const { return values_.value(name); }

 private:
  QHash<QString, QStringList> values_;
  QObject context_;  // the connections go with the recorder
};

class ClassifyPage : public WindowTest {
 protected:
  MainWindowState& ui() { return session_->state(); }
  QQuickWindow& win() { return session_->window(); }
  QQuickItem* page() { return item(u"ClassifyTab"_qs); }
  // A window tall enough for the whole page with a few panels open.
  void show_page(int width = 1000, int height = 1100) {
    resize(width, height);
    ui().set_current_tab(5);
    settle();
    ASSERT_NE(page(), nullptr);
  }
  QString text(const char16_t* name, const char* property = "text") {
    return item(QString::fromUtf16(name))->property(property).toString();
  }
  QString shown(const char16_t* combo) { return text(combo, "displayText"); }
  // Where a named item lies in the window's picture; a missing item fails the test (and gives
  // one pixel, never the whole picture).
  QRect picture_rect(const QString& name) {
    QQuickItem* it = item(name);
    EXPECT_NE(it, nullptr) << name.toStdString();
    return it != nullptr ? device_rect(win(), it) : QRect(0, 0, 1, 1);
  }
  bool exists(const char16_t* name) { return item(QString::fromUtf16(name)) != nullptr; }
  // Clicks at the middle of an item, as the user does: first scrolled into view when it lies
  // on the page outside the visible part.
  void click(const char16_t* name) {
    QQuickItem* it = item(QString::fromUtf16(name));
    ASSERT_NE(it, nullptr) << QString::fromUtf16(name).toStdString();
    QQuickItem* p = page();
    if (p != nullptr && p->isAncestorOf(it)) {
      const QRectF view = scene_rect(p);
      const QRectF r = scene_rect(it);
      const double y = p->property("contentY").toDouble();
      if (r.bottom() > view.bottom()) {
        p->setProperty("contentY", y + r.bottom() - view.bottom() + 12);
      } else if (r.top() < view.top()) {
        p->setProperty("contentY", y - (view.top() - r.top()) - 12);
      }
      settle();
    }
    QTest::mouseClick(&win(), Qt::LeftButton, {}, scene_rect(it).center().toPoint());
    settle();
  }
  // Puts the caret at the end of a line edit and types the keys there.
  void type_at_end(const char16_t* name, const QString& keys) {
    QQuickItem* field = item(QString::fromUtf16(name));
    field->forceActiveFocus();
    field->setProperty("cursorPosition", field->property("text").toString().size());
    for (QChar c : keys) {
      if (c == u'\b') {
        QTest::keyClick(&win(), Qt::Key_Backspace);
      } else {
        QTest::keyClick(&win(), c.toLatin1());
      }
    }
    settle();
  }
  // Moves a drop-down's choice with the keyboard, as the user does.
  void step_choice(const char16_t* combo, Qt::Key key) {
    item(QString::fromUtf16(combo))->forceActiveFocus();
    QTest::keyClick(&win(), key);
    settle();
  }
};

TEST_F(ClassifyPage, AFreshPage) {
  open();
  show_page();
  EXPECT_EQ(shown(u"classify_preset"), u"Default - general ground");
  EXPECT_EQ(shown(u"classify_method"), u"Progressive TIN - follows ramps and terraces");
  EXPECT_EQ(shown(u"classify_other_points"), u"Leave their class as it is");
  EXPECT_EQ(text(u"classify_cloth_spacing"), u"1.0");
  EXPECT_EQ(text(u"classify_ground_within"), u"0.25");
  EXPECT_EQ(text(u"classify_max_iterations"), u"500");
  EXPECT_EQ(text(u"classify_ignore_classes"), u"noise");
  EXPECT_EQ(text(u"classify_explanation_caption"), u"How this works, and what it leaves alone");
  struct Field {
    const char16_t* name;
    const char16_t* hint;
  };
  for (const Field f : {Field{u"classify_input/edit", u"input .las / .laz"},
                        {u"classify_output/edit", u"output .laz (compressed - smaller and faster)"},
                        {u"classify_cloth_spacing", u"metres"},
                        {u"classify_ground_within", u"metres"},
                        {u"classify_max_iterations", u"500"},
                        {u"classify_ignore_classes", u"none"}}) {
    EXPECT_EQ(text(f.name, "placeholderText"), QString::fromUtf16(f.hint))
        << QString::fromUtf16(f.name).toStdString();
  }
  // The boxes: only Lift is ticked; the cloth's two are off while the TIN is chosen.
  struct Box {
    const char16_t* name;
    const char16_t* label;
    bool checked, enabled;
  };
  const Box boxes[] = {
      {u"classify_slope_processing", u"Slope processing - for steep terrain", false, false},
      {u"classify_only_unclassified", u"Only change points still unclassified", false, true},
      {u"classify_lift_low_points", u"Lift lone low points before the ground is built", true, true},
      {u"classify_tall_objects", u"Not ground under tall objects (vehicles, containers)", false,
       true},
      {u"classify_noise", u"Mark points far below the ground as noise", false, true},
      {u"classify_buildings", u"Detect buildings among what is left, by flatness", false, true},
      {u"classify_vegetation", u"Band what is left into vegetation by height", false, true},
  };
  for (const Box& b : boxes) {
    QQuickItem* box = item(QString::fromUtf16(b.name));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->property("text").toString(), QString::fromUtf16(b.label));
    EXPECT_EQ(box->property("checked").toBool(), b.checked) << box->objectName().toStdString();
    EXPECT_EQ(box->isEnabled(), b.enabled) << box->objectName().toStdString();
  }
  EXPECT_FALSE(item(u"classify_max_iterations"_qs)->isEnabled());
  // The TIN's place and the two Deeper-than cells hold their parts; no other place does.
  for (const char16_t* p :
       {u"ClassifyTinPanel", u"ClassifyDeeperThanLabel", u"ClassifyDeeperThanField"}) {
    EXPECT_TRUE(exists(p)) << QString::fromUtf16(p).toStdString();
  }
  for (const char16_t* p :
       {u"ClassifyClothPanel", u"ClassifyTallObjectsPanel", u"ClassifyNoisePanel",
        u"ClassifyBuildingsPanel", u"ClassifyVegetationPanel", u"ClassifyVegetationClassesPanel",
        u"ClassifyExplanationPanel"}) {
    EXPECT_FALSE(exists(p)) << QString::fromUtf16(p).toStdString();
  }

  // Disabled values still show, and a preset still changes them.
  ui().set_classify_max_iterations(u"77"_qs);
  ui().set_classify_slope_processing(true);
  settle();
  EXPECT_EQ(text(u"classify_max_iterations"), u"77");
  EXPECT_TRUE(item(u"classify_slope_processing"_qs)->property("checked").toBool());
  click(u"classify_default");
  EXPECT_EQ(text(u"classify_max_iterations"), u"500");
  EXPECT_FALSE(item(u"classify_slope_processing"_qs)->property("checked").toBool());
  EXPECT_FALSE(item(u"classify_slope_processing"_qs)->isEnabled());
  // The browse buttons fill the paths, the output from the input when it is empty.
  fakes_.dialogs->answers.push_back({u"/survey/site.las"_qs});
  ASSERT_TRUE(press_accessible(item(u"classify_input/browse"_qs)));
  EXPECT_EQ(ui().classify_input(), u"/survey/site.las");
  EXPECT_EQ(text(u"classify_output/edit"), u"/survey/site_classified.laz");
}

TEST_F(ClassifyPage, ThePresetFollowsTheFields) {
  open();
  show_page();
  type_at_end(u"classify_cloth_spacing", u"0"_qs);
  EXPECT_EQ(ui().classify_cloth_spacing(), u"1.00");
  EXPECT_EQ(shown(u"classify_preset"), u"Custom (the fields below)");
  type_at_end(u"classify_cloth_spacing", u"\b"_qs);
  EXPECT_EQ(ui().classify_cloth_spacing(), u"1.0");
  EXPECT_EQ(shown(u"classify_preset"), u"Default - general ground");

  // Custom chosen while the fields hold Default stays Custom and writes nothing.
  step_choice(u"classify_preset", Qt::Key_Up);
  EXPECT_EQ(ui().classify_preset(), 0);
  EXPECT_EQ(shown(u"classify_preset"), u"Custom (the fields below)");
  EXPECT_EQ(ui().classify_preset_match(), 1);
  EXPECT_EQ(ui().classify_method(), 0);
  // Default from the drop-down: the fields hold it already, and it shows.
  step_choice(u"classify_preset", Qt::Key_Down);
  EXPECT_EQ(shown(u"classify_preset"), u"Default - general ground");

  // The cloth by hand leaves Default; its own four values do not count for Default.
  step_choice(u"classify_method", Qt::Key_Down);
  EXPECT_EQ(ui().classify_method(), 1);
  EXPECT_EQ(shown(u"classify_preset"), u"Custom (the fields below)");
  EXPECT_TRUE(item(u"classify_max_iterations"_qs)->isEnabled());
  type_at_end(u"classify_max_iterations", u"0"_qs);
  EXPECT_EQ(ui().classify_max_iterations(), u"5000");
  click(u"classify_slope_processing");
  EXPECT_TRUE(ui().classify_slope_processing());
  ui().set_classify_terrain(0);
  ui().set_classify_cloth_pull(1);
  step_choice(u"classify_method", Qt::Key_Up);
  EXPECT_EQ(ui().classify_method(), 0);
  EXPECT_EQ(shown(u"classify_preset"), u"Default - general ground");

  // A preset written after the user typed shows in the field typed in.
  type_at_end(u"classify_cloth_spacing", u"\b\b\b0.7"_qs);
  EXPECT_EQ(ui().classify_cloth_spacing(), u"0.7");
  EXPECT_EQ(shown(u"classify_preset"), u"Custom (the fields below)");
  step_choice(u"classify_preset", Qt::Key_Down);
  EXPECT_EQ(ui().classify_preset(), 1);
  EXPECT_EQ(text(u"classify_cloth_spacing"), u"1.0");
  step_choice(u"classify_preset", Qt::Key_Down);
  EXPECT_EQ(ui().classify_preset(), 2);
  EXPECT_EQ(text(u"classify_cloth_spacing"), u"0.5");
  EXPECT_EQ(text(u"classify_ground_within"), u"0.3");
  EXPECT_EQ(shown(u"classify_method"), u"Cloth simulation (CSF)");
  EXPECT_EQ(shown(u"classify_preset"), u"Stockpile - ground only, steep sides");
  EXPECT_TRUE(item(u"classify_slope_processing"_qs)->property("checked").toBool());
  EXPECT_TRUE(exists(u"ClassifyTallObjectsPanel"));
  EXPECT_TRUE(exists(u"ClassifyNoisePanel"));
  type_at_end(u"classify_cloth_spacing", u"\b\b\b0.9"_qs);
  // "Default" brings back the TIN and its values, and shows Default.
  click(u"classify_default");
  EXPECT_EQ(text(u"classify_cloth_spacing"), u"1.0");
  EXPECT_EQ(shown(u"classify_method"), u"Progressive TIN - follows ramps and terraces");
  EXPECT_EQ(shown(u"classify_preset"), u"Default - general ground");
  EXPECT_FALSE(exists(u"ClassifyNoisePanel"));
}

TEST_F(ClassifyPage, EachOptionHasItsPlace) {
  open();
  show_page();
  const double tin_y = scene_rect(item(u"classify_tin_place"_qs)).top();
  const double cloth_row_y = scene_rect(item(u"classify_cloth_row"_qs)).top();
  step_choice(u"classify_method", Qt::Key_Down);
  ASSERT_FALSE(exists(u"ClassifyTinPanel"));
  ASSERT_TRUE(exists(u"ClassifyClothPanel"));
  // The same slot: under the Method row, above the cloth row.
  EXPECT_EQ(scene_rect(item(u"ClassifyClothPanel"_qs)).top(), tin_y);
  EXPECT_EQ(scene_rect(item(u"classify_cloth_row"_qs)).top(), cloth_row_y);
  ui().set_classify_method(2);
  settle();
  EXPECT_FALSE(exists(u"ClassifyTinPanel") || exists(u"ClassifyClothPanel"));

  // Unticking Lift drops both Deeper-than cells.
  click(u"classify_lift_low_points");
  EXPECT_FALSE(ui().classify_lift_low_points());
  EXPECT_FALSE(exists(u"ClassifyDeeperThanLabel") || exists(u"ClassifyDeeperThanField"));
  // Each box's panel stands under its row, in the column's order.
  click(u"classify_noise");
  click(u"classify_tall_objects");
  click(u"classify_vegetation");
  click(u"classify_buildings");
  const char16_t* order[] = {
      u"classify_check_row_3",           u"ClassifyTallObjectsPanel", u"ClassifyNoisePanel",
      u"classify_check_row_4",           u"ClassifyBuildingsPanel",   u"ClassifyVegetationPanel",
      u"ClassifyVegetationClassesPanel", u"classify_classes_row"};
  for (size_t i = 0; i + 1 < std::size(order); ++i) {
    ASSERT_TRUE(exists(order[i])) << QString::fromUtf16(order[i]).toStdString();
    EXPECT_EQ(scene_rect(item(QString::fromUtf16(order[i]))).bottom() + 8,
              scene_rect(item(QString::fromUtf16(order[i + 1]))).top())
        << QString::fromUtf16(order[i]).toStdString();
  }
  // Vegetation alone makes two places, the bands first.
  click(u"classify_vegetation");
  EXPECT_FALSE(exists(u"ClassifyVegetationPanel") || exists(u"ClassifyVegetationClassesPanel"));

  // The expander: two clicks make and drop the explanation's place under it.
  ASSERT_FALSE(exists(u"ClassifyExplanationPanel"));
  click(u"ClassifyExplanationToggle");
  EXPECT_TRUE(ui().classify_explanation_shown());
  ASSERT_TRUE(exists(u"ClassifyExplanationPanel"));
  EXPECT_EQ(text(u"classify_explanation_caption"), u"Hide this explanation");
  EXPECT_EQ(scene_rect(item(u"ClassifyExplanationToggle"_qs)).bottom() + 8,
            scene_rect(item(u"ClassifyExplanationPanel"_qs)).top());
  click(u"ClassifyExplanationToggle");
  EXPECT_FALSE(ui().classify_explanation_shown());
  EXPECT_FALSE(exists(u"ClassifyExplanationPanel"));
  EXPECT_EQ(text(u"classify_explanation_caption"), u"How this works, and what it leaves alone");
  // The window's flag sets the expander too, however it changes.
  ui().set_classify_explanation_shown(true);
  settle();
  EXPECT_TRUE(exists(u"ClassifyExplanationPanel"));
  EXPECT_EQ(text(u"classify_explanation_caption"), u"Hide this explanation");
  click(u"ClassifyExplanationToggle");
  EXPECT_FALSE(ui().classify_explanation_shown());
}

// The option panels.
TEST_F(ClassifyPage, TheMethodPanelsComeAndGo) {
  open();
  show_page();
  struct Step {
    int method;
    bool tin, cloth;
  };
  for (const Step st : {Step{0, true, false},
                        {1, false, true},
                        {0, true, false},
                        {2, false, false},
                        {1, false, true}}) {
    ui().set_classify_method(st.method);
    settle();
    EXPECT_EQ(exists(u"ClassifyTinPanel"), st.tin) << st.method;
    EXPECT_EQ(exists(u"ClassifyClothPanel"), st.cloth) << st.method;
  }
  EXPECT_EQ(shown(u"classify_terrain"), u"Rolling terrain");
  EXPECT_EQ(shown(u"classify_cloth_pull"), u"Like most point-cloud tools");
  EXPECT_EQ(item(u"classify_cloth_pull"_qs)->property("count").toInt(), 2);
  // A choice is stored at once, and a panel made again shows it.
  step_choice(u"classify_terrain", Qt::Key_Down);
  EXPECT_EQ(ui().classify_terrain(), 2);
  step_choice(u"classify_cloth_pull", Qt::Key_Down);
  EXPECT_EQ(ui().classify_cloth_pull(), 1);
  QPointer<QQuickItem> before = item(u"ClassifyClothPanel"_qs);
  step_choice(u"classify_method", Qt::Key_Up);
  step_choice(u"classify_method", Qt::Key_Down);
  EXPECT_TRUE(before.isNull());
  EXPECT_EQ(shown(u"classify_terrain"), u"Steep slopes");
  EXPECT_EQ(shown(u"classify_cloth_pull"), u"Like the reference implementation");

  // Stockpile while the TIN is shown: the cloth panel at "Steep slopes"; Default brings the TIN
  // back with its three values.
  click(u"classify_default");
  ui().set_classify_terrain(0);
  step_choice(u"classify_preset", Qt::Key_Down);
  ASSERT_EQ(ui().classify_preset(), 2);
  EXPECT_FALSE(exists(u"ClassifyTinPanel"));
  EXPECT_EQ(shown(u"classify_terrain"), u"Steep slopes");
  EXPECT_EQ(shown(u"classify_cloth_pull"), u"Like most point-cloud tools");
  ui().set_classify_structure_size(u"205"_qs);
  click(u"classify_default");
  EXPECT_FALSE(exists(u"ClassifyClothPanel"));
  EXPECT_EQ(text(u"classify_structure_size"), u"20");
  EXPECT_EQ(text(u"classify_iteration_angle"), u"40");
  EXPECT_EQ(text(u"classify_step_height"), u"2.0");
}

// Where a panel's items sit, in the page's content (x from the content's left edge).
class ClassifyPanelWidths : public ClassifyPage {
 protected:
  double content_x(QQuickItem* it) { return scene_rect(it).left() - scene_rect(page()).left(); }
  double x(const char16_t* name) { return content_x(item(QString::fromUtf16(name))); }
  double w(const char16_t* name) { return item(QString::fromUtf16(name))->width(); }
  // The row's items, left to right, each 8 px after the one before; the last (the filler) ends
  // at the row's right edge.
  void expect_packed(const char16_t* panel) {
    QQuickItem* row = item(QString::fromUtf16(panel));
    ASSERT_NE(row, nullptr);
    const auto kids = row->childItems();
    ASSERT_GE(kids.size(), 3);
    EXPECT_EQ(kids.front()->width(), 128) << QString::fromUtf16(panel).toStdString();
    for (qsizetype i = 1; i < kids.size(); ++i) {
      EXPECT_EQ(kids[i]->x(), kids[i - 1]->x() + kids[i - 1]->width() + 8)
          << QString::fromUtf16(panel).toStdString() << " item " << i;
    }
    EXPECT_EQ(kids.back()->x() + kids.back()->width(), row->width());
    EXPECT_EQ(content_x(kids[1]), 148) << QString::fromUtf16(panel).toStdString();
  }
};

TEST_F(ClassifyPanelWidths, AtTwoWidthsAndAfterAChoice) {
  open();
  for (const int width : {860, 1400}) {
    SCOPED_TRACE(width);
    show_page(width, 1100);
    ui().set_classify_tall_objects(true);
    ui().set_classify_noise(true);
    ui().set_classify_buildings(true);
    ui().set_classify_vegetation(true);
    ui().set_classify_method(0);
    settle();
    // The TIN's three fields share the row equally after their labels.
    EXPECT_EQ(w(u"classify_structure_size_label"), 128);
    EXPECT_EQ(x(u"classify_structure_size"), 148);
    const double tin = w(u"classify_structure_size");
    EXPECT_NEAR(w(u"classify_iteration_angle"), tin, 1);
    EXPECT_NEAR(w(u"classify_step_height"), tin, 1);
    EXPECT_GE(tin, 160);
    EXPECT_EQ(w(u"classify_iteration_angle_label"),
              std::ceil(item(u"classify_iteration_angle_label"_qs)->implicitWidth()));
    struct Field {
      const char16_t* name;
      double width;
    };
    for (const Field f : {Field{u"ClassifyDeeperThanField", 80},
                          {u"ClassifyTallerThanField", 80},
                          {u"ClassifyNoiseDepthField", 70},
                          {u"ClassifyNoiseClassField", 80},
                          {u"ClassifyBuildingCellField", 50},
                          {u"ClassifyBuildingFlatField", 50},
                          {u"ClassifyBuildingAreaField", 60},
                          {u"ClassifyBuildingHeightField", 50},
                          {u"ClassifyBuildingClassField", 100},
                          {u"ClassifyVegetationLowField", 60},
                          {u"ClassifyVegetationHighField", 60}}) {
      EXPECT_EQ(w(f.name), f.width) << QString::fromUtf16(f.name).toStdString();
      EXPECT_GE(item(QString::fromUtf16(f.name))->height(), 32);
    }
    // The class fields are one width: 130 px, or what shows "medium vegetation" whole.
    for (const char16_t* name :
         {u"classify_low_vegetation_class", u"classify_medium_vegetation_class",
          u"classify_high_vegetation_class"}) {
      QQuickItem* field = item(QString::fromUtf16(name));
      EXPECT_EQ(w(name), w(u"classify_medium_vegetation_class"));
      EXPECT_GE(w(name), 130);
      EXPECT_LE(w(name), 130 + 30);
      EXPECT_GE(field->height(), 32);
    }
    for (const char16_t* panel :
         {u"ClassifyTallObjectsPanel", u"ClassifyNoisePanel", u"ClassifyBuildingsPanel",
          u"ClassifyVegetationPanel", u"ClassifyVegetationClassesPanel"}) {
      expect_packed(panel);
    }
    // The Deeper-than pair after the 340 px slot of its box.
    EXPECT_EQ(x(u"ClassifyDeeperThanLabel"), 496);
    EXPECT_EQ(x(u"ClassifyDeeperThanField"),
              496 + std::ceil(item(u"ClassifyDeeperThanLabel"_qs)->implicitWidth()) + 8);

    // The cloth's two drop-downs share the row equally, also after a choice with a longer text.
    ui().set_classify_method(1);
    settle();
    EXPECT_EQ(w(u"classify_terrain_label"), 128);
    EXPECT_EQ(x(u"classify_terrain"), 148);
    const double terrain = w(u"classify_terrain");
    EXPECT_NEAR(w(u"classify_cloth_pull"), terrain, 1);
    step_choice(u"classify_cloth_pull", Qt::Key_Down);
    step_choice(u"classify_terrain", Qt::Key_Up);
    EXPECT_EQ(ui().classify_terrain(), 0);
    EXPECT_EQ(w(u"classify_terrain"), terrain);
    EXPECT_NEAR(w(u"classify_cloth_pull"), terrain, 1);
    EXPECT_EQ(x(u"classify_terrain"), 148);
    ui().set_classify_terrain(1);
    ui().set_classify_cloth_pull(0);
  }
}

TEST_F(ClassifyPage, EachFieldShowsAndStoresItsProperty) {
  open();
  show_page();
  ui().set_classify_tall_objects(true);
  ui().set_classify_noise(true);
  ui().set_classify_buildings(true);
  ui().set_classify_vegetation(true);
  settle();
  struct Pair {
    const char16_t* caption_item;
    const char16_t* caption;
    const char16_t* field;
    const char16_t* hint;
    const char* property;
    const char16_t* start;
  };
  const Pair pairs[] = {
      {u"ClassifyDeeperThanLabel", u"Deeper than:", u"ClassifyDeeperThanField", u"metres",
       "classify_deeper_than", u"3.0"},
      {u"ClassifyTallerThanLabel", u"Taller than:", u"ClassifyTallerThanField", u"metres",
       "classify_taller_than", u"1.0"},
      {u"ClassifyNoiseDepthLabel", u"Below by more than", u"ClassifyNoiseDepthField", u"metres",
       "classify_noise_depth", u"3.0"},
      {u"ClassifyNoiseClassLabel", u"Class", u"ClassifyNoiseClassField", u"noise, or 7",
       "classify_noise_class", u"7"},
      {u"ClassifyBuildingCellLabel", u"Cell:", u"ClassifyBuildingCellField", u"metres",
       "classify_building_cell_size", u"1.0"},
      {u"ClassifyBuildingFlatLabel", u"Flat within:", u"ClassifyBuildingFlatField", u"metres",
       "classify_building_flatness", u"0.15"},
      {u"ClassifyBuildingAreaLabel", u"at least:", u"ClassifyBuildingAreaField", u"m2",
       "classify_building_min_area", u"10.0"},
      {u"ClassifyBuildingHeightLabel", u"above:", u"ClassifyBuildingHeightField", u"metres",
       "classify_building_min_height", u"1.5"},
      {u"ClassifyBuildingClassLabel", u"Class:", u"ClassifyBuildingClassField", u"",
       "classify_building_class", u"building"},
      {u"ClassifyVegetationLowLabel", u"Low below:", u"ClassifyVegetationLowField", u"metres",
       "classify_low_medium_height", u"0.5"},
      {u"ClassifyVegetationHighLabel", u"high below:", u"ClassifyVegetationHighField", u"metres",
       "classify_medium_high_height", u"2.0"},
      {u"classify_low_vegetation_class_label", u"Low:", u"classify_low_vegetation_class", u"",
       "classify_low_vegetation_class", u"low vegetation"},
      {u"classify_medium_vegetation_class_label", u"Medium:", u"classify_medium_vegetation_class",
       u"", "classify_medium_vegetation_class", u"medium vegetation"},
      {u"classify_high_vegetation_class_label", u"High:", u"classify_high_vegetation_class", u"",
       "classify_high_vegetation_class", u"high vegetation"},
      {u"classify_structure_size_label", u"Structure (m):", u"classify_structure_size", u"metres",
       "classify_structure_size", u"20"},
      {u"classify_iteration_angle_label", u"Angle (deg):", u"classify_iteration_angle", u"degrees",
       "classify_iteration_angle", u"40"},
      {u"classify_step_height_label", u"Step (m):", u"classify_step_height", u"metres",
       "classify_step_height", u"2.0"},
  };
  for (const Pair& p : pairs) {
    const std::string what = p.property;
    EXPECT_EQ(text(p.caption_item), QString::fromUtf16(p.caption)) << what;
    EXPECT_EQ(text(p.field, "placeholderText"), QString::fromUtf16(p.hint)) << what;
    EXPECT_EQ(text(p.field), QString::fromUtf16(p.start)) << what;
    EXPECT_TRUE(item(QString::fromUtf16(p.field))->isEnabled()) << what;
    EXPECT_EQ(ui().property(p.property).toString(), QString::fromUtf16(p.start)) << what;
    // Emptied key by key, then typed into: every keystroke is stored whole.
    Writes writes(ui());
    type_at_end(p.field, QString(QString::fromUtf16(p.start).size(), u'\b'));
    EXPECT_EQ(ui().property(p.property).toString(), u"") << what;
    EXPECT_EQ(text(p.field), u"") << what;
    type_at_end(p.field, u"12"_qs);
    const QStringList last = writes.of(p.property).mid(writes.of(p.property).size() - 3);
    EXPECT_EQ(last, (QStringList{u""_qs, u"1"_qs, u"12"_qs})) << what;
    EXPECT_EQ(writes.of(p.property).size(), QString::fromUtf16(p.start).size() + 2) << what;
  }
  // Any text is stored as typed; an option turned off and on shows what was typed.
  type_at_end(u"ClassifyTallerThanField", u"\b\babc"_qs);
  EXPECT_EQ(ui().classify_taller_than(), u"abc");
  type_at_end(u"ClassifyNoiseClassField", u"\b\b 2 "_qs);
  EXPECT_EQ(ui().classify_noise_class(), u" 2 ");
  for (const char16_t* box : {u"classify_tall_objects", u"classify_noise"}) {
    click(box);
    click(box);
  }
  EXPECT_EQ(text(u"ClassifyTallerThanField"), u"abc");
  EXPECT_EQ(text(u"ClassifyNoiseClassField"), u" 2 ");
  // A preset's write shows in a field typed in.
  type_at_end(u"ClassifyDeeperThanField", u"\b\b9"_qs);
  EXPECT_EQ(ui().classify_deeper_than(), u"9");
  click(u"classify_default");
  EXPECT_EQ(text(u"ClassifyDeeperThanField"), u"3.0");
}

TEST_F(ClassifyPage, OptionRowsCloseUpAroundWhatIsOff) {
  open();
  show_page();
  auto top = [&](const char16_t* n) { return scene_rect(item(QString::fromUtf16(n))).top(); };
  auto bottom = [&](const char16_t* n) { return scene_rect(item(QString::fromUtf16(n))).bottom(); };
  struct Case {
    bool tall, noise;
  };
  for (const Case c : {Case{true, true}, {false, true}, {true, false}}) {
    ui().set_classify_tall_objects(c.tall);
    ui().set_classify_noise(c.noise);
    settle();
    const char16_t* first = c.tall ? u"ClassifyTallObjectsPanel" : u"ClassifyNoisePanel";
    EXPECT_EQ(top(first), bottom(u"classify_check_row_3") + 8) << c.tall << c.noise;
    if (c.tall && c.noise) {
      EXPECT_EQ(top(u"ClassifyNoisePanel"), bottom(u"ClassifyTallObjectsPanel") + 8);
    }
    const char16_t* last = c.noise ? u"ClassifyNoisePanel" : u"ClassifyTallObjectsPanel";
    EXPECT_EQ(top(u"classify_check_row_4"), bottom(last) + 8) << c.tall << c.noise;
  }
  // Vegetation makes both its rows in one step, bands first, right under the boxes' row.
  ui().set_classify_vegetation(true);
  EXPECT_TRUE(exists(u"ClassifyVegetationPanel") && exists(u"ClassifyVegetationClassesPanel"));
  settle();
  EXPECT_EQ(top(u"ClassifyVegetationPanel"), bottom(u"classify_check_row_4") + 8);
  EXPECT_EQ(top(u"ClassifyVegetationClassesPanel"), bottom(u"ClassifyVegetationPanel") + 8);
  EXPECT_EQ(top(u"classify_classes_row"), bottom(u"ClassifyVegetationClassesPanel") + 8);
}

TEST_F(ClassifyPage, ABadOptionValueIsRefusedNamingItsField) {
  open();
  show_page();
  const std::string input = (home_ / "site.las").string();
  std::ofstream(input) << "only its existence is looked at before the values";
  ui().set_classify_input(QString::fromStdString(input));
  ui().set_classify_output(QString::fromStdString((home_ / "out.laz").string()));
  click(u"classify_vegetation");
  type_at_end(u"ClassifyVegetationLowField", u"\b\b\b2.0"_qs);
  type_at_end(u"ClassifyVegetationHighField", u"\b\b\b0.5"_qs);
  ASSERT_TRUE(press_accessible(item(u"StartCancelButton"_qs)));
  const QString veg =
      u"the medium/high vegetation height (0.5) must be greater than the low/medium one (2)"_qs;
  EXPECT_TRUE(ui().log_text().endsWith(u"\n\nerror: "_qs + veg)) << ui().log_text().toStdString();
  EXPECT_EQ(ui().status_text(), u"not started: "_qs + veg.left(90));
  EXPECT_FALSE(ui().job_running());

  click(u"classify_vegetation");
  click(u"classify_buildings");
  type_at_end(u"ClassifyBuildingClassField", u"\b\b\b\b\b\b\b\babc"_qs);
  EXPECT_EQ(ui().classify_building_class(), u"abc");
  ASSERT_TRUE(press_accessible(item(u"StartCancelButton"_qs)));
  const QString last = ui().log_text().section(u'\n', -1);
  EXPECT_TRUE(last.startsWith(u"error: Building class: ")) << last.toStdString();
  EXPECT_TRUE(ui().status_text().startsWith(u"not started: Building class: "));
  EXPECT_FALSE(ui().job_running());
  EXPECT_FALSE(std::filesystem::exists(home_ / "out.laz"));
}

TEST_F(ClassifyPage, PicturesWithEveryOptionInBothSchemes) {
  const QPalette light = QGuiApplication::palette();
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    QGuiApplication::setPalette(dark ? dark_palette() : light);
    open();
    show_page(1000, 900);
    for (auto set :
         {&MainWindowState::set_classify_tall_objects, &MainWindowState::set_classify_noise,
          &MainWindowState::set_classify_buildings, &MainWindowState::set_classify_vegetation}) {
      (ui().*set)(true);
    }
    ui().set_classify_input(u"D:\\survey\\site.laz"_qs);
    ui().set_classify_output(u"D:\\survey\\site_classified.laz"_qs);
    settle();
    const std::string scheme = dark ? "dark" : "light";
    const QImage tin = grab(win());
    EXPECT_TRUE(tin.save(
        QString::fromStdString(screenshot_path("classify-options-" + scheme + ".png").string())));
    // The captions of the option rows are drawn in the scheme's foreground: white in the dark
    // scheme, near-black in the light one, each on the page's own background.
    const QColor ink = dark ? QColor(u"#ffffff"_qs) : QColor(0x1a, 0x1a, 0x1a);
    for (const char16_t* caption :
         {u"ClassifyDeeperThanLabel", u"ClassifyTallerThanLabel", u"ClassifyNoiseDepthLabel",
          u"ClassifyBuildingAreaLabel", u"ClassifyVegetationHighLabel",
          u"classify_medium_vegetation_class_label", u"classify_step_height_label"}) {
      const QRect r = picture_rect(QString::fromUtf16(caption));
      EXPECT_GT(count_like(tin, r, ink, 40), 15) << QString::fromUtf16(caption).toStdString();
      // Nothing but the text: the rest of the caption's box is the page behind it.
      EXPECT_LT(
          difference(dominant_colour(tin, r), dominant_colour(tin, device_rect(win(), page()))), 8)
          << QString::fromUtf16(caption).toStdString();
    }
    // Each fixed field shows its whole text: the ink of "building" ends inside the 100 px box.
    const QRect cls = picture_rect(u"ClassifyBuildingClassField"_qs);
    const QColor base = dominant_colour(tin, cls);
    const QRect right_part(cls.right() - 20, cls.top() + 4, 16, cls.height() - 8);
    EXPECT_EQ(count_unlike(tin, right_part, base), 0);
    EXPECT_GT(count_unlike(tin, cls.adjusted(4, 4, -24, -4), base), 20);

    ui().set_classify_method(1);
    settle();
    const QImage cloth = grab(win());
    EXPECT_TRUE(cloth.save(QString::fromStdString(
        screenshot_path("classify-options-cloth-" + scheme + ".png").string())));
    // The cloth's row replaced the TIN's in the picture too, and nothing else moved.
    const QRect row = picture_rect(u"ClassifyClothPanel"_qs);
    EXPECT_GT(count_changed(tin.copy(row), cloth.copy(row)), 200);
    const QRect below = picture_rect(u"ClassifyBuildingsPanel"_qs);
    EXPECT_EQ(count_changed(tin.copy(below), cloth.copy(below)), 0);
    session_.reset();
  }
  QGuiApplication::setPalette(light);
}

// Layout, scrolling, the explanation and accessibility.
class ClassifyLayout : public ClassifyPage {
 protected:
  double content_x(const char16_t* name) {
    return scene_rect(item(QString::fromUtf16(name))).left() - scene_rect(page()).left();
  }
  double needed() {
    auto* column = page()->property("column").value<QQuickItem*>();
    return column->implicitHeight() + 24;
  }
  // The explanation's four paragraphs, top to bottom.
  static constexpr const char16_t* kParagraphs[] = {
      u"classify_explanation_cloth", u"classify_explanation_noise",
      u"classify_explanation_vegetation", u"classify_explanation_buildings"};
  // Scrolls each paragraph of the explanation into view in turn and hands `check` its number,
  // the paragraph, the window's picture, the paragraph's box in it and the bands of ink there.
  void each_paragraph_in_view(
      const std::function<void(int, QQuickItem*, const QImage&, const QRect&,
                               const std::vector<InkBand>&)>& check) {
    auto* content = page()->property("contentItem").value<QQuickItem*>();
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      QQuickItem* p = item(QString::fromUtf16(kParagraphs[i]));
      const double y = p->mapToItem(content, QPointF()).y();
      page()->setProperty("contentY", std::min(y - 12, needed() - page()->height()));
      settle();
      ASSERT_TRUE(scene_rect(page()).contains(scene_rect(p)));
      const QImage picture = grab(win());
      const QRect r = device_rect(win(), p);
      check(i, p, picture, r, ink_rows(picture, r, dominant_colour(picture, r)));
      if (HasFatalFailure()) return;
    }
  }
  // Resizes the window so that the page is `height` high.
  void page_height(double height) {
    for (int i = 0; i < 3 && page()->height() != height; ++i) {
      resize(win().width(),
             win().height() + static_cast<int>(std::lround(height - page()->height())));
    }
    ASSERT_EQ(page()->height(), height);
  }
};

TEST_F(ClassifyLayout, TheColumnsAtTwoSizes) {
  open();
  for (const QSize size : {QSize(1000, 720), QSize(1400, 900)}) {
    SCOPED_TRACE(size.width());
    show_page(size.width(), size.height());
    const double content = page()->width();
    for (const char16_t* row :
         {u"classify_input", u"classify_preset_row", u"classify_cloth_row", u"classify_check_row_2",
          u"classify_classes_row", u"ClassifyExplanationToggle", u"classify_tin_place"}) {
      EXPECT_EQ(content_x(row), 12) << QString::fromUtf16(row).toStdString();
      EXPECT_EQ(item(QString::fromUtf16(row))->width(), content - 24)
          << QString::fromUtf16(row).toStdString();
    }
    // Labels that head a row are 128 px; fields start at 148.
    for (const char16_t* label :
         {u"classify_preset_label", u"classify_method_label", u"classify_cloth_spacing_label",
          u"classify_ignore_classes_label", u"classify_input/label"}) {
      EXPECT_EQ(item(QString::fromUtf16(label))->width(), 128);
      EXPECT_EQ(item(QString::fromUtf16(label))->property("horizontalAlignment").toInt(),
                Qt::AlignRight);
    }
    for (const char16_t* field : {u"classify_preset", u"classify_method", u"classify_cloth_spacing",
                                  u"classify_ignore_classes"}) {
      EXPECT_EQ(content_x(field), 148) << QString::fromUtf16(field).toStdString();
    }
    // A label after a field is as wide as its text.
    for (const char16_t* label : {u"classify_ground_within_label", u"classify_max_iterations_label",
                                  u"classify_other_points_label"}) {
      QQuickItem* l = item(QString::fromUtf16(label));
      EXPECT_EQ(l->width(), std::ceil(l->implicitWidth()));
    }
    // "Default" is 90 px at the row's end; the drop-down takes the rest.
    EXPECT_EQ(item(u"classify_default"_qs)->width(), 90);
    EXPECT_EQ(content_x(u"classify_default") + 90, content - 12);
    EXPECT_EQ(content_x(u"classify_preset") + item(u"classify_preset"_qs)->width() + 8,
              content_x(u"classify_default"));
    // First boxes at 148, second boxes at 496, whatever the first box says.
    for (const char16_t* first : {u"classify_slope_processing", u"classify_lift_low_points",
                                  u"classify_tall_objects", u"classify_buildings"}) {
      EXPECT_EQ(content_x(first), 148) << QString::fromUtf16(first).toStdString();
    }
    for (const char16_t* second : {u"classify_only_unclassified", u"ClassifyDeeperThanLabel",
                                   u"classify_noise", u"classify_vegetation"}) {
      EXPECT_EQ(content_x(second), 496) << QString::fromUtf16(second).toStdString();
    }
    EXPECT_EQ(item(u"ClassifyDeeperThanField"_qs)->width(), 80);
    // The Lift row is as tall as its field only while the field is there.
    EXPECT_EQ(item(u"classify_check_row_2"_qs)->height(), 32);
    EXPECT_EQ(item(u"classify_check_row_1"_qs)->height(), 20);
    click(u"classify_lift_low_points");
    EXPECT_EQ(item(u"classify_check_row_2"_qs)->height(), 20);
    click(u"classify_lift_low_points");
    EXPECT_EQ(item(u"classify_check_row_2"_qs)->height(), 32);
    // The expander: 26 px, its caption centred in it, the whole row a touch area.
    QQuickItem* toggle = item(u"ClassifyExplanationToggle"_qs);
    QQuickItem* caption = item(u"classify_explanation_caption"_qs);
    EXPECT_EQ(toggle->height(), 26);
    EXPECT_EQ(caption->x(), 0);
    EXPECT_EQ(caption->y(), (26 - caption->height()) / 2);
    EXPECT_EQ(caption->width(), std::ceil(caption->implicitWidth()));
    const QRectF t = scene_rect(toggle);
    ASSERT_LT(scene_rect(caption).right() + 50, t.right());
    for (bool open : {true, false}) {
      QTest::mouseClick(&win(), Qt::LeftButton, {}, QPoint(int(t.right()) - 10, int(t.top()) + 3));
      settle();
      EXPECT_EQ(ui().classify_explanation_shown(), open);
      EXPECT_EQ(item(u"ClassifyExplanationToggle"_qs)->height(), 26);
    }
  }
}

TEST_F(ClassifyLayout, TheClothRowAtThePreferredWidth) {
  open();
  show_page(860, 720);
  const double content_edge = page()->width() - 12;
  const double end =
      content_x(u"classify_max_iterations") + item(u"classify_max_iterations"_qs)->width();
  const double past = end - content_edge;
  // The fields give up width, so the row keeps to the content's width like every other row.
  EXPECT_LE(past, 0.5) << "the Cloth row's last field ends " << past
                       << " px past the content's edge at 860 px";
  EXPECT_GE(item(u"classify_max_iterations"_qs)->width(), 80);
  EXPECT_EQ(item(u"classify_cloth_row"_qs)->width(), page()->width() - 24);
  EXPECT_EQ(content_x(u"classify_default") + 90, content_edge);
  EXPECT_EQ(content_x(u"classify_output/browse") + 44, content_edge);
  EXPECT_EQ(page()->property("contentWidth").toDouble(), page()->width());
}

TEST_F(ClassifyLayout, ScrollingAndTheHint) {
  open();
  show_page(1000, 900);
  const double need = needed();
  page_height(need - 2);
  EXPECT_EQ(page()->property("contentHeight").toDouble(), need);
  EXPECT_FALSE(ui().more_below());
  page_height(need - 3);
  EXPECT_TRUE(ui().more_below());
  page()->setProperty("contentY", 1.0);
  EXPECT_FALSE(ui().more_below());
  page()->setProperty("contentY", 0.0);
  EXPECT_TRUE(ui().more_below());
  page()->setProperty("contentY", 3.0);
  EXPECT_FALSE(ui().more_below());
  page()->setProperty("contentY", 0.0);
  // A method without a panel takes its row away: the range shrinks and the flag follows (the
  // hint then goes, and the page takes its 20 px).
  ui().set_classify_method(2);
  settle();
  EXPECT_EQ(needed(), need - 40);
  EXPECT_FALSE(ui().more_below());
  EXPECT_EQ(page()->height(), need - 3 + 20);
  EXPECT_EQ(page()->property("contentHeight").toDouble(), page()->height());
  // The cloth's row is as tall as the TIN's: the same range as before.
  ui().set_classify_method(1);
  settle();
  EXPECT_EQ(needed(), need);
  page_height(need - 3);
  EXPECT_TRUE(ui().more_below());
  // The explanation adds its height and a gap; scrolled to its end the flag clears.
  ui().set_classify_method(0);
  click(u"ClassifyExplanationToggle");
  const double with = needed();
  EXPECT_EQ(with, need + 8 + item(u"ClassifyExplanationPanel"_qs)->height());
  EXPECT_EQ(page()->property("contentHeight").toDouble(), with);
  EXPECT_TRUE(ui().more_below());
  page()->setProperty("contentY", with - page()->height());
  EXPECT_FALSE(ui().more_below());
  settle();
  // Closing it again, with the page now taller by the hint's room: nothing left below.
  click(u"ClassifyExplanationToggle");
  EXPECT_FALSE(ui().more_below());
  EXPECT_EQ(page()->property("contentHeight").toDouble(), std::max(page()->height(), need));
  // The bar is always there; there is no sideways scrolling.
  QQuickItem* bar = item(u"page_scroll_bar"_qs);
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(page()->property("contentWidth").toDouble(), page()->width());
  resize(1400, 900);
  EXPECT_EQ(page()->property("contentWidth").toDouble(), page()->width());
  EXPECT_TRUE(item(u"page_scroll_bar"_qs)->isVisible());
}

TEST_F(ClassifyLayout, TheExplanationWrapsAndScrollsIntoView) {
  open();
  show_page(1400, 900);
  click(u"ClassifyExplanationToggle");
  const auto& names = kParagraphs;
  std::vector<int> wide;
  for (int i = 0; i < 4; ++i) {
    QQuickItem* p = item(QString::fromUtf16(names[i]));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->height(), std::ceil(p->property("implicitHeight").toDouble()));
    EXPECT_TRUE(p->property("font").value<QFont>().italic());
    EXPECT_EQ(p->property("color").value<QColor>(), QColor(u"#666666"_qs));
    EXPECT_EQ(scene_rect(p).width(), page()->width() - 24);
    if (i > 0) {
      EXPECT_EQ(scene_rect(p).top(),
                scene_rect(item(QString::fromUtf16(names[i - 1]))).bottom() + 8);
    }
    wide.push_back(p->property("lineCount").toInt());
  }
  EXPECT_EQ(text(u"classify_explanation_vegetation").count(u"0.25 m"_qs), 1);
  // As narrow as the window goes: more lines, each paragraph as tall as its text, and the page
  // scrolls to the end of the last one.
  resize(win().minimumWidth(), 700);
  for (int i = 0; i < 4; ++i) {
    QQuickItem* p = item(QString::fromUtf16(names[i]));
    EXPECT_EQ(p->height(), std::ceil(p->property("implicitHeight").toDouble()));
    EXPECT_GT(p->property("lineCount").toInt(), wide[i]) << i;
  }
  ASSERT_TRUE(ui().more_below());
  page()->setProperty("contentY", needed() - page()->height());
  settle();
  EXPECT_FALSE(ui().more_below());
  EXPECT_EQ(scene_rect(item(QString::fromUtf16(names[3]))).bottom(),
            scene_rect(page()).bottom() - 12);
  // Every line of every paragraph is drawn inside its box: as many bands of ink as lines, the
  // last one above the box's bottom edge.
  each_paragraph_in_view([](int, QQuickItem* p, const QImage& picture, const QRect& r,
                            const std::vector<InkBand>& bands) {
    EXPECT_EQ(int(bands.size()), p->property("lineCount").toInt());
    ASSERT_FALSE(bands.empty());
    EXPECT_LE(bands.back().bottom, r.bottom());
    EXPECT_GT(count_like(picture, r, QColor(u"#666666"_qs), 40), 100);
  });
}

// Each paragraph of the explanation is exactly as tall as its text wrapped at the width it has,
// at the page's least width as at the start size and wider: no blank band under a paragraph
// that wraps into fewer lines than some fixed count, and 8 px between paragraphs.
TEST_F(ClassifyLayout, EachExplanationParagraphIsAsTallAsItsText) {
  open();
  show_page(860, 900);
  click(u"ClassifyExplanationToggle");
  const auto& names = kParagraphs;
  // Asked for less than the least width, the window grows to the page's minimum.
  for (const int asked : {1, 860, 1000, 1400}) {
    resize(asked, 900);
    const int width = win().width();
    SCOPED_TRACE(width);
    EXPECT_EQ(width, std::max(asked, win().minimumWidth()));
    double total = 0;
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      QQuickItem* p = item(QString::fromUtf16(names[i]));
      ASSERT_NE(p, nullptr);
      const double text = p->property("contentHeight").toDouble();
      EXPECT_EQ(p->height(), std::ceil(text));
      EXPECT_LT(p->height(), text + 1);
      EXPECT_EQ(scene_rect(p).width(), page()->width() - 24);
      if (i > 0) {
        EXPECT_EQ(scene_rect(p).top(),
                  scene_rect(item(QString::fromUtf16(names[i - 1]))).bottom() + 8);
      }
      total += p->height();
    }
    EXPECT_EQ(item(u"ClassifyExplanationPanel"_qs)->height(), total + 3 * 8);
  }
  // In the picture at the least width, each paragraph's last line of ink ends at its box's
  // foot, less no more than a descent.
  resize(1, 900);
  each_paragraph_in_view([](int i, QQuickItem* p, const QImage& picture, const QRect& r,
                            const std::vector<InkBand>& bands) {
    ASSERT_EQ(int(bands.size()), p->property("lineCount").toInt());
    const double ratio = picture.devicePixelRatio();
    EXPECT_LE(r.bottom() - bands.back().bottom, std::ceil(8 * ratio))
        << "a blank band under paragraph " << i;
  });
}

// The accessible nodes under an item, in the order assistive technology walks them.
struct Node {
  QAccessible::Role role;
  QString name;
  QAccessibleInterface* iface;
};
void walk(QAccessibleInterface* iface, QQuickItem* under, std::vector<Node>& out) {
  for (int i = 0; i < iface->childCount(); ++i) {
    QAccessibleInterface* c = iface->child(i);
    if (c == nullptr) continue;
    auto* it = qobject_cast<QQuickItem*>(c->object());
    if (it != nullptr && (it == under || under->isAncestorOf(it))) {
      out.push_back({c->role(), c->text(QAccessible::Name), c});
    }
    walk(c, under, out);
  }
}

class ClassifyAccess : public ClassifyPage {
 protected:
  void SetUp() override {
    ClassifyPage::SetUp();
    QAccessible::setActive(true);
  }
  std::vector<Node> nodes() {
    std::vector<Node> out;
    walk(QAccessible::queryAccessibleInterface(&win()), page(), out);
    // The page's scroll bar is the shared page's, not one of the form's items.
    std::erase_if(out, [](const Node& n) { return n.role == QAccessible::ScrollBar; });
    return out;
  }
  QAccessibleInterface* iface(const char16_t* name) {
    return QAccessible::queryAccessibleInterface(item(QString::fromUtf16(name)));
  }
  bool act(const char16_t* name, const QString& action) {
    QAccessibleActionInterface* a = iface(name)->actionInterface();
    if (a == nullptr || !a->actionNames().contains(action)) return false;
    a->doAction(action);
    settle();
    return true;
  }
};

TEST_F(ClassifyAccess, TheWalkOfAFreshPage) {
  open();
  show_page();
  using R = QAccessible::Role;
  const std::vector<std::pair<R, QString>> expected = {
      {R::StaticText, u"Point cloud:"_qs},
      {R::EditableText, u""_qs},
      {R::Button, u"..."_qs},
      {R::StaticText, u"Output:"_qs},
      {R::EditableText, u""_qs},
      {R::Button, u"..."_qs},
      {R::StaticText, u"Preset:"_qs},
      {R::ComboBox, u"Default - general ground"_qs},
      {R::Button, u"Default"_qs},
      {R::StaticText, u"Method:"_qs},
      {R::ComboBox, u"Progressive TIN - follows ramps and terraces"_qs},
      {R::StaticText, u"Structure (m):"_qs},
      {R::EditableText, u""_qs},
      {R::StaticText, u"Angle (deg):"_qs},
      {R::EditableText, u""_qs},
      {R::StaticText, u"Step (m):"_qs},
      {R::EditableText, u""_qs},
      {R::StaticText, u"Cloth spacing:"_qs},
      {R::EditableText, u""_qs},
      {R::StaticText, u"Ground within:"_qs},
      {R::EditableText, u""_qs},
      {R::StaticText, u"Max iterations:"_qs},
      {R::EditableText, u""_qs},
      {R::CheckBox, u"Slope processing - for steep terrain"_qs},
      {R::CheckBox, u"Only change points still unclassified"_qs},
      {R::CheckBox, u"Lift lone low points before the ground is built"_qs},
      {R::StaticText, u"Deeper than:"_qs},
      {R::EditableText, u""_qs},
      {R::CheckBox, u"Not ground under tall objects (vehicles, containers)"_qs},
      {R::CheckBox, u"Mark points far below the ground as noise"_qs},
      {R::CheckBox, u"Detect buildings among what is left, by flatness"_qs},
      {R::CheckBox, u"Band what is left into vegetation by height"_qs},
      {R::StaticText, u"Ignore classes:"_qs},
      {R::EditableText, u""_qs},
      {R::StaticText, u"Other points:"_qs},
      {R::ComboBox, u"Leave their class as it is"_qs},
      // The expander is a toggle named by its caption, which is not read a second time.
      {R::CheckBox, u"How this works, and what it leaves alone"_qs},
  };
  const std::vector<Node> seen = nodes();
  std::vector<std::pair<R, QString>> got;
  for (const Node& n : seen) got.push_back({n.role, n.name});
  EXPECT_EQ(got, expected);
  // The line edits tell their value and hint; the cloth's two controls tell they are off.
  EXPECT_EQ(iface(u"classify_cloth_spacing")->text(QAccessible::Value), u"1.0");
  EXPECT_EQ(iface(u"classify_max_iterations")->text(QAccessible::Value), u"500");
  EXPECT_FALSE(item(u"classify_max_iterations"_qs)->isEnabled());
  EXPECT_FALSE(item(u"classify_slope_processing"_qs)->isEnabled());
  EXPECT_TRUE(iface(u"classify_lift_low_points")->state().checked);
  // The caption is text only: no press, no toggle; the expander has them.
  QAccessibleActionInterface* a = iface(u"classify_explanation_caption")->actionInterface();
  if (a != nullptr) {
    EXPECT_FALSE(a->actionNames().contains(QAccessibleActionInterface::pressAction()));
    EXPECT_FALSE(a->actionNames().contains(QAccessibleActionInterface::toggleAction()));
  }
  ui().set_classify_explanation_shown(true);
  settle();
  EXPECT_EQ(iface(u"classify_explanation_caption")->text(QAccessible::Name),
            u"Hide this explanation");
  const std::vector<Node> open_nodes = nodes();
  ASSERT_EQ(open_nodes.size(), expected.size() + 4);
  EXPECT_EQ(open_nodes.back().role, R::StaticText);
  EXPECT_EQ(open_nodes.back().name, text(u"classify_explanation_buildings"));
}

// The expander is a toggle like the page's check boxes: Tab reaches it, Space flips it, a
// frame shows the focus, and assistive technology sees a check box whose press and toggle
// actions flip it. At the start size it lies below the view, so Tab scrolls it into sight.
TEST_F(ClassifyAccess, TheExpanderWorksByKeyboardAndAssistiveTechnology) {
  open();
  show_page(860, 560);
  QQuickItem* toggle = need(u"ClassifyExplanationToggle"_qs);
  QQuickItem* frame = need(u"classify_explanation_focus"_qs);
  EXPECT_FALSE(frame->isVisible());
  need(u"classify_other_points"_qs)->forceActiveFocus(Qt::TabFocusReason);
  QTest::keyClick(&win(), Qt::Key_Tab);
  settle();
  EXPECT_TRUE(toggle->hasActiveFocus());
  EXPECT_TRUE(frame->isVisible());
  const QRectF view = scene_rect(page());
  EXPECT_TRUE(view.contains(scene_rect(toggle)))
      << scene_rect(toggle).bottom() << " > " << view.bottom();
  for (bool open : {true, false}) {
    QTest::keyClick(&win(), Qt::Key_Space);
    settle();
    EXPECT_EQ(ui().classify_explanation_shown(), open);
    EXPECT_EQ(exists(u"ClassifyExplanationPanel"), open);
    EXPECT_EQ(text(u"classify_explanation_caption"),
              open ? u"Hide this explanation" : u"How this works, and what it leaves alone");
    EXPECT_TRUE(toggle->hasActiveFocus());
  }
  // Return is not a toggle's key, here as on a check box.
  QTest::keyClick(&win(), Qt::Key_Return);
  settle();
  EXPECT_FALSE(ui().classify_explanation_shown());
  QTest::keyClick(&win(), Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_TRUE(need(u"classify_other_points"_qs)->hasActiveFocus());
  EXPECT_FALSE(frame->isVisible());

  QAccessibleInterface* a = iface(u"ClassifyExplanationToggle");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->role(), QAccessible::CheckBox);
  EXPECT_EQ(a->text(QAccessible::Name), u"How this works, and what it leaves alone");
  EXPECT_TRUE(a->state().focusable);
  EXPECT_TRUE(a->state().checkable);
  EXPECT_FALSE(a->state().checked);
  ASSERT_TRUE(act(u"ClassifyExplanationToggle", QAccessibleActionInterface::pressAction()));
  EXPECT_TRUE(ui().classify_explanation_shown());
  EXPECT_TRUE(exists(u"ClassifyExplanationPanel"));
  EXPECT_TRUE(a->state().checked);
  EXPECT_EQ(a->text(QAccessible::Name), u"Hide this explanation");
  ASSERT_TRUE(act(u"ClassifyExplanationToggle", QAccessibleActionInterface::toggleAction()));
  EXPECT_FALSE(ui().classify_explanation_shown());
  EXPECT_FALSE(a->state().checked);
  // Assistive technology's focus reaches it too.
  ASSERT_TRUE(act(u"ClassifyExplanationToggle", QAccessibleActionInterface::setFocusAction()));
  EXPECT_TRUE(toggle->hasActiveFocus());
}

TEST_F(ClassifyAccess, TheActionsWorkTheControls) {
  open();
  show_page();
  // Set value acts as typing: the edited handler stores it.
  iface(u"classify_cloth_spacing")->setText(QAccessible::Value, u"2.0"_qs);
  settle();
  EXPECT_EQ(ui().classify_cloth_spacing(), u"2.0");
  EXPECT_EQ(text(u"classify_cloth_spacing"), u"2.0");
  EXPECT_EQ(shown(u"classify_preset"), u"Custom (the fields below)");
  // Toggle flips a box's property; on the disabled Slope box it changes nothing.
  const QString toggle = QAccessibleActionInterface::toggleAction();
  ASSERT_TRUE(act(u"classify_noise", toggle));
  EXPECT_TRUE(ui().classify_noise());
  EXPECT_TRUE(exists(u"ClassifyNoisePanel"));
  ASSERT_TRUE(act(u"classify_noise", QAccessibleActionInterface::pressAction()));
  EXPECT_FALSE(ui().classify_noise());
  act(u"classify_slope_processing", toggle);
  act(u"classify_slope_processing", QAccessibleActionInterface::pressAction());
  EXPECT_FALSE(ui().classify_slope_processing());
  EXPECT_FALSE(item(u"classify_slope_processing"_qs)->property("checked").toBool());
  // Press on "Default" after edits brings the Default values back.
  ui().set_classify_tall_objects(true);
  iface(u"classify_ground_within")->setText(QAccessible::Value, u"0.4"_qs);
  ASSERT_TRUE(act(u"classify_default", QAccessibleActionInterface::pressAction()));
  EXPECT_EQ(ui().classify_cloth_spacing(), u"1.0");
  EXPECT_EQ(ui().classify_ground_within(), u"0.25");
  EXPECT_FALSE(ui().classify_tall_objects());
  EXPECT_EQ(shown(u"classify_preset"), u"Default - general ground");
  // Press on a drop-down opens its list and changes nothing.
  for (const char16_t* combo : {u"classify_preset", u"classify_method", u"classify_other_points"}) {
    QQuickItem* box = item(QString::fromUtf16(combo));
    const int index = box->property("currentIndex").toInt();
    ASSERT_TRUE(act(combo, QAccessibleActionInterface::pressAction()));
    auto* popup = box->property("popup").value<QObject*>();
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->property("visible").toBool()) << QString::fromUtf16(combo).toStdString();
    EXPECT_EQ(box->property("currentIndex").toInt(), index);
    popup->setProperty("visible", false);
    settle();
  }
  EXPECT_EQ(ui().classify_preset(), 1);
  EXPECT_EQ(ui().classify_method(), 0);
  EXPECT_EQ(ui().classify_other_points(), 0);
}

TEST_F(ClassifyAccess, TheStaticRowsStayAndTheTabOrderRunsBack) {
  open();
  show_page();
  std::vector<QPointer<QQuickItem>> rows;
  for (const char16_t* n : {u"classify_input", u"classify_preset_row", u"classify_method_row",
                            u"classify_cloth_row", u"classify_check_row_2", u"classify_classes_row",
                            u"ClassifyExplanationToggle", u"classify_preset"}) {
    rows.emplace_back(item(QString::fromUtf16(n)));
  }
  step_choice(u"classify_method", Qt::Key_Down);
  ASSERT_TRUE(exists(u"ClassifyClothPanel"));
  step_choice(u"classify_method", Qt::Key_Up);
  const char16_t* again[] = {u"classify_input",
                             u"classify_preset_row",
                             u"classify_method_row",
                             u"classify_cloth_row",
                             u"classify_check_row_2",
                             u"classify_classes_row",
                             u"ClassifyExplanationToggle",
                             u"classify_preset"};
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_FALSE(rows[i].isNull());
    EXPECT_EQ(rows[i].data(), item(QString::fromUtf16(again[i])));
  }
  // Back from the last control of the page, key by key: every control in reverse page order,
  // ending at the "Point cloud:" edit.
  item(u"classify_other_points"_qs)->forceActiveFocus();
  QStringList order{win().activeFocusItem()->objectName()};
  for (int i = 0; i < 40 && order.back() != u"classify_input/edit"; ++i) {
    QTest::keyClick(&win(), Qt::Key_Backtab, Qt::ShiftModifier);
    QQuickItem* f = win().activeFocusItem();
    while (f != nullptr && f->objectName().isEmpty()) f = f->parentItem();
    order << (f ? f->objectName() : QString());
  }
  const QStringList expected = {u"classify_other_points"_qs,
                                u"classify_ignore_classes"_qs,
                                u"classify_vegetation"_qs,
                                u"classify_buildings"_qs,
                                u"classify_noise"_qs,
                                u"classify_tall_objects"_qs,
                                u"ClassifyDeeperThanField"_qs,
                                u"classify_lift_low_points"_qs,
                                u"classify_only_unclassified"_qs,
                                u"classify_ground_within"_qs,
                                u"classify_cloth_spacing"_qs,
                                u"classify_step_height"_qs,
                                u"classify_iteration_angle"_qs,
                                u"classify_structure_size"_qs,
                                u"classify_method"_qs,
                                u"classify_default"_qs,
                                u"classify_preset"_qs,
                                u"classify_output/browse"_qs,
                                u"classify_output/edit"_qs,
                                u"classify_input/browse"_qs,
                                u"classify_input/edit"_qs};
  EXPECT_EQ(order, expected);
}

TEST_F(ClassifyLayout, ANewPageEachVisitAtTheTop) {
  open();
  show_page(860, 500);
  QPointer<QQuickItem> first = page();
  ui().set_classify_explanation_shown(true);
  settle();
  page()->setProperty("contentY", 60.0);
  type_at_end(u"classify_cloth_spacing", u"5"_qs);
  ui().set_current_tab(4);
  settle();
  EXPECT_TRUE(first.isNull());
  ui().set_current_tab(5);
  settle();
  ASSERT_NE(page(), nullptr);
  EXPECT_EQ(page()->property("contentY").toDouble(), 0.0);
  EXPECT_EQ(text(u"classify_cloth_spacing"), u"1.05");
  EXPECT_TRUE(exists(u"ClassifyExplanationPanel"));
  EXPECT_EQ(text(u"classify_explanation_caption"), u"Hide this explanation");
}

TEST_F(ClassifyLayout, PicturesOfTheDefaultsAndTheStockpileWithItsExplanation) {
  const QPalette light = QGuiApplication::palette();
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    QGuiApplication::setPalette(dark ? dark_palette() : light);
    open();
    show_page(1000, 720);
    const std::string scheme = dark ? "dark" : "light";
    const QImage defaults = grab(win());
    EXPECT_TRUE(defaults.save(
        QString::fromStdString(screenshot_path("classify-defaults-" + scheme + ".png").string())));
    // The expander's caption is drawn in the accent, and only it on its row.
    const QColor accent(dark ? u"#60cdff"_qs : u"#005fb8"_qs);
    const QRect row = picture_rect(u"ClassifyExplanationToggle"_qs);
    const QRect caption = picture_rect(u"classify_explanation_caption"_qs);
    EXPECT_GT(count_like(defaults, caption, accent, 48), 30);
    const QRect after(caption.right() + 2, row.top(), row.right() - caption.right() - 2,
                      row.height());
    EXPECT_EQ(count_unlike(defaults, after, dominant_colour(defaults, row)), 0);
    // The disabled Max iterations field is drawn unlike the enabled Ground within field.
    const QRect off = picture_rect(u"classify_max_iterations"_qs);
    const QRect on = picture_rect(u"classify_ground_within"_qs);
    EXPECT_GE(difference(dominant_colour(defaults, off), dominant_colour(defaults, on)), 5);
    EXPECT_LT(contrast(defaults, off, dominant_colour(defaults, off)),
              contrast(defaults, on, dominant_colour(defaults, on)));

    step_choice(u"classify_preset", Qt::Key_Down);
    ASSERT_EQ(ui().classify_preset(), 2);
    click(u"ClassifyExplanationToggle");
    page()->setProperty("contentY", needed() - page()->height());
    settle();
    const QImage stockpile = grab(win());
    EXPECT_TRUE(stockpile.save(QString::fromStdString(
        screenshot_path("classify-stockpile-explained-" + scheme + ".png").string())));
    // The paragraphs are grey, and the last one ends inside the page's frame.
    ASSERT_TRUE(ui().classify_explanation_shown());
    ASSERT_NE(item(u"classify_explanation_buildings"_qs), nullptr);
    const QRect last = picture_rect(u"classify_explanation_buildings"_qs);
    EXPECT_GT(count_like(stockpile, last, QColor(u"#666666"_qs), 40), 100);
    EXPECT_LE(last.bottom(), device_rect(win(), page()).bottom() - 12);
    // Enabled now, Max iterations looks like its neighbour.
    EXPECT_LE(difference(dominant_colour(stockpile, picture_rect(u"classify_max_iterations"_qs)),
                         dominant_colour(stockpile, picture_rect(u"classify_ground_within"_qs))),
              2);
    session_.reset();
  }
  QGuiApplication::setPalette(light);
}

}  // namespace
}  // namespace ferlo::gui::test
