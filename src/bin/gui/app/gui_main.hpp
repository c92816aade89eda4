// The desktop program's main function.
#pragma once

#include <functional>

#include "bin/gui/app/session.hpp"

namespace ferlo::gui {

// What a caller other than the program itself changes about a run.
struct GuiMainOptions {
  // Adjusts the real services before the window is made (the test driver answers the file
  // dialogs itself).
  std::function<void(Services&)> adjust_services;
  // Runs after start-up, just before the window is shown.
  std::function<void(GuiSession&)> on_ready;
  // Treat QML binding loops and script errors as crashes.
  bool strict_qml = false;
};

// Starts the program, runs it until its window closes and gives the process exit code: 0,
// or 1 with "Error: " and the UI platform's error on standard error.
int gui_main(int argc, char** argv);
int gui_main(int argc, char** argv, const GuiMainOptions& options);

// The sizes of the CRS catalogue and the province zone table, for the greeting and About.
CatalogueSizes builtin_catalogue_sizes();

}  // namespace ferlo::gui
