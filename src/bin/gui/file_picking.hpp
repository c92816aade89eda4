// The browse buttons of every file field: which native dialog a field's key opens, with which
// filters and in which folder, what a choice writes, and the default output names it proposes.
// The four CRS fields open the CRS picker instead.
#pragma once

#include <QString>
#include <filesystem>
#include <optional>
#include <vector>

#include "bin/gui/core_context.hpp"
#include "bin/gui/main_window_state.hpp"
#include "bin/gui/services.hpp"

namespace ferlo::gui {

// The named filter lists of the dialogs.
enum class FilterSet { PointCloud, Copc, GeoidGrid, Orthomosaic, Output, ThinOutput };
std::vector<FileFilter> file_filters(FilterSet set);

// A dialog's start folder from a field's text: the text's parent folder when it is an existing
// folder, else the fallback when that is one, else none; either made absolute from the working
// folder.
std::optional<QString> start_folder(const QString& field,
                                    const std::optional<std::filesystem::path>& fallback,
                                    const PlatformFacts& platform);

// Where a geoid grid dialog opens when its field names no folder: the per-user grid folder when
// it holds anything, else "geoid" or "tgm2017" beside the program, else one of them in the
// working folder; none when there is no such folder.
std::optional<std::filesystem::path> grid_fallback_folder(const Environment& env,
                                                          const PlatformFacts& platform);

// The handler of `pick_path`: shows the key's dialog (or opens the CRS picker) and writes the
// choice. An unknown key does nothing.
void pick_path(MainWindowState& window, const CoreContext& core, const QString& key);

// The handler of `use_csv_output`: the Thin output, trimmed, with its extension made "csv";
// an empty output stays as it is.
void use_csv_output(MainWindowState& window);

}  // namespace ferlo::gui
