// Qt's own messages, where the program treats some of them as failures.
#pragma once

#include <QString>
#include <functional>

namespace ferlo::gui {

// From now on a QML warning about a binding loop, a TypeError or a ReferenceError is a broken
// invariant: it is recorded as a crash and the process ends. Test and debug builds use this;
// other warnings (harmless platform notes among them) pass on unchanged.
void install_strict_qml_messages();

// While it lives, a fatal Qt message is the UI platform's start-up error: `on_error` is given
// the message text and must end the process. Made around the creation of the application
// object, whose failures Qt reports only as fatal messages.
class PlatformErrorGuard {
 public:
  explicit PlatformErrorGuard(std::function<void(const QString&)> on_error);
  ~PlatformErrorGuard();
  PlatformErrorGuard(const PlatformErrorGuard&) = delete;
  PlatformErrorGuard& operator=(const PlatformErrorGuard&) = delete;
};

}  // namespace ferlo::gui
