// The graphical program's six settings, the per-user folder and settings.tsv.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

// The name an unreadable settings.tsv is kept under beside the new one: this, or with ".2",
// ".3", ... after it when that is taken.
inline constexpr const char* kUnreadableSettingsName = "settings.tsv.unreadable";

// Far more than any settings.tsv holds (six values of a field's length each); a larger file is
// refused by its size before it is read.
inline constexpr uint64_t kMaxSettingsBytes = 16'000'000;

// What start-up reads from settings.tsv. `threads_from_file` says whether the file gave the
// thread count (only then does start-up size the worker pool with it). `skipped` names each
// line, other than a blank line or a comment, that sets nothing (a line that is not UTF-8 text,
// one without a tab, a key no setting has or holding a control character or byte-order mark, a
// value too long for a field, holding a control character or one its setting cannot take):
// "line 3 is not UTF-8 text"; the first 20 are named and `more_skipped` counts the rest. `whole`
// is false when the file is there but could not be read, or some line of it was skipped so; such
// a file is kept aside before it is next saved over. `unreadable` is the reading error of a file
// that is there but not read.
struct LoadedSettings {
  GuiSettings settings;
  bool threads_from_file = false;
  std::vector<std::string> skipped;
  size_t more_skipped = 0;
  std::optional<std::string> unreadable;
  bool whole() const { return skipped.empty() && more_skipped == 0 && !unreadable; }
};

// Reads settings.tsv: every field that the file does not set validly keeps its default; a
// missing file gives all defaults. A file that cannot be read gives the defaults too, and the
// good lines of a damaged file are kept.
LoadedSettings load_settings(const Environment& env);

// load_settings for the file at `path`.
LoadedSettings load_settings_file(const std::filesystem::path& path);

// The settings parsed from the bytes of a settings file.
LoadedSettings parse_settings_text(const std::string& text);

// The log text for what start-up could not take from the file at `path`: one line per skipped
// line or the reading error, then the name the file will be kept under (the first one free
// now); nothing when it read whole.
std::string settings_load_note(const LoadedSettings& loaded, const std::filesystem::path& path);

// The exact bytes of settings.tsv for these settings.
std::string settings_file_text(const GuiSettings& settings);

// Where save_settings wrote, and where it kept an old file it could not read whole.
struct SavedSettings {
  std::filesystem::path path;
  std::optional<std::filesystem::path> kept;
};

// Writes settings.tsv (creating its folders) and gives its path. The file is written beside
// under a temporary name, flushed to disk and renamed over the old one, so a crash mid-write
// leaves the old settings whole. An old file that does not read whole (see LoadedSettings) is
// first moved aside to the first free kUnreadableSettingsName, never over anything.
Result<SavedSettings> save_settings(const GuiSettings& settings, const Environment& env);

// "\n  the settings file that could not be read is kept as {path}", or nothing.
std::string kept_settings_note(const SavedSettings& saved);

// A path as the window shows it.
QString path_text(const std::filesystem::path& path);

}  // namespace ferlo::gui
