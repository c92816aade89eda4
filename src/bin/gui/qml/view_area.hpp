// The 3D View's picture area: shows the texture the viewer's rendering hook drew last (no copy
// through the CPU) over its dark background, and hands every pointer, hover, wheel and key
// event, the loss of the key focus and its own size to the window's view callbacks.
#pragma once

#include <QtQml/qqml.h>

#include <QPointF>
#include <QPointer>
#include <QQuickItem>

#include "bin/gui/main_window_state.hpp"
#include "bin/gui/view_picture.hpp"

namespace ferlo::gui {

class ViewTabViewArea : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(ferlo::gui::MainWindowState* ui READ ui WRITE set_ui NOTIFY ui_changed REQUIRED FINAL)

 public:
  explicit ViewTabViewArea(QQuickItem* parent = nullptr);

  MainWindowState* ui() const { return ui_; }
  void set_ui(MainWindowState* ui);

 signals:
  void ui_changed();

 protected:
  QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
  void componentComplete() override;
  void geometryChange(const QRectF& now, const QRectF& before) override;
  void itemChange(ItemChange change, const ItemChangeData& data) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void hoverMoveEvent(QHoverEvent* event) override;
  void mouseUngrabEvent() override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  void start_up();
  void pointer(int kind, int button, QPointF at);
  void follow_window(QQuickWindow* window);
  // The watchers of the width, the height and the key focus: each runs later on the UI thread
  // and acts only when what it watches differs from what it saw last.
  void queue_watch(bool& queued, void (ViewTabViewArea::*watch)());
  void watch_width();
  void watch_height();
  void watch_focus();
  void report_size();

  QPointer<MainWindowState> ui_;
  QPointer<ViewPictureSource> source_;
  QMetaObject::Connection source_connection_;
  QPointF last_position_;  // of the last pointer call, once there was one
  bool position_known_ = false;
  Qt::MouseButtons buttons_held_ = Qt::NoButton;
  double seen_width_ = 0, seen_height_ = 0;
  bool seen_focus_ = false;
  bool width_queued_ = false, height_queued_ = false, focus_queued_ = false;
  bool completed_ = false, started_ = false;
};

}  // namespace ferlo::gui
