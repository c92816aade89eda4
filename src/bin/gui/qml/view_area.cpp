#include "view_area.hpp"

#include <QtQuick/qsgtexture_platform.h>

#include <QHoverEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickWindow>
#include <QSGSimpleRectNode>
#include <QSGSimpleTextureNode>
#include <QWheelEvent>
#include <cmath>

#include "bin/gui/view_keys.hpp"

namespace ferlo::gui {
namespace {

const QColor kBackground(0x0D, 0x0F, 0x14);

// The area's background with the picture, when there is one, as its only child.
class AreaNode final : public QSGSimpleRectNode {
 public:
  QSGSimpleTextureNode* picture = nullptr;
  ShownPicture shown;
};

int button_code(Qt::MouseButton button) {
  switch (button) {
    case Qt::LeftButton:
      return 0;
    case Qt::RightButton:
      return 1;
    case Qt::MiddleButton:
      return 2;
    default:
      return 3;
  }
}

}  // namespace

ViewTabViewArea::ViewTabViewArea(QQuickItem* parent) : QQuickItem(parent) {
  setFlag(ItemHasContents);
  setFlag(ItemIsFocusScope);
  setActiveFocusOnTab(true);
  setAcceptedMouseButtons(Qt::AllButtons);
  setAcceptHoverEvents(true);
  setClip(true);
}

void ViewTabViewArea::set_ui(MainWindowState* ui) {
  if (ui_ == ui) return;
  ui_ = ui;
  emit ui_changed();
}

QSGNode* ViewTabViewArea::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  auto* node = static_cast<AreaNode*>(old);
  if (node == nullptr) node = new AreaNode();
  node->setRect(boundingRect());
  node->setColor(kBackground);
  const ShownPicture shown = source_ ? source_->shown_picture() : ShownPicture{};
  if (shown.texture == 0 || window() == nullptr) {
    if (node->picture != nullptr) {
      node->removeChildNode(node->picture);
      delete node->picture;
      node->picture = nullptr;
    }
    node->shown = {};
    return node;
  }
  if (node->picture == nullptr) {
    node->picture = new QSGSimpleTextureNode();
    node->picture->setOwnsTexture(true);
    // The hook draws bottom row first, as OpenGL counts rows.
    node->picture->setTextureCoordinatesTransform(QSGSimpleTextureNode::MirrorVertically);
    node->picture->setFiltering(QSGTexture::Linear);
    node->appendChildNode(node->picture);
  }
  if (node->shown != shown) {
    node->picture->setTexture(QNativeInterface::QSGOpenGLTexture::fromNative(
        static_cast<GLuint>(shown.texture), window(),
        QSize(static_cast<int>(shown.width), static_cast<int>(shown.height))));
    node->shown = shown;
  }
  // Stretched to the box: right after a resize the picture may still be of the old size.
  node->picture->setRect(boundingRect());
  return node;
}

void ViewTabViewArea::componentComplete() {
  QQuickItem::componentComplete();
  completed_ = true;
  if (window() != nullptr) start_up();
}

// Once, as soon as the made area is in the window: the key focus, the size reported, and what
// the watchers compare with.
void ViewTabViewArea::start_up() {
  if (started_) return;
  started_ = true;
  forceActiveFocus(Qt::OtherFocusReason);
  seen_width_ = width();
  seen_height_ = height();
  seen_focus_ = hasActiveFocus();
  report_size();
}

void ViewTabViewArea::follow_window(QQuickWindow* window) {
  QObject::disconnect(source_connection_);
  source_ = nullptr;
  if (window == nullptr) return;
  source_ = window->findChild<ViewPictureSource*>(QString(), Qt::FindDirectChildrenOnly);
  if (source_) {
    // The picture is synced before the hook draws in a frame, so a new one is shown by the
    // next frame.
    source_connection_ =
        connect(source_, &ViewPictureSource::picture_changed, this, [this] { update(); });
  }
  update();
}

void ViewTabViewArea::itemChange(ItemChange change, const ItemChangeData& data) {
  QQuickItem::itemChange(change, data);
  if (change == ItemSceneChange) {
    follow_window(data.window);
    if (data.window != nullptr && completed_) start_up();
  } else if (change == ItemActiveFocusHasChanged) {
    queue_watch(focus_queued_, &ViewTabViewArea::watch_focus);
  }
}

