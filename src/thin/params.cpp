#include "thin/params.hpp"

#include <cmath>

#include "base/files.hpp"
#include "base/numeric.hpp"
#include "base/report.hpp"
#include "base/text.hpp"
#include "thin/pass.hpp"

namespace ferlo::thin {
namespace {

bool positive_finite(double v) { return is_usable_size(v); }

std::string metres_refusal(std::string_view name, double value) {
  return format("{} must be a positive number of metres, not {}", name, value);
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

Status check_method(const ThinParams& p) {
  if (const auto* d = std::get_if<ByDensity>(&p.method)) {
    if (!positive_finite(d->distance)) return make_error(metres_refusal("distance", d->distance));
    if (!positive_finite(d->dz)) return make_error(metres_refusal("dz", d->dz));
  } else if (const auto* g = std::get_if<Grid2D>(&p.method)) {
    if (!positive_finite(g->cell)) return make_error(metres_refusal("cell size", g->cell));
  } else if (const auto* g3 = std::get_if<Grid3D>(&p.method)) {
    if (!positive_finite(g3->cell)) return make_error(metres_refusal("cell size", g3->cell));
  } else if (const auto* o = std::get_if<ByOrder>(&p.method)) {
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

Result<ThinMethod> grid_for_density(double density) {
  if (!positive_finite(density)) {
    return make_error(format("{} is not a density in points per m2", density));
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
  FERLO_TRY(check_method(params));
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
