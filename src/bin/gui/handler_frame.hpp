// The frame every callback handler shares: it works only on the UI thread, and only while the
// main window still exists. Handlers hold the window weakly, so they never keep it alive.
#pragma once

#include <QObject>
#include <QPointer>
#include <atomic>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

#include "bin/gui/main_window_state.hpp"

namespace ferlo::gui {

// What every framed handler captures: the UI thread's identity and a weak window handle.
struct UiAnchor {
  std::thread::id ui_thread;
  QPointer<MainWindowState> window;
};

// The flag that cancels the running job; shared by the job's worker and the handlers.
using CancelFlag = std::atomic<bool>;

// `work(window, args...)` behind the frame: off the UI thread, or once the window is gone, the
// call does nothing.
template <class... Args, class Work>
auto framed(UiAnchor anchor, Work work) {
  return [anchor = std::move(anchor), work = std::move(work)](Args... args) mutable {
    if (std::this_thread::get_id() != anchor.ui_thread) return;
    MainWindowState* window = anchor.window.data();
    if (window == nullptr) return;
    work(*window, std::forward<Args>(args)...);
  };
}

// Connects `handler` as the one handler of a callback signal, replacing any earlier one. It
// runs in the thread that invoked the callback, so the frame's thread test sees that thread.
template <class... Params, class Handler>
void connect_callback(MainWindowState& window, void (MainWindowState::*signal)(Params...),
                      Handler handler) {
  QObject::disconnect(&window, signal, nullptr, nullptr);
  QObject::connect(&window, signal, &window, std::move(handler), Qt::DirectConnection);
}

// Connects `work` behind the frame.
template <class... Params, class Work>
void install_framed(MainWindowState& window, void (MainWindowState::*signal)(Params...),
                    const UiAnchor& anchor, Work work) {
  connect_callback(window, signal, framed<std::decay_t<Params>...>(anchor, std::move(work)));
}

}  // namespace ferlo::gui
