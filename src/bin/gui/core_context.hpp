// What the application core's handlers share for the whole run.
#pragma once

#include <memory>

#include "bin/gui/services.hpp"
#include "bin/gui/settings.hpp"

namespace ferlo::gui {

struct CoreContext {
  Services services;
  std::shared_ptr<SettingsStore> settings = std::make_shared<SettingsStore>();
  // The real window, once it exists; the handlers that resize or redraw need it.
  std::shared_ptr<WindowControl> window;
};

}  // namespace ferlo::gui
