// Keeps the keyboard inside an open dialog. Placed as a child of a dialog's root item, it gives
// the dialog's first control the focus when the dialog opens, makes Tab and Shift+Tab cycle
// through the dialog's own controls, brings the focus back whenever something else takes it
// (assistive technology, a part of the window that focuses itself), and when the dialog closes
// gives the focus back to the control that had it when the dialog opened.
//
// Where several dialogs are open, the one drawn above the others holds the keyboard; closing
// it hands the keyboard to the one below. The window's items behind a dialog take no focus
// and see no key while it is open.
#pragma once

#include <QtQml/qqml.h>

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <vector>

namespace ferlo::gui {

class DialogFocus : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT

 public:
  explicit DialogFocus(QQuickItem* parent = nullptr);
  ~DialogFocus() override;

  // The dialog: the item this one is placed in.
  QQuickItem* area() const { return parentItem(); }
  bool holds(const QQuickItem* item) const;
  // The dialog's controls that Tab reaches, in Tab's order: every visible, enabled item that
  // takes the focus by Tab, in tree order.
  std::vector<QQuickItem*> controls() const;
  // Tab (forward) or Shift+Tab: the next control, round from the last to the first.
  void step(bool forward);
  // Gives the focus to the control inside that had it last, or else to the first control.
  void take_focus();
  // The focus moved to `item`, which lies inside.
  void note(QQuickItem* item) { last_ = item; }

 protected:
  void componentComplete() override;
  void itemChange(ItemChange change, const ItemChangeData& data) override;

 private:
  void shown();
  void hold(QQuickWindow* window);
  // `closed`: the dialog left the window while it goes on; otherwise it is only forgotten, as
  // when the window itself goes away.
  void let_go(bool closed);

  QPointer<QQuickWindow> window_;
  QPointer<QQuickItem> opener_;
  Qt::FocusReason opener_reason_ = Qt::OtherFocusReason;
  QPointer<QQuickItem> last_;
  bool completed_ = false;
};

// One per window, made by the first dialog that opens in it: the open dialogs, the Tab keys it
// takes from the window before any item sees them, and the watch on the window's focus.
class DialogFocusKeeper : public QObject {
  Q_OBJECT

 public:
  static DialogFocusKeeper& of(QQuickWindow& window);

  void hold(DialogFocus* dialog);
  // The dialog is no longer open. If it `closed` while it held the keyboard, `opener` gets the
  // focus back (with `reason`) when it can still take it and lies in the dialog that holds the
  // keyboard now, if any; else that dialog takes the focus.
  void let_go(DialogFocus* dialog, bool closed, QQuickItem* opener, Qt::FocusReason reason);
  // The open dialog drawn above the others, or null.
  DialogFocus* top() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit DialogFocusKeeper(QQuickWindow& window);
  void focus_moved();
  // Later on the UI thread, once the dialog that closed is gone: where the focus goes now.
  void queue_settle();
  void settle();

  QQuickWindow& window_;
  std::vector<QPointer<DialogFocus>> open_;
  // The open dialog that holds the keyboard: the one drawn above the others when it was last
  // looked at.
  QPointer<DialogFocus> holding_;
  QPointer<QQuickItem> give_back_;
  Qt::FocusReason give_back_reason_ = Qt::OtherFocusReason;
  bool settle_queued_ = false;
};

}  // namespace ferlo::gui
