// What a point file's header declares of its coordinate system and heights, and the warnings
// of a run told otherwise: the run goes ahead (scripts and mislabelled files may rely on it),
// and its report says what the file itself says.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lasio/header.hpp"
#include "vertical/crs_records.hpp"

namespace ferlo {

// Every warning below begins so, after the two blanks of a report line.
inline constexpr std::string_view kDeclaresOtherwise = "  WARNING: the input declares ";

// The horizontal system a header declares: the horizontal part of its WKT record, else the
// EPSG code of its GeoTIFF keys (projected, else geographic); `name` is the WKT's name or the
// code. None when it declares neither (user-defined keys included).
struct DeclaredSystem {
  std::string definition;  // WKT or "EPSG:n", as PROJ takes it
  std::string name;
};
std::optional<DeclaredSystem> declared_horizontal_crs(const LasHeader& header);

// The unit of a cloud's heights: the vertical unit of the compound system its WKT declares;
// without a WKT, of its VerticalUnits key; else of `system` (its vertical part, its +vunits,
// else its linear unit: LAS heights follow the horizontal unit where no vertical system is
// declared); none means metres. A vertical unit the records state but that cannot be read
// (PROJ cannot build it, it is no length, its size is not a positive normal number, the
// record is not UTF-8, the key's code is no unit of length) is an error naming the record and
// the cause, never the metre: every pass that applies a number to the heights or declares
// their unit reads it so.
Result<std::optional<LengthUnit>> read_height_unit(const LasHeader& header,
                                                   std::string_view system);

// The same with the horizontal system the header declares in place of a run's: the unit a
// pass that is told of no system finds its heights in.
Result<std::optional<LengthUnit>> read_height_unit(const LasHeader& header);

// The part of read_height_unit that a pass which only carries the heights' records applies: a
// unit PROJ reads on the height axis of the WKT record, or the VerticalUnits key names, that
// is no length (an angle, a scale), or whose size cannot convert a height (0, negative,
// subnormal such as 1e-320 m), is an error naming what it is; anything else passes.
Status check_height_unit_is_length(const LasHeader& header);

// read_height_unit for a report that names the unit: none (no name) for metres and for a
// unit that cannot be read.
std::optional<LengthUnit> cloud_height_unit(const LasHeader& header, std::string_view system);
std::optional<LengthUnit> cloud_height_unit(const LasHeader& header);

// The names of the units a header's coordinates are in by the system it declares, where they
// are not metres: of X and Y (a length, or the degree of longitude and latitude) and of Z
// (cloud_height_unit). Both none for a header that declares no system.
struct CoordinateUnits {
  std::optional<std::string> horizontal;
  std::optional<std::string> height;
};
CoordinateUnits declared_coordinate_units(const LasHeader& header);

// The same for a file, as a text about values given in its units names them before the file
// is read: none (metres) when its header cannot be read, whose own refusal comes later.
CoordinateUnits coordinate_units_of_file(std::string_view path);

// A length unit's name in the plural: "metres", "feet", "US survey feet", "degrees".
std::string unit_plural(std::string_view name);

// The short names a cloud's figures are written with, by the system its header declares:
// "m" for the metre, "ft" for the foot, "ftUS" for the US survey foot, else the unit's own name
// ("degree", "Clarke's foot"). Lengths and areas across the cloud are in the unit of its X and
// Y, heights in the unit of its Z (cloud_height_unit); a header that declares no system is in
// metres. The figures themselves are never converted; the sizes of the units in metres let a
// size meant in metres be put into them. Across, none for longitude and latitude: a degree is no
// length, so a size in metres cannot be put into it.
struct CloudUnits {
  std::string length = "m";
  std::string height = "m";
  std::optional<double> length_metres = 1.0;
  double height_metres = 1.0;
};
CloudUnits declared_cloud_units(const LasHeader& header);

// A size given in metres put into the cloud's horizontal unit (across) or its heights' unit
// (up): 2 m is 6.56 ft. A size across stays as it is where the horizontal unit is an angle,
// as the 3D view always took it there.
inline double metres_across(const CloudUnits& units, double metres) {
  return units.length_metres ? metres / *units.length_metres : metres;
}
inline double metres_up(const CloudUnits& units, double metres) {
  return metres / units.height_metres;
}

// A unit's short name: "m", "ft" or "ftUS" by its size, else its own name.
std::string unit_symbol(const LengthUnit& unit);

// The square and the cube of a unit so named: "m2", "ftUS3", and for a unit without a short
// name "square degree", "cubic Clarke's foot".
std::string square_unit(std::string_view unit);
std::string cube_unit(std::string_view unit);

// The unit of a volume across the cloud and up it: the cube of one unit, or "ft2 x ftUS" where
// the heights are in another unit than X and Y.
std::string volume_unit(const CloudUnits& units);

// The vertical datum a header declares: the vertical part of its WKT record, else (no WKT, or
// one without a vertical part, or of an unknown datum) its GeoTIFF keys; with the vertical
// system's name when it has one.
struct DeclaredHeights {
  VerticalDatum datum = VerticalDatum::Msl;
  std::optional<std::string> name;
};
std::optional<DeclaredHeights> declared_vertical_datum(const LasHeader& header);

// The heights a WKT declares: its vertical system (vertical_kind_of_wkt, with the vertical CRS's
// name); without one, a third axis of ellipsoidal heights (a geographic 3D system, or a
// projected one with three axes) declares ellipsoidal heights, named "{its geodetic system}
// ellipsoidal height". None when the WKT declares neither.
std::optional<DeclaredHeights> heights_declared_in_wkt(std::string_view wkt);

// A run that converts heights to `target` when the header declares them so already: "  WARNING:
// the input declares orthometric heights already (...): converting them to orthometric again
// moves every height by N once more". None otherwise.
std::optional<std::string> same_heights_warning(const LasHeader& header, VerticalDatum target);

// A run that reads the input's WKT when the header holds more than one WKT record with a text:
// "  WARNING: the input holds 2 WKT records; the first, VLR 3, is the one read; nothing the
// other declares is used, heights included". None otherwise.
// `who` names the file in the warning ("the input", or a path where there are several).
std::optional<std::string> several_wkt_records_warning(const LasHeader& header,
                                                       std::string_view who = "the input");

// A run told that the input is in `given` (a PROJ string, WKT or code; `given_name` as the
// report names it) when the header declares another horizontal system, compared by what PROJ
// makes of the two at the corners and the middle of the header's extent: "  WARNING: the input
// declares {name}, not {given_name}: {consequence}". None when they are one system, when the
// header declares none, or when PROJ cannot build either.
std::optional<std::string> other_system_warning(const LasHeader& header, std::string_view given,
                                                std::string_view given_name,
                                                std::string_view consequence);

// "EPSG:32647 (WGS 84 / UTM zone 47N)", or the label alone when the name is the same text.
std::string system_label(std::string_view label, std::string_view name);

}  // namespace ferlo
