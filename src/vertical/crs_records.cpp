#include "vertical/crs_records.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/text.hpp"
#include "base/unicode.hpp"
#include "vertical/wkt_geokeys.hpp"

namespace ferlo {
namespace {

constexpr std::string_view kProjectionUserId = "LASF_Projection";

// GeoTIFF 1.0 key ids and codes used here.
enum : uint16_t {
  kModelType = 1024,
  kRasterType = 1025,
  kGeographicType = 2048,
  kGeogCitation = 2049,
  kGeogGeodeticDatum = 2050,
  kGeogEllipsoid = 2056,
  kGeogSemiMajorAxis = 2057,
  kGeogInvFlattening = 2059,
  kGeogTowgs84 = 2062,
  kProjectedCsType = 3072,
  kPcsCitation = 3073,
  kProjection = 3074,
  kProjCoordTrans = 3075,
  kProjLinearUnits = 3076,
  kProjStdParallel1 = 3078,
  kProjStdParallel2 = 3079,
  kProjNatOriginLong = 3080,
  kProjNatOriginLat = 3081,
  kProjFalseEasting = 3082,
  kProjFalseNorthing = 3083,
  kProjFalseOriginLong = 3084,
  kProjFalseOriginLat = 3085,
  kProjFalseOriginEasting = 3086,
  kProjFalseOriginNorthing = 3087,
  kProjScaleAtNatOrigin = 3092,
  kVerticalCsType = 4096,
  kVerticalCitation = 4097,
  kVerticalDatum = 4098,
  kVerticalUnits = 4099,
};
constexpr uint16_t kUserDefined = 32767;
constexpr uint16_t kModelProjected = 1;
constexpr uint16_t kModelGeographic = 2;
constexpr uint16_t kPixelIsArea = 1;
constexpr uint16_t kTransverseMercator = 1;
constexpr uint16_t kLambertConic2Sp = 8;
constexpr uint16_t kLambertConic1Sp = 9;
constexpr uint16_t kMetre = 9001;
constexpr uint16_t kFoot = 9002;
constexpr uint16_t kUsSurveyFoot = 9003;
constexpr uint16_t kWgs84Geographic = 4326;
constexpr uint16_t kWgs84EllipsoidHeight = 5030;

// The element that begins at `start` (a keyword followed by "["), through its closing
// bracket; brackets inside double quotes do not count. None when it never closes.
std::optional<std::string_view> bracketed_element(std::string_view text, size_t start) {
  const size_t open = text.find('[', start);
  if (open == std::string_view::npos) return std::nullopt;
  int depth = 0;
  bool quoted = false;
  for (size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == '[') {
      ++depth;
    } else if (!quoted && c == ']') {
      if (--depth == 0) return text.substr(start, i - start + 1);
    }
  }
  return std::nullopt;
}

bool ascii_starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// The horizontal elements of WKT2, the outer kinds first.
constexpr std::string_view kWkt2HorizontalKeywords[] = {
    "BOUNDCRS[",      "PROJCRS[", "PROJECTEDCRS[", "GEOGCRS[",
    "GEOGRAPHICCRS[", "GEODCRS[", "GEODETICCRS["};

// Where the element `keyword` begins as an element of its own: at the start or after "[",
// "," or white space, so that "GEOGCRS[" is not found inside "BASEGEOGCRS[".
std::optional<size_t> wkt2_element_start(std::string_view text, std::string_view keyword) {
  for (size_t at = text.find(keyword); at != std::string_view::npos;
       at = text.find(keyword, at + 1)) {
    const char before = at == 0 ? '[' : text[at - 1];
    if (before == '[' || before == ',' || before == ' ' || before == '\n' || before == '\t' ||
        before == '\r') {
      return at;
    }
  }
  return std::nullopt;
}

// WKT2 (ISO 19162) rather than the older WKT1 that LAS files usually carry: its horizontal
// element cannot sit inside a WKT1 COMPD_CS.
bool is_wkt2(std::string_view wkt) {
  if (ascii_starts_with(wkt, "COMPOUNDCRS[")) return true;
  for (std::string_view keyword : kWkt2HorizontalKeywords) {
    if (ascii_starts_with(wkt, keyword)) return true;
  }
  return false;
}

bool is_vertical_element(std::string_view text) {
  return ascii_starts_with(text, "VERT_CS[") || ascii_starts_with(text, "VERTCRS[") ||
         ascii_starts_with(text, "VERTICALCRS[");
}

bool is_compound(std::string_view text) {
  return ascii_starts_with(text, "COMPD_CS[") || ascii_starts_with(text, "COMPOUNDCRS[");
}

// The first element inside a compound (after its name); none when there is none.
std::optional<std::string_view> first_child_element(std::string_view compound) {
  const size_t open = compound.find('[');
  if (open == std::string_view::npos) return std::nullopt;
  bool quoted = false;
  for (size_t i = open + 1; i < compound.size(); ++i) {
    const char c = compound[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && std::isalpha(static_cast<unsigned char>(c))) {
      return bracketed_element(compound, i);
    } else if (!quoted && (c == '[' || c == ']')) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// The horizontal part a new compound is made of: that of `wkt`, in its 2D form where it has a
// third axis of ellipsoidal heights (PROJ and GDAL refuse a compound of a 3D system and a
// vertical one). None where the WKT has no horizontal part: a vertical system alone, or a
// compound of nothing else.
std::optional<std::string> compound_horizontal(std::string_view wkt) {
  std::string h = horizontal_wkt(wkt);
  if (is_compound(h)) {
    const std::optional<std::string_view> child = first_child_element(h);
    if (!child) return std::nullopt;
    h = std::string(*child);
  }
  if (h.empty() || is_vertical_element(h)) return std::nullopt;
  if (std::optional<std::string> flat = wkt_in_2d_form(h, is_wkt2(h))) return flat;
  return h;
}

// Whether a new vertical element goes with `wkt` in WKT2: that of its horizontal part, else,
// for a WKT that is a vertical system alone, that of the system.
bool composes_as_wkt2(std::string_view wkt, const std::optional<std::string>& h) {
  return h ? is_wkt2(*h) : wkt_is_wkt2(wkt);
}

bool is_tgm2017(std::optional<std::string_view> name) {
  if (!name) return false;
  const std::string lower = unicode_lower(*name);
  return lower.size() >= 7 && ascii_starts_with(lower, "tgm2017");
}

// A text usable as a WKT: valid UTF-8, without trailing NULs and surrounding white space.
std::optional<std::string> wkt_text(const Vlr& v) {
  std::string_view s(reinterpret_cast<const char*>(v.data.data()), v.data.size());
  if (!is_valid_utf8(s)) return std::nullopt;
  s = trim_wkt_text(s);
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

// Builds the three payloads key by key.
class KeyBuilder {
 public:
  KeyBuilder() = default;
  // Further keys after those of `start`.
  explicit KeyBuilder(GeoKeyDirectory start) : d_(std::move(start)) {}
  void push(uint16_t id, uint16_t value) { d_.keys.push_back({id, 0, 1, value}); }
  void push_double(uint16_t id, double v) {
    d_.keys.push_back({id, kGeoDoubleParamsRecordId, 1, static_cast<uint16_t>(d_.doubles.size())});
    d_.doubles.push_back(v);
  }
  void push_doubles(uint16_t id, const std::vector<double>& vs) {
    d_.keys.push_back({id, kGeoDoubleParamsRecordId, static_cast<uint16_t>(vs.size()),
                       static_cast<uint16_t>(d_.doubles.size())});
    d_.doubles.insert(d_.doubles.end(), vs.begin(), vs.end());
  }
  // The text and its "|"; a "|" inside the text would end the value early, so it is
  // written as "/".
  void push_ascii(uint16_t id, std::string_view text) {
    std::string t(text.substr(0, 60000));
    std::replace(t.begin(), t.end(), '|', '/');
    d_.keys.push_back({id, kGeoAsciiParamsRecordId, static_cast<uint16_t>(t.size() + 1),
                       static_cast<uint16_t>(std::min<size_t>(d_.ascii.size(), 65535))});
    d_.ascii += t;
    d_.ascii += '|';
  }
  GeoKeyDirectory finish() {
    std::stable_sort(d_.keys.begin(), d_.keys.end(),
                     [](const GeoKey& a, const GeoKey& b) { return a.id < b.id; });
    return std::move(d_);
  }

 private:
  GeoKeyDirectory d_;
};

void push_vertical_keys(KeyBuilder& kb, std::optional<VerticalDatum> datum,
                        std::optional<std::string_view> vertical_name,
                        const std::optional<LengthUnit>& unit) {
  if (!datum) return;
  if (*datum == VerticalDatum::Ellipsoidal) {
    kb.push(kVerticalCsType, kWgs84EllipsoidHeight);
  } else {
    kb.push(kVerticalCsType, kUserDefined);
    kb.push(kVerticalDatum, kUserDefined);
  }
  kb.push_ascii(kVerticalCitation, vertical_crs_label(*datum, vertical_name));
  kb.push(kVerticalUnits, !unit ? kMetre : unit->epsg != 0 ? unit->epsg : kUserDefined);
}

// "EPSG:" or "epsg:" and a number 0 to 65535 (an optional "+" before it).
std::optional<uint16_t> epsg_code_of_label(std::string_view label) {
  if (label.size() <= 5) return std::nullopt;
  if (label.substr(0, 5) != "EPSG:" && label.substr(0, 5) != "epsg:") return std::nullopt;
  std::string_view digits = label.substr(5);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  unsigned v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 65535) return std::nullopt;
  return static_cast<uint16_t>(v);
}

// A PROJ string read once into its tokens, in their order: "+name=value" or "+name". The
// string must outlive it.
class ProjParams {
 public:
  explicit ProjParams(std::string_view proj) {
    for (std::string_view t : split_unicode_white(proj)) {
      Param param{t, {}, std::nullopt};
      if (t.size() >= 2 && t.front() == '+') {
        const std::string_view body = t.substr(1);
        const size_t eq = body.find('=');
        param.name = body.substr(0, eq);
        if (eq != std::string_view::npos) param.value = body.substr(eq + 1);
      }
      params_.push_back(param);
      tokens_.push_back(t);
    }
  }

  const std::vector<std::string_view>& tokens() const { return tokens_; }

  // True when one token equals `token`.
  bool has_token(std::string_view token) const {
    return std::find(tokens_.begin(), tokens_.end(), token) != tokens_.end();
  }

  // The text after "+{name}=" of the first token that gives one.
  std::optional<std::string_view> text(std::string_view name) const {
    for (const Param& param : params_) {
      if (param.value && param.name == name) return param.value;
    }
    return std::nullopt;
  }

  // A parameter the string gives ("+name=..."), whatever its value.
  bool has(std::string_view name) const { return text(name).has_value(); }

  // The first value given for the parameter, read as a decimal; none without one.
  std::optional<double> value(std::string_view name) const {
    const auto t = text(name);
    if (!t) return std::nullopt;
    return read_decimal(*t);
  }

  // The parameter's value, `fallback` when the string does not give it; none when it gives one
  // that is no finite decimal (PROJ also reads forms such as 43d30'N, which the keys would then
  // silently turn into the fallback).
  std::optional<double> value_or(std::string_view name, double fallback) const {
    if (!has(name)) return fallback;
    const auto v = value(name);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
  }

 private:
  struct Param {
    std::string_view token;
    std::string_view name;  // empty for a token that is no parameter
    std::optional<std::string_view> value;
  };
  std::vector<Param> params_;
  std::vector<std::string_view> tokens_;
};

bool is_geographic_proj(const ProjParams& p) {
  for (std::string_view t : {"+proj=longlat", "+proj=latlong", "+proj=lonlat", "+proj=latlon"}) {
    if (p.has_token(t)) return true;
  }
  return false;
}

// The numbers of "+towgs84=..." (3 or 7 of them), when the string has them.
std::optional<std::vector<double>> towgs84_of(const ProjParams& p) {
  const auto text = p.text("towgs84");
  if (!text) return std::nullopt;
  std::vector<double> v;
  std::string_view rest = *text;
  while (true) {
    const size_t comma = rest.find(',');
    auto d = read_decimal(rest.substr(0, comma));
    if (!d) return std::nullopt;
    v.push_back(*d);
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  if (v.size() != 3 && v.size() != 7) return std::nullopt;
  return v;
}

struct Ellipsoid {
  std::string_view name;
  double a;
  double rf;
};

// The ellipsoids of the catalogue's and the usual user systems, as PROJ defines them.
constexpr Ellipsoid kEllipsoids[] = {
    {"WGS84", 6378137.0, 298.257223563},
    {"GRS80", 6378137.0, 298.257222101},
    {"evrst30", 6377276.345, 300.8017},
    {"krass", 6378245.0, 298.3},
    {"intl", 6378388.0, 297.0},
    {"bessel", 6377397.155, 299.1528128},
    {"clrk66", 6378206.4, 294.9786982138982},
    {"WGS72", 6378135.0, 298.26},
};

// The parameters the keys below describe. Any other one changes the system in a way they
// cannot say (a prime meridian, swapped axes, a sphere by radius), so a string with one gets
// no keys rather than keys for another system.
constexpr std::string_view kDescribedParameters[] = {
    "proj",  "zone",     "south",  "lat_0",  "lat_1",   "lat_2", "lon_0",  "x_0", "y_0",
    "k",     "k_0",      "k0",     "ellps",  "datum",   "a",     "rf",     "f",   "towgs84",
    "units", "to_meter", "vunits", "approx", "no_defs", "type",  "wktext", "defs"};

bool only_described_parameters(const ProjParams& p) {
  for (std::string_view t : p.tokens()) {
    if (t.size() < 2 || t.front() != '+') return false;
    const std::string_view body = t.substr(1);
    const std::string_view key = body.substr(0, body.find('='));
    if (std::find(std::begin(kDescribedParameters), std::end(kDescribedParameters), key) ==
        std::end(kDescribedParameters)) {
      return false;
    }
  }
  return true;
}

// The semi-major axis and inverse flattening PROJ gives the string, when they can be told: a
// string that names no ellipsoid is on PROJ's default, WGS 84. None for an ellipsoid named in
// two ways, or one this table does not hold.
std::optional<Ellipsoid> ellipsoid_of(const ProjParams& p) {
  const bool datum = p.has("datum"), ellps = p.has("ellps");
  const bool a = p.has("a"), shape = p.has("rf") || p.has("f");
  if (int{datum} + int{ellps} + int{a} > 1 || ((datum || ellps) && shape)) return std::nullopt;
  if (datum) {
    if (p.has_token("+datum=WGS84")) return kEllipsoids[0];
    return std::nullopt;
  }
  if (ellps) {
    for (const Ellipsoid& e : kEllipsoids) {
      if (p.has_token(format("+ellps={}", e.name))) return e;
    }
    return std::nullopt;
  }
  if (!a) return shape ? std::nullopt : std::optional<Ellipsoid>(kEllipsoids[0]);
  const auto major = p.value("a");
  const auto rf = p.value("rf");
  if (major && rf) return Ellipsoid{"", *major, *rf};
  if (major && p.value("f") == 0.0) return Ellipsoid{"", *major, 0};
  return std::nullopt;
}

// The geographic system under a user-defined projection: EPSG 4326 when the string is on
// WGS 84 (and shifts nothing), else a user-defined one with the ellipsoid and shift it has.
// Declaring 4326 for an Everest or Krassowsky system would misplace the cloud by hundreds
// of metres in any reader that trusts the keys. False, with nothing pushed, when the
// ellipsoid or the shift cannot be told.
bool push_geographic_keys(KeyBuilder& kb, const ProjParams& p) {
  const auto ellipsoid = ellipsoid_of(p);
  const auto shift = towgs84_of(p);
  if (!ellipsoid || (!shift && p.has("towgs84"))) return false;
  const bool no_shift =
      !shift || std::all_of(shift->begin(), shift->end(), [](double v) { return v == 0; });
  const bool wgs84 = ellipsoid->a == 6378137.0 && ellipsoid->rf == 298.257223563;
  if (wgs84 && no_shift) {
    kb.push(kGeographicType, kWgs84Geographic);
    return true;
  }
  kb.push(kGeographicType, kUserDefined);
  kb.push(kGeogGeodeticDatum, kUserDefined);
  kb.push(kGeogEllipsoid, kUserDefined);
  kb.push_double(kGeogSemiMajorAxis, ellipsoid->a);
  kb.push_double(kGeogInvFlattening, ellipsoid->rf);
  if (shift) kb.push_doubles(kGeogTowgs84, *shift);
  return true;
}

struct LinearUnit {
  uint16_t code;
  double metres;
};

// The unit of the map axes: "+units" as PROJ reads it first, else "+to_meter", else the metre.
// None for a unit without one of the three codes written here.
std::optional<LinearUnit> linear_unit_of(const ProjParams& p) {
  if (p.has("units")) {
    if (p.has_token("+units=m")) return LinearUnit{kMetre, 1.0};
    if (p.has_token("+units=ft")) return LinearUnit{kFoot, 0.3048};
    if (p.has_token("+units=us-ft")) return LinearUnit{kUsSurveyFoot, 1200.0 / 3937.0};
    return std::nullopt;
  }
  const auto size = p.value_or("to_meter", 1.0);
  if (!size) return std::nullopt;
  const uint16_t code = length_unit_code_of_size(*size);
  if (code == 0) return std::nullopt;
  return LinearUnit{code, *size};
}

// A projection as the keys state it: the coordinate transformation and its double keys, in
// the order they are written. Lengths are in the map unit, as GeoTIFF keeps them; PROJ
// keeps x_0 and y_0 in metres whatever the unit.
struct ProjectionKeys {
  uint16_t transformation = 0;
  std::vector<std::pair<uint16_t, double>> values;
};

// UTM states its zone and hemisphere; the keys need the zone's own parameters, as PROJ
// derives them (a missing zone comes from lon_0, as PROJ does).
std::optional<ProjectionKeys> utm_keys(const ProjParams& p, double unit) {
  int zone = 0;
  if (p.has("zone")) {
    const auto z = p.value("zone");
    if (!z || !(*z >= 1 && *z <= 60) || *z != std::floor(*z)) return std::nullopt;
    zone = static_cast<int>(*z);
  } else {
    const auto lon = p.value_or("lon_0", 0);
    if (!lon) return std::nullopt;
    const double wrapped = *lon - 360 * std::floor((*lon + 180) / 360);
    zone = std::clamp(static_cast<int>(std::floor((wrapped + 180) / 6)) + 1, 1, 60);
  }
  const double false_northing = p.has_token("+south") ? 10000000.0 : 0.0;
  return ProjectionKeys{kTransverseMercator,
                        {{kProjNatOriginLong, 6.0 * zone - 183},
                         {kProjNatOriginLat, 0},
                         {kProjFalseEasting, 500000 / unit},
                         {kProjFalseNorthing, false_northing / unit},
                         {kProjScaleAtNatOrigin, 0.9996}}};
}

// The scale, by any of the three names PROJ reads it under (the first one given decides).
std::optional<double> scale_of(const ProjParams& p) {
  for (std::string_view name : {"k", "k_0", "k0"}) {
    if (p.has(name)) return p.value_or(name, 1);
  }
  return 1.0;
}

std::optional<ProjectionKeys> tmerc_keys(const ProjParams& p, double unit) {
  const auto lon_0 = p.value_or("lon_0", 0), lat_0 = p.value_or("lat_0", 0);
  const auto x_0 = p.value_or("x_0", 0), y_0 = p.value_or("y_0", 0);
  const auto k = scale_of(p);
  if (!lon_0 || !lat_0 || !x_0 || !y_0 || !k) return std::nullopt;
  return ProjectionKeys{kTransverseMercator,
                        {{kProjNatOriginLong, *lon_0},
                         {kProjNatOriginLat, *lat_0},
                         {kProjFalseEasting, *x_0 / unit},
                         {kProjFalseNorthing, *y_0 / unit},
                         {kProjScaleAtNatOrigin, *k}}};
}

// A Lambert cone as PROJ builds a system from the string: with lat_2 it is the two-parallel
// form (its false origin at lat_0, 0 when not given), which has no scale; without it, the
// one-parallel form only when lat_0 names that parallel (other such strings PROJ reads in
// ways of its own). Anything else the keys cannot say.
std::optional<ProjectionKeys> lambert_keys(const ProjParams& p, double unit) {
  const auto lat_1 = p.value_or("lat_1", 0), lat_0 = p.value_or("lat_0", 0);
  const auto lon_0 = p.value_or("lon_0", 0);
  const auto x_0 = p.value_or("x_0", 0), y_0 = p.value_or("y_0", 0);
  const auto k = scale_of(p);
  if (!lat_1 || !lat_0 || !lon_0 || !x_0 || !y_0 || !k) return std::nullopt;
  if (!p.has("lat_2")) {
    if (!p.has("lat_1") || !p.has("lat_0") || *lat_0 != *lat_1) {
      return std::nullopt;
    }
    return ProjectionKeys{kLambertConic1Sp,
                          {{kProjNatOriginLong, *lon_0},
                           {kProjNatOriginLat, *lat_0},
                           {kProjFalseEasting, *x_0 / unit},
                           {kProjFalseNorthing, *y_0 / unit},
                           {kProjScaleAtNatOrigin, *k},
                           {kProjStdParallel1, *lat_1}}};
  }
  const auto lat_2 = p.value_or("lat_2", 0);
  if (!lat_2 || *k != 1) return std::nullopt;
  return ProjectionKeys{kLambertConic2Sp,
                        {{kProjStdParallel1, *lat_1},
                         {kProjStdParallel2, *lat_2},
                         {kProjFalseOriginLong, *lon_0},
                         {kProjFalseOriginLat, *lat_0},
                         {kProjFalseOriginEasting, *x_0 / unit},
                         {kProjFalseOriginNorthing, *y_0 / unit}}};
}

std::optional<ProjectionKeys> projection_keys(const ProjParams& p, double unit) {
  if (p.has_token("+proj=utm")) return utm_keys(p, unit);
  if (p.has_token("+proj=tmerc")) return tmerc_keys(p, unit);
  if (p.has_token("+proj=lcc")) return lambert_keys(p, unit);
  return std::nullopt;
}

void put_u16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

Vlr projection_vlr(uint16_t id, std::string description, std::vector<uint8_t> data) {
  Vlr v;
  v.user_id = std::string(kProjectionUserId);
  v.record_id = id;
  v.description = std::move(description);
  v.data = std::move(data);
  return v;
}

// The texts of a vertical unit: WKT2's LENGTHUNIT body and its ID, and WKT1's UNIT body with
// its AUTHORITY; metres without a unit. The unit's code goes with it: a reader (this
// program's next run among them) that finds only a name and a size takes the unit for a
// user-defined one.
struct UnitTexts {
  std::string wkt2, wkt2_id, wkt1;
};
UnitTexts unit_texts(const std::optional<LengthUnit>& unit) {
  std::string unit_name = unit ? unit->name : std::string();
  std::erase_if(unit_name, [](char c) { return c == '"' || c == '\\'; });  // would end the text
  const std::string u = unit ? format(R"("{}",{})", unit_name, unit->metres) : R"("metre",1)";
  const uint16_t code = unit ? unit->epsg : kMetre;
  const std::string id = code != 0 ? format(R"(,ID["EPSG",{}])", code) : std::string();
  const std::string u1 = (unit ? u : std::string(R"("metre",1.0)")) +
                         (code != 0 ? format(R"(,AUTHORITY["EPSG","{}"])", code) : std::string());
  return {u, id, u1};
}

// The datum element of a vertical CRS element (WKT1 or WKT2), if it has one.
std::optional<std::string_view> vertical_datum_element(std::string_view vertical) {
  for (std::string_view keyword : {"VERT_DATUM[", "VDATUM[", "VERTICALDATUM["}) {
    const size_t at = vertical.find(keyword);
    if (at != std::string_view::npos) return bracketed_element(vertical, at);
  }
  return std::nullopt;
}

// Whether the datum of a vertical CRS element is named "unknown" (in any case).
bool datum_is_unknown(std::string_view vertical) {
  const std::optional<std::string_view> datum = vertical_datum_element(vertical);
  if (!datum) return false;
  const std::optional<std::string> name = first_quoted_text(*datum);
  return name && unicode_lower(trim_unicode_white(*name)) == "unknown";
}

// The EPSG code an element gives itself (an AUTHORITY or ID among its own children, not its
// children's): 1 to 32766, else none.
std::optional<uint16_t> own_epsg_code(std::string_view element) {
  std::optional<uint16_t> code;
  int depth = 0;
  bool quoted = false;
  for (size_t i = 0; i < element.size(); ++i) {
    const char c = element[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == '[') {
      ++depth;
    } else if (!quoted && c == ']') {
      --depth;
    } else if (!quoted && depth == 1) {
      for (std::string_view keyword : {"AUTHORITY[", "ID["}) {
        if (element.substr(i, keyword.size()) != keyword) continue;
        if (i > 0 &&
            (std::isalnum(static_cast<unsigned char>(element[i - 1])) || element[i - 1] == '_')) {
          continue;
        }
        std::string_view rest = element.substr(i + keyword.size());
        if (rest.substr(0, 7) != "\"EPSG\",") continue;
        rest.remove_prefix(7);
        if (!rest.empty() && rest.front() == '"') rest.remove_prefix(1);
        unsigned v = 0;
        size_t n = 0;
        while (n < rest.size() && n < 6 && rest[n] >= '0' && rest[n] <= '9') {
          v = v * 10 + static_cast<unsigned>(rest[n] - '0');
          ++n;
        }
        code = n > 0 && v >= 1 && v < kUserDefined ? std::optional<uint16_t>(v) : std::nullopt;
      }
    }
  }
  return code;
}

}  // namespace

std::string_view trim_wkt_text(std::string_view s) {
  while (true) {
    const size_t before = s.size();
    while (!s.empty() && s.back() == '\0') s.remove_suffix(1);
    while (!s.empty() && s.front() == '\0') s.remove_prefix(1);
    s = trim_unicode_white(s);
    if (s.size() == before) return s;
  }
}

bool wkt_is_wkt2(std::string_view wkt) {
  const std::string_view t = trim_unicode_white(wkt);
  return is_wkt2(t) || ascii_starts_with(t, "VERTCRS[") || ascii_starts_with(t, "VERTICALCRS[");
}

bool is_crs_record_id(uint16_t id) {
  return id == kWktMathTransformRecordId || id == kWktRecordId || is_geotiff_record_id(id);
}

bool is_geotiff_record_id(uint16_t id) {
  return id == kGeoKeyDirectoryRecordId || id == kGeoDoubleParamsRecordId ||
         id == kGeoAsciiParamsRecordId;
}

std::vector<uint8_t> geokey_directory_bytes(const GeoKeyDirectory& d) {
  std::vector<uint8_t> out;
  for (uint16_t w : {uint16_t{1}, uint16_t{1}, uint16_t{0}, static_cast<uint16_t>(d.keys.size())}) {
    put_u16(out, w);
  }
  for (const GeoKey& k : d.keys) {
    put_u16(out, k.id);
    put_u16(out, k.location);
    put_u16(out, k.count);
    put_u16(out, k.value);
  }
  return out;
}

std::vector<uint8_t> geokey_double_bytes(const GeoKeyDirectory& d) {
  std::vector<uint8_t> out(d.doubles.size() * 8);
  for (size_t i = 0; i < d.doubles.size(); ++i) std::memcpy(out.data() + 8 * i, &d.doubles[i], 8);
  return out;
}

std::optional<std::string> find_wkt_record(const LasHeader& header) {
  for (const auto* list : {&header.vlrs, &header.evlrs}) {
    for (const Vlr& v : *list) {
      if (v.record_id != kWktRecordId) continue;
      if (auto text = wkt_text(v)) return text;
    }
  }
  return std::nullopt;
}

std::optional<WktRecordPlace> find_wkt_record_place(const LasHeader& header) {
  std::optional<WktRecordPlace> place;
  std::string first;
  size_t with_text = 0;
  size_t differing = 0;
  for (const auto* list : {&header.vlrs, &header.evlrs}) {
    for (size_t i = 0; i < list->size(); ++i) {
      const Vlr& v = (*list)[i];
      if (v.record_id != kWktRecordId) continue;
      std::optional<std::string> text = wkt_text(v);
      if (!text) continue;
      ++with_text;
      if (!place) {
        place = WktRecordPlace{format("{} {}", list == &header.vlrs ? "VLR" : "EVLR", i + 1),
                               v.data.size(), 0, 0};
        first = std::move(*text);
      } else if (*text != first) {
        ++differing;
      }
    }
  }
  if (place) {
    place->with_text = with_text;
    place->differing = differing;
  }
  return place;
}

std::optional<std::string> first_quoted_text(std::string_view text) {
  const size_t open = text.find('"');
  if (open == std::string_view::npos) return std::nullopt;
  const size_t close = text.find('"', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(open + 1, close - open - 1));
}

std::string horizontal_wkt(std::string_view wkt) {
  const std::string_view text = trim_unicode_white(wkt);
  if (text.size() > 8 && ascii_starts_with(text, "COMPD_CS[")) {
    for (std::string_view keyword : {"PROJCS[", "GEOGCS[", "GEOCCS["}) {
      const size_t at = text.find(keyword);
      if (at == std::string_view::npos) continue;
      if (auto element = bracketed_element(text, at)) return std::string(*element);
    }
    return std::string(text);
  }
  if (ascii_starts_with(text, "COMPOUNDCRS[")) {
    // A WKT2 compound: its first horizontal element. A shifted system (BOUNDCRS) holds a
    // PROJCRS, and every PROJCRS a BASEGEOGCRS, so the outer kinds are looked for first.
    for (std::string_view keyword : kWkt2HorizontalKeywords) {
      if (auto at = wkt2_element_start(text, keyword)) {
        if (auto element = bracketed_element(text, *at)) return std::string(*element);
      }
    }
  }
  return std::string(text);
}

std::optional<std::string> vertical_crs_name_in_wkt(std::string_view wkt) {
  for (std::string_view keyword : {"VERT_CS[", "VERTCRS["}) {
    const size_t at = wkt.find(keyword);
    if (at == std::string_view::npos) continue;
    auto name = first_quoted_text(wkt.substr(at));
    if (!name) continue;
    std::string trimmed(trim_unicode_white(*name));
    if (!trimmed.empty()) return trimmed;
  }
  return std::nullopt;
}

std::optional<VerticalDatum> vertical_kind_of_wkt(std::string_view wkt) {
  size_t at = wkt.find("VERT_CS");
  if (at == std::string_view::npos) at = wkt.find("VERTCRS");
  if (at == std::string_view::npos) return std::nullopt;
  // Only the vertical element (its name and datum) decides: the horizontal part of every
  // WKT names an ellipsoid, and so do many datum names.
  const std::string_view element = bracketed_element(wkt, at).value_or(wkt.substr(at));
  // A vertical system of an unknown datum states the heights' unit and nothing else.
  if (datum_is_unknown(element)) return std::nullopt;
  if (unicode_lower(element).find("ellipsoid") != std::string::npos) {
    return VerticalDatum::Ellipsoidal;
  }
  return VerticalDatum::Msl;
}

std::string vertical_crs_label(VerticalDatum datum, std::optional<std::string_view> vertical_name) {
  if (datum == VerticalDatum::Ellipsoidal) return "WGS 84 ellipsoidal height";
  if (is_tgm2017(vertical_name)) return "TGM2017 height";
  if (vertical_name) return format("Orthometric height ({})", *vertical_name);
  return "Orthometric height";
}

std::string vertical_datum_wkt(std::string_view wkt, VerticalDatum datum,
                               std::optional<std::string_view> vertical_name,
                               const std::optional<LengthUnit>& unit,
                               std::optional<std::string_view> crs_name) {
  const std::optional<std::string> h = compound_horizontal(wkt);
  const std::string n = h ? first_quoted_text(*h).value_or("Unknown") : std::string();
  const std::string label =
      crs_name ? std::string(*crs_name) : vertical_crs_label(datum, vertical_name);
  const std::string datum_name = is_tgm2017(vertical_name) ? std::string("Thai Geoid Model 2017")
                                 : vertical_name ? format("Geoid model {}", *vertical_name)
                                                 : std::string("Geoid");
  const bool ellipsoidal = datum == VerticalDatum::Ellipsoidal;
  const UnitTexts texts = unit_texts(unit);
  const std::string &u = texts.wkt2, &id = texts.wkt2_id, &u1 = texts.wkt1;
  if (composes_as_wkt2(wkt, h)) {
    // The same declaration in WKT2's own compound form.
    const std::string v =
        ellipsoidal
            ? format(
                  R"~(VERTCRS["WGS 84 ellipsoidal height",VDATUM["WGS 84 ellipsoid"],CS[vertical,1],AXIS["ellipsoidal height (h)",up,LENGTHUNIT[{}{}]]])~",
                  u, id)
            : format(
                  R"~(VERTCRS["{}",VDATUM["{}"],CS[vertical,1],AXIS["gravity-related height (H)",up,LENGTHUNIT[{}{}]]])~",
                  label, datum_name, u, id);
    // Heights without a horizontal system are a vertical system alone.
    if (!h) return v;
    return format(R"(COMPOUNDCRS["{} + {}",{},{}])", n, label, *h, v);
  }
  const std::string v =
      ellipsoidal
          ? format(
                R"(VERT_CS["WGS 84 ellipsoidal height",VERT_DATUM["WGS 84 ellipsoid",2002],UNIT[{}],AXIS["Up",UP]])",
                u1)
          : format(R"(VERT_CS["{}",VERT_DATUM["{}",2005],UNIT[{}],AXIS["Up",UP]])", label,
                   datum_name, u1);
  if (!h) return v;
  return format(R"(COMPD_CS["{} + {}",{},{}])", n, label, *h, v);
}

Result<std::string> readable_wkt(std::string composed, std::string_view from) {
  const Status read = proj_reads_crs(composed);
  if (read.ok()) return composed;
  // A record PROJ could not read to begin with is the file's own text, carried as it was.
  const std::string h = horizontal_wkt(from);
  if (!proj_reads_crs(h).ok() && !proj_reads_crs(from).ok()) return composed;
  return make_error(
      format("the WKT record this run would write cannot be read back by PROJ ({}), so nothing "
             "was written:\n  {}",
             read.error(), composed));
}

bool proj_has_token(std::string_view proj, std::string_view token) {
  return ProjParams(proj).has_token(token);
}

std::optional<double> proj_param_value(std::string_view proj, std::string_view name) {
  return ProjParams(proj).value(name);
}

std::optional<GeoKeyDirectory> geokeys_from_proj(std::string_view label, std::string_view proj,
                                                 std::string_view crs_name,
                                                 std::optional<VerticalDatum> datum,
                                                 std::optional<std::string_view> vertical_name,
                                                 const std::optional<LengthUnit>& height_unit) {
  const ProjParams p(proj);
  KeyBuilder kb;
  if (auto code = epsg_code_of_label(label)) {
    if (is_geographic_proj(p)) {
      // A geographic code is no projected system: readers would look it up as one.
      kb.push(kModelType, kModelGeographic);
      kb.push(kRasterType, kPixelIsArea);
      kb.push(kGeographicType, *code);
      kb.push_ascii(kGeogCitation, crs_name);
    } else {
      kb.push(kModelType, kModelProjected);
      kb.push(kRasterType, kPixelIsArea);
      kb.push(kProjectedCsType, *code);
      kb.push_ascii(kPcsCitation, crs_name);
    }
    push_vertical_keys(kb, datum, vertical_name, height_unit);
    return kb.finish();
  }
  // Keys that say less than the string, or something else, would put the cloud elsewhere
  // in every reader that trusts them: better none, and the WKT alone.
  if (!only_described_parameters(p)) return std::nullopt;
  const auto unit = linear_unit_of(p);
  if (!unit) return std::nullopt;
  const auto projection = projection_keys(p, unit->metres);
  if (!projection) return std::nullopt;
  kb.push(kModelType, kModelProjected);
  kb.push(kRasterType, kPixelIsArea);
  kb.push(kProjectedCsType, kUserDefined);
  kb.push(kProjection, kUserDefined);
  kb.push(kProjCoordTrans, projection->transformation);
  kb.push(kProjLinearUnits, unit->code);
  kb.push_ascii(kPcsCitation, crs_name);
  for (const auto& [id, value] : projection->values) kb.push_double(id, value);
  if (!push_geographic_keys(kb, p)) return std::nullopt;
  push_vertical_keys(kb, datum, vertical_name, height_unit);
  return kb.finish();
}

Result<std::optional<GeoKeyDirectory>> geokeys_from_wkt(
    std::string_view wkt, const std::vector<std::pair<double, double>>& places,
    std::optional<VerticalDatum> datum, std::optional<std::string_view> vertical_name,
    const std::optional<LengthUnit>& height_unit) {
  FERLO_ASSIGN(std::optional<GeoKeyDirectory> horizontal, horizontal_geokeys_of_wkt(wkt, places));
  if (!horizontal) return std::optional<GeoKeyDirectory>();
  KeyBuilder kb(std::move(*horizontal));
  push_vertical_keys(kb, datum, vertical_name, height_unit);
  return std::optional<GeoKeyDirectory>(kb.finish());
}

Result<LasHeader> strip_crs_records(const LasHeader& header, const std::optional<std::string>& wkt,
                                    const std::optional<GeoKeyDirectory>& keys) {
  LasHeader h = header;
  const auto is_crs = [](const Vlr& v) { return is_crs_record_id(v.record_id); };
  std::erase_if(h.vlrs, is_crs);
  std::erase_if(h.evlrs, is_crs);
  if (wkt) {
    h.vlrs.push_back(projection_vlr(kWktRecordId, "OGC Coordinate System WKT",
                                    std::vector<uint8_t>(wkt->begin(), wkt->end())));
    h.global_encoding = static_cast<uint16_t>(h.global_encoding | 0x10);
  }
  if (keys) {
    h.vlrs.push_back(projection_vlr(kGeoKeyDirectoryRecordId, "GeoTIFF GeoKeyDirectoryTag",
                                    geokey_directory_bytes(*keys)));
    if (!keys->doubles.empty()) {
      h.vlrs.push_back(projection_vlr(kGeoDoubleParamsRecordId, "GeoTIFF GeoDoubleParamsTag",
                                      geokey_double_bytes(*keys)));
    }
    if (!keys->ascii.empty()) {
      h.vlrs.push_back(
          projection_vlr(kGeoAsciiParamsRecordId, "GeoTIFF GeoAsciiParamsTag",
                         std::vector<uint8_t>(keys->ascii.begin(), keys->ascii.end())));
    }
  }
  FERLO_TRY(validate_header(h));
  return h;
}

Result<LasHeader> set_header_crs(const LasHeader& header,
                                 const std::optional<std::string>& target_wkt,
                                 std::optional<std::string_view> vertical_name,
                                 std::string_view target_proj, std::string_view target_name,
                                 std::string_view target_label, std::optional<VerticalDatum> datum,
                                 const AxisTransforms& transforms,
                                 const std::optional<LengthUnit>& height_unit) {
  const auto keys =
      geokeys_from_proj(target_label, target_proj, target_name, datum, vertical_name, height_unit);
  FERLO_ASSIGN(LasHeader h, strip_crs_records(header, target_wkt, keys));
  h.transforms = transforms;
  FERLO_TRY(validate_header(h));
  return h;
}

std::optional<std::string> vertical_wkt_element(std::string_view wkt) {
  for (std::string_view keyword : {"VERT_CS[", "VERTCRS[", "VERTICALCRS["}) {
    const size_t at = wkt.find(keyword);
    if (at == std::string_view::npos) continue;
    if (auto element = bracketed_element(wkt, at)) return std::string(*element);
  }
  return std::nullopt;
}

std::optional<std::string> compound_wkt_with_vertical(std::string_view wkt,
                                                      std::string_view vertical) {
  const std::optional<std::string> h = compound_horizontal(wkt);
  const bool vertical_is_wkt2 = !ascii_starts_with(vertical, "VERT_CS[");
  if (composes_as_wkt2(wkt, h) != vertical_is_wkt2) return std::nullopt;
  if (!h) return std::string(vertical);
  const std::string n = first_quoted_text(*h).value_or("Unknown");
  const std::string v = first_quoted_text(vertical).value_or("Unknown");
  if (vertical_is_wkt2) return format(R"(COMPOUNDCRS["{} + {}",{},{}])", n, v, *h, vertical);
  return format(R"(COMPD_CS["{} + {}",{},{}])", n, v, *h, vertical);
}

std::string unknown_datum_wkt(std::string_view wkt, const LengthUnit& unit) {
  const std::optional<std::string> h = compound_horizontal(wkt);
  const UnitTexts t = unit_texts(unit);
  if (composes_as_wkt2(wkt, h)) {
    const std::string v = format(
        R"~(VERTCRS["unknown",VDATUM["unknown"],CS[vertical,1],AXIS["gravity-related height (H)",up,LENGTHUNIT[{}{}]]])~",
        t.wkt2, t.wkt2_id);
    if (!h) return v;
    return format(R"(COMPOUNDCRS["{} + unknown",{},{}])", first_quoted_text(*h).value_or("Unknown"),
                  *h, v);
  }
  const std::string v =
      format(R"(VERT_CS["unknown",VERT_DATUM["unknown",2005],UNIT[{}],AXIS["Up",UP]])", t.wkt1);
  if (!h) return v;
  return format(R"(COMPD_CS["{} + unknown",{},{}])", first_quoted_text(*h).value_or("Unknown"), *h,
                v);
}

std::optional<GeoKeyDirectory> vertical_geokeys(std::optional<VerticalDatum> datum,
                                                std::optional<std::string_view> vertical_name,
                                                const std::optional<LengthUnit>& unit) {
  KeyBuilder kb;
  if (datum) {
    push_vertical_keys(kb, datum, vertical_name, unit);
  } else if (unit) {
    kb.push(kVerticalUnits, unit->epsg != 0 ? unit->epsg : kUserDefined);
  } else {
    return std::nullopt;
  }
  return kb.finish();
}

GeoKeyDirectory vertical_geokeys_of_element(std::string_view vertical,
                                            const std::optional<LengthUnit>& unit) {
  KeyBuilder kb;
  if (const std::optional<uint16_t> code = own_epsg_code(vertical)) {
    kb.push(kVerticalCsType, *code);
  } else {
    kb.push(kVerticalCsType, kUserDefined);
    const std::optional<std::string_view> datum = vertical_datum_element(vertical);
    kb.push(kVerticalDatum, datum ? own_epsg_code(*datum).value_or(kUserDefined) : kUserDefined);
  }
  if (auto name = first_quoted_text(vertical)) kb.push_ascii(kVerticalCitation, *name);
  kb.push(kVerticalUnits, !unit ? kMetre : unit->epsg != 0 ? unit->epsg : kUserDefined);
  return kb.finish();
}

std::optional<GeoKeyDirectory> carried_vertical_geokeys(const HeaderGeoKeys& keys) {
  if (find_geokey(keys, kVerticalCsType) == nullptr &&
      find_geokey(keys, kVerticalDatum) == nullptr) {
    return std::nullopt;
  }
  KeyBuilder kb;
  for (const uint16_t id : {kVerticalCsType, kVerticalCitation, kVerticalDatum, kVerticalUnits}) {
    const GeoKeyValue* k = find_geokey(keys, id);
    if (k == nullptr) continue;
    if (k->location == 0) {
      kb.push(id, k->value);
    } else if (k->location == kGeoAsciiParamsRecordId) {
      std::string_view text = k->text;
      if (!text.empty() && text.back() == '|') text.remove_suffix(1);
      kb.push_ascii(id, text);
    }
  }
  return kb.finish();
}

std::optional<std::string> vertical_element_of_geokeys(const HeaderGeoKeys& keys, bool wkt2) {
  const GeoKeyValue* cs = find_geokey(keys, kVerticalCsType);
  if (cs == nullptr || cs->location != 0 || cs->value == 0 || cs->value == kUserDefined) {
    return std::nullopt;
  }
  // Heights the keys state in another unit than the code's system stay in their own unit.
  std::optional<LengthUnit> unit;
  if (const GeoKeyValue* u = find_geokey(keys, kVerticalUnits); u != nullptr && u->location == 0) {
    unit = length_unit_of_epsg_code(u->value);
  }
  return vertical_crs_wkt_of_epsg_code(cs->value, wkt2, unit);
}

}  // namespace ferlo
