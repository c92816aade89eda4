#include "bin/gui/ldp_definitions.hpp"

#include <algorithm>

#include "angle/angle.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "bin/gui/form_fields.hpp"
#include "bin/gui/ldp_design.hpp"
#include "bin/gui/startup.hpp"
#include "crs/catalogue.hpp"
#include "ldpjson/ldpjson.hpp"

namespace ferlo::gui {
namespace {

QString text_of(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

FileFilter backup_filter() { return {QStringLiteral("LDP definitions"), {QStringLiteral("json")}}; }

void log_error(MainWindowState& window, const std::string& error) {
  append_log_line(window, QStringLiteral("\nerror: ") + text_of(error));
}

QString k0_field_text(double k0) { return text_of(ferlo::format("{:.9f}", k0)); }

// The form shows a definition: the name, the origin in degrees, minutes and seconds, k0 with
// nine decimals, the type and the false origin.
void load_into_form(MainWindowState& window, const LdpDefinition& d) {
  window.set_ldp_name(text_of(d.name));
  window.set_ldp_lat(text_of(format_dms(d.lat_origin_dd)));
  window.set_ldp_lon(text_of(format_dms(d.lon_origin_dd)));
  window.set_ldp_k0(k0_field_text(d.k0));
  window.set_ldp_projection_type(d.projection_type == LdpProjection::LCC ? 1 : 0);
  window.set_ldp_false_easting(offset_field_text(d.false_easting));
  window.set_ldp_false_northing(offset_field_text(d.false_northing));
}

// The form's fields (angles already rewritten) are those load_into_form writes for `d`.
bool form_shows(const MainWindowState& window, const LdpDefinition& d) {
  return window.ldp_lat() == text_of(format_dms(d.lat_origin_dd)) &&
         window.ldp_lon() == text_of(format_dms(d.lon_origin_dd)) &&
         trim_white(window.ldp_k0()) == k0_field_text(d.k0) &&
         (window.ldp_projection_type() == 1) == (d.projection_type == LdpProjection::LCC) &&
         trim_white(window.ldp_false_easting()) == offset_field_text(d.false_easting) &&
         trim_white(window.ldp_false_northing()) == offset_field_text(d.false_northing);
}

// The name goes into the form's Name field: one longer than a field holds is refused here, with
// the rest of the file, before anything is added.
Status check_names_fit(const QString& path, const LdpBackup& backup) {
  for (size_t i = 0; i < backup.size(); ++i) {
    const qsizetype length = text_of(backup[i].name).size();
    if (length > kFieldTextLimit) {
      return make_error(ferlo::format(
          "{}: definition {}: its \"name\" holds {} characters, more than the {} a field can "
          "show",
          path.toStdString(), i + 1, length, kFieldTextLimit));
    }
  }
  return ok_status();
}

// The live preset an import makes of a definition.
CrsEntry imported_entry(const LdpDefinition& d) {
  CrsEntry entry;
  entry.code = "my:" + d.name;
  entry.name = d.name;
  entry.note = !d.description.empty()
                   ? d.description
                   : ferlo::format("imported LDP, surface {:+.1f} m", ldp_surface_height(d));
  entry.proj = ldp_proj_string(d);
  entry.wkt = ldp_wkt(d);
  entry.source = CrsSource::UserPreset;
  return entry;
}

// What a code means once the entries of this import before it are added: the entry a job that
// names it would get (the catalogue with presets.tsv, then the live presets, then these).
const CrsEntry* entry_under(const std::string& code, const std::vector<CrsEntry>& adding) {
  if (const CrsEntry* e = find_crs_entry(code)) return e;
  const std::string wanted = unicode_lower(code);
  for (const CrsEntry& e : adding) {
    if (unicode_lower(e.code) == wanted) return &e;
  }
  return nullptr;
}

// The presets presets.tsv holds now; none when it cannot be read.
std::vector<CrsEntry> presets_in_file() {
  const std::optional<std::string> path = presets_path();
  if (!path) return {};
  const auto bytes = read_whole_file(*path, kMaxPresetsBytes);
  if (!bytes) return {};
  return parse_preset_lines(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

// Whether the presets hold this code with this projection: then it is saved, and Create would
// refuse the code as taken.
bool saved_among(const std::vector<CrsEntry>& presets, const CrsEntry& entry) {
  const std::string wanted = unicode_lower(entry.code);
  return std::any_of(presets.begin(), presets.end(), [&](const CrsEntry& e) {
    return unicode_lower(e.code) == wanted && e.proj == entry.proj && e.wkt == entry.wkt;
  });
}

// Whether Create would save `d` from the form: an import left it usable and unsaved.
bool create_saves(const LdpDefinition& d, const LdpImports& imports) {
  const std::string code = "my:" + d.name;
  const std::string proj = ldp_proj_string(d), wkt = ldp_wkt(d);
  return std::any_of(imports.unsaved.begin(), imports.unsaved.end(), [&](const ImportedLdp& i) {
    return i.entry->code == code && i.entry->proj == proj && i.entry->wkt == wkt;
  });
}

}  // namespace

QString proposed_backup_name(const QString& name) {
  QString file = name;
  for (QChar& c : file) {
    if (c == u'/' || c == u'\\' || c == u':') c = u'-';
  }
  return file + QStringLiteral(".json");
}

QString offset_field_text(double metres) {
  std::string s = ferlo::format("{:.4f}", metres);
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  return text_of(s);
}

void export_ldp_definitions(MainWindowState& window, const CoreContext& core) {
  Result<LdpDefinition> d = validate_ldp_origin(window);
  if (!d) return log_error(window, "nothing to export -- " + d.error());
  FileDialogRequest request;
  request.title = QStringLiteral("Export LDP definition");
  request.filters = {backup_filter()};
  request.proposed_name = proposed_backup_name(text_of(d->name));
  // Export replaces the file chosen, so the dialog asks first.
  request.confirm_overwrite = true;
  const std::optional<QString> path = core.services.file_dialogs->save_file(request);
  if (!path) return;
  d->description = ldp_design_note(ldp_surface_height(*d));
  // Through a file beside it, so a failed write leaves the old backup as it was.
  if (Status st = replace_ldp_backup(path->toStdString(), *d); !st) {
    return log_error(window, st.error());
  }
  append_log_line(window, QStringLiteral("\nExported %1 to %2").arg(text_of(d->name), *path));
}

void import_ldp_definitions(MainWindowState& window, const CoreContext& core) {
  FileDialogRequest request;
  request.title = QStringLiteral("Import LDP definitions");
  request.filters = {backup_filter(), {QStringLiteral("All files"), {QStringLiteral("*")}}};
  const std::optional<QString> path = core.services.file_dialogs->open_file(request);
  if (!path) return;
  // Every definition is checked before the first is added: a file with one bad definition
  // adds none.
  const Result<LdpBackup> backup = read_ldp_backup(path->toStdString());
  if (!backup) return log_error(window, backup.error());
  if (Status fits = check_names_fit(*path, *backup); !fits) return log_error(window, fits.error());
  // A code names one projection: the picker's rows would otherwise show one and a job run
  // another. A definition equal to the one its code already names adds nothing; one that
  // differs ends the import like a failure inside a definition, and waits in the form to be
  // renamed.
  std::vector<CrsEntry> adding;
  adding.reserve(backup->size());
  std::vector<bool> already(backup->size(), false);
  std::vector<bool> saved(backup->size(), false);
  std::optional<std::vector<CrsEntry>> presets;  // read once, at the first definition it has
  for (size_t i = 0; i < backup->size(); ++i) {
    const LdpDefinition& d = (*backup)[i];
    CrsEntry entry = imported_entry(d);
    const CrsEntry* under = entry_under(entry.code, adding);
    if (under == nullptr) {
      adding.push_back(std::move(entry));
    } else if (under->proj == entry.proj && under->wkt == entry.wkt) {
      already[i] = true;
      if (!presets) presets = presets_in_file();
      saved[i] = saved_among(*presets, *under);
    } else {
      log_error(window, ferlo::format("{}: {}: {} is already defined differently; rename it in "
                                      "the form, then Create",
                                      path->toStdString(), d.name, entry.code));
      load_into_form(window, d);
      update_ldp_preview(window);
      return;
    }
  }
  QStringList lines{
      QStringLiteral("\nImported %1 definition(s) from %2").arg(backup->size()).arg(*path)};
  size_t added = 0;
  for (size_t i = 0; i < backup->size(); ++i) {
    const LdpDefinition& d = (*backup)[i];
    const std::string code = "my:" + d.name;
    if (!already[i]) {
      const CrsEntry& live = add_live_preset(adding[added++]);
      core.ldp_imports->unsaved.push_back({d, &live});
    }
    const char* already_text = saved[i] ? "   already saved" : "   already usable";
    lines.push_back(text_of(ferlo::format(
        "  {}   Lat {}  Lon {}  k0 {:.9f}  surface {:+.1f} m{}", code, format_dms(d.lat_origin_dd),
        format_dms(d.lon_origin_dd), d.k0, ldp_surface_height(d), already[i] ? already_text : "")));
  }
  // Only what is so: Create saves the one in the form only while an import left it unsaved; a
  // saved one it would refuse as taken.
  if (create_saves(backup->front(), *core.ldp_imports)) {
    lines.push_back(QStringLiteral("  usable now; Create saves the one in the form"));
  } else if (std::all_of(saved.begin(), saved.end(), [](bool b) { return b; })) {
    lines.push_back(QStringLiteral("  already saved and usable"));
  } else if (saved.front()) {
    lines.push_back(QStringLiteral("  usable now; the one in the form is already saved"));
  } else {
    lines.push_back(QStringLiteral("  usable now"));
  }
  append_log_line(window, lines.join(u'\n'));
  load_into_form(window, backup->front());
  update_ldp_preview(window);
}

const ImportedLdp* imported_in_form(const MainWindowState& window, const LdpDefinition& form,
                                    const LdpImports& imports) {
  const std::string code = "my:" + form.name;
  for (const ImportedLdp& imported : imports.unsaved) {
    if (imported.entry->code != code) continue;
    const bool same =
        ldp_proj_string(form) == imported.entry->proj && ldp_wkt(form) == imported.entry->wkt;
    if (same || form_shows(window, imported.definition)) return &imported;
  }
  return nullptr;
}

}  // namespace ferlo::gui
