// Makes the application core's window state a QML type of the module, so the markup can
// declare `required property MainWindowState ui` with its full type, and gives the markup the
// types of the state's models and the toolkit's own facts.
#pragma once

#include <QtQml/qqml.h>

#include <QObject>
#include <QString>

#include "bin/gui/main_window_state.hpp"
#include "bin/gui/tab_model.hpp"

namespace ferlo::gui {

struct MainWindowStateForeign {
  Q_GADGET
  QML_FOREIGN(ferlo::gui::MainWindowState)
  QML_NAMED_ELEMENT(MainWindowState)
};

struct FlagRowsForeign {
  Q_GADGET
  QML_FOREIGN(ferlo::gui::FlagRows)
  QML_ANONYMOUS
};

struct TabModelForeign {
  Q_GADGET
  QML_FOREIGN(ferlo::gui::TabModel)
  QML_ANONYMOUS
};

}  // namespace ferlo::gui
