#include "crs/ldp.hpp"

#include <cmath>
#include <filesystem>
#include <vector>

#include "base/files.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "crs/catalogue.hpp"
#include "crs/proj_context.hpp"

namespace ferlo {

namespace {

constexpr double kSemiMajor = 6378137.0;
constexpr double kEccentricity2 = 0.0066943799901413165;
constexpr double kSemiMajorTimesOneMinusE2 = 6335439.3272928195;
constexpr double kPi = 3.141592653589793;
// Far beyond any grid on Earth (UTM's southern false northing is 10,000,000), yet small
// enough that the PROJ string and WKT keep their numbers short.
constexpr double kMaxFalseOffset = 1e9;
// About half the Earth's circumference: no point of a site lies further out from its middle.
constexpr double kMaxSiteExtent = 2e7;

// The first C0 control (tab, CR, LF ...), DEL or C1 control (U+0080 to U+009F) in the text,
// named for a refusal, so the user learns which character to take out; none when there is none.
std::optional<std::string> first_control_character(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\t') return "a tab";
    if (c == '\n') return "a line feed";
    if (c == '\r') return "a carriage return";
    if (c < 0x20 || c == 0x7F) return format("the control character U+{:04X}", c);
    if (c == 0xC2 && i + 1 < s.size()) {
      const auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return format("the control character U+{:04X}", next);
    }
  }
  return std::nullopt;
}

bool code_in_text(std::string_view text, const std::string& wanted) {
  for (const CrsEntry& e : parse_preset_lines(text)) {
    if (unicode_lower(e.code) == wanted) return true;
  }
  return false;
}

Error exists_error(std::string_view code, const std::string& path) {
  return make_error(
      format("{} already exists. Pick another name, or edit {} by hand.", code, path));
}

// Whether the catalogue or the live presets hold the code (see LiveTwin).
bool code_taken(std::string_view code, std::string_view proj, std::string_view wkt,
                LiveTwin live_twin) {
  const std::string wanted = unicode_lower(trim_unicode_white(code));
  for (const CrsEntry& e : crs_catalogue()) {
    if (unicode_lower(e.code) == wanted) return true;
  }
  for (const CrsEntry* e : user_presets()) {
    if (unicode_lower(e->code) != wanted) continue;
    if (live_twin == LiveTwin::Refuses || e->proj != proj || e->wkt != wkt) return true;
  }
  return false;
}

}  // namespace

std::string_view ldp_type_name(LdpProjection type) {
  return type == LdpProjection::LCC ? "LCC" : "TM";
}

std::string format_trimmed(double v) {
  std::string s = format("{:.12f}", v);
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  return s;
}

std::string ldp_proj_string(const LdpDefinition& d) {
  const bool lcc = d.projection_type == LdpProjection::LCC;
  const std::string lat = format_trimmed(d.lat_origin_dd);
  return format(
      "+proj={} {}+lat_0={} +lon_0={} +k={:.9f} +x_0={} +y_0={} +ellps=WGS84 "
      "+towgs84=0,0,0,0,0,0,0 +units=m +no_defs",
      lcc ? "lcc" : "tmerc", lcc ? format("+lat_1={} ", lat) : std::string(), lat,
      format_trimmed(d.lon_origin_dd), d.k0, d.false_easting, d.false_northing);
}

std::string ldp_wkt(const LdpDefinition& d) {
  const bool lcc = d.projection_type == LdpProjection::LCC;
  return format(
      R"(PROJCS["{}",GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563,)"
      R"(AUTHORITY["EPSG","7030"]],AUTHORITY["EPSG","6326"]],PRIMEM["Greenwich",0,)"
      R"(AUTHORITY["EPSG","8901"]],UNIT["degree",0.0174532925199433,AUTHORITY["EPSG","9122"]]],)"
      R"(PROJECTION["{}"],PARAMETER["latitude_of_origin",{}],PARAMETER["central_meridian",{}],)"
      R"(PARAMETER["scale_factor",{:.9f}],PARAMETER["false_easting",{}],)"
      R"(PARAMETER["false_northing",{}],UNIT["metre",1,AUTHORITY["EPSG","9001"]],)"
      R"(AXIS["Easting",EAST],AXIS["Northing",NORTH]])",
      d.name, lcc ? "Lambert_Conformal_Conic_1SP" : "Transverse_Mercator",
      format_trimmed(d.lat_origin_dd), format_trimmed(d.lon_origin_dd), d.k0, d.false_easting,
      d.false_northing);
}

