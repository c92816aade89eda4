#include "bin/gui/trackers.hpp"

#include <QtGlobal>
#include <cmath>
#include <memory>
#include <utility>

namespace ferlo::gui {
namespace {

bool differs(int a, int b) { return a != b; }
// A value that is not a number always counts as a change.
bool differs(float a, float b) { return a != b || std::isnan(a) || std::isnan(b); }

// Watches `read()` on every `signal`; runs `act(window)` when the value changed.
template <class T, class Read, class Act>
void track(MainWindowState& window, void (MainWindowState::*signal)(), Read read, Act act) {
  struct Tracker {
    T last;
    bool running = false;
  };
  auto t = std::make_shared<Tracker>(Tracker{read(window)});
  QObject::connect(&window, signal, &window, [&window, t, read, act] {
    // An action that makes its own tracker run again is a broken contract of the window.
    if (t->running) qFatal("a change tracker ran again while it was acting");
    const T now = read(window);
    if (!differs(now, t->last)) return;
    t->last = now;
    t->running = true;
    act(window);
    t->running = false;
  });
}

}  // namespace

void install_change_trackers(MainWindowState& window) {
  track<int>(
      window, &MainWindowState::classify_preset_match_changed,
      [](const MainWindowState& w) { return w.classify_preset_match(); },
      [](MainWindowState& w) { w.set_classify_preset(w.classify_preset_match()); });
  track<float>(
      window, &MainWindowState::width_less_margins_changed,
      [](const MainWindowState& w) { return w.width_less_margins(); },
      [](MainWindowState& w) {
        w.set_tab_strip_width(static_cast<float>(double(w.window_width()) - 12.0 - 12.0));
      });
  track<int>(
      window, &MainWindowState::thin_preset_match_changed,
      [](const MainWindowState& w) { return w.thin_preset_match(); },
      [](MainWindowState& w) { w.set_thin_preset(w.thin_preset_match()); });
  track<int>(
      window, &MainWindowState::current_tab_changed,
      [](const MainWindowState& w) { return w.current_tab(); },
      [](MainWindowState& w) { emit w.tab_changed(w.current_tab()); });
}

}  // namespace ferlo::gui
