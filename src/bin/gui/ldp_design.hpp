// The LDP design dialog's handlers: the preview that follows every edit, the origin rewritten
// in degrees, minutes and seconds, and "Create", which makes the form's site projection the
// CRS my:<name>, usable at once, saved to presets.tsv when asked, and written into the field
// whose CRS picker opened the dialog. The dialog keeps nothing: every value is a window
// property.
#pragma once

#include <QString>
#include <string>

#include "base/result.hpp"
#include "bin/gui/ldp_imports.hpp"
#include "bin/gui/main_window_state.hpp"
#include "crs/ldp.hpp"

namespace ferlo::gui {

// The form's definition once every field has passed, the first refusal otherwise: the name
// (trimmed, a name presets.tsv and the WKT can carry), the longitude, the latitude, that they
// are a place on Earth, k0, the false easting and the false northing.
Result<LdpDefinition> validate_ldp_origin(const MainWindowState& window);

// An angle as the dialog rewrites it: degrees, two-digit minutes and seconds with four
// decimals ("13°44'45.6000\""); a text that does not read as an angle comes back unchanged.
QString format_angle_dms(const QString& text);

// (k0 - 1) x 1,000,000.
double ldp_ppm(double k0);

// "site LDP, surface +12.7 m": the note of a designed preset.
std::string ldp_design_note(double surface_height);

// "13.74600000, 100.52300000 dd   |   +2.00 ppm   |   surface +12.72 m ellipsoidal", or the
// first line of the form's refusal.
QString ldp_preview_text(const MainWindowState& window);

// `ldp_preview` := ldp_preview_text.
void update_ldp_preview(MainWindowState& window);

// `open_ldp_design`: the dialog shows over the picker, with the origin rewritten and the
// preview fresh.
void open_ldp_design(MainWindowState& window);

// `close_ldp_design`: the dialog goes; the form keeps its values.
void close_ldp_design(MainWindowState& window);

// `ldp_field_edited`.
void ldp_field_edited(MainWindowState& window);

// `normalize_ldp_angle`: "lat" or "lon" rewrites that field; any key refreshes the preview.
void normalize_ldp_angle(MainWindowState& window, const QString& key);

// `create_ldp`. A refused form is logged and closes the dialog; a refused save is logged and
// keeps it open; a success closes the dialog and the picker. With saving on, a definition that
// an import made usable and the form still shows is saved as it was made usable (and leaves
// `imports`); any other definition under a code in use is refused.
void create_ldp(MainWindowState& window, LdpImports& imports);

}  // namespace ferlo::gui