Status check_k0(double k0) {
  if (std::isfinite(k0) && k0 >= 0.99 && k0 <= 1.01) return ok_status();
  return make_error(format("k0 {} is not a scale factor", k0));
}

std::string number_text(double v) {
  return std::isfinite(v) && std::fabs(v) >= 1e15 ? shortest_exponent(v) : format("{}", v);
}

Status check_latitude(double lat) {
  if (std::isfinite(lat) && lat >= -90 && lat <= 90) return ok_status();
  return make_error(format("{} is outside -90 .. 90 degrees", number_text(lat)));
}

Status check_longitude(double lon) {
  if (std::isfinite(lon) && lon >= -180 && lon <= 180) return ok_status();
  return make_error(format("{} is outside -180 .. 180 degrees", number_text(lon)));
}

Status check_false_offset(double v) {
  if (std::isfinite(v) && std::fabs(v) <= kMaxFalseOffset) return ok_status();
  return make_error(
      format("{} is not a false easting or northing in metres: it must be a finite number no "
             "further than 1000000000 from 0",
             number_text(v)));
}

Status check_site_height(double height) {
  if (std::isfinite(height)) return ok_status();
  return make_error(format("height must be a finite number of metres, not {}", height));
}

Result<double> ldp_k0_for_height(double h, double lat_deg) {
  return ldp_k0_for_site_height(h, 0, lat_deg);
}

Result<double> ldp_k0_for_site_height(double height, double geoid_n, double lat_deg) {
  FERLO_TRY(check_site_height(height));
  const double h = height + geoid_n;
  FERLO_TRY(check_site_height(h));
  const double k0 = 1 + h / ldp_mean_radius(lat_deg);
  if (!std::isfinite(k0)) return make_error(format("k0 {} is not a scale factor", k0));
  // Past the range a typed scale factor is held to, the site would be some 63 km above or
  // below the ellipsoid: PROJ would refuse the preset, or worse, take a negative k0. The
  // height quoted is the one the user gave, not the sum they never saw.
  if (!check_k0(k0)) {
    return make_error(
        format("height {} m gives a scale factor of {}: no site on Earth is that high or that deep",
               number_text(height), number_text(k0)));
  }
  return k0;
}

Status check_ldp_extent(double extent) {
  if (extent > 0 && extent <= kMaxSiteExtent) return ok_status();  // NaN fails both
  return make_error(
      format("extent {} is not a half-width of a site: it must be more than 0 and at most "
             "20000000 m, about half way round the Earth",
             number_text(extent)));
}

Status check_ldp_cone(const LdpDefinition& d) {
  if (d.projection_type != LdpProjection::LCC) return ok_status();
  // PROJ is asked rather than a limit copied from it: what it refuses near the equator and the
  // poles depends on the latitude as the string writes it.
  if (proj_accepts_crs(ldp_proj_string(d))) return ok_status();
  return make_error(
      format("a Lambert conformal conic cannot have its standard parallel at latitude {}: on the "
             "equator or at a pole there is no cone, and PROJ refuses it. A transverse Mercator "
             "can be designed there",
             number_text(d.lat_origin_dd)));
}

Status check_ldp_numbers(const LdpDefinition& d) {
  const auto labelled = [](std::string_view label, Status st) -> Status {
    if (st) return st;
    return make_error(format("{}: {}", label, st.error()));
  };
  if (!std::isfinite(d.k0)) return make_error(format("k0 {} is not a scale factor", d.k0));
  FERLO_TRY(labelled("latitude", check_latitude(d.lat_origin_dd)));
  FERLO_TRY(labelled("longitude", check_longitude(d.lon_origin_dd)));
  FERLO_TRY(labelled("false easting", check_false_offset(d.false_easting)));
  return labelled("false northing", check_false_offset(d.false_northing));
}

