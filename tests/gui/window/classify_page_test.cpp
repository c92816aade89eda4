// The Classify page in the whole window: what a fresh page shows, how the Preset drop-down
// follows the fields and writes its presets through the page's own controls, and which option
// places exist for which choices.
#include <QAccessible>
#include <QPointer>
#include <QTest>

#include "support/print.hpp"
#include "support/ui_walk.hpp"
#include "window/fixture.hpp"

namespace ferlo::gui::test {
namespace {

QRectF scene_rect(QQuickItem* item) {
  return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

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

}  // namespace
}  // namespace ferlo::gui::test
