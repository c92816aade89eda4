/*
 * Answers the core's service interfaces with the standard library and Qt. One function bundles the
 * shared service objects for a run, while the window control is made apart, around an existing
 * window. Cancelled dialogs and most unavailable facts come back as empty optionals, so callers
 * need not know Qt's own conventions. The services may be built before the application object, but
 * the dialogs and the executable folder need it by the time they are called.
 */
#include "bin/gui/app/native_services.hpp"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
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
  // Null means the variable is not set; one set to an empty text still gives a value. The copy
  // matters because a later change to the environment may invalidate getenv's pointer.
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::optional<int64_t> SystemClock::unix_seconds() const {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives no value instead of a negative one. Otherwise the cast drops the
  // fraction: 1.9 seconds becomes 1.
  if (since.count() < 0) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

// The standard library may answer 0 when the number is not known, and that 0 is passed on.
unsigned SystemPlatform::logical_processors() const { return std::thread::hardware_concurrency(); }

std::optional<std::filesystem::path> SystemPlatform::executable_folder() const {
  // Qt works out the folder through the application object, so without one there is no answer to
  // give.
  if (QCoreApplication::instance() == nullptr) return std::nullopt;
  const QString dir = QCoreApplication::applicationDirPath();
  if (dir.isEmpty()) return std::nullopt;
  return std::filesystem::path(dir.toStdString());
}

std::filesystem::path SystemPlatform::working_folder() const {
  std::error_code ec;
  // The error_code form does not throw when the current folder cannot be read, for instance after
  // it was deleted; "." then stands in.
  std::filesystem::path p = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path(".") : p;
}

std::string SystemPlatform::os_word() const { return built_for_os(); }

bool DesktopLauncher::open_folder(const std::filesystem::path& folder) {
#ifdef _WIN32
  // True tells only that the process was started, not that a folder window appeared.
  return QProcess::startDetached(QStringLiteral("explorer"), {path_text(folder)});
#else
  return QDesktopServices::openUrl(QUrl::fromLocalFile(path_text(folder)));
#endif
}

QString qt_filter_text(const std::vector<FileFilter>& filters) {
  QStringList parts;
  for (const FileFilter& f : filters) {
    QStringList patterns;
    for (const QString& ext : f.extensions) {
      // A bare star stays as it is, because the glob "*.*" would leave out names without a dot.
      // With "las" and "laz" the patterns join to "*.las *.laz".
      patterns.push_back(ext == u"*" ? ext : QStringLiteral("*.") + ext);
    }
    parts.push_back(f.name + QStringLiteral(" (") + patterns.join(u' ') + u')');
  }
  return parts.join(QStringLiteral(";;"));
}

namespace {

// The folder a dialog opens in, with the proposed name when there is one.
QString start_path(const FileDialogRequest& r) {
  QString folder = r.start_folder.value_or(QString());
  if (!r.proposed_name) return folder;
  // Folder "/data" and name "out.las" give "/data/out.las". Without a folder the name goes alone,
  // and an absolute name takes the place of the folder.
  return folder.isEmpty() ? *r.proposed_name : QDir(folder).filePath(*r.proposed_name);
}

// Qt reports a cancelled dialog as an empty path, which becomes no value here.
std::optional<QString> chosen(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  return path;
}

}  // namespace

std::optional<QString> NativeFileDialogs::open_file(const FileDialogRequest& r) {
  return chosen(QFileDialog::getOpenFileName(nullptr, r.title.value_or(QString()), start_path(r),
                                             qt_filter_text(r.filters)));
}

std::optional<QStringList> NativeFileDialogs::open_files(const FileDialogRequest& r) {
  const QStringList paths = QFileDialog::getOpenFileNames(nullptr, r.title.value_or(QString()),
                                                          start_path(r), qt_filter_text(r.filters));
  if (paths.isEmpty()) return std::nullopt;
  return paths;
}

std::optional<QString> NativeFileDialogs::save_file(const FileDialogRequest& r) {
  // Qt asks before overwriting by default, so an option is needed only to turn the question off.
  const QFileDialog::Options options =
      r.confirm_overwrite ? QFileDialog::Options() : QFileDialog::DontConfirmOverwrite;
  return chosen(QFileDialog::getSaveFileName(nullptr, r.title.value_or(QString()), start_path(r),
                                             qt_filter_text(r.filters), nullptr, options));
}

QSizeF QuickWindowControl::logical_size() const {
  // The QPointer turns null when the window is destroyed, so a control that outlives its window
  // does nothing. The size given then is Qt's invalid one, -1 x -1.
  if (!window_) return {};
  return QSizeF(window_->size());
}

void QuickWindowControl::set_logical_size(QSizeF size) {
  if (!window_) return;
  // Rounds up to whole pixels so the window is never smaller than asked: 1100.2 becomes 1101.
  window_->resize(static_cast<int>(std::ceil(size.width())),
                  static_cast<int>(std::ceil(size.height())));
}

void QuickWindowControl::request_redraw() {
  if (window_) window_->update();
}

// The services are held through shared pointers, and gui_main lets its caller replace them before
// the session opens.
Services system_services(CatalogueSizes catalogue) {
  Services s;
  s.environment = std::make_shared<SystemEnvironment>();
  s.clock = std::make_shared<SystemClock>();
  s.platform = std::make_shared<SystemPlatform>();
  s.file_dialogs = std::make_shared<NativeFileDialogs>();
  s.launcher = std::make_shared<DesktopLauncher>();
  s.catalogue = std::move(catalogue);
  return s;
}

}  // namespace ferlo::gui
