/*
 * Connects the signals of the 3D View page to the viewer functions that act on them. Each handler
 * keeps shared ownership of the viewer's holder, and those that may repaint also hold the core, so
 * both outlive the installing call. Input flows from the window's signal into a viewer function,
 * whose result decides whether a repaint is requested.
 */
#include "bin/gui/view_tab.hpp"

#include <chrono>

#include "viewer/input.hpp"
#include "viewer/open.hpp"

namespace ferlo::gui {
namespace {

void redraw(const CoreContext& core) {
  // The core may have no window to repaint; the request is then dropped.
  if (core.window) core.window->request_redraw();
}

}  // namespace

void install_view_tab_handlers(MainWindowState& window, const UiAnchor& anchor,
                               const std::shared_ptr<ViewerHolder>& holder,
                               const std::shared_ptr<CoreContext>& core) {
  install_framed(window, &MainWindowState::view_tab_on_open, anchor,
                 [holder, core](MainWindowState& w, const QString& path) {
                   // The returned status is shown whatever the outcome, and the redraw that
                   // follows is unconditional, unlike that of the input handlers.
                   const std::string status = viewer::open_from_page(*holder, path.toStdString());
                   w.set_view_status(QString::fromStdString(status));
                   redraw(*core);
                 });
  install_framed(window, &MainWindowState::view_tab_on_key, anchor,
                 [holder, core](MainWindowState&, const QString& text, bool pressed, bool repeat) {
                   // The time of the event is taken here and handed over, so the viewer gets a
                   // steady clock that does not jump when the system time is changed.
                   if (viewer::view_key(*holder, text.toStdString(), pressed, repeat,
                                        std::chrono::steady_clock::now())) {
                     redraw(*core);
                   }
                 });
  install_framed(window, &MainWindowState::view_tab_on_wheel, anchor,
                 [holder, core](MainWindowState&, float delta) {
                   if (viewer::view_wheel(*holder, delta)) redraw(*core);
                 });
  install_framed(window, &MainWindowState::view_tab_on_pointer, anchor,
                 [holder, core](MainWindowState&, int kind, int button, float x, float y) {
                   if (viewer::view_pointer(*holder, kind, button, x, y)) redraw(*core);
                 });
  install_framed(window, &MainWindowState::view_tab_on_focus_lost, anchor,
                 [holder, core](MainWindowState&) {
                   if (viewer::view_focus_lost(*holder)) redraw(*core);
                 });
  // The picture area's size in logical pixels, for the next repaint; nothing else.
  install_framed(window, &MainWindowState::view_tab_on_view_size, anchor,
                 [holder](MainWindowState&, float width, float height) {
                   // The borrow lasts for this one statement. No redraw is requested, so a new
                   // size alone does not cause a repaint through this handler.
                   holder->borrow()->view_size = {width, height};
                 });
  install_framed(window, &MainWindowState::view_tab_on_speed_test, anchor,
                 [holder, core](MainWindowState&) {
                   if (viewer::view_speed_test(*holder, std::chrono::steady_clock::now())) {
                     redraw(*core);
                   }
                 });
}

}  // namespace ferlo::gui
