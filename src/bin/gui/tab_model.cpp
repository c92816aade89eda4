/*
 * Builds the fixed list of tab pages and serves it to the user interface as a flat, read-only Qt
 * list model. Each icon is assembled at run time from a short drawing placed inside a shared SVG
 * wrapper. The finished rows are moved into the model once, after which views read them by role
 * through data, and callers that hold just a row number use the two lookup methods.
 */
#include "bin/gui/tab_model.hpp"

#include <utility>

namespace ferlo::gui {
namespace {

// One icon document around its drawing: every shape inherits the group's black round strokes.
QString icon_document(const char* shapes) {
  // A shape that sets its own fill must also write it as "#000000": the strip tints by replacing
  // that exact text, so another spelling of black would stay black.
  return QStringLiteral(
             "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" width=\"24\" "
             "height=\"24\"><g fill=\"none\" stroke=\"#000000\" stroke-width=\"1.9\" "
             "stroke-linecap=\"round\" stroke-linejoin=\"round\">") +
         QString::fromLatin1(shapes) + QStringLiteral("</g></svg>");
}

}  // namespace

std::vector<TabEntry> build_tab_model() {
  // The position in this list is the tab's number: "Adjust to Geoid" is 0, "Classify" is 5 and "3D
  // View" is 7. Moving or inserting a row shifts the number of each row after it, and with it the
  // meaning of `current_tab`.
  return {
      {QStringLiteral("Adjust to Geoid"),
       icon_document("<path d=\"M12 2.6 V12\"/><path d=\"M9.1 5.5 L12 2.6 L14.9 5.5\"/>"
                     "<path d=\"M9.1 9.1 L12 12 L14.9 9.1\"/>"
                     "<path d=\"M2.5 16.5 Q 7.5 11, 12 16.5 T 21.5 16.5\"/>"
                     "<path d=\"M2.5 22 H21.5\"/>")},
      {QStringLiteral("Reproject"),
       icon_document("<path d=\"M3 4.5 H15 V16.5 H3 Z\"/>"
                     "<path d=\"M10.6 7.9 L21 10.7 L18.2 21.1 L7.8 18.3 Z\"/>")},
      {QStringLiteral("Colorize"),
       icon_document("<path d=\"M12 2.6 C 12 2.6, 8.2 8.2, 8.2 10.9 a 3.8 3.8 0 0 0 7.6 0 "
                     "C 15.8 8.2, 12 2.6, 12 2.6 Z\"/>"
                     "<circle cx=\"5.2\" cy=\"19.5\" r=\"1.45\" fill=\"#000000\" stroke=\"none\"/>"
                     "<circle cx=\"12\" cy=\"20.6\" r=\"1.45\" fill=\"#000000\" stroke=\"none\"/>"
                     "<circle cx=\"18.8\" cy=\"19.5\" r=\"1.45\" fill=\"#000000\" "
                     "stroke=\"none\"/>")},
      {QStringLiteral("Merge"),
       icon_document(
           "<path d=\"M 3 5.5 L 12.5 12\"/><path d=\"M 3 18.5 L 12.5 12\"/>"
           "<path d=\"M 12.5 12 L 20 12\"/><path d=\"M 17.2 9.2 L 20 12 L 17.2 14.8\"/>")},
      {QStringLiteral("Thin Points"),
       icon_document("<circle cx=\"7.5\" cy=\"7.5\" r=\"3.6\" fill=\"#000000\"/>"
                     "<circle cx=\"16.5\" cy=\"7.5\" r=\"3.6\" fill=\"none\"/>"
                     "<circle cx=\"7.5\" cy=\"16.5\" r=\"3.6\" fill=\"none\"/>"
                     "<circle cx=\"16.5\" cy=\"16.5\" r=\"3.6\" fill=\"none\"/>")},
      {QStringLiteral("Classify"),
       icon_document("<path d=\"M2 19 C6.5 19 8 13 12 13 C16 13 17.5 19 22 19\"/>"
                     "<path d=\"M2 11 C6.5 11 8 5 12 5 C16 5 17.5 11 22 11\" "
                     "stroke-dasharray=\"0.1 3.6\"/>")},
      {QStringLiteral("Index (COPC)"),
       icon_document("<path d=\"M 3 3.5 L 21 3.5 L 21 20.5 L 3 20.5 Z\"/>"
                     "<path d=\"M 12 3.5 L 12 20.5\"/><path d=\"M 3 12 L 21 12\"/>"
                     "<path d=\"M 16.5 12 L 16.5 20.5\"/><path d=\"M 12 16.25 L 21 16.25\"/>")},
      {QStringLiteral("3D View"),
       icon_document("<path d=\"M2 12 C5 6.5 9 5 12 5 C15 5 19 6.5 22 12 C19 17.5 15 19 12 19 "
                     "C9 19 5 17.5 2 12 Z\"/>"
                     "<circle cx=\"12\" cy=\"12\" r=\"3.4\" fill=\"#000000\"/>")},
  };
}

TabModel::TabModel(std::vector<TabEntry> rows, QObject* parent)
    : QAbstractListModel(parent), rows_(std::move(rows)) {}

// A flat list has rows only under the invalid root index, so a valid parent, which is one of the
// rows, reports no children.
int TabModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant TabModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
  const TabEntry& e = rows_[static_cast<size_t>(index.row())];
  switch (role) {
    // The display role answers with the title too, so a plain Qt view shows the tabs without
    // knowing the custom roles.
    case TitleRole:
    case Qt::DisplayRole:
      return e.title;
    case IconRole:
      return e.icon;
    default:
      return {};
  }
}

QHash<int, QByteArray> TabModel::roleNames() const {
  return {{TitleRole, "title"}, {IconRole, "icon"}};
}

// Takes -1 or a row past the end without touching the vector.
QString TabModel::title_at(int row) const {
  return row >= 0 && row < count() ? rows_[static_cast<size_t>(row)].title : QString();
}

QString TabModel::icon_at(int row) const {
  return row >= 0 && row < count() ? rows_[static_cast<size_t>(row)].icon : QString();
}

}  // namespace ferlo::gui
