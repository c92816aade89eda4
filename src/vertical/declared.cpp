#include "vertical/declared.hpp"

#include <cmath>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "base/unicode.hpp"
#include "crs/proj_context.hpp"
#include "lasio/reader.hpp"

namespace ferlo {
namespace {

constexpr uint16_t kGeographicTypeKey = 2048;
constexpr uint16_t kProjectedCsTypeKey = 3072;

// An EPSG code a key holds in place: 1 to 32766 (32767 is user-defined, 0 undefined).
std::optional<uint16_t> code_of(const HeaderGeoKeys& keys, uint16_t id) {
  const GeoKeyValue* k = find_geokey(keys, id);
  if (k == nullptr || k->location != 0 || k->value == 0 || k->value >= 32767) return std::nullopt;
  return k->value;
}

std::string_view datum_word(VerticalDatum d) {
  return d == VerticalDatum::Ellipsoidal ? "ellipsoidal" : "orthometric";
}

// The corners and the middle of the extent, where both systems are asked.
std::vector<std::pair<double, double>> places_of(const Bounds& b) {
  if (!(std::isfinite(b.min_x) && std::isfinite(b.max_x) && std::isfinite(b.min_y) &&
        std::isfinite(b.max_y))) {
    return {{0, 0}};
  }
  return {{b.min_x, b.min_y},
          {b.max_x, b.max_y},
          {b.min_x, b.max_y},
          {b.max_x, b.min_y},
          {(b.min_x + b.max_x) / 2, (b.min_y + b.max_y) / 2}};
}

constexpr uint16_t kVerticalUnitsKey = 4099;

// The vertical CRS element of a WKT; where it never closes (a quote in a name may keep it
// open), the text from its keyword on: a vertical system is declared either way.
std::optional<std::string> vertical_part(std::string_view wkt) {
  if (auto element = vertical_wkt_element(wkt)) return element;
  for (std::string_view keyword : {"VERT_CS[", "VERTCRS[", "VERTICALCRS["}) {
    const size_t at = wkt.find(keyword);
    if (at != std::string_view::npos) return std::string(wkt.substr(at));
  }
  return std::nullopt;
}

std::string unreadable_unit_text(std::string_view vertical) {
  return format(
      "the input's WKT record (2112) gives its heights a unit that cannot be "
      "read, and the heights' unit is not assumed: correct the record first\n  {}",
      vertical);
}

// A unit's kind in words where it is not a length: by the keyword the WKT gives it on or
// after the axis (not in the parameters of a conversion before it), else by PROJ's database.
// None for a length, or a unit neither says anything of.
std::optional<std::string_view> other_kind_than_length(std::string_view vertical,
                                                       std::string_view category) {
  std::string upper(vertical);
  for (char& ch : upper) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  if (const size_t axis = upper.find("AXIS["); axis != std::string::npos) upper.erase(0, axis);
  const std::pair<std::string_view, std::string_view> keywords[] = {
      {"ANGLEUNIT[", "an angle"},
      {"SCALEUNIT[", "a scale"},
      {"TIMEUNIT[", "a time"},
      {"PARAMETRICUNIT[", "a parametric unit"}};
  for (const auto& [keyword, words] : keywords) {
    if (upper.find(keyword) != std::string::npos) return words;
  }
  if (category.empty() || category == "linear") return std::nullopt;
  if (category == "angular") return "an angle";
  if (category == "scale") return "a scale";
  if (category == "time") return "a time";
  return "a rate";  // linear_per_time, angular_per_time, scale_per_time
}

// A size heights can be converted by, and back: positive, and it and its inverse normal
// numbers (1e-320 m is subnormal; N in it would not even be finite).
bool usable_size(double metres) {
  return metres > 0 && std::isnormal(metres) && std::isnormal(1 / metres);
}

// The unit a WKT gives its heights, refused where it is no length (an angle, a scale) or its
// size cannot convert a height: what PROJ reads on the height axis of the whole text, else of
// its vertical element alone (`vertical`, empty when it has none).
Status check_wkt_height_unit(const std::string& wkt, std::string_view vertical) {
  std::optional<AxisUnitAsRead> unit = declared_height_unit_as_read(wkt);
  if (!unit && !vertical.empty()) unit = declared_height_unit_as_read(vertical);
  if (!unit) return ok_status();  // left to the reading below
  const std::string name = unit->name.empty() ? std::string("the unit") : unit->name;
  const std::string_view shown = vertical.empty() ? std::string_view(wkt) : vertical;
  if (const std::optional<std::string_view> kind =
          other_kind_than_length(vertical, unit->category)) {
    return make_error(format(
        "the input's WKT record (2112) gives its heights a unit that cannot be read as a length: "
        "{} is {}, not a length, and the heights' unit is not assumed: correct the record "
        "first\n  {}",
        name, *kind, shown));
  }
  if (!usable_size(unit->factor)) {
    return make_error(format(
        "the input's WKT record (2112) gives its heights a unit that cannot be read as a length: "
        "{} of {} m is no usable size (a length must be a positive normal number whose inverse "
        "is one too), and the heights' unit is not assumed: correct the record first\n  {}",
        name, unit->factor, shown));
  }
  return ok_status();
}

// What a code of VerticalUnits is where it is a unit of another kind than length: ": degree,
// an angle, not a length". None for a code PROJ's database holds no unit under.
std::optional<std::string> other_unit_of_code(uint16_t code) {
  const std::optional<AxisUnitAsRead> other = unit_of_epsg_code(code);
  if (!other) return std::nullopt;
  const std::optional<std::string_view> kind = other_kind_than_length("", other->category);
  if (!kind) return std::nullopt;
  return format(": {}, {}, not a length", other->name, *kind);
}

std::string unreadable_key_text(uint16_t code, std::string_view what) {
  return format(
      "the input's GeoTIFF keys give its heights a unit that cannot be read (VerticalUnits "
      "{}{}): the heights' unit is not assumed; correct the keys first",
      code, what);
}

// The vertical element of a WKT record that cannot be read as a text (not UTF-8), where no
// record can: its heights' unit cannot be read either.
std::optional<std::string> unreadable_vertical_record(const LasHeader& header) {
  for (const auto* list : {&header.vlrs, &header.evlrs}) {
    for (const Vlr& v : *list) {
      if (v.record_id != kWktRecordId) continue;
      const std::string text =
          utf8_lossy(std::string_view(reinterpret_cast<const char*>(v.data.data()), v.data.size()));
      if (auto vertical = vertical_part(text)) return vertical;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<DeclaredSystem> declared_horizontal_crs(const LasHeader& header) {
  if (const std::optional<std::string> wkt = find_wkt_record(header)) {
    const std::string h = horizontal_wkt(*wkt);
    return DeclaredSystem{h, first_quoted_text(h).value_or(h)};
  }
  const std::optional<HeaderGeoKeys> keys = find_geokeys(header);
  if (!keys) return std::nullopt;
  for (const uint16_t id : {kProjectedCsTypeKey, kGeographicTypeKey}) {
    if (const std::optional<uint16_t> code = code_of(*keys, id)) {
      const std::string text = format("EPSG:{}", *code);
      return DeclaredSystem{text, text};
    }
  }
  return std::nullopt;
}

Status check_height_unit_is_length(const LasHeader& header) {
  if (const std::optional<std::string> wkt = find_wkt_record(header)) {
    return check_wkt_height_unit(*wkt, vertical_part(*wkt).value_or(std::string()));
  }
  if (unreadable_vertical_record(header)) return ok_status();
  const std::optional<HeaderGeoKeys> keys = find_geokeys(header);
  const GeoKeyValue* k = keys ? find_geokey(*keys, kVerticalUnitsKey) : nullptr;
  if (k == nullptr || k->location != 0 || length_unit_of_epsg_code(k->value)) return ok_status();
  if (const std::optional<std::string> other = other_unit_of_code(k->value)) {
    return make_error(unreadable_key_text(k->value, *other));
  }
  return ok_status();
}

Result<std::optional<LengthUnit>> read_height_unit(const LasHeader& header,
                                                   std::string_view system) {
  FERLO_TRY(check_height_unit_is_length(header));
  std::optional<LengthUnit> unit;
  if (const std::optional<std::string> wkt = find_wkt_record(header)) {
    unit = declared_height_unit(*wkt);
    if (const std::optional<std::string> vertical = vertical_part(*wkt); !unit && vertical) {
      // PROJ may refuse the whole text for its horizontal part alone.
      unit = declared_height_unit(*vertical);
      if (!unit) return make_error(unreadable_unit_text(*vertical));
    }
  } else if (const std::optional<std::string> raw = unreadable_vertical_record(header)) {
    return make_error(unreadable_unit_text(*raw));
  } else if (const std::optional<HeaderGeoKeys> keys = find_geokeys(header)) {
    if (const GeoKeyValue* k = find_geokey(*keys, kVerticalUnitsKey)) {
      unit = k->location == 0 ? length_unit_of_epsg_code(k->value) : std::nullopt;
      if (!unit) return make_error(unreadable_key_text(k->value, ""));
    }
  }
  if (!unit && !system.empty()) unit = crs_height_unit(system);
  if (unit && unit->metres == 1) return std::optional<LengthUnit>();
  return unit;
}

Result<std::optional<LengthUnit>> read_height_unit(const LasHeader& header) {
  const std::optional<DeclaredSystem> declared = declared_horizontal_crs(header);
  return read_height_unit(header, declared ? std::string_view(declared->definition) : "");
}

std::optional<LengthUnit> cloud_height_unit(const LasHeader& header, std::string_view system) {
  Result<std::optional<LengthUnit>> unit = read_height_unit(header, system);
  return unit.ok() ? *unit : std::nullopt;
}

std::optional<LengthUnit> cloud_height_unit(const LasHeader& header) {
  Result<std::optional<LengthUnit>> unit = read_height_unit(header);
  return unit.ok() ? *unit : std::nullopt;
}

CoordinateUnits declared_coordinate_units(const LasHeader& header) {
  CoordinateUnits units;
  const std::optional<DeclaredSystem> declared = declared_horizontal_crs(header);
  if (!declared) return units;
  units.horizontal = crs_horizontal_unit_name(declared->definition);
  if (const std::optional<LengthUnit> z = cloud_height_unit(header, declared->definition)) {
    units.height = z->name;
  }
  return units;
}

CoordinateUnits coordinate_units_of_file(std::string_view path) {
  const Result<LasHeader> h = read_las_header(path);
  return h ? declared_coordinate_units(*h) : CoordinateUnits{};
}

std::string unit_plural(std::string_view name) {
  constexpr std::string_view foot = "foot";
  if (name.ends_with(foot)) return std::string(name.substr(0, name.size() - foot.size())) + "feet";
  return std::string(name) + "s";
}

std::string unit_symbol(const LengthUnit& unit) {
  switch (length_unit_code_of_size(unit.metres)) {
    case 9001:
      return "m";
    case 9002:
      return "ft";
    case 9003:
      return "ftUS";
    default:
      return unit.name.empty() ? format("unit of {} m", unit.metres) : unit.name;
  }
}

CloudUnits declared_cloud_units(const LasHeader& header) {
  CloudUnits units;
  const std::optional<DeclaredSystem> declared = declared_horizontal_crs(header);
  if (!declared) return units;
  if (const std::optional<LengthUnit> across = crs_horizontal_length_unit(declared->definition)) {
    units.length = unit_symbol(*across);
    units.length_metres = across->metres;
  } else if (const std::optional<std::string> name =
                 crs_horizontal_unit_name(declared->definition)) {
    units.length = *name;  // an angle: longitude and latitude
    units.length_metres = std::nullopt;
  }
  if (const std::optional<LengthUnit> z = cloud_height_unit(header, declared->definition)) {
    units.height = unit_symbol(*z);
    units.height_metres = z->metres;
  }
  return units;
}

namespace {

bool short_unit(std::string_view unit) { return unit == "m" || unit == "ft" || unit == "ftUS"; }

}  // namespace

std::string square_unit(std::string_view unit) {
  return short_unit(unit) ? format("{}2", unit) : format("square {}", unit);
}

std::string cube_unit(std::string_view unit) {
  return short_unit(unit) ? format("{}3", unit) : format("cubic {}", unit);
}

std::string volume_unit(const CloudUnits& units) {
  if (units.length == units.height) return cube_unit(units.length);
  return format("{} x {}", square_unit(units.length), units.height);
}

std::optional<DeclaredHeights> heights_declared_in_wkt(std::string_view wkt) {
  if (const std::optional<VerticalDatum> d = vertical_kind_of_wkt(wkt)) {
    return DeclaredHeights{*d, vertical_crs_name_in_wkt(wkt)};
  }
  // A vertical element of an unknown datum claims none, whatever axes the rest has.
  if (vertical_wkt_element(wkt)) return std::nullopt;
  const std::optional<std::string> system = ellipsoidal_height_axis_system(horizontal_wkt(wkt));
  if (!system) return std::nullopt;
  return DeclaredHeights{VerticalDatum::Ellipsoidal, format("{} ellipsoidal height", *system)};
}

std::optional<DeclaredHeights> declared_vertical_datum(const LasHeader& header) {
  // The WKT's vertical system where it has one, else the vertical keys.
  if (const std::optional<std::string> wkt = find_wkt_record(header)) {
    if (std::optional<DeclaredHeights> d = heights_declared_in_wkt(*wkt)) return d;
  }
  const std::optional<HeaderGeoKeys> keys = find_geokeys(header);
  if (!keys) return std::nullopt;
  const std::optional<VerticalDatum> d = vertical_kind_of_geokeys(*keys);
  if (!d) return std::nullopt;
  return DeclaredHeights{*d, vertical_name_in_geokeys(*keys)};
}

std::optional<std::string> same_heights_warning(const LasHeader& header, VerticalDatum target) {
  const std::optional<DeclaredHeights> declared = declared_vertical_datum(header);
  if (!declared || declared->datum != target) return std::nullopt;
  const std::string_view word = datum_word(target);
  return format(
      "{}{} heights already{}: converting them to {} again moves every height by N once more",
      kDeclaresOtherwise, word, declared->name ? format(" ({})", *declared->name) : std::string(),
      word);
}

std::optional<std::string> other_system_warning(const LasHeader& header, std::string_view given,
                                                std::string_view given_name,
                                                std::string_view consequence) {
  const std::optional<DeclaredSystem> declared = declared_horizontal_crs(header);
  if (!declared) return std::nullopt;
  const Result<bool> same =
      same_horizontal_system(declared->definition, given, places_of(header.bounds));
  if (!same || *same) return std::nullopt;
  return format("{}{}, not {}: {}", kDeclaresOtherwise, declared->name, given_name, consequence);
}

std::string system_label(std::string_view label, std::string_view name) {
  if (name.empty() || name == label) return std::string(label);
  return format("{} ({})", label, name);
}

std::optional<std::string> several_wkt_records_warning(const LasHeader& header,
                                                       std::string_view who) {
  const std::optional<WktRecordPlace> place = find_wkt_record_place(header);
  if (!place || place->differing == 0) return std::nullopt;
  const size_t others = place->with_text - 1;
  return format(
      "  WARNING: {} holds {} WKT records; the first, {}, is the one read;\n"
      "                  nothing the {} {} is used, heights included",
      who, place->with_text, place->record, others == 1 ? "other" : "others",
      others == 1 ? "declares" : "declare");
}

}  // namespace ferlo
