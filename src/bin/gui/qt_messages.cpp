/*
 * Chains two message handlers in front of whichever was installed before, one turning certain QML
 * warnings into a crash, the other reporting fatal messages through a callback. Their state is
 * global because Qt takes a plain function pointer, so only one guard may live at a time.
 */
#include "bin/gui/qt_messages.hpp"

#include <QtGlobal>
#include <algorithm>
#include <string>

#include "bin/gui/crash_log.hpp"

namespace ferlo::gui {
namespace {

QtMessageHandler g_before_strict = nullptr;
QtMessageHandler g_before_guard = nullptr;
std::function<void(const QString&)> g_on_platform_error;

bool breaks_contract(const QString& text) {
  return text.contains(u"Binding loop detected") || text.contains(u"TypeError") ||
         text.contains(u"ReferenceError");
}

void strict_handler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtWarningMsg && breaks_contract(text)) {
    // Passed on first, since fail ends the process.
    if (g_before_strict != nullptr) g_before_strict(type, context, text);
    const std::string message = text.toStdString();
    const std::string_view file = context.file != nullptr ? context.file : "";
    // A negative line becomes 0; cast directly, -1 would read 4294967295.
    fail(FailureReport{file, static_cast<uint32_t>(std::max(context.line, 0)), 0, message});
  }
  if (g_before_strict != nullptr) g_before_strict(type, context, text);
}

void guard_handler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg && g_on_platform_error) g_on_platform_error(text);
  if (g_before_guard != nullptr) g_before_guard(type, context, text);
}

}  // namespace

void install_strict_qml_messages() { g_before_strict = qInstallMessageHandler(strict_handler); }

PlatformErrorGuard::PlatformErrorGuard(std::function<void(const QString&)> on_error) {
  g_on_platform_error = std::move(on_error);
  g_before_guard = qInstallMessageHandler(guard_handler);
}

PlatformErrorGuard::~PlatformErrorGuard() {
  // Puts back the handler found at construction, so one installed during the guard's life is
  // dropped too.
  qInstallMessageHandler(g_before_guard);
  g_on_platform_error = nullptr;
}

}  // namespace ferlo::gui