void ViewTabViewArea::geometryChange(const QRectF& now, const QRectF& before) {
  QQuickItem::geometryChange(now, before);
  if (now.width() != before.width()) queue_watch(width_queued_, &ViewTabViewArea::watch_width);
  if (now.height() != before.height()) queue_watch(height_queued_, &ViewTabViewArea::watch_height);
  update();
}

void ViewTabViewArea::queue_watch(bool& queued, void (ViewTabViewArea::*watch)()) {
  if (queued) return;
  queued = true;
  QMetaObject::invokeMethod(
      this,
      [this, &queued, watch] {
        queued = false;
        // An area taken out of the window (its page being dropped) reports nothing more.
        if (window() != nullptr) (this->*watch)();
      },
      Qt::QueuedConnection);
}

void ViewTabViewArea::watch_width() {
  const double w = width();
  if (!(w != seen_width_) && !std::isnan(w)) return;
  seen_width_ = w;
  report_size();
}

void ViewTabViewArea::watch_height() {
  const double h = height();
  if (!(h != seen_height_) && !std::isnan(h)) return;
  seen_height_ = h;
  report_size();
}

void ViewTabViewArea::watch_focus() {
  const bool focus = hasActiveFocus();
  if (focus == seen_focus_) return;
  seen_focus_ = focus;
  if (!focus && ui_) emit ui_->view_tab_on_focus_lost();
}

void ViewTabViewArea::report_size() {
  if (ui_) {
    emit ui_->view_tab_on_view_size(static_cast<float>(width()), static_cast<float>(height()));
  }
  // The size arrives after the geometry change's own repaint, which may already have drawn at
  // the old size: one more frame draws the picture at the size the area now has.
  update();
}

void ViewTabViewArea::pointer(int kind, int button, QPointF at) {
  last_position_ = at;
  position_known_ = true;
  if (ui_) {
    emit ui_->view_tab_on_pointer(kind, button, static_cast<float>(at.x()),
                                  static_cast<float>(at.y()));
  }
}

void ViewTabViewArea::mousePressEvent(QMouseEvent* event) {
  // The focus first, so that a key pressed right after the click reaches the viewer.
  forceActiveFocus(Qt::MouseFocusReason);
  buttons_held_ = event->buttons();
  pointer(0, button_code(event->button()), event->position());
  event->accept();
}

void ViewTabViewArea::mouseReleaseEvent(QMouseEvent* event) {
  buttons_held_ = event->buttons();
  pointer(1, button_code(event->button()), event->position());
  event->accept();
}

void ViewTabViewArea::mouseMoveEvent(QMouseEvent* event) {
  pointer(2, button_code(event->button()), event->position());
  event->accept();
}

// After every frame in which an item changed, Qt sends the items under a resting pointer a hover
// at the position it already had. That is no move: passed on, the viewer would see moves that
// depend on when frames happen, and ask for a redraw for each.
void ViewTabViewArea::hoverMoveEvent(QHoverEvent* event) {
  event->accept();
  const QPointF at = event->position();
  if (position_known_ && at.x() == last_position_.x() && at.y() == last_position_.y()) return;
  pointer(2, 3, at);
}

// Qt also ends the grab after the last button's release; only a grab taken away while a button
// is still held (a popup, the window losing the pointer) cancels the drag.
void ViewTabViewArea::mouseUngrabEvent() {
  if (buttons_held_ == Qt::NoButton) return;
  buttons_held_ = Qt::NoButton;
  pointer(3, 3, last_position_);
}

void ViewTabViewArea::wheelEvent(QWheelEvent* event) {
  // Logical pixels: a touchpad's own, or a wheel's eighths of a degree halved (60 a notch).
  const float delta = !event->pixelDelta().isNull()
                          ? static_cast<float>(event->pixelDelta().y())
                          : static_cast<float>(event->angleDelta().y()) / 2;
  if (ui_) emit ui_->view_tab_on_wheel(delta);
  event->accept();
}

void ViewTabViewArea::keyPressEvent(QKeyEvent* event) {
  if (ui_) {
    emit ui_->view_tab_on_key(view_key_text(event->key(), event->modifiers(), event->text()), true,
                              event->isAutoRepeat());
  }
  event->accept();
}

void ViewTabViewArea::keyReleaseEvent(QKeyEvent* event) {
  // X11 sends each repeat of a held key as a release and a press; only the real release lets
  // the key go, or a held movement key would stop at its first repeat.
  if (ui_ && !event->isAutoRepeat()) {
    emit ui_->view_tab_on_key(view_key_text(event->key(), event->modifiers(), event->text()), false,
                              false);
  }
  event->accept();
}

}  // namespace ferlo::gui
