/*
 * Finds, presses and prints what the window holds, using two trees: the visual items through
 * childItems() and the accessible interfaces through QAccessible. Both are visited parent first,
 * from the content item or, for the accessible dump, from the window itself. The lookups share
 * walk() and differ in their visitor, while the two dumps recurse on their own because they pass a
 * depth down. The item pointers handed out stay owned by the scene, so they can dangle once it
 * drops an item.
 */
#include "ui_walk.hpp"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleValueInterface>
#include <functional>

namespace ferlo::gui::test {
namespace {

// When `visit` returns false only that item's subtree is skipped; its siblings are still visited.
void walk(QQuickItem* item, const std::function<bool(QQuickItem*)>& visit) {
  if (item == nullptr || !visit(item)) return;
  for (QQuickItem* child : item->childItems()) walk(child, visit);
}

QString role_name(QAccessible::Role role) {
  switch (role) {
    case QAccessible::Button:
      return QStringLiteral("button");
    case QAccessible::CheckBox:
      return QStringLiteral("checkbox");
    case QAccessible::StaticText:
      return QStringLiteral("text");
    case QAccessible::EditableText:
      return QStringLiteral("edit");
    case QAccessible::Window:
      return QStringLiteral("window");
    case QAccessible::Client:
      return QStringLiteral("client");
    case QAccessible::Pane:
      return QStringLiteral("pane");
    default:
      // Other roles print their number in hexadecimal, so a role of 46 reads role-0x2e.
      return QStringLiteral("role-0x%1").arg(static_cast<int>(role), 0, 16);
  }
}

void dump(QAccessibleInterface* iface, int depth, QString& out) {
  // The depth limit bounds the recursion: levels 0 to 64 are printed and anything deeper is left
  // out.
  if (iface == nullptr || depth > 64) return;
  QString line = QString(depth * 2, u' ') + role_name(iface->role()) + QStringLiteral(" \"") +
                 iface->text(QAccessible::Name) + u'"';
  if (QAccessibleValueInterface* v = iface->valueInterface()) {
    line += QStringLiteral(" value=") + v->currentValue().toString();
  }
  if (QAccessibleActionInterface* a = iface->actionInterface()) {
    QStringList names = a->actionNames();
    names.removeDuplicates();
    if (!names.isEmpty()) line += QStringLiteral(" actions=") + names.join(u',');
  }
  // The object behind a node need not be an item; for the window itself the cast gives null and
  // the line ends here.
  if (auto* item = qobject_cast<QQuickItem*>(iface->object())) {
    if (!item->objectName().isEmpty()) line += QStringLiteral(" #") + item->objectName();
    if (!item->isEnabled()) line += QStringLiteral(" disabled");
  }
  out += line + u'\n';
  for (int i = 0; i < iface->childCount(); ++i) dump(iface->child(i), depth + 1, out);
}

void dump_items(QQuickItem* item, int depth, QString& out) {
  if (item == nullptr || depth > 64) return;
  // An unnamed item prints nothing and adds no indentation, so its named children line up as if
  // they belonged to the nearest named ancestor.
  int child_depth = depth;
  if (!item->objectName().isEmpty()) {
    const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    out += QString(depth * 2, u' ') + item->objectName() +
           QStringLiteral(" %1 %2 %3 %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    // Hidden items and their children are still listed. isVisible() is also false when an ancestor
    // is hidden.
    if (!item->isVisible()) out += QStringLiteral(" hidden");
    out += u'\n';
    child_depth = depth + 1;
  }
  for (QQuickItem* child : item->childItems()) dump_items(child, child_depth, out);
}

}  // namespace

QString dump_item_tree(QQuickWindow& window) {
  QString out;
  dump_items(window.contentItem(), 0, out);
  return out;
}

QQuickItem* find_item(QQuickWindow& window, const QString& name) {
  QQuickItem* found = nullptr;
  walk(window.contentItem(), [&](QQuickItem* item) {
    // walk() still offers the siblings that follow a match, so they are turned away here and the
    // first match is kept.
    if (found != nullptr) return false;
    if (item->objectName() == name) found = item;
    return found == nullptr;
  });
  return found;
}

std::vector<QQuickItem*> all_items(QQuickWindow& window) {
  std::vector<QQuickItem*> items;
  walk(window.contentItem(), [&](QQuickItem* item) {
    items.push_back(item);
    return true;
  });
  return items;
}

bool press_accessible(QQuickItem* item) {
  QAccessibleInterface* iface = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
  QAccessibleActionInterface* actions = iface ? iface->actionInterface() : nullptr;
  // doAction() returns nothing, so the action is looked up first. True means the press was sent,
  // not that the item reacted to it.
  if (actions == nullptr ||
      !actions->actionNames().contains(QAccessibleActionInterface::pressAction())) {
    return false;
  }
  actions->doAction(QAccessibleActionInterface::pressAction());
  return true;
}

QString dump_accessible_tree(QQuickWindow& window) {
  QString out;
  // Without an accessible interface for the window the result is an empty string.
  dump(QAccessible::queryAccessibleInterface(&window), 0, out);
  return out;
}

}  // namespace ferlo::gui::test
