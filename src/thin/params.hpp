// What a thinning run is asked to do, and the checks that refuse a bad request before any
// file is opened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace ferlo::thin {

// A point goes when an already kept point lies less than `distance` away in plan and less
// than `dz` away in height.
struct ByDensity {
  double distance = 0;
  double dz = 0;
};
// One point per square cell of side `cell` in plan.
struct Grid2D {
  double cell = 0;
};
// One point per cube of side `cell`.
struct Grid3D {
  double cell = 0;
};
// One point in every `every` points, in file order.
struct ByOrder {
  uint64_t every = 0;
};
using ThinMethod = std::variant<ByDensity, Grid2D, Grid3D, ByOrder>;

// Which point of a cell survives. Every rule but First needs a second read of the input.
enum class Keep { First, Central, Lowest, Highest };

// What becomes of a point that thinning removes.
struct Delete {};
struct Reclassify {
  uint8_t class_code = 0;
};
struct Withhold {};
using ThinnedAction = std::variant<Delete, Reclassify, Withhold>;

struct ThinParams {
  ThinMethod method = Grid2D{1};
  // Only points of these classes are thinned; absent: every point is.
  std::optional<std::vector<uint8_t>> from_class;
  // Ceiling on the thinning index, in decimal gigabytes.
  double max_index_gb = 4;
  ThinnedAction thinned = Delete{};
  // With from_class: true copies the other classes through, false leaves them out.
  bool keep_others = false;
  // A CSV output starts with the row "E,N,Z".
  bool csv_header = true;
  Keep keep = Keep::First;
};

// A target density in points per square unit of the input's X and Y (per square metre for a
// cloud in metres) as the 2D grid of cell 1/sqrt(density); "{} is not a density in points per
// m2" (per square foot, and so on, for a cloud in another unit) unless it is positive and
// finite.
Result<ThinMethod> grid_for_density(double density, std::string_view input = {});

// The text of a keep rule, as the report and the cell pick's messages name it.
std::string_view keep_text(Keep keep);

// True when the output is written as E,N,Z text: the file name's extension is "csv" in any
// letter case (a name that only starts with a dot has no extension).
bool is_csv_output(std::string_view path);

// The paths as typed name the same file: "\" and "/" both separate, repeated separators, a
// trailing one and "." components other than a leading one do not count; nothing is
// resolved and letter case counts.
bool same_typed_path(std::string_view a, std::string_view b);

// The method's values and the CSV limits, then the input and output paths; the first
// refusal's text, or success. Opens and creates nothing.
Status check_thin_request(std::string_view input, std::string_view output,
                          const ThinParams& params);

// Checks the request, then runs the thin pass; the report, or the first refusal's or the
// pass's error text. A failed pass leaves no output behind.
Result<std::string> check_thin_args(std::string_view input, std::string_view output,
                                    const ThinParams& params);

}  // namespace ferlo::thin
