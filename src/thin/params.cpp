#include "thin/params.hpp"

#include <cmath>

#include "base/files.hpp"
#include "base/numeric.hpp"
#include "base/report.hpp"
#include "base/text.hpp"
#include "thin/pass.hpp"
#include "vertical/declared.hpp"

namespace ferlo::thin {
namespace {

bool positive_finite(double v) { return is_usable_size(v); }

// A length the method is given that is not a positive finite number: its name, its value and
// whether it is a height (in the unit of Z) rather than a length across (of X and Y).
struct BadLength {
  std::string_view name;
  double value;
  bool height;
};

std::optional<BadLength> bad_length(const ThinMethod& m) {
  if (const auto* d = std::get_if<ByDensity>(&m)) {
    if (!positive_finite(d->distance)) return BadLength{"distance", d->distance, false};
    if (!positive_finite(d->dz)) return BadLength{"dz", d->dz, true};
  } else if (const auto* g = std::get_if<Grid2D>(&m)) {
    if (!positive_finite(g->cell)) return BadLength{"cell size", g->cell, false};
  } else if (const auto* g3 = std::get_if<Grid3D>(&m)) {
    if (!positive_finite(g3->cell)) return BadLength{"cell size", g3->cell, false};
  }
  return std::nullopt;
}

// The refusal names the unit the value was taken in: the input's, metres unless its system
// says otherwise.
std::string length_refusal(std::string_view input, const BadLength& b) {
  const CoordinateUnits u = coordinate_units_of_file(input);
  const std::optional<std::string>& unit = b.height ? u.height : u.horizontal;
  return format("{} must be a positive number of {}, not {}", b.name,
                unit ? unit_plural(*unit) : std::string("metres"), b.value);
}

constexpr const char* kByOrderKeepText =
    "by order has no neighbourhoods, so there is nothing for a keep\n"
    "  rule to choose between: it takes every Nth point of the file\n"
    "  wherever those points happen to be.\n"
    "  Use --keep first with --every, or choose a method with cells\n"
    "  -- --distance with --dz, --grid, or --grid3d.";

constexpr const char* kCsvMarkText =
    "a CSV holds only E, N and Z: it has no class or withheld flag, so a thinned point could "
    "only be left out, not marked.\nDrop --to-class / --withhold, or write a LAS/LAZ.";

Status check_method(std::string_view input, const ThinParams& p) {
  if (const std::optional<BadLength> b = bad_length(p.method)) {
    return make_error(length_refusal(input, *b));
  }
  if (const auto* o = std::get_if<ByOrder>(&p.method)) {
    if (o->every < 2) return make_error("keeping 1 in 1 would thin nothing; use 2 or more");
    if (p.keep != Keep::First) return make_error(kByOrderKeepText);
  }
  return ok_status();
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The components that count for the comparison; a leading separator is a component of its
// own, so an absolute path never equals a relative one.
std::vector<std::string_view> typed_components(std::string_view p) {
  std::vector<std::string_view> out;
  if (!p.empty() && is_separator(p.front())) out.push_back("/");
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = i;
    while (j < p.size() && !is_separator(p[j])) ++j;
    const std::string_view c = p.substr(i, j - i);
    if (!c.empty() && (c != "." || i == 0)) out.push_back(c);
    i = j + 1;
  }
  return out;
}

}  // namespace

Result<ThinMethod> grid_for_density(double density, std::string_view input) {
  if (!positive_finite(density)) {
    const std::optional<std::string> unit = coordinate_units_of_file(input).horizontal;
    return make_error(format("{} is not a density in points per {}", density,
                             unit ? "square " + *unit : std::string("m2")));
  }
  return ThinMethod{Grid2D{1 / std::sqrt(density)}};
}

std::string_view keep_text(Keep keep) {
  switch (keep) {
    case Keep::First:
      return "the first point in each neighbourhood";
    case Keep::Central:
      return "the point nearest the centre of each cell";
    case Keep::Lowest:
      return "the lowest point in each cell";
    case Keep::Highest:
      return "the highest point in each cell";
  }
  return "";
}

bool is_csv_output(std::string_view path) { return has_extension(path, "csv"); }

bool same_typed_path(std::string_view a, std::string_view b) {
  return typed_components(a) == typed_components(b);
}

Status check_thin_request(std::string_view input, std::string_view output,
                          const ThinParams& params) {
  FERLO_TRY(check_method(input, params));
  if (is_csv_output(output) && !std::holds_alternative<Delete>(params.thinned)) {
    return make_error(kCsvMarkText);
  }
  if (same_typed_path(input, output)) return make_error(same_input_output_text(output));
  if (path_exists(output)) return make_error(refuse_overwrite_text(output));
  return ok_status();
}

Result<std::string> check_thin_args(std::string_view input, std::string_view output,
                                    const ThinParams& params) {
  FERLO_TRY(check_thin_request(input, output, params));
  // The pass removes its output when it fails after creating it, and nothing else: a file
  // that appeared at that path since the check above is not this run's to delete.
  return thin_file(input, output, params);
}

}  // namespace ferlo::thin
