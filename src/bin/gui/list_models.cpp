/*
 * Holds the rows of two flat list models and tells attached views what changed. Both report zero
 * rows under a valid parent, since a list has no children, and answer data() with an empty
 * QVariant for a row out of range or a role they do not serve. New values are stored before
 * dataChanged goes out, so a view that reads back in its handler gets the current row.
 */
#include "bin/gui/list_models.hpp"

namespace ferlo::gui {

int DisplayClassRows::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant DisplayClassRows::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const DisplayClassEntry& e = rows_[static_cast<size_t>(index.row())];
  switch (role) {
    case NameRole:
    case Qt::DisplayRole:
      return e.name;
    case ColorRole:
      return e.color;
    case VisibleRole:
      return e.visible;
    default:
      return {};
  }
}

QHash<int, QByteArray> DisplayClassRows::roleNames() const {
  return {{NameRole, "name"}, {ColorRole, "color"}, {VisibleRole, "visible"}};
}

void DisplayClassRows::set_rows(const std::vector<DisplayClassEntry>& rows) {
  // dataChanged covers existing rows only, so going from 3 rows to 5 needs a reset. Equal counts
  // are compared by position.
  if (rows.size() != rows_.size()) {
    beginResetModel();
    rows_ = rows;
    endResetModel();
    return;
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows_[i] == rows[i]) continue;
    rows_[i] = rows[i];
    const QModelIndex at = index(static_cast<int>(i));
    emit dataChanged(at, at);
  }
}

int FlagRows::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant FlagRows::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  if (role != KeptRole && role != Qt::DisplayRole) return {};
  return static_cast<bool>(rows_[static_cast<size_t>(index.row())]);
}

QHash<int, QByteArray> FlagRows::roleNames() const { return {{KeptRole, "kept"}}; }

void FlagRows::set_rows(const std::vector<bool>& rows) {
  beginResetModel();
  rows_ = rows;
  endResetModel();
  emit values_changed();
}

// Bindings on the values property do not hear dataChanged, so values_changed must go out with it.
void FlagRows::set_row(int row, bool value) {
  if (row < 0 || row >= rowCount() || rows_[static_cast<size_t>(row)] == value) return;
  rows_[static_cast<size_t>(row)] = value;
  const QModelIndex at = index(row);
  emit dataChanged(at, at);
  emit values_changed();
}

}  // namespace ferlo::gui
