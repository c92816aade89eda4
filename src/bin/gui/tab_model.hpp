// The pages of the tab strip: one entry per page, in strip order; an entry's position is the
// value `current_tab` takes for its page.
#pragma once

#include <QAbstractListModel>
#include <QString>
#include <vector>

namespace ferlo::gui {

// One tab: its title and its icon, an SVG document of 24 x 24 units drawn in black strokes (the
// strip tints it by replacing the colour "#000000" before it is decoded).
struct TabEntry {
  QString title;
  QString icon;
};

// The eight tabs: the seven tool pages, then the 3D View.
std::vector<TabEntry> build_tab_model();

// `tab_model`: roles title and icon; the rows never change after construction.
class TabModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count CONSTANT FINAL)
 public:
  enum Role { TitleRole = Qt::UserRole + 1, IconRole };
  explicit TabModel(std::vector<TabEntry> rows, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  int count() const { return static_cast<int>(rows_.size()); }
  // The title and the icon of a row; empty texts for a row that does not exist.
  Q_INVOKABLE QString title_at(int row) const;
  Q_INVOKABLE QString icon_at(int row) const;

 private:
  std::vector<TabEntry> rows_;
};

}  // namespace ferlo::gui
