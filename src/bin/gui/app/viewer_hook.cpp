#include "bin/gui/app/viewer_hook.hpp"

namespace ferlo::gui {

bool ViewerHook::register_on(QQuickWindow* window, std::shared_ptr<ViewerHolder> holder) {
  if (window == nullptr || window->findChild<ViewerHook*>(QString(), Qt::FindDirectChildrenOnly)) {
    return false;
  }
  new ViewerHook(window, std::move(holder));
  return true;
}

ViewerHook::ViewerHook(QQuickWindow* window, std::shared_ptr<ViewerHolder> holder)
    : QObject(window), holder_(std::move(holder)) {
  connect(window, &QQuickWindow::beforeRendering, this, &ViewerHook::before_rendering,
          Qt::DirectConnection);
  connect(window, &QQuickWindow::sceneGraphInvalidated, this, &ViewerHook::scene_graph_invalidated,
          Qt::DirectConnection);
}

void ViewerHook::before_rendering() {}

void ViewerHook::scene_graph_invalidated() {}

}  // namespace ferlo::gui
