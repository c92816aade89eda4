/*
 * Draws the 3D viewer's picture with the window's OpenGL context before a repaint and passes what
 * the frame reports on to the window state. The first repaint with a current context makes the
 * backend and the viewer, later ones reuse them, and invalidation of the scene graph drops them so
 * that the next repaint can start afresh. The holder is borrowed only while drawing or tearing
 * down, and is given back before the outcome is shown.
 */
#include "bin/gui/app/viewer_hook.hpp"

#include <QOpenGLContext>
#include <QSGRendererInterface>
#include <chrono>

#include "bin/gui/startup.hpp"
#include "viewer/frame.hpp"
#include "viewer/open.hpp"

namespace ferlo::gui {
namespace {

// The viewer's frame, drawn with the hook's OpenGL objects; its statistics are not shown.
Status view_frame(viewgl::GlBackend& gl, viewer::Viewer& v, viewer::GpuTextureId target,
                  uint32_t width, uint32_t height, double scale_factor) {
  auto drawn = viewer::draw_view_frame(v, gl, target, width, height, scale_factor);
  if (!drawn) return make_error(drawn.error());
  return ok_status();
}

}  // namespace

bool ViewerHook::register_on(QQuickWindow* window, std::shared_ptr<ViewerHolder> holder,
                             MainWindowState* state) {
  if (window == nullptr || window->findChild<ViewerHook*>(QString(), Qt::FindDirectChildrenOnly)) {
    return false;
  }
  window->setPersistentGraphics(true);
  window->setPersistentSceneGraph(true);
  // No pointer is kept, because the hook lives with the window and the search above finds it among
  // the window's direct children.
  new ViewerHook(window, std::move(holder), state);
  return true;
}

ViewerHook::ViewerHook(QQuickWindow* window, std::shared_ptr<ViewerHolder> holder,
                       MainWindowState* state)
    : ViewPictureSource(window), window_(window), holder_(std::move(holder)), state_(state) {
  // Direct connections run the handlers inside Qt's signals, while the context is current; a
  // queued call would come after the frame had passed.
  connect(window, &QQuickWindow::beforeRendering, this, &ViewerHook::before_rendering,
          Qt::DirectConnection);
  connect(window, &QQuickWindow::sceneGraphInvalidated, this, &ViewerHook::scene_graph_invalidated,
          Qt::DirectConnection);
}

void ViewerHook::set_up(viewer::HolderState& h) {
  QOpenGLContext* context = QOpenGLContext::currentContext();
  // A missing context is not recorded as a failure, so the next repaint tries again.
  if (context == nullptr) return;
  auto made = viewgl::GlBackend::create(*context);
  if (!made) {
    // Remembered so that a failing set-up is not repeated and reported at every repaint;
    // invalidation clears it.
    set_up_failed_ = true;
    if (state_)
      state_->set_view_status(
          QStringLiteral("3D view: %1").arg(QString::fromStdString(made.error())));
    return;
  }
  gl_ = std::move(made).value();
  // The device goes in before create_viewer, which is handed nothing but the holder's state and
  // the time.
  h.device = gl_;
  viewer::create_viewer(h, std::chrono::steady_clock::now());
}

void ViewerHook::before_rendering() {
  QSGRendererInterface* renderer = window_->rendererInterface();
  // A window whose scene graph fell back to software has no context to draw with.
  if (renderer == nullptr || renderer->graphicsApi() != QSGRendererInterface::OpenGL) return;
  if (set_up_failed_) return;
  // Raw OpenGL calls have to stand between this and endExternalCommands, so nothing between the
  // two may return early.
  window_->beginExternalCommands();
  viewer::HookOutcome outcome;
  {
    auto h = holder_->borrow();
    if (!gl_) set_up(*h);
    if (gl_) {
      const viewer::HookWindow seen{state_ != nullptr, state_ ? state_->current_tab() : 0,
                                    window_->effectiveDevicePixelRatio()};
      viewgl::GlBackend& gl = *gl_;
      const viewer::FrameFunction frame =
          frame_ ? frame_
                 : [&gl](viewer::Viewer& v, viewer::GpuTextureId target, uint32_t width,
                         uint32_t height, double scale_factor) {
                     return view_frame(gl, v, target, width, height, scale_factor);
                   };
      outcome = viewer::hook_before_rendering(*h, seen, frame);
      if (outcome.picture_changed) {
        // Copied while the holder is still borrowed, so shown_picture() can answer later without
        // borrowing it.
        shown_ = {h->shown_target, h->target_size[0], h->target_size[1]};
      }
    }
  }
  window_->endExternalCommands();
  show_outcome(outcome);
}

void ViewerHook::show_outcome(const viewer::HookOutcome& outcome) {
  if (state_) {
    if (outcome.speed_report) {
      const QString text = QString::fromStdString(*outcome.speed_report);
      append_log_line(*state_, u'\n' + text);
      state_->set_speed_test_text(text);
      state_->set_speed_test_shown(true);
    }
    if (outcome.stockpile_text) {
      const QString text = QString::fromStdString(*outcome.stockpile_text);
      append_log_line(*state_, u'\n' + text);
      state_->set_stockpile_text(text);
      state_->set_stockpile_shown(true);
    }
    if (outcome.status) state_->set_view_status(QString::fromStdString(*outcome.status));
  }
  if (outcome.picture_changed) emit picture_changed();
  // Asks for one more repaint, which leads back to before_rendering; this is how a moving picture
  // keeps going.
  if (outcome.another_frame) window_->update();
}

void ViewerHook::scene_graph_invalidated() {
  auto h = holder_->borrow();
  // The window's context is current here unless it was lost outside Qt's control; then its
  // objects are gone with it and are only forgotten.
  if (gl_ && QOpenGLContext::currentContext() == nullptr) gl_->abandon();
  viewer::hook_teardown(*h);
  // Released after the teardown, so the backend is still alive while the viewer's objects are
  // dropped.
  gl_.reset();
  shown_ = {};
  set_up_failed_ = false;
}

}  // namespace ferlo::gui
