// The two list models of the main window that change row by row in place, so a view that
// shows them keeps its row items.
#pragma once

#include <QAbstractListModel>
#include <QString>
#include <vector>

namespace ferlo::gui {

// One row of the Display classes panel. `color` is "#rrggbb" (always opaque).
struct DisplayClassEntry {
  QString name;
  QString color;
  bool visible = false;

  bool operator==(const DisplayClassEntry&) const = default;
};

// `display_class_rows`: roles name, color, visible.
class DisplayClassRows : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role { NameRole = Qt::UserRole + 1, ColorRole, VisibleRole };
  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  const std::vector<DisplayClassEntry>& rows() const { return rows_; }
  // Replaces every row; a row count change resets the model, otherwise each changed row
  // reports itself.
  void set_rows(const std::vector<DisplayClassEntry>& rows);

 private:
  std::vector<DisplayClassEntry> rows_;
};

// `view_slots_kept`: one bool per row, role `kept`. The markup reads a row by its number
// through `values`, which signals whenever a row changes.
class FlagRows : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(QList<bool> values READ values NOTIFY values_changed FINAL)
 public:
  enum Role { KeptRole = Qt::UserRole + 1 };
  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  const std::vector<bool>& rows() const { return rows_; }
  QList<bool> values() const { return QList<bool>(rows_.begin(), rows_.end()); }
  void set_rows(const std::vector<bool>& rows);
  // Writes one row, reporting it only when it changed.
  void set_row(int row, bool value);

 signals:
  void values_changed();

 private:
  std::vector<bool> rows_;
};

}  // namespace ferlo::gui
