#include "bin/gui/view_tab.hpp"

#include "viewer/open.hpp"

namespace ferlo::gui {

void install_view_tab_handlers(MainWindowState& window, const UiAnchor& anchor,
                               const std::shared_ptr<ViewerHolder>& holder,
                               const std::shared_ptr<CoreContext>& core) {
  install_framed(window, &MainWindowState::view_tab_on_open, anchor,
                 [holder, core](MainWindowState& w, const QString& path) {
                   const std::string status = viewer::open_from_page(*holder, path.toStdString());
                   w.set_view_status(QString::fromStdString(status));
                   if (core->window) core->window->request_redraw();
                 });
}

}  // namespace ferlo::gui
