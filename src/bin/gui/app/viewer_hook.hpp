// The 3D viewer's rendering hook: one per window, living with the window, so the GPU objects
// it owns survive the 3D View page being dropped and made again. Before every repaint it draws
// the viewer's picture with OpenGL into one of two "3D view" textures (bottom row first, so the
// picture area shows it mirrored); the scene graph's invalidation tears everything down.
#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <memory>

#include "bin/gui/main_window_state.hpp"
#include "bin/gui/view_picture.hpp"
#include "bin/gui/viewer_holder.hpp"
#include "bin/gui/viewgl/gl_backend.hpp"
#include "viewer/view_hook.hpp"

namespace ferlo::gui {

class ViewerHook : public ViewPictureSource {
  Q_OBJECT
 public:
  // Registers the hook on the window's renderer; false when the window has one already. The
  // window keeps its graphics and scene graph while hidden, so a minimised window does not
  // lose the open cloud.
  static bool register_on(QQuickWindow* window, std::shared_ptr<ViewerHolder> holder,
                          MainWindowState* state);

  const std::shared_ptr<ViewerHolder>& holder() const { return holder_; }
  // The frame drawn into the texture; by default the viewer's own.
  void set_frame(viewer::FrameFunction frame) { frame_ = std::move(frame); }
  // The OpenGL objects once set up; only to be used inside a frame.
  viewgl::GlBackend* backend() const { return gl_.get(); }
  // The texture named by the holder's `shown_target`, with its size.
  ShownPicture shown_picture() const override { return shown_; }

 private:
  ViewerHook(QQuickWindow* window, std::shared_ptr<ViewerHolder> holder, MainWindowState* state);
  void before_rendering();
  void scene_graph_invalidated();
  void set_up(viewer::HolderState& holder);
  void show_outcome(const viewer::HookOutcome& outcome);

  QQuickWindow* window_;
  std::shared_ptr<ViewerHolder> holder_;
  QPointer<MainWindowState> state_;
  std::shared_ptr<viewgl::GlBackend> gl_;  // also the holder's device
  viewer::FrameFunction frame_;
  bool set_up_failed_ = false;
  ShownPicture shown_;
};

}  // namespace ferlo::gui
