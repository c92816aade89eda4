#include "vertical/declared.hpp"

#include <cmath>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "crs/proj_context.hpp"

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

std::optional<LengthUnit> cloud_height_unit(const LasHeader& header, std::string_view system) {
  std::optional<LengthUnit> unit;
  if (const std::optional<std::string> wkt = find_wkt_record(header)) {
    unit = declared_height_unit(*wkt);
  }
  if (!unit && !system.empty()) unit = crs_height_unit(system);
  if (unit && unit->metres == 1) return std::nullopt;
  return unit;
}

std::optional<LengthUnit> cloud_height_unit(const LasHeader& header) {
  const std::optional<DeclaredSystem> declared = declared_horizontal_crs(header);
  return cloud_height_unit(header, declared ? std::string_view(declared->definition) : "");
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
  if (const std::optional<std::string> wkt = find_wkt_record(header)) {
    const std::optional<VerticalDatum> d = vertical_kind_of_wkt(*wkt);
    if (!d) return std::nullopt;
    return DeclaredHeights{*d, vertical_crs_name_in_wkt(*wkt)};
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
