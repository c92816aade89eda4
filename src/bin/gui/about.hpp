// The About texts and the small window handlers: About, the two viewer pop-ups, quitting,
// and making room for the 3D View.
#pragma once

#include <QString>

#include "bin/gui/core_context.hpp"
#include "bin/gui/main_window_state.hpp"

namespace ferlo::gui {

// "Ferlo {}": the About title.
QString about_title_text();

// Who makes the program and where to ask for help: the About credit line.
QString about_credit_text();

// The support details: version, platform, threads, output, ortho RAM, geoid, settings file and
// catalogue size, one per line.
QString build_details_text(const MainWindowState& window, const CoreContext& core);

// The components table of a notices document in aligned columns: the rows of its
// "## Components" section that begin "| `", as name (28), version (12) and licence.
QString components_section(const QString& markdown);

// The notices document the program carries.
QString notices_document();

void show_about(MainWindowState& window, const CoreContext& core);
void close_about(MainWindowState& window);
void close_speed_test(MainWindowState& window);
void close_stockpile_volume(MainWindowState& window);

// Asks the event loop to quit; nothing when there is no application object yet. Any thread.
void quit_app();

// On the 3D View (tab 7) a window smaller than 1000 x 720 grows to at least 1100 x 780; the
// window is redrawn. Other tabs change nothing.
void tab_changed(WindowControl& window, int tab);

}  // namespace ferlo::gui
