#include "bin/gui/ldp_design.hpp"

#include <cmath>
#include <limits>

#include "angle/angle.hpp"
#include "base/text.hpp"
#include "bin/gui/crs_picker.hpp"
#include "bin/gui/form_fields.hpp"
#include "bin/gui/ldp_definitions.hpp"
#include "bin/gui/startup.hpp"
#include "crs/catalogue.hpp"

namespace ferlo::gui {
namespace {

QString text_of(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

Result<double> read_angle(const QString& field, std::string_view label) {
  Result<double> angle = parse_angle(field.toStdString());
  if (!angle) return make_error(ferlo::format("{}: {}", label, angle.error()));
  return angle;
}

// A number of the form: there, a number, and then what the library accepts for it.
Result<double> read_number(const QString& field, std::string_view label) {
  FERLO_TRY(require_text(field, label));
  return parse_number_field(field, label);
}

Result<double> read_offset(const QString& field, std::string_view label) {
  FERLO_ASSIGN(const double v, read_number(field, label));
  // An offset that is not finite would go into the preset as "+x_0=inf", which no program
  // can use.
  if (Status st = check_false_offset(v); !st) {
    return make_error(ferlo::format("{}: {}", label, st.error()));
  }
  return v;
}

void normalize_fields(MainWindowState& window) {
  window.set_ldp_lat(format_angle_dms(window.ldp_lat()));
  window.set_ldp_lon(format_angle_dms(window.ldp_lon()));
}

}  // namespace

Result<LdpDefinition> validate_ldp_origin(const MainWindowState& w) {
  LdpDefinition d;
  d.name = trim_white(w.ldp_name()).toStdString();
  if (d.name.empty()) return make_error("Name is empty");
  // A tab or line break would split the presets.tsv line both programs read at start, and a
  // double quote or backslash would break the WKT.
  FERLO_TRY(check_ldp_name(d.name));
  // The code my:<name> goes into a CRS field, which holds only so much.
  if (const qsizetype code = text_of("my:" + d.name).size(); code > kFieldTextLimit) {
    return make_error(
        ferlo::format("the name makes a code of {} characters, more than the {} a "
                      "field can show",
                      code, kFieldTextLimit));
  }
  FERLO_ASSIGN(d.lon_origin_dd, read_angle(w.ldp_lon(), "Longitude"));
  FERLO_ASSIGN(d.lat_origin_dd, read_angle(w.ldp_lat(), "Latitude"));
  if (!(std::fabs(d.lat_origin_dd) <= 90 && std::fabs(d.lon_origin_dd) <= 180)) {
    return make_error(
        ferlo::format("{}, {} is not a place on Earth", d.lon_origin_dd, d.lat_origin_dd));
  }
  FERLO_ASSIGN(d.k0, read_number(w.ldp_k0(), "k0"));
  FERLO_TRY(check_k0(d.k0));
  FERLO_ASSIGN(d.false_easting, read_offset(w.ldp_false_easting(), "False easting"));
  FERLO_ASSIGN(d.false_northing, read_offset(w.ldp_false_northing(), "False northing"));
  d.projection_type = w.ldp_projection_type() == 1 ? LdpProjection::LCC : LdpProjection::TM;
  FERLO_TRY(check_ldp_cone(d));
  return d;
}

QString format_angle_dms(const QString& text) {
  const Result<double> angle = parse_angle(text.toStdString());
  if (!angle) return text;
  return text_of(format_dms(*angle));
}

double ldp_ppm(double k0) { return (k0 - 1) * 1'000'000; }

std::string ldp_design_note(double surface_height) {
  return ferlo::format("site LDP, surface {:+.1f} m", surface_height);
}

QString ldp_preview_text(const MainWindowState& window) {
  const Result<LdpDefinition> d = validate_ldp_origin(window);
  if (!d) return first_line_cut(text_of(d.error()), std::numeric_limits<qsizetype>::max());
  return text_of(
      ferlo::format("{:.8f}, {:.8f} dd   |   {:+.2f} ppm   |   surface {:+.2f} m ellipsoidal",
                    d->lat_origin_dd, d->lon_origin_dd, ldp_ppm(d->k0), ldp_surface_height(*d)));
}

void update_ldp_preview(MainWindowState& window) {
  window.set_ldp_preview(ldp_preview_text(window));
}

void open_ldp_design(MainWindowState& window) {
  window.set_ldp_design_shown(true);
  normalize_fields(window);
  update_ldp_preview(window);
}

void close_ldp_design(MainWindowState& window) { window.set_ldp_design_shown(false); }

void ldp_field_edited(MainWindowState& window) { update_ldp_preview(window); }

void normalize_ldp_angle(MainWindowState& window, const QString& key) {
  if (key == u"lat") window.set_ldp_lat(format_angle_dms(window.ldp_lat()));
  if (key == u"lon") window.set_ldp_lon(format_angle_dms(window.ldp_lon()));
  update_ldp_preview(window);
}

void create_ldp(MainWindowState& window, LdpImports& imports) {
  normalize_fields(window);
  const Result<LdpDefinition> d = validate_ldp_origin(window);
  if (!d) {
    append_log_line(window, QStringLiteral("\nerror: ") + text_of(d.error()));
    window.set_ldp_design_shown(false);
    return;
  }
  const double surface = ldp_surface_height(*d);
  CrsEntry entry;
  entry.code = "my:" + d->name;
  entry.name = d->name;
  entry.note = ldp_design_note(surface);
  entry.proj = ldp_proj_string(*d);
  entry.wkt = ldp_wkt(*d);
  entry.source = CrsSource::UserPreset;
  // A definition an import made usable, still in the form: saving keeps it as it was made
  // usable, and its own live preset does not count as the code being taken.
  const ImportedLdp* imported =
      window.ldp_save_for_reuse() ? imported_in_form(window, *d, imports) : nullptr;
  const CrsEntry* usable = imported != nullptr ? imported->entry : nullptr;
  if (usable != nullptr) entry = *usable;
  std::string saved = "not saved";
  if (window.ldp_save_for_reuse()) {
    // One line in one write, cut back when the write fails part-way: the file both programs
    // read at start never ends in half a line.
    const Result<std::string> path =
        save_ldp_preset(entry.code, entry.name, entry.note, entry.proj, entry.wkt,
                        usable != nullptr ? LiveTwin::Stands : LiveTwin::Refuses);
    if (!path) {
      append_log_line(window, QStringLiteral("\nerror: ") + text_of(path.error()));
      return;
    }
    saved = "saved to " + *path;
  }
  if (usable != nullptr) {
    // Saved now: a second Create of it meets the line in presets.tsv.
    std::erase_if(imports.unsaved, [&](const ImportedLdp& i) { return i.entry == usable; });
  }
  const CrsEntry& added = usable != nullptr ? *usable : add_live_preset(entry);
  append_log_line(
      window,
      text_of(ferlo::format("\nDesigned {}\n  origin  Lat {}   Lon {}\n  k0      {:.9f}  ({:+.2f} "
                            "ppm)\n  surface {:+.3f} m ellipsoidal\n  {}\n{}",
                            added.code, format_dms(d->lat_origin_dd), format_dms(d->lon_origin_dd),
                            d->k0, ldp_ppm(d->k0), surface, saved, added.proj)));
  write_crs_field(window, window.crs_picker_target(), text_of(added.code));
  window.set_ldp_design_shown(false);
  window.set_crs_picker_shown(false);
}

}  // namespace ferlo::gui
