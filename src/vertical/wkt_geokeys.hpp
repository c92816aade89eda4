// GeoTIFF keys made from a WKT by GDAL's GeoTIFF writer, the writer other LAS software uses
// for its keys: the three key tags of a one-pixel GeoTIFF in memory, read back with libtiff.
// GDAL is reached through the module ferlo_gdal_keys, opened on the first call (beside the
// program, else where the build made it): no other command loads GDAL.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "vertical/crs_records.hpp"

namespace ferlo {

// What GDAL's GeoTIFF writer makes of the horizontal part of `wkt`, as it is: its keys (no
// vertical key among them) and GDAL's own reading of those keys alone, as WKT2 (empty when it
// reads no system from them).
struct GdalGeoKeys {
  GeoKeyDirectory keys;
  std::string read_back;
};

// None when GDAL reads no system in the text or its writer refuses the system; an error as for
// horizontal_geokeys_of_wkt.
Result<std::optional<GdalGeoKeys>> gdal_geokeys_of_wkt(std::string_view wkt);

// The horizontal GeoTIFF keys of the horizontal part of `wkt` as GDAL writes them (no vertical
// key among them), when GDAL's own reading of those keys puts each of `places` (x, y pairs in
// the WKT's system) within a millimetre of where the WKT puts it on WGS 84, both taken there by
// PROJ on the calling thread's context: a system the keys cannot say (GDAL writes fewer keys, or
// keys of another datum) gets none, and so does a text GDAL or PROJ cannot read as a system.
// Without places the origin of the system's coordinates is checked. An error when the GDAL
// module cannot be loaded, or GDAL itself fails (its GeoTIFF driver missing, the file in memory
// not written or not readable), with GDAL's or libtiff's text.
Result<std::optional<GeoKeyDirectory>> horizontal_geokeys_of_wkt(
    std::string_view wkt, const std::vector<std::pair<double, double>>& places);

// Whether keys state their system in GeoTIFF's own terms, as every reader takes them: a
// projected or geographic model, and no system hidden in an "ESRI PE String" citation that
// only some readers read (GDAL's writer puts there what its keys cannot say).
bool geokeys_state_their_system(const GeoKeyDirectory& keys);

}  // namespace ferlo
