// The 3D viewer's rendering hook: one per window, living with the window, so the GPU objects
// it will own survive the 3D View page being dropped and made again.
#pragma once

#include <QObject>
#include <QQuickWindow>
#include <memory>

#include "bin/gui/viewer_holder.hpp"

namespace ferlo::gui {

class ViewerHook : public QObject {
  Q_OBJECT
 public:
  // Registers the hook on the window's renderer; false when the window has one already.
  static bool register_on(QQuickWindow* window, std::shared_ptr<ViewerHolder> holder);

  const std::shared_ptr<ViewerHolder>& holder() const { return holder_; }

 private:
  ViewerHook(QQuickWindow* window, std::shared_ptr<ViewerHolder> holder);
  void before_rendering();
  void scene_graph_invalidated();

  std::shared_ptr<ViewerHolder> holder_;
};

}  // namespace ferlo::gui
