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

Result<std::optional<LengthUnit>> read_height_unit(const LasHeader& header,
                                                   std::string_view system) {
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
      if (!unit) {
        return make_error(format(
            "the input's GeoTIFF keys give its heights a unit that cannot be read (VerticalUnits "
            "{}): the heights' unit is not assumed; correct the keys first",
            k->value));
      }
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
  } else if (const std::optional<std::string> name =
                 crs_horizontal_unit_name(declared->definition)) {
    units.length = *name;  // an angle: longitude and latitude
  }
  if (const std::optional<LengthUnit> z = cloud_height_unit(header, declared->definition)) {
    units.height = unit_symbol(*z);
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

std::optional<DeclaredHeights> declared_vertical_datum(const LasHeader& header) {
  // The WKT's vertical system where it has one, else the vertical keys.
  if (const std::optional<std::string> wkt = find_wkt_record(header)) {
    if (const std::optional<VerticalDatum> d = vertical_kind_of_wkt(*wkt)) {
      return DeclaredHeights{*d, vertical_crs_name_in_wkt(*wkt)};
    }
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

}  // namespace ferlo
