// The Classify page in the whole window: what a fresh page shows, how the Preset drop-down
// follows the fields and writes its presets through the page's own controls, and which option
// places exist for which choices.
#include <QAccessible>
#include <QGuiApplication>
#include <QPalette>
#include <QPointer>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "support/pixels.hpp"
#include "support/print.hpp"
#include "support/ui_walk.hpp"
#include "window/fixture.hpp"

namespace ferlo::gui::test {
namespace {

QRectF scene_rect(QQuickItem* item) {
  return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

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
  bool exists(const char16_t* name) { return item(QString::fromUtf16(name)) != nullptr; }
  // Clicks at the middle of an item, as the user does.
  void click(const char16_t* name) {
    QQuickItem* it = item(QString::fromUtf16(name));
    ASSERT_NE(it, nullptr) << QString::fromUtf16(name).toStdString();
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
                          {u"ClassifyVegetationHighField", 60},
                          {u"classify_low_vegetation_class", 130},
                          {u"classify_medium_vegetation_class", 130},
                          {u"classify_high_vegetation_class", 130}}) {
      EXPECT_EQ(w(f.name), f.width) << QString::fromUtf16(f.name).toStdString();
      EXPECT_GE(item(QString::fromUtf16(f.name))->height(), 32);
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

// The palette the platform reports for a dark desktop.
QPalette dark_palette() {
  QPalette p;
  p.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
  p.setColor(QPalette::WindowText, Qt::white);
  return p;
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
      const QRect r = device_rect(win(), item(QString::fromUtf16(caption)));
      EXPECT_GT(count_like(tin, r, ink, 40), 15) << QString::fromUtf16(caption).toStdString();
      // Nothing but the text: the rest of the caption's box is the page behind it.
      EXPECT_LT(
          difference(dominant_colour(tin, r), dominant_colour(tin, device_rect(win(), page()))), 8)
          << QString::fromUtf16(caption).toStdString();
    }
    // Each fixed field shows its whole text: the ink of "building" ends inside the 100 px box.
    const QRect cls = device_rect(win(), item(u"ClassifyBuildingClassField"_qs));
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
    const QRect row = device_rect(win(), item(u"ClassifyClothPanel"_qs));
    EXPECT_GT(count_changed(tin.copy(row), cloth.copy(row)), 200);
    const QRect below = device_rect(win(), item(u"ClassifyBuildingsPanel"_qs));
    EXPECT_EQ(count_changed(tin.copy(below), cloth.copy(below)), 0);
    session_.reset();
  }
  QGuiApplication::setPalette(light);
}

}  // namespace
}  // namespace ferlo::gui::test
