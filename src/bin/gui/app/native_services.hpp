// The program's own answers to the core's services: the process environment, the system
// clock, the machine's facts, the desktop's folder opener and the window.
#pragma once

#include <QPointer>
#include <QQuickWindow>
#include <memory>

#include "bin/gui/services.hpp"

namespace ferlo::gui {

// The platform the program was built for: "windows" or "linux".
std::string built_for_os();

class SystemEnvironment final : public Environment {
 public:
  std::optional<std::string> get(const char* name) const override;
};

class SystemClock final : public Clock {
 public:
  std::optional<int64_t> unix_seconds() const override;
};

class SystemPlatform final : public PlatformFacts {
 public:
  unsigned logical_processors() const override;
  std::optional<std::filesystem::path> executable_folder() const override;
  std::filesystem::path working_folder() const override;
  std::string os_word() const override;
};

// "explorer <folder>" on Windows, the desktop's folder opener elsewhere.
class DesktopLauncher final : public Launcher {
 public:
  bool open_folder(const std::filesystem::path& folder) override;
};

// The platform's own dialogs through the QFileDialog statics: modal, each in a nested event
// loop, returning once the dialog has closed. They need the QApplication.
class NativeFileDialogs final : public FileDialogs {
 public:
  std::optional<QString> open_file(const FileDialogRequest& request) override;
  std::optional<QStringList> open_files(const FileDialogRequest& request) override;
  std::optional<QString> save_file(const FileDialogRequest& request) override;
};

// A dialog's filters as Qt writes them: "Name (*.a *.b);;All files (*)". Qt reads the pattern
// from the last parenthesised group, so a name may hold brackets of its own.
QString qt_filter_text(const std::vector<FileFilter>& filters);

// The real window, in logical pixels.
class QuickWindowControl final : public WindowControl {
 public:
  explicit QuickWindowControl(QQuickWindow* window) : window_(window) {}
  QSizeF logical_size() const override;
  void set_logical_size(QSizeF size) override;
  void request_redraw() override;

 private:
  QPointer<QQuickWindow> window_;
};

// The services of a real run, with the given catalogue sizes.
Services system_services(CatalogueSizes catalogue);

}  // namespace ferlo::gui
