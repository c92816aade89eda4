// The thin subcommand: chooses the method, reads the class filter, and runs the thin
// operation straight into DST or, for a COPC name, through a pending file that is indexed.
#include <cmath>

#include "base/text.hpp"
#include "classes/classes.hpp"
#include "main/copc_output.hpp"
#include "main/handlers.hpp"
#include "thin/params.hpp"

namespace ferlo::cli {
namespace {

// Turns a parsed Thin record into ThinParams and hands them to the thinning call. handle_thin
// converts the arguments first, so a missing method or a bad class list ends the run before
// run_job_then_index is reached. The first option present decides the method, in the order
// distance, grid, grid3d, every, density; the others are then ignored.
Result<thin::ThinMethod> choose_method(const Thin& a) {
  if (a.distance) {
    if (!a.dz)
      return make_error(
          "--distance needs --dz: the method is a cylinder, not a radius. Try --dz 0.25.");
    return thin::ThinMethod{thin::ByDensity{*a.distance, *a.dz}};
  }
  if (a.grid) return thin::ThinMethod{thin::Grid2D{*a.grid}};
  if (a.grid3d) return thin::ThinMethod{thin::Grid3D{*a.grid3d}};
  if (a.every) return thin::ThinMethod{thin::ByOrder{*a.every}};
  if (a.density) return grid_for_density(*a.density, a.src);
  return make_error(
      "choose a method: --distance with --dz, --grid, --grid3d, --density, or --every.");
}

thin::ThinnedAction thinned_action(const Thin& a) {
  // to_class outranks withhold when both are set; with neither, the thinned points are deleted.
  if (a.to_class) return thin::Reclassify{*a.to_class};
  if (a.withhold) return thin::Withhold{};
  return thin::Delete{};
}

}  // namespace

Result<thin::ThinParams> thin_params_of(const Thin& args) {
  thin::ThinParams p;
  FERLO_ASSIGN(p.method, choose_method(args));
  if (args.from_class) {
    FERLO_ASSIGN(p.from_class, parse_class_list(*args.from_class));
  }
  p.max_index_gb = args.max_index_gb;
  p.thinned = thinned_action(args);
  p.keep_others = args.keep_others;
  p.csv_header = !args.csv_no_header;
  // The cast goes by position, so this Keep and thin::Keep must list their values in the same
  // order. Reordering one of them would change which point is kept without a compile error.
  p.keep = static_cast<thin::Keep>(static_cast<int>(args.keep));
  return p;
}

Status handle_thin(const Thin& args, Console& console) {
  FERLO_ASSIGN(const thin::ThinParams params, thin_params_of(args));
  FERLO_ASSIGN(std::string report, run_job_then_index(args.dst, [&](const std::string& out) {
                 return thin::check_thin_args(args.src, out, params);
               }));
  console.out(report);
  return ok_status();
}

}  // namespace ferlo::cli
