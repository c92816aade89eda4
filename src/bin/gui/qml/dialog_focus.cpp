#include "dialog_focus.hpp"

#include <QKeyEvent>
#include <algorithm>

namespace ferlo::gui {
namespace {

// The item and its ancestors, from the window's root down to the item.
std::vector<const QQuickItem*> path_from_root(const QQuickItem* item) {
  std::vector<const QQuickItem*> path;
  for (const QQuickItem* p = item; p != nullptr; p = p->parentItem()) path.push_back(p);
  std::reverse(path.begin(), path.end());
  return path;
}

// Whether `a` is drawn above `b`: later siblings draw above earlier ones and children above
// their parent. The overlays set no z, so the tree order decides.
bool drawn_above(const QQuickItem* a, const QQuickItem* b) {
  const std::vector<const QQuickItem*> pa = path_from_root(a);
  const std::vector<const QQuickItem*> pb = path_from_root(b);
  size_t i = 0;
  while (i < pa.size() && i < pb.size() && pa[i] == pb[i]) ++i;
  if (i == pa.size() || i == pb.size()) return pa.size() > pb.size();
  if (i == 0) return false;
  const QList<QQuickItem*> siblings = pa[i - 1]->childItems();
  return siblings.indexOf(const_cast<QQuickItem*>(pa[i])) >
         siblings.indexOf(const_cast<QQuickItem*>(pb[i]));
}

void add_controls(QQuickItem* item, const QQuickItem* skip, std::vector<QQuickItem*>& out) {
  if (item == skip || !item->isVisible()) return;
  if (item->activeFocusOnTab() && item->isEnabled()) out.push_back(item);
  for (QQuickItem* child : item->childItems()) add_controls(child, skip, out);
}

// Why the control holds the focus, where it says (the standard controls do): a control reached
// by the keyboard shows that it has the focus.
Qt::FocusReason focus_reason_of(const QQuickItem* item) {
  const QVariant reason = item->property("focusReason");
  return reason.isValid() ? static_cast<Qt::FocusReason>(reason.toInt()) : Qt::OtherFocusReason;
}

bool by_keyboard(Qt::FocusReason reason) {
  return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
         reason == Qt::ShortcutFocusReason;
}

bool can_take_focus(const QQuickItem* item, const QQuickWindow& window) {
  return item != nullptr && item->window() == &window && item->isVisible() && item->isEnabled();
}

}  // namespace

DialogFocus::DialogFocus(QQuickItem* parent) : QQuickItem(parent) {
  // A Loader makes the dialog before it shows it: its controls can take the focus only then.
  connect(this, &QQuickItem::visibleChanged, this, &DialogFocus::shown);
}

DialogFocus::~DialogFocus() {
  // Unregisters only: the window may be going away with its items.
  if (window_) let_go(false);
}

bool DialogFocus::holds(const QQuickItem* item) const {
  const QQuickItem* a = area();
  return a != nullptr && item != nullptr && (item == a || a->isAncestorOf(item));
}

std::vector<QQuickItem*> DialogFocus::controls() const {
  std::vector<QQuickItem*> out;
  if (area() != nullptr) add_controls(area(), this, out);
  return out;
}

void DialogFocus::step(bool forward) {
  const std::vector<QQuickItem*> list = controls();
  if (list.empty() || window() == nullptr) return;
  const auto n = static_cast<std::ptrdiff_t>(list.size());
  // The control that holds the focus: the focus item itself or the control it is part of.
  std::ptrdiff_t at = -1;
  for (QQuickItem* p = window()->activeFocusItem(); p != nullptr && at < 0; p = p->parentItem()) {
    const auto it = std::find(list.begin(), list.end(), p);
    if (it != list.end()) at = it - list.begin();
  }
  const std::ptrdiff_t next = at < 0 ? (forward ? 0 : n - 1) : (at + (forward ? 1 : n - 1)) % n;
  list[static_cast<size_t>(next)]->forceActiveFocus(forward ? Qt::TabFocusReason
                                                            : Qt::BacktabFocusReason);
}

void DialogFocus::take_focus() {
  QQuickItem* target = last_;
  if (target == nullptr || !holds(target) || window() == nullptr ||
      !can_take_focus(target, *window())) {
    const std::vector<QQuickItem*> list = controls();
    target = list.empty() ? nullptr : list.front();
  }
  if (target == nullptr) return;
  // A dialog opened from the keyboard shows where its focus went, as Tab would.
  target->forceActiveFocus(by_keyboard(opener_reason_) ? Qt::TabFocusReason : Qt::OtherFocusReason);
}

void DialogFocus::shown() {
  if (!isVisible() || !window_ || DialogFocusKeeper::of(*window_).top() != this) return;
  if (!holds(window_->activeFocusItem())) take_focus();
}

void DialogFocus::componentComplete() {
  QQuickItem::componentComplete();
  completed_ = true;
  if (window() != nullptr) hold(window());
}

void DialogFocus::itemChange(ItemChange change, const ItemChangeData& data) {
  QQuickItem::itemChange(change, data);
  if (change != ItemSceneChange) return;
  if (data.window == nullptr) {
    if (window_) let_go(true);
  } else if (completed_ && window_ != data.window) {
    if (window_) let_go(false);
    hold(data.window);
  }
}

void DialogFocus::hold(QQuickWindow* window) {
  if (window_ == window) return;
  window_ = window;
  QQuickItem* had = window->activeFocusItem();
  opener_ = had != window->contentItem() && !holds(had) ? had : nullptr;
  opener_reason_ = opener_ ? focus_reason_of(opener_) : Qt::OtherFocusReason;
  last_ = nullptr;
  DialogFocusKeeper::of(*window).hold(this);
}

void DialogFocus::let_go(bool closed) {
  QQuickWindow* window = window_;
  window_ = nullptr;
  if (window == nullptr) return;
  DialogFocusKeeper::of(*window).let_go(this, closed, opener_, opener_reason_);
}

DialogFocusKeeper::DialogFocusKeeper(QQuickWindow& window) : QObject(&window), window_(window) {
  window.installEventFilter(this);
  connect(&window, &QQuickWindow::activeFocusItemChanged, this, &DialogFocusKeeper::focus_moved);
}

DialogFocusKeeper& DialogFocusKeeper::of(QQuickWindow& window) {
  if (auto* k = window.findChild<DialogFocusKeeper*>(QString(), Qt::FindDirectChildrenOnly)) {
    return *k;
  }
  return *new DialogFocusKeeper(window);
}

void DialogFocusKeeper::hold(DialogFocus* dialog) {
  open_.emplace_back(dialog);
  holding_ = top();
  if (holding_ == dialog) dialog->take_focus();
}

void DialogFocusKeeper::let_go(DialogFocus* dialog, bool closed, QQuickItem* opener,
                               Qt::FocusReason reason) {
  const auto gone = [dialog](const QPointer<DialogFocus>& d) { return d.isNull() || d == dialog; };
  if (!closed) {
    std::erase_if(open_, gone);
    if (holding_ == dialog) holding_ = nullptr;
    return;
  }
  // A dialog that left the window is no longer drawn: which one held the keyboard was noted.
  const bool was_holding = holding_ == dialog;
  std::erase_if(open_, gone);
  holding_ = top();
  if (!was_holding) return;
  give_back_ = opener;
  give_back_reason_ = reason;
  queue_settle();
}

DialogFocus* DialogFocusKeeper::top() const {
  DialogFocus* best = nullptr;
  for (const QPointer<DialogFocus>& d : open_) {
    if (d.isNull() || d->area() == nullptr || d->window() != &window_) continue;
    if (best == nullptr || drawn_above(d->area(), best->area())) best = d;
  }
  return best;
}

bool DialogFocusKeeper::eventFilter(QObject* watched, QEvent* event) {
  if (watched != &window_ || event->type() != QEvent::KeyPress) return false;
  const auto* key = static_cast<const QKeyEvent*>(event);
  // Tab with Ctrl or Alt is no focus key, as for the window's own Tab handling.
  if ((key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) != 0) return false;
  const bool back = key->key() == Qt::Key_Backtab ||
                    (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier) != 0);
  if (!back && key->key() != Qt::Key_Tab) return false;
  DialogFocus* dialog = top();
  if (dialog == nullptr) return false;
  dialog->step(!back);
  return true;
}

void DialogFocusKeeper::focus_moved() {
  DialogFocus* dialog = top();
  if (dialog == nullptr) return;
  QQuickItem* now = window_.activeFocusItem();
  if (now != nullptr && dialog->holds(now)) {
    dialog->note(now);
    return;
  }
  // Not at once: a dialog that is closing moves the focus out before it leaves the window.
  queue_settle();
}

void DialogFocusKeeper::queue_settle() {
  if (settle_queued_) return;
  settle_queued_ = true;
  QMetaObject::invokeMethod(this, &DialogFocusKeeper::settle, Qt::QueuedConnection);
}

void DialogFocusKeeper::settle() {
  settle_queued_ = false;
  QQuickItem* back = give_back_;
  give_back_ = nullptr;
  DialogFocus* dialog = top();
  if (can_take_focus(back, window_) && (dialog == nullptr || dialog->holds(back))) {
    back->forceActiveFocus(give_back_reason_);
    return;
  }
  QQuickItem* now = window_.activeFocusItem();
  if (dialog != nullptr && (now == nullptr || !dialog->holds(now))) dialog->take_focus();
}

}  // namespace ferlo::gui
