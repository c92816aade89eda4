/*
 * Lets the user pick a coordinate reference system from a searchable list for one of several
 * fields of the window. Opening stores the field's key and the full list in the window, a search
 * replaces the list, and choosing searches again to turn the row number back into an entry, whose
 * code goes to the field of the stored key. No state is kept here, so the stored query must be the
 * one the visible list was made from.
 */
#include "bin/gui/crs_picker.hpp"

#include <array>
#include <string>

#include "bin/gui/form_fields.hpp"
#include "bin/gui/startup.hpp"

namespace ferlo::gui {
namespace {

struct CrsField {
  const char16_t* key;
  const char16_t* title;
  void (MainWindowState::*write)(const QString&);
};

// Ties a field's key to its title and its setter. Keys must be unique, as the lookup stops at the
// first match, and the array's size has to grow with a new row.
const std::array<CrsField, 4> kCrsFields{{
    {u"h-crs", u"Projection of the point cloud", &MainWindowState::set_adjust_crs},
    {u"s-crs", u"Default CRS for new jobs", &MainWindowState::set_settings_crs},
    {u"r-from", u"Reproject from", &MainWindowState::set_reproject_from},
    {u"r-to", u"Reproject to", &MainWindowState::set_reproject_to},
}};

const CrsField* crs_field(const QString& key) {
  for (const CrsField& f : kCrsFields) {
    if (key == QStringView(f.key)) return &f;
  }
  return nullptr;
}

QString text_of(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Listing and choosing both search through here, so row n of the list is entry n of a repeated
// search as long as the query and the catalogue are unchanged.
std::vector<const CrsEntry*> search(const QString& query) {
  return search_crs_catalogue(query.toStdString());
}

}  // namespace

QString crs_result_line(const CrsEntry& entry) {
  QString line = text_of(entry.code) + QStringLiteral("  \u2014  ") + text_of(entry.name);
  if (!entry.note.empty()) line += QStringLiteral("  (") + text_of(entry.note) + u')';
  return line;
}

QStringList crs_result_lines(const QString& query) {
  QStringList lines;
  for (const CrsEntry* e : search(query)) lines.push_back(crs_result_line(*e));
  return lines;
}

std::optional<QString> crs_picker_title(const QString& key) {
  const CrsField* f = crs_field(key);
  if (f == nullptr) return std::nullopt;
  return QString::fromUtf16(f->title);
}

bool write_crs_field(MainWindowState& window, const QString& key, const QString& code) {
  const CrsField* f = crs_field(key);
  if (f == nullptr) return false;
  (window.*(f->write))(code);
  return true;
}

void open_crs_picker(MainWindowState& window, const QString& key) {
  window.set_crs_picker_target(key);
  // An unknown key still opens the picker, with an empty title; a later choice then finds no field
  // to write.
  window.set_crs_picker_title(crs_picker_title(key).value_or(QString()));
  window.set_crs_picker_query(QString());
  window.set_crs_picker_results(crs_result_lines(QString()));
  window.set_crs_picker_shown(true);
}

void search_crs(MainWindowState& window, const QString& query) {
  window.set_crs_picker_results(crs_result_lines(query));
}

void choose_crs(MainWindowState& window, int row) {
  const std::vector<const CrsEntry*> found = search(window.crs_picker_query());
  // The sign is tested before the cast, which would turn -1 into a huge index. With 3 results,
  // rows 0 to 2 pass.
  if (row < 0 || static_cast<size_t>(row) >= found.size()) return;
  const QString code = text_of(found[static_cast<size_t>(row)]->code);
  // A code from a hand-edited presets.tsv may be longer than any field can hold.
  if (code.size() > kFieldTextLimit) {
    // Quotes only the first 40 characters, so an overlong code does not fill the log.
    append_log_line(window, QStringLiteral("\nerror: the code %1... holds %2 characters, more "
                                           "than the %3 a field can show; it is not used")
                                .arg(code.left(40))
                                .arg(code.size())
                                .arg(kFieldTextLimit));
    return;
  }
  // The result is not needed: with an unknown key nothing is written, and the picker closes all
  // the same.
  write_crs_field(window, window.crs_picker_target(), code);
  window.set_crs_picker_shown(false);
}

void close_crs_picker(MainWindowState& window) { window.set_crs_picker_shown(false); }

}  // namespace ferlo::gui
