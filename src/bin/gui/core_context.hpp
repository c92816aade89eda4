// What the application core's handlers share for the whole run.
#pragma once

#include <memory>

#include "bin/gui/ldp_imports.hpp"
#include "bin/gui/services.hpp"
#include "bin/gui/settings.hpp"
#include "bin/gui/worker_count.hpp"

namespace ferlo::gui {

struct CoreContext {
  Services services;
  std::shared_ptr<SettingsStore> settings = std::make_shared<SettingsStore>();
  // The real window, once it exists; the handlers that resize or redraw need it.
  std::shared_ptr<WindowControl> window;
  // The threads writing an edited copy of the viewed cloud; the program waits for them to end.
  std::shared_ptr<WorkerCount> saves = std::make_shared<WorkerCount>();
  // What LDP imports made usable and Create may still save.
  std::shared_ptr<LdpImports> ldp_imports = std::make_shared<LdpImports>();
};

}  // namespace ferlo::gui
