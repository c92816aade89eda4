/*
 * Brings the program up in a fixed order and turns a failed start or run into an error line and
 * exit code 1. The services come first because the crash hook reads them, Qt's process settings
 * come before the application object, and the renderer and session come after it.
 */
#include "bin/gui/app/gui_main.hpp"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bin/gui/app/native_services.hpp"
#include "bin/gui/app/renderer.hpp"
#include "bin/gui/crash_log.hpp"
#include "bin/gui/qt_messages.hpp"
#include "crs/catalogue.hpp"

namespace ferlo::gui {
namespace {

void print_error(const std::string& text) {
  std::fprintf(stderr, "Error: %s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace

CatalogueSizes builtin_catalogue_sizes() {
  // The sizes are handed over as functions, so neither table is consulted until a caller asks.
  return {[] { return crs_catalogue().size(); }, [] { return province_ldp_zones().size(); }};
}

int gui_main(int argc, char** argv) {
  GuiMainOptions options;
#ifdef FERLO_STRICT_QML
  options.strict_qml = true;
#endif
  return gui_main(argc, argv, options);
}

int gui_main(int argc, char** argv, const GuiMainOptions& options) {
  Services services = system_services(builtin_catalogue_sizes());
  install_crash_hook(*services.environment, services.platform->os_word());
  if (options.strict_qml) install_strict_qml_messages();

  prepare_qt_process();
  // Declared outside the block so that the application outlives the guard, which covers only its
  // construction.
  std::unique_ptr<QApplication> app;
  {
    // Qt reports a platform that cannot start only with a fatal message.
    PlatformErrorGuard guard([](const QString& message) {
      print_error(message.trimmed().toStdString());
      // Leaves from inside the message handler without running destructors or exit handlers;
      // print_error has already flushed the text.
      std::_Exit(1);
    });
    app = std::make_unique<QApplication>(argc, argv);
  }
  const RendererChoice renderer = choose_renderer(*services.environment);
  // The crash hook and the renderer choice have already used the original services, so a replaced
  // environment reaches only the session.
  if (options.adjust_services) options.adjust_services(services);

  auto session = GuiSession::open({std::move(services), renderer, app->arguments().mid(1)});
  if (!session) {
    print_error(session.error());
    return 1;
  }
  if (options.on_ready) options.on_ready(**session);
  if (Status run = (*session)->run(); !run) {
    print_error(run.error());
    return 1;
  }
  return 0;
}

}  // namespace ferlo::gui
