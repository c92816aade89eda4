// The Settings dialog's handlers: filling its fields from the saved settings, opening and
// closing it, checking and saving what was typed, and opening the per-user grid folder.
#pragma once

#include "base/result.hpp"
#include "bin/gui/core_context.hpp"
#include "bin/gui/main_window_state.hpp"
#include "bin/gui/services.hpp"
#include "bin/gui/settings.hpp"

namespace ferlo::gui {

// Copies one set of settings into the dialog's fields, numbers as settings.tsv writes them.
void fill_settings_dialog(MainWindowState& window, const GuiSettings& settings,
                          const Environment& env);

// The dialog's fields, trimmed and checked in the order the dialog lists them; the first
// refusal is the error.
Result<GuiSettings> read_settings_fields(const MainWindowState& window);

// `open_settings`: the saved settings into the fields, then the dialog shows. Edits left from
// an earlier opening are discarded.
void open_settings(MainWindowState& window, const CoreContext& core);

// `close_settings`: the dialog goes; nothing is saved.
void close_settings(MainWindowState& window);

// `apply_settings`: checks the fields, writes settings.tsv and takes the settings into use,
// then closes the dialog. A refusal goes to the log and into the dialog's saved-in line, and
// the dialog stays open with the fields as typed. The worker pool is not rebuilt.
void apply_settings(MainWindowState& window, const CoreContext& core);

// `open_geoid_folder`: creates the per-user grid folder when it is missing and starts the
// file browser on it without waiting.
void open_geoid_folder(MainWindowState& window, const CoreContext& core);

}  // namespace ferlo::gui
