// Finding and working the window's items the way a user or assistive technology would.
// Items made by a Loader are not QObject children of it, so the walks follow childItems().
#pragma once

#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <vector>

namespace ferlo::gui::test {

// The first item in tree order whose objectName is `name`, or null.
QQuickItem* find_item(QQuickWindow& window, const QString& name);

// Every item in tree order.
std::vector<QQuickItem*> all_items(QQuickWindow& window);

// Runs the item's accessible press action; false when it has none. Needs accessibility
// switched on (QAccessible::setActive).
bool press_accessible(QQuickItem* item);

// The named items in tree order (drawing order), one line per item: indentation by named
// ancestors, the objectName, its rectangle in window coordinates, and "hidden" when it is not
// visible.
QString dump_item_tree(QQuickWindow& window);

// The accessible tree, one line per node: indentation, role, "name", value, actions, and the
// objectName of the item behind it with "disabled" when it is not enabled.
QString dump_accessible_tree(QQuickWindow& window);

}  // namespace ferlo::gui::test
