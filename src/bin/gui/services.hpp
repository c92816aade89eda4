// What the application core asks of the world outside it. Each is a small interface so that
// tests can answer with a fake; the program's own implementations live with its start-up.
#pragma once

#include <QSizeF>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ferlo::gui {

// The process environment. `get` gives the raw bytes of a variable, or nothing when it is not
// set (a set but empty variable gives an empty text).
class Environment {
 public:
  virtual ~Environment() = default;
  virtual std::optional<std::string> get(const char* name) const = 0;
};

// The wall clock.
class Clock {
 public:
  virtual ~Clock() = default;
  // Whole seconds since 1970-01-01 00:00:00 UTC, or nothing when the clock reads earlier.
  virtual std::optional<int64_t> unix_seconds() const = 0;
};

// Facts about the machine and the running program.
class PlatformFacts {
 public:
  virtual ~PlatformFacts() = default;
  // Logical processors the system reports; 0 when it cannot tell.
  virtual unsigned logical_processors() const = 0;
  // The folder that holds the program's executable, when it can be found.
  virtual std::optional<std::filesystem::path> executable_folder() const = 0;
  // The folder relative paths are taken from.
  virtual std::filesystem::path working_folder() const = 0;
  // The platform the program was built for: "windows" or "linux".
  virtual std::string os_word() const = 0;
};

// One named filter of a file dialog; an extension "*" matches every file.
struct FileFilter {
  QString name;
  QStringList extensions;
};

// What a file dialog is opened with.
struct FileDialogRequest {
  std::optional<QString> title;
  std::vector<FileFilter> filters;
  std::optional<QString> start_folder;
  std::optional<QString> proposed_name;
  // Whether a save dialog asks before the user picks an existing file. Off where the program
  // itself decides what happens to such a file (it asks again, or refuses it).
  bool confirm_overwrite = false;
};

// Native file dialogs: modal, on the UI thread; each returns when the dialog has closed, with
// nothing when the user cancelled.
class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  virtual std::optional<QString> open_file(const FileDialogRequest& request) = 0;
  virtual std::optional<QStringList> open_files(const FileDialogRequest& request) = 0;
  virtual std::optional<QString> save_file(const FileDialogRequest& request) = 0;
};

// Starts the system's file browser on a folder without waiting for it.
class Launcher {
 public:
  virtual ~Launcher() = default;
  // False when the browser could not be started.
  virtual bool open_folder(const std::filesystem::path& folder) = 0;
};

// The sizes of the built-in CRS catalogue (with the presets loaded at start) and of the
// province zone table.
struct CatalogueSizes {
  std::function<size_t()> crs_entries;
  std::function<size_t()> province_zones;
};

// The window as the core may touch it: its size in logical pixels and a redraw.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual QSizeF logical_size() const = 0;
  virtual void set_logical_size(QSizeF size) = 0;
  virtual void request_redraw() = 0;
};

// Everything the core is given at start.
struct Services {
  std::shared_ptr<const Environment> environment;
  std::shared_ptr<const Clock> clock;
  std::shared_ptr<const PlatformFacts> platform;
  std::shared_ptr<FileDialogs> file_dialogs;
  std::shared_ptr<Launcher> launcher;
  CatalogueSizes catalogue;
};

}  // namespace ferlo::gui
