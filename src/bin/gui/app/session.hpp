// One run of the main window: the state, the window made from the markup, the viewer's state
// and the core's handlers, set up by start-up in its order and then run until the window
// closes. The program, its test driver and the window tests all start through here.
#pragma once

#include <QQmlEngine>
#include <QQuickWindow>
#include <QStringList>
#include <memory>

#include "base/result.hpp"
#include "bin/gui/app/renderer.hpp"
#include "bin/gui/core_context.hpp"
#include "bin/gui/main_window_state.hpp"
#include "bin/gui/startup.hpp"
#include "bin/gui/viewer_holder.hpp"

namespace ferlo::gui {

struct SessionOptions {
  Services services;
  RendererChoice renderer;
  // The command line without the program's name.
  QStringList args;
};

class GuiSession {
 public:
  // Creates the window and runs every start-up step up to the callbacks; needs the
  // application object and the renderer choice. Fails with the UI platform's error.
  static Result<std::unique_ptr<GuiSession>> open(SessionOptions options);
  ~GuiSession();
  GuiSession(const GuiSession&) = delete;
  GuiSession& operator=(const GuiSession&) = delete;

  MainWindowState& state() { return *state_; }
  QQuickWindow& window() { return *window_; }
  CoreContext& core() { return *core_; }
  const std::shared_ptr<ViewerHolder>& viewer() const { return viewer_; }
  const InstalledCallbacks& callbacks() const { return callbacks_; }

  // Shows the window, runs the event loop until the window is closed or the program asked to
  // quit, then hides the window.
  Status run();

 private:
  GuiSession() = default;

  std::unique_ptr<MainWindowState> state_;
  std::shared_ptr<CoreContext> core_;
  std::shared_ptr<ViewerHolder> viewer_;
  InstalledCallbacks callbacks_;
  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<QQuickWindow> window_;
};

// Process settings that must precede the application object: the scene graph renders on the
// UI thread, and the controls use the Basic style.
void prepare_qt_process();

}  // namespace ferlo::gui
