// Site low-distortion projections: the definition record, its PROJ string and WKT, the
// scale-factor check, and saving one as a user preset line of presets.tsv.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace ferlo {

enum class LdpProjection { TM, LCC };

// A transverse Mercator or one-parallel Lambert conformal conic projection on WGS 84.
struct LdpDefinition {
  std::string name;           // the preset code is "my:" followed by it
  double lon_origin_dd = 0;   // central meridian, degrees east
  double lat_origin_dd = 0;   // latitude of origin, degrees north
  double k0 = 1;              // on the central meridian (TM) or the standard parallel (LCC)
  double false_easting = 0;   // metres
  double false_northing = 0;  // metres
  LdpProjection projection_type = LdpProjection::TM;
  std::string description;  // only a backup entry carries one; may be empty
};

// "TM" or "LCC".
std::string_view ldp_type_name(LdpProjection type);

// "+proj=tmerc +lat_0=... +k=1.000012000 ... +units=m +no_defs".
std::string ldp_proj_string(const LdpDefinition& d);

// A PROJCS on WGS 84 named by the definition's name (written as it is: check_ldp_name keeps
// out what would break it).
std::string ldp_wkt(const LdpDefinition& d);

// Twelve decimals without trailing zeros or a trailing point: 100.0 gives "100".
std::string format_trimmed(double v);

// Finite and within 0.99 .. 1.01; else "k0 {} is not a scale factor".
Status check_k0(double k0);

// An origin that is a place: a finite latitude within -90 .. 90 and longitude within
// -180 .. 180 degrees; else "{} is outside -90 .. 90 degrees" (or -180 .. 180).
Status check_latitude(double lat);
Status check_longitude(double lon);

// A false easting or northing that PROJ and the preset can carry: finite and at most
// 1,000,000,000 m either way; else "{} is not a false easting or northing in metres ...".
Status check_false_offset(double v);

// A site height that a scale factor can be worked out from: a finite number of metres; else
// "height must be a finite number of metres, not {}".
Status check_site_height(double height);

// The scale factor that lifts the projection surface to the ellipsoidal height h (metres) at a
// latitude in degrees: 1 + h / R(latitude). Refused with check_site_height's text when h is not
// finite, with "k0 {} is not a scale factor" when the result is not, and with "height {} m gives
// a scale factor of {}: no site on Earth is that high or that deep" when it is outside the
// 0.99 .. 1.01 of check_k0 (|h| above some 63 km).
Result<double> ldp_k0_for_height(double h, double lat_deg);

// The same for a site height as the user gave it, to which the geoid's N (0 for a height that
// is already ellipsoidal) is added: the scale factor is worked out from h = height + N, and
// the refusals quote the height as given.
Result<double> ldp_k0_for_site_height(double height, double geoid_n, double lat_deg);

// A half-width of a site, in metres, that the distortion at its edge can be worked out for:
// above 0 and no more than half way round the Earth; else "extent {} is not a half-width of a
// site: ...".
Status check_ldp_extent(double extent);

// A projection PROJ can make from the definition's PROJ string. A Lambert conic's standard
// parallel is its latitude of origin, and on the equator or at a pole there is no such cone:
// refused with "a Lambert conformal conic cannot have its standard parallel at latitude {}:
// ...". A transverse Mercator passes.
Status check_ldp_cone(const LdpDefinition& d);

// The numbers of a definition as a PROJ string, a preset line and a backup can carry them,
// whatever they came from: a finite k0 ("k0 {} is not a scale factor"), an origin that
// check_latitude and check_longitude accept and false offsets that check_false_offset accepts
// (each refusal led by the number's name, "latitude: ..."). Checked before a definition is
// shown, saved or written.
Status check_ldp_numbers(const LdpDefinition& d);

// A number as messages show it: the shortest decimal, or exponent form when the decimal
// would run past 15 digits before the point.
std::string number_text(double v);

// The Gaussian mean radius of curvature of WGS 84 at a latitude in degrees, metres.
double ldp_mean_radius(double lat_deg);

// The ellipsoidal height at which grid and ground agree: (k0 - 1) x R(latitude).
double ldp_surface_height(const LdpDefinition& d);

// A name that can become a preset: not blank, valid UTF-8, no control character (a tab or a
// line break would split the presets.tsv line) and no double quote or backslash (the name
// goes unescaped into the WKT).
Status check_ldp_name(std::string_view name);

// A text that can be one field of a presets.tsv line: valid UTF-8 (a line that is not is
// skipped when the file is read, so the preset would be lost) and no control character. `label`
// names the field in the refusal ("the name", "the note").
Status check_preset_field(std::string_view label, std::string_view text);

// How a live preset with the code being saved counts. `Refuses`: as taken, whatever it holds.
// `Stands`: when it holds the very PROJ string and WKT being saved, it is the preset being
// saved (an import made it usable so that it can be saved), and only a live preset of another
// definition refuses.
enum class LiveTwin { Refuses, Stands };

// Appends "code\tname\tnote\tproj\twkt\n" to presets.tsv and returns its path. Refused when a
// field cannot be kept on one line or the code is taken (without regard to case) by the
// catalogue, a live preset (see LiveTwin), or a line of the file as it is now, so a preset
// saved earlier in the same run counts. The line goes in one write under a lock on the file; a file
// whose last line has no line feed gets one first, and a write that fails part-way is cut back off,
// so the file never ends in a broken line. A file past kMaxPresetsBytes, or one the line would
// take past it, is refused by its name and size, as its readers would never read the preset.
Result<std::string> save_ldp_preset(std::string_view code, std::string_view name,
                                    std::string_view note, std::string_view proj,
                                    std::string_view wkt, LiveTwin live_twin = LiveTwin::Refuses);

}  // namespace ferlo
