// The Classify page's preset handlers, for the markup: the page holds no preset values of its
// own, so its drop-down and its "Default" button call these with the window state.
#pragma once

#include <QtQml/qqml.h>

#include <QObject>

#include "bin/gui/classify_presets.hpp"
#include "bin/gui/main_window_state.hpp"

namespace ferlo::gui {

class ClassifyPresetsType : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(ClassifyPresets)
  QML_SINGLETON

 public:
  using QObject::QObject;
  // The Preset drop-down's pick, after the chosen index was stored.
  Q_INVOKABLE void preset_selected(ferlo::gui::MainWindowState* ui) {
    if (ui != nullptr) classify_tab_on_preset_selected(*ui);
  }
  Q_INVOKABLE void default_clicked(ferlo::gui::MainWindowState* ui) {
    if (ui != nullptr) classify_tab_on_default_clicked(*ui);
  }
};

}  // namespace ferlo::gui
