// Every text of the pages and dialogs stands out from what it is drawn on by a contrast ratio
// of at least 4.5:1, measured on the picture, in the light and the dark scheme: captions,
// values, the grey notes and the labels of disabled controls alike.
#include <QGuiApplication>
#include <QQuickItem>
#include <cmath>
#include <functional>
#include <sstream>

#include "bin/gui/display_classes.hpp"
#include "support/pixels.hpp"
#include "support/ui_walk.hpp"
#include "window/fixture.hpp"

namespace ferlo::gui::test {
namespace {

double luminance(QColor c) {
  const auto channel = [](double v) {
    v /= 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

double ratio(QColor a, QColor b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strongest ink of a text against the background its box shows most: the colour its
// glyphs' cores are drawn in.
double text_contrast(const QImage& shot, QRect box) {
  const QColor bg = dominant_colour(shot, box);
  double best = 1;
  const QRect r = box.intersected(shot.rect());
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x)
      best = std::max(best, ratio(shot.pixelColor(x, y), bg));
  }
  return best;
}

// The part of an item that its clipping ancestors leave on the picture (a list cuts a row
// scrolled partly out of it), in the window's device pixels.
QRect shown_rect(QQuickWindow& window, QQuickItem* item) {
  QRectF shown = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
  for (QQuickItem* p = item->parentItem(); p; p = p->parentItem()) {
    if (p->clip()) shown &= p->mapRectToScene(QRectF(0, 0, p->width(), p->height()));
  }
  const qreal dpr = window.effectiveDevicePixelRatio();
  const QRectF device(shown.topLeft() * dpr, shown.size() * dpr);
  return device_rect(window, item) & device.toAlignedRect();
}

// Whether less than half of an item's height is left on the picture: a row scrolled nearly
// out of its list, whose sliver no one reads.
bool mostly_clipped(QQuickWindow& window, QQuickItem* item) {
  return shown_rect(window, item).height() <
         item->height() * window.effectiveDevicePixelRatio() / 2;
}

// The texts of an area that show something: visible, with text.
std::vector<QQuickItem*> texts(QQuickItem* root) {
  std::vector<QQuickItem*> out;
  const std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
    if (!item->isVisible() || item->opacity() < 0.01) return;
    const bool text = item->inherits("QQuickText") || item->inherits("QQuickTextInput");
    if (text && !item->property("text").toString().trimmed().isEmpty() && item->width() > 4 &&
        item->height() > 4) {
      out.push_back(item);
    }
    for (QQuickItem* child : item->childItems()) visit(child);
  };
  visit(root);
  return out;
}

// The check squares the program draws itself (Display classes), shown on the picture.
std::vector<QQuickItem*> check_squares(QQuickItem* root) {
  std::vector<QQuickItem*> out;
  const std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
    if (!item->isVisible()) return;
    if (item->objectName() == u"class_check"_qs && item->width() > 4) out.push_back(item);
    for (QQuickItem* child : item->childItems()) visit(child);
  };
  visit(root);
  return out;
}

class Contrast : public WindowTest {
 protected:
  MainWindowState& ui() { return session_->state(); }
};

TEST_F(Contrast, EveryTextReachesFourAndAHalfToOneInBothSchemes) {
  const QPalette light = QGuiApplication::palette();
  struct Area {
    const char* what;
    int tab;
    const char16_t* root;
    std::function<void(MainWindowState&)> set;
    size_t least = 3;  // texts the area shows at the least
  };
  const Area areas[] = {
      {"Adjust to Geoid", 0, u"AdjustGeoidTab", {}},
      {"Reproject", 1, u"ReprojectTab", {}},
      {"Colorize", 2, u"ColorizeTab", {}},
      {"Merge", 3, u"MergeTab",
       [](MainWindowState& w) {
         w.set_merge_file_list({u"/survey/a.laz"_qs, u"/survey/b.laz"_qs});
       }},
      {"Thin Points", 4, u"ThinTab", {}},
      // The TIN leaves the cloth's fields and its slope box disabled.
      {"Classify", 5, u"ClassifyTab",
       [](MainWindowState& w) { w.set_classify_explanation_shown(true); }},
      {"Index", 6, u"IndexTab", {}},
      {"Settings", 4, u"settings_card", [](MainWindowState& w) { w.set_settings_shown(true); }},
      // Opened as its button does, so that the preview shows.
      {"LDP design", 4, u"ldp_card", [](MainWindowState& w) { emit w.open_ldp_design(); }},
      {"CRS picker", 1, u"CrsPicker", [](MainWindowState& w) { w.set_crs_picker_shown(true); }},
      {"About", 0, u"AboutDialog", [](MainWindowState& w) { w.set_about_shown(true); }},
      // No graphics adapter here: the page shows its notice.
      {"3D View", 7, u"ViewTab", {}, 1},
      // Every other class hidden, so that both states of the squares are on the panel.
      {"Edit points", 7, u"EditPointsPanel",
       [](MainWindowState& w) { w.set_edit_points_shown(true); }},
      {"3D speed test", 7, u"SpeedTestDialog",
       [](MainWindowState& w) { w.set_speed_test_shown(true); }},
      {"Display classes", 7, u"DisplayClassesPanel",
       [](MainWindowState& w) {
         w.display_class_model().set_rows(build_display_class_rows(0x55555555u));
         w.set_display_classes_shown(true);
       }},
  };
  for (bool dark : {false, true}) {
    int unchecked = 0;
    QGuiApplication::setPalette(dark ? dark_palette() : light);
    open();
    resize(1000, 1100);
    for (const Area& a : areas) {
      SCOPED_TRACE(std::string(dark ? "dark " : "light ") + a.what);
      ui().set_settings_shown(false);
      ui().set_ldp_design_shown(false);
      ui().set_crs_picker_shown(false);
      ui().set_about_shown(false);
      ui().set_display_classes_shown(false);
      ui().set_edit_points_shown(false);
      ui().set_speed_test_shown(false);
      ui().set_current_tab(a.tab);
      if (a.set) a.set(ui());
      settle();
      QQuickItem* root = item(QString::fromUtf16(a.root));
      ASSERT_NE(root, nullptr);
      const QImage shot = grab(session_->window());
      const std::vector<QQuickItem*> all = texts(root);
      EXPECT_GE(all.size(), a.least);
      for (QQuickItem* t : all) {
        if (mostly_clipped(session_->window(), t)) continue;
        const double r = text_contrast(shot, shown_rect(session_->window(), t));
        EXPECT_GE(r, 4.5) << "\"" << t->property("text").toString().left(40).toStdString() << "\" ("
                          << t->objectName().toStdString() << ", "
                          << (t->isEnabled() ? "enabled" : "disabled") << ") at "
                          << t->mapToScene({0, 0}).x() << "," << t->mapToScene({0, 0}).y();
      }
      // A check square that is not checked shows its state by its border alone: 3:1 to the
      // panel around it.
      for (QQuickItem* box : check_squares(root)) {
        const bool checked = !box->childItems().empty() &&
                             !box->childItems()[0]->property("text").toString().isEmpty();
        if (checked || mostly_clipped(session_->window(), box)) continue;
        const double r = text_contrast(shot, shown_rect(session_->window(), box));
        EXPECT_GE(r, 3.0) << "an unchecked square at " << box->mapToScene({0, 0}).y();
        ++unchecked;
      }
    }
    EXPECT_GT(unchecked, 4);
    if (!dark) {
      // The light scheme keeps its look: its notes are drawn in the grey they always were.
      ui().set_current_tab(4);
      settle();
      const QImage shot = grab(session_->window());
      const QRect note = device_rect(session_->window(), item(u"thin_note"_qs));
      EXPECT_GT(count_like(shot, note, QColor(u"#666666"_qs), 12), 20);
    }
    session_.reset();
  }
  QGuiApplication::setPalette(light);
}

}  // namespace
}  // namespace ferlo::gui::test
