// Makes the application core's window state a QML type of the module, so the markup can
// declare `required property MainWindowState ui` with its full type.
#pragma once

#include <QtQml/qqml.h>

#include "bin/gui/main_window_state.hpp"

namespace ferlo::gui {

struct MainWindowStateForeign {
  Q_GADGET
  QML_FOREIGN(ferlo::gui::MainWindowState)
  QML_NAMED_ELEMENT(MainWindowState)
};

}  // namespace ferlo::gui
