// Test tool: installs the crash hook and then fails in the way its first argument names, with
// the running-job text of its second argument when given.
//   panic, panic-quiet (no message), qfatal, segv, abort, terminate, panic-holding-job-lock
//   (the running-job text's lock held by the failing thread); with the strict QML
//   messages on: binding-loop (a QML contract broken), platform-note (a harmless warning)
#include <unistd.h>

#include <QtGlobal>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "bin/gui/app/native_services.hpp"
#include "bin/gui/crash_log.hpp"
#include "bin/gui/qt_messages.hpp"

namespace {

[[noreturn]] void throw_error() { throw std::runtime_error("grid index out of range"); }
void throw_through_noexcept() noexcept { throw_error(); }

}  // namespace

int main(int argc, char** argv) {
  using namespace ferlo::gui;
  if (argc < 2) return 2;
  SystemEnvironment env;
  install_crash_hook(env, "linux");
  if (argc > 2) set_running_job_text(argv[2]);
  const std::string kind = argv[1];
  // A hook that waited (for the job text's lock, on a FIFO) would never end: the alarm ends the
  // process instead.
  ::alarm(20);
  if (kind == "panic") panic("the cloth has no nodes");
  if (kind == "panic-quiet") panic();
  if (kind == "panic-holding-job-lock") {
    hold_running_job_text_lock();
    panic("the job text is locked");
  }
  if (kind == "qfatal") qFatal("scene graph lost its context");
  if (kind == "segv") std::raise(SIGSEGV);
  if (kind == "abort") std::abort();
  if (kind == "terminate") throw_through_noexcept();
  if (kind == "binding-loop" || kind == "platform-note") {
    install_strict_qml_messages();
    if (kind == "binding-loop") {
      qWarning("qrc:/Ferlo/Main.qml:12:5: QML Item: Binding loop detected for property \"width\"");
    }
    qWarning("This plugin does not support propagateSizeHints()");
    return 0;
  }
  return 2;
}
