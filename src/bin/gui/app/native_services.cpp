#include "bin/gui/app/native_services.hpp"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QProcess>
#include <QUrl>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "bin/gui/settings.hpp"

namespace ferlo::gui {

std::string built_for_os() {
#ifdef _WIN32
  return "windows";
#else
  return "linux";
#endif
}

std::optional<std::string> SystemEnvironment::get(const char* name) const {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::optional<int64_t> SystemClock::unix_seconds() const {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

unsigned SystemPlatform::logical_processors() const { return std::thread::hardware_concurrency(); }

std::optional<std::filesystem::path> SystemPlatform::executable_folder() const {
  if (QCoreApplication::instance() == nullptr) return std::nullopt;
  const QString dir = QCoreApplication::applicationDirPath();
  if (dir.isEmpty()) return std::nullopt;
  return std::filesystem::path(dir.toStdString());
}

std::filesystem::path SystemPlatform::working_folder() const {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path(".") : p;
}

std::string SystemPlatform::os_word() const { return built_for_os(); }

bool DesktopLauncher::open_folder(const std::filesystem::path& folder) {
#ifdef _WIN32
  return QProcess::startDetached(QStringLiteral("explorer"), {path_text(folder)});
#else
  return QDesktopServices::openUrl(QUrl::fromLocalFile(path_text(folder)));
#endif
}

QSizeF QuickWindowControl::logical_size() const {
  if (!window_) return {};
  return QSizeF(window_->size());
}

void QuickWindowControl::set_logical_size(QSizeF size) {
  if (!window_) return;
  window_->resize(static_cast<int>(std::ceil(size.width())),
                  static_cast<int>(std::ceil(size.height())));
}

void QuickWindowControl::request_redraw() {
  if (window_) window_->update();
}

Services system_services(CatalogueSizes catalogue) {
  Services s;
  s.environment = std::make_shared<SystemEnvironment>();
  s.clock = std::make_shared<SystemClock>();
  s.platform = std::make_shared<SystemPlatform>();
  s.file_dialogs = std::make_shared<CancellingFileDialogs>();
  s.launcher = std::make_shared<DesktopLauncher>();
  s.catalogue = std::move(catalogue);
  return s;
}

}  // namespace ferlo::gui
