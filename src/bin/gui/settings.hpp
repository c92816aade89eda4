// The graphical program's six settings, the per-user folder and settings.tsv.
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "bin/gui/services.hpp"

namespace ferlo::gui {

struct GuiSettings {
  std::string geoid;
  std::string crs = "EPSG:32647";
  std::string output_ext = "laz";
  size_t threads = 0;
  double ortho_ram_gb = 12.0;
  double thin_index_gb = 4.0;

  bool operator==(const GuiSettings&) const = default;
};

// The settings in use: one record behind one lock, empty until start-up stores one. Each
// access holds the lock only for the copy.
class SettingsStore {
 public:
  // A copy of the stored record, or the defaults when none is stored yet.
  GuiSettings snapshot() const;
  void store(const GuiSettings& settings);

 private:
  mutable std::mutex mutex_;
  std::optional<GuiSettings> settings_;
};

// USERPROFILE, else HOME (a set but empty value counts), joined with ".ferlo"; nothing when
// neither is set.
std::optional<std::filesystem::path> user_folder(const Environment& env);
std::optional<std::filesystem::path> settings_path(const Environment& env);
std::optional<std::filesystem::path> geoid_folder_path(const Environment& env);

// What start-up reads from settings.tsv. `threads_from_file` says whether the file gave the
// thread count (only then does start-up size the worker pool with it).
struct LoadedSettings {
  GuiSettings settings;
  bool threads_from_file = false;
};

// Reads settings.tsv: every field that the file does not set validly keeps its default; a
// missing, unreadable or non-UTF-8 file gives all defaults.
LoadedSettings load_settings(const Environment& env);

// The settings parsed from the text of a settings file.
LoadedSettings parse_settings_text(const std::string& text);

// The exact bytes of settings.tsv for these settings.
std::string settings_file_text(const GuiSettings& settings);

// Writes settings.tsv (creating its folders) and gives its path. The file is written beside
// under a temporary name, flushed to disk and renamed over the old one, so a crash mid-write
// leaves the old settings whole.
Result<std::filesystem::path> save_settings(const GuiSettings& settings, const Environment& env);

// A path as the window shows it.
QString path_text(const std::filesystem::path& path);

}  // namespace ferlo::gui
