/*
 * Turns what a user gives as a coordinate system into a PROJ string that PROJ has been seen to
 * build. resolve_crs sorts the argument into a province zone, a PROJ text or a catalogue code, and
 * each of the three paths ends in check_proj_string. That rewrites the tokens first and asks PROJ
 * second, so a refusal by the rewriting never reaches PROJ. Names are compared in the form
 * fold_name gives them, both for the exact zone match and for the suggestions after a miss. The
 * functions keep no state of their own between calls, and failures come back as error texts.
 */
#include "crs/resolve.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/text.hpp"
#include "base/unicode.hpp"
#include "crs/proj_context.hpp"

namespace ferlo {
namespace {

// The parameters PROJ implements for the projections this program uses. Anything else
// would be ignored by PROJ without a word, so it is refused before PROJ sees it.
constexpr std::array<std::string_view, 37> kAcceptedKeys = {
    "proj",   "lat_0", "lat_1", "lat_2",  "lat_ts", "lon_0", "x_0",     "y_0", "k",    "k0",
    "zone",   "south", "ellps", "datum",  "a",      "b",     "e",       "es",  "f",    "rf",
    "R",      "R_A",   "R_V",   "R_a",    "R_g",    "R_h",   "towgs84", "pm",  "geoc", "units",
    "vunits", "axis",  "over",  "approx", "guam",   "czech", "h"};

// Dropped with or without a value. They are absent from kAcceptedKeys, so the loop has to test
// this list first or a string with +no_defs would be refused.
constexpr std::array<std::string_view, 4> kDroppedKeys = {"type", "defs", "wktext", "no_defs"};

// Just these three spellings select a zone; another mix such as "lDP:" goes on to the catalogue
// lookup.
constexpr std::string_view kProvincePrefixes[] = {"ldp:", "LDP:", "Ldp:"};

bool contains(auto const& list, std::string_view key) {
  return std::find(list.begin(), list.end(), key) != list.end();
}

std::string grid_refusal_text(std::string_view text) {
  return format(
      "'+nadgrids' asks for a grid-based datum shift, which this build cannot do: the "
      "projection library reads NTv2 grids but only from a catalogue Ferlo does not fill.\n"
      "A required grid would fail outright; the '@grid,@null' form that EPSG emits is worse, "
      "because it builds cleanly and shifts nothing -- measured at 148 m for DHDN in Germany.\n"
      "Use the equivalent '+towgs84=' parameters for your datum, or reproject with a tool that "
      "has the grid.\nRefusing to transform with:\n  {}",
      text);
}

std::string not_in_catalogue_text(std::string_view code) {
  return format(
      "{} is not in the built-in catalogue -- this binary carries no CRS database.\n"
      "Search what is available with `ferlo crs <text>`, or pass a PROJ string instead.",
      code);
}

// The first zone in table order whose province or zone code folds to the query wins. The folded
// query must not be empty, because similar_provinces finds an empty text inside every name.
Result<ResolvedCrs> resolve_province(std::string_view query) {
  const std::string folded = fold_name(query);
  if (folded.empty()) return make_error("empty province name");
  for (const ProvinceZone& z : province_ldp_zones()) {
    if (fold_name(z.province) == folded || fold_name(z.zone_code) == folded) {
      FERLO_ASSIGN(std::string proj, check_proj_string(z.proj));
      return ResolvedCrs{format("ldp:{}", z.province), std::move(proj),
                         format("TH-LDP {} ({})", z.province, z.projection_type), z.wkt};
    }
  }
  const std::vector<const ProvinceZone*> similar = similar_provinces(query, 8);
  if (similar.empty()) {
    return make_error(format("no LDP zone for province {}. Run `ferlo zones` to list all {}.",
                             query, province_ldp_zones().size()));
  }
  std::string names;
  for (const ProvinceZone* z : similar) {
    if (!names.empty()) names += ", ";
    names += z->province;
  }
  return make_error(format("no exact LDP zone for {}. Did you mean: {}?", query, names));
}

}  // namespace

// Walks the UTF-8 text one code point at a time and copies the bytes of letters and digits
// unchanged. Spaces, punctuation and combining marks fall away, so two names that differ in
// nothing else fold alike.
std::string fold_name(std::string_view name) {
  std::string kept;
  const auto* p = reinterpret_cast<const uint8_t*>(name.data());
  // ICU's macro counts in 32-bit offsets, so the length is capped to fit.
  const int32_t n = static_cast<int32_t>(std::min<size_t>(name.size(), INT32_MAX));
  int32_t i = 0;
  while (i < n) {
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    // U8_NEXT gives a negative value for ill-formed bytes; they are skipped, and i has already
    // moved past them.
    if (c >= 0 && u_isalnum(c))
      kept.append(name.substr(static_cast<size_t>(at), static_cast<size_t>(i - at)));
  }
  return unicode_lower(kept);
}

std::vector<const ProvinceZone*> similar_provinces(std::string_view query, size_t limit) {
  const std::string folded = fold_name(query);
  std::vector<const ProvinceZone*> out;
  for (const ProvinceZone& z : province_ldp_zones()) {
    if (out.size() >= limit) break;
    const std::string name = fold_name(z.province);
    // Both directions count: "ray" lies inside "rayong", and "rayongprovince" contains it.
    if (name.find(folded) != std::string::npos || folded.find(name) != std::string::npos) {
      out.push_back(&z);
    }
  }
  return out;
}

Result<std::string> rewrite_proj_string(std::string_view text) {
  std::vector<std::string> kept;
  std::optional<std::string> first_scale;  // the first scale token as written
  std::optional<double> a;
  std::optional<double> b;
  for (std::string_view token : split_unicode_white(text)) {
    if (token.front() != '+') {
      return make_error(
          format("PROJ parameters must start with '+', found {} in:\n  {}", token, text));
    }
    // A lone '+' carries no key and is passed over.
    if (token.size() == 1) continue;
    const std::string_view rest = token.substr(1);
    const size_t eq = rest.find('=');
    const bool has_value = eq != std::string_view::npos;
    std::string_view key = has_value ? rest.substr(0, eq) : rest;
    const std::string_view value = has_value ? rest.substr(eq + 1) : std::string_view();
    if (contains(kDroppedKeys, key)) continue;
    // PROJ reads all three spellings of the scale; "k" is the one every reader here knows.
    if (key == "k_0" || key == "k0") key = "k";
    // Tested ahead of the accepted list, which lacks this key too, so that the user reads the grid
    // explanation and not the general refusal.
    if (key == "nadgrids") return make_error(grid_refusal_text(text));
    if (!contains(kAcceptedKeys, key)) {
      return make_error(format(
          "the projection library does not implement the parameter '+{}', and would ignore it "
          "silently rather than fail.\nRefusing to transform with:\n  {}",
          key, text));
    }
    // By now +k_0 and +k0 have become "k", so "+k=0.9996 +k_0=1" is caught as a scale given twice.
    if (key == "k") {
      if (first_scale) {
        return make_error(format(
            "scale given twice ({} and {}); +k, +k0 and +k_0 all set the same parameter.\n  {}",
            *first_scale, token, text));
      }
      first_scale = std::string(token);
    }
    if (key == "a" && has_value) a = read_decimal(value);
    // +b is held back from the kept tokens and turned into a flattening after the loop, since +a
    // may come later in the string.
    if (key == "b" && has_value) {
      b = read_decimal(value);
      if (!b) return make_error(format("could not read +b={} in:\n  {}", value, text));
      continue;
    }
    kept.push_back(has_value ? format("+{}={}", key, value) : format("+{}", key));
  }
  if (b) {
    if (!a) {
      return make_error(
          format("+b given without +a, so the ellipsoid cannot be rewritten:\n  {}", text));
    }
    // Written as !(b > 0) so that zero and negative values are refused together; b equal to a
    // passes, as a sphere.
    if (!std::isfinite(*a) || !std::isfinite(*b) || !(*b > 0) || *b > *a) {
      return make_error(format("implausible ellipsoid: +a={} +b={}", *a, *b));
    }
    // Axes closer than rounding can tell apart make a sphere. Dividing by their difference would
    // give a huge or infinite +rf, so the flattening is written as zero.
    if (*a * std::numeric_limits<double>::epsilon() > std::fabs(*a - *b)) {
      kept.push_back("+f=0");
    } else {
      // For a = 6378137 and b = 6356752.314245 the difference is about 21384.686, which gives an
      // +rf of about 298.257.
      kept.push_back(format("+rf={}", *a / (*a - *b)));
    }
  }
  // Reached by blank text, or by one holding nothing but dropped keys, such as "+no_defs".
  if (kept.empty()) return make_error(format("no usable PROJ parameters in: {}", text));
  std::string out;
  for (const std::string& t : kept) {
    if (!out.empty()) out += ' ';
    out += t;
  }
  return out;
}

Result<std::string> check_proj_string(std::string_view text) {
  FERLO_ASSIGN(std::string proj, rewrite_proj_string(text));
  // A string whose every parameter is known can still describe nothing PROJ can build
  // (an unknown projection, a zone 99): refuse it here rather than in the middle of a pass.
  Status built = proj_accepts_crs(proj);
  // PROJ judged the rewritten string, while the message quotes the text as it was given; PROJ's
  // words may therefore concern +rf where the user wrote +b.
  if (!built) {
    return make_error(
        format("the projection library cannot build a coordinate system from "
               "this PROJ string: {}\n  {}",
               built.error(), text));
  }
  return proj;
}

Result<ResolvedCrs> resolve_crs(std::string_view argument) {
  const std::string_view text = trim_unicode_white(argument);
  // Four characters are enough, so a bare "ldp:" gets the message about an empty province name,
  // not the one about the catalogue.
  if (text.size() > 3) {
    for (std::string_view prefix : kProvincePrefixes) {
      if (text.substr(0, 4) == prefix) return resolve_province(text.substr(4));
    }
  }
  // The test for empty text guards front(); empty text then goes through the catalogue lookup.
  if (text.empty() || text.front() != '+') {
    const CrsEntry* e = find_crs_entry(text);
    if (e == nullptr) return make_error(not_in_catalogue_text(text));
    FERLO_ASSIGN(std::string proj, check_proj_string(e->proj));
    return ResolvedCrs{e->code, std::move(proj), e->name, e->wkt};
  }
  FERLO_ASSIGN(std::string proj, check_proj_string(text));
  // Label and name keep the trimmed text as typed, while proj holds the rewritten form: "+proj=utm
  // +zone=47 +type=crs" is stored there as "+proj=utm +zone=47".
  return ResolvedCrs{std::string(text), std::move(proj), std::string(text), std::nullopt};
}

}  // namespace ferlo
