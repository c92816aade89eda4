// Resolving a CRS argument ("EPSG:32647", "ldp:Rayong", "my:site", a PROJ string) to a
// checked PROJ string, and the checks that PROJ strings pass before PROJ sees them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "crs/catalogue.hpp"

namespace ferlo {

struct ResolvedCrs {
  std::string label;               // the catalogue code, "ldp:{province}", or the PROJ text
  std::string proj;                // after check_proj_string: the only form PROJ is given
  std::string name;                // display name
  std::optional<std::string> wkt;  // of the entry or zone; none for a PROJ text
};

// Resolves a province zone, a catalogue code (or live preset) or a PROJ text.
Result<ResolvedCrs> resolve_crs(std::string_view argument);

// Rewrites a PROJ string so that PROJ is given only parameters it implements ("+k_0" and
// "+k0" become "+k", "+b" becomes "+rf" or "+f", "+type", "+no_defs" and the like are
// dropped) and checks that PROJ can build a coordinate system from the result.
Result<std::string> check_proj_string(std::string_view proj);

// The token rewriting of check_proj_string alone, without asking PROJ.
Result<std::string> rewrite_proj_string(std::string_view proj);

// The letters and digits of a name, lower-cased: "TH.CM_N" folds to "thcmn".
std::string fold_name(std::string_view name);

// Up to `limit` provinces, in table order, whose folded name contains the folded query or
// is contained in it.
std::vector<const ProvinceZone*> similar_provinces(std::string_view query, size_t limit);

}  // namespace ferlo
