// The CRS picker's handlers: opening it for one of the four CRS fields, searching the catalogue
// and the presets, and writing the chosen entry's code into the field that opened it. The
// picker itself keeps nothing: every value lives in the window's crs_picker_* properties.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "bin/gui/main_window_state.hpp"
#include "crs/catalogue.hpp"

namespace ferlo::gui {

// "{code}  —  {name}  ({note})", or "{code}  —  {name}" when the note is empty.
QString crs_result_line(const CrsEntry& entry);

// The result lines of a query: catalogue order, then the presets added during the run.
QStringList crs_result_lines(const QString& query);

// The picker's title for a CRS field's key; none for any other key.
std::optional<QString> crs_picker_title(const QString& key);

// Writes a code into the CRS field of a key ("h-crs", "s-crs", "r-from", "r-to"); false, and
// nothing written, for any other key.
bool write_crs_field(MainWindowState& window, const QString& key, const QString& code);

// Shows the picker for a CRS field: every entry listed, the search text empty.
void open_crs_picker(MainWindowState& window, const QString& key);

// `search_crs`: the results become the lines of the query (the picker stores the query).
void search_crs(MainWindowState& window, const QString& query);

// `choose_crs`: the row's code, searched again from the stored query, goes into the field the
// picker was opened for, and the picker closes; a row that is not a result changes nothing. A
// code longer than a field holds is refused in the log, and the picker stays.
void choose_crs(MainWindowState& window, int row);

// `close_crs_picker`.
void close_crs_picker(MainWindowState& window);

}  // namespace ferlo::gui
