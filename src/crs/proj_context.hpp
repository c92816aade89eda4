// PROJ, the projection library, behind one context per thread. PROJ's own log output is
// silenced; its last error message is kept and shown inside our texts instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace ferlo {

// Success when PROJ builds a coordinate reference system from the PROJ string; PROJ's
// error text otherwise.
Status proj_accepts_crs(std::string_view proj);

// What a coordinate system's coordinates are: map coordinates (projected), longitude and
// latitude (geographic), Earth-centred X, Y, Z (geocentric), or anything else.
enum class CrsKind { Projected, Geographic, Geocentric, Other };

// The kind of the system PROJ builds from the PROJ string; for a string with a datum shift,
// the kind of the system shifted. PROJ's error text when it builds none.
Result<CrsKind> proj_crs_kind(std::string_view proj);

// Whether two coordinate systems are one system for the given places (x, y pairs, as the
// first system's coordinates would name them). Each is a PROJ string, a WKT text or an
// authority code ("EPSG:32647"); of a compound system its horizontal part is compared, of a
// system with a datum shift (+towgs84) the system shifted. They are one when PROJ gives them
// the same ellipsoid and takes every place to the same longitude and latitude on it: the same
// system under other texts, names or codes, whatever shift to WGS 84 each carries. PROJ's
// error text when it cannot build either.
Result<bool> same_horizontal_system(std::string_view a, std::string_view b,
                                    const std::vector<std::pair<double, double>>& places);

// The longitude and latitude on WGS 84, in degrees, of each place (x, y in the system's own
// coordinates) as PROJ takes it there from the system (a WKT text, a PROJ string or an authority
// code; of a compound system its horizontal part), through the datum shift the system carries
// or else the one PROJ chooses. A place PROJ cannot take there is infinity. PROJ's text when it
// cannot build the system or a way from it to WGS 84.
Result<std::vector<std::pair<double, double>>> places_on_wgs84(
    std::string_view definition, const std::vector<std::pair<double, double>>& places);

// A unit of length as PROJ names it, with its size in metres.
struct LengthUnit {
  std::string name;
  double metres = 1;
  uint16_t epsg = 0;  // the unit's EPSG code, 0 when it has none
};

// The EPSG code of the metre (9001), the foot (9002) or the US survey foot (9003) for a unit
// of that size in metres; 0 for any other size. Texts that name a unit without its code (WKT2
// usually does) still mean one of these, and the GeoTIFF keys need the code.
uint16_t length_unit_code_of_size(double metres);

// The unit of the heights a system (a PROJ string, a WKT text or an authority code) declares
// with an axis of their own: the vertical part of a compound system, or the third axis of a
// projected or geographic one (PROJ makes a compound with ellipsoidal heights such a system),
// or the axis of a vertical system.
// None for a system without such an axis, or one PROJ cannot build.
std::optional<LengthUnit> declared_height_unit(std::string_view definition);

// A unit on a system's height axis as PROJ reads it, whatever its kind and size: its name, the
// size PROJ gives it (in metres for a length, radians for an angle), and its kind in PROJ's
// database ("linear", "angular", "scale", "time", ..., by its EPSG code, else by its name;
// empty when the database knows neither).
struct AxisUnitAsRead {
  std::string name;
  double factor = 0;
  std::string category;
};

// The unit of the height axis declared_height_unit reads, as PROJ reads it; none for a system
// without such an axis, or one PROJ cannot build.
std::optional<AxisUnitAsRead> declared_height_unit_as_read(std::string_view definition);

// The unit of that EPSG code as PROJ's database holds it, of whatever kind; none for a code
// that is no unit there.
std::optional<AxisUnitAsRead> unit_of_epsg_code(uint16_t code);

// The unit of length of that EPSG code, as PROJ's database names it; none for a code that is
// no unit of length there.
std::optional<LengthUnit> length_unit_of_epsg_code(uint16_t code);

// The vertical system PROJ's database holds under that EPSG code, as one-line WKT1 (GDAL's
// form) or WKT2; none for a code that is no vertical system there. With a unit of another size
// than the system's own, the system with its heights in that unit, under its name and datum but
// without the code (which names the system in its own unit).
std::optional<std::string> vertical_crs_wkt_of_epsg_code(
    uint16_t code, bool wkt2, const std::optional<LengthUnit>& unit = std::nullopt);

// Whether PROJ reads the text (a PROJ string, a WKT text or an authority code) as a coordinate
// system; PROJ's text when it does not. Every WKT this program composes is checked so before
// it is written: a record no reader can parse declares nothing.
Status proj_reads_crs(std::string_view definition);