double ldp_mean_radius(double lat_deg) {
  const double s = std::sin(lat_deg * kPi / 180);
  const double w = 1 - kEccentricity2 * s * s;
  const double n = kSemiMajor / std::sqrt(w);
  const double m = kSemiMajorTimesOneMinusE2 / (w * std::sqrt(w));
  return std::sqrt(m * n);
}

double ldp_surface_height(const LdpDefinition& d) {
  return (d.k0 - 1) * ldp_mean_radius(d.lat_origin_dd);
}

Status check_preset_field(std::string_view label, std::string_view text) {
  if (!is_valid_utf8(text)) {
    return make_error(
        format("{} is not valid UTF-8 text; presets.tsv must stay UTF-8, or the preset's line is "
               "skipped when the file is read",
               label));
  }
  if (const std::optional<std::string> control = first_control_character(text)) {
    return make_error(
        format("{} holds a tab, a line break or another control character (here {}), which would "
               "break its line in presets.tsv: {}",
               label, *control, utf8_lossy(text)));
  }
  // The readers skip a line holding one: the preset would be saved where nothing reads it.
  if (text.find("\xEF\xBB\xBF") != std::string_view::npos) {
    return make_error(format(
        "{} holds a byte-order mark (U+FEFF), which would make its line in presets.tsv unreadable: "
        "{}",
        label, text));
  }
  return ok_status();
}

Status check_ldp_name(std::string_view name) {
  if (trim_unicode_white(name).empty()) return make_error("the name is empty");
  FERLO_TRY(check_preset_field("the name", name));
  const size_t quote_or_backslash = name.find_first_of("\"\\");
  if (quote_or_backslash != std::string_view::npos) {
    return make_error(
        format("the name {} holds a double quote or a backslash (here {}), which the preset's WKT "
               "cannot carry; pick another name",
               name, name[quote_or_backslash] == '"' ? "a double quote" : "a backslash"));
  }
  return ok_status();
}

Result<std::string> save_ldp_preset(std::string_view code, std::string_view name,
                                    std::string_view note, std::string_view proj,
                                    std::string_view wkt, LiveTwin live_twin) {
  const std::optional<std::string> path = presets_path();
  if (!path) return make_error("no home directory to save into");
  FERLO_TRY(check_preset_field("the preset code", code));
  FERLO_TRY(check_preset_field("the name", name));
  FERLO_TRY(check_preset_field("the note", note));
  FERLO_TRY(check_preset_field("the PROJ string", proj));
  FERLO_TRY(check_preset_field("the WKT", wkt));
  const std::string folder = std::filesystem::path(*path).parent_path().string();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return make_error(format("{}: {}", folder, os_error_text(ec.value())));
  if (code_taken(code, proj, wkt, live_twin)) return exists_error(code, *path);

  const std::string line = format("{}\t{}\t{}\t{}\t{}\n", code, name, note, proj, wkt);
  const std::string wanted = unicode_lower(trim_unicode_white(code));
  bool taken = false;
  // Under the limit its readers apply, or the preset would be saved where nothing reads it.
  Status st =
      append_locked(*path, kMaxPresetsBytes, [&](std::string_view current) -> Result<std::string> {
        // Read again under the lock: another run, or an earlier save of this one, may have
        // added the code since the catalogue was built.
        if (code_in_text(current, wanted)) {
          taken = true;
          return make_error("taken");
        }
        // A last line without its line feed (edited by hand) must not swallow the new line.
        const bool needs_lf = !current.empty() && current.back() != '\n';
        return (needs_lf ? "\n" : "") + line;
      });
  if (taken) return exists_error(code, *path);
  if (!st) return make_error(format("{}: {}", *path, st.error()));
  return *path;
}

}  // namespace ferlo
