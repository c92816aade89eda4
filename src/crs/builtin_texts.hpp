// The catalogue and province zone texts carried in the program, in the line format of
// presets.tsv (code, name, note, PROJ string, WKT / province, zone code, type, PROJ, WKT).
#pragma once

#include <string>
#include <string_view>

namespace ferlo::builtin_crs {

// Ten Thai and Lao entries: WGS 84 geographic, the RTSD parameters of Indian 1975, the
// EPSG defaults of Indian 1975, Lao 1997.
extern const std::string_view kRegionalCatalogueText;

// The 120 WGS 84 UTM zones: northern zones 1 to 60, then southern zones 1 to 60.
std::string utm_catalogue_text();

// The 89 province low-distortion zones, alphabetical by province.
extern const std::string_view kProvinceZoneText;

}  // namespace ferlo::builtin_crs