// The WKT PROJ writes of a system, on one line: WKT1 as GDAL writes it, or WKT2 (2019). None
// when PROJ cannot build the system or cannot write it in that form.
std::optional<std::string> proj_crs_wkt(std::string_view definition, bool wkt2);

// A horizontal system with a third axis of ellipsoidal heights (geographic 3D, or projected
// with three axes) in its 2D form, as PROJ writes it in WKT1 (GDAL's) or WKT2: a compound
// system joins a 2D horizontal part with a vertical one, and PROJ refuses any other. None for
// a system without such an axis, or one PROJ cannot build or write so.
std::optional<std::string> wkt_in_2d_form(std::string_view definition, bool wkt2);

// The name of the geodetic system whose ellipsoidal heights a system declares on a third axis
// of its own (a geographic 3D system, or a projected one with three axes): "WGS 84" for
// EPSG:4979. None for any other system, or one PROJ cannot build.
std::optional<std::string> ellipsoidal_height_axis_system(std::string_view definition);

// The unit a system's heights are in: its vertical part's when it is compound, else its third
// axis's (a PROJ string's +vunits), else its horizontal axes' when they are lengths (a PROJ
// string's +units: heights follow them where nothing else is said). None for a system whose
// axes say nothing of a length (longitude and latitude alone), or that PROJ cannot build.
std::optional<LengthUnit> crs_height_unit(std::string_view definition);

// The unit of a system's horizontal axes (of its horizontal part when it is compound) as PROJ
// names it, where they are not in metres: a length ("foot", "US survey foot") for map axes, an
// angle ("degree") for longitude and latitude. None for metres, or a system PROJ cannot build.
std::optional<std::string> crs_horizontal_unit_name(std::string_view definition);

// The unit of a system's horizontal axes (of its horizontal part when it is compound) where
// they are lengths, metres included. None for longitude and latitude, or a system PROJ cannot
// build.
std::optional<LengthUnit> crs_horizontal_length_unit(std::string_view definition);

// A transformation between two coordinate systems given as PROJ strings. Geographic
// coordinates are longitude and latitude in degrees, in that order. An object belongs to
// the thread that created it (PROJ objects are not thread-safe): create one per thread.
class ProjTransform {
 public:
  static Result<ProjTransform> create(std::string_view from, std::string_view to);
  ProjTransform(ProjTransform&& o) noexcept;
  ProjTransform& operator=(ProjTransform&& o) noexcept;
  ProjTransform(const ProjTransform&) = delete;
  ProjTransform& operator=(const ProjTransform&) = delete;
  ~ProjTransform();

  // Transforms one point in place; false when PROJ cannot transform it.
  bool transform(double& x, double& y, double& z) const;

  // The same, with PROJ's text of why not; a result that is not a finite number is refused
  // too. The point is left as it was when it fails.
  Status transform_point(double& x, double& y, double& z) const;

  // Transforms n points (x, y with z = 0) in place in one call; a point PROJ cannot
  // transform, or whose result is not finite, comes back as infinity in x and y.
  void transform_xy(double* x, double* y, size_t n) const;

  // The same, but the results stay exactly as PROJ gives them: a point PROJ cannot transform
  // comes back as HUGE_VAL in x and y, anything else as computed, finite or not.
  void transform_xy_as_computed(double* x, double* y, size_t n) const;

  // transform_xy the other way: from the second system back to the first.
  void transform_xy_back(double* x, double* y, size_t n) const;

 private:
  explicit ProjTransform(void* pj) : pj_(pj) {}
  void* pj_ = nullptr;  // PJ*
};

// One transformation between the same two systems for every thread that asks for one, made
// on that thread when it first asks: PROJ objects are never shared between threads.
class ThreadTransforms {
 public:
  // `first` belongs to the calling thread (made there, e.g. to check the pair before work).
  ThreadTransforms(std::string from, std::string to, ProjTransform first);
  ~ThreadTransforms();
  ThreadTransforms(const ThreadTransforms&) = delete;
  ThreadTransforms& operator=(const ThreadTransforms&) = delete;

  // This thread's transformation; null (with PROJ's text kept for error()) when PROJ
  // refuses to make it here.
  const ProjTransform* local();
  // The first refusal of local(), or empty.
  std::string error() const;

 private:
  struct Slots;
  std::unique_ptr<Slots> slots_;
};

}  // namespace ferlo
