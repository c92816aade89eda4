// The height subcommand: level shift now; the geoid conversion and the probe come later.
#include "lasio/level_shift.hpp"
#include "main/copc_output.hpp"
#include "main/handlers.hpp"

namespace ferlo::cli {

namespace {

Status level_shift(const Height& args, Console& console) {
  if (!args.src || !args.dst) return make_error("src and dst are required");
  const std::string src = *args.src;
  const double shift = *args.level_shift;
  FERLO_ASSIGN(std::string report, run_job_then_index(*args.dst, [&](const std::string& out) {
                 return level_shift_file(src, out, shift);
               }));
  console.out(report);
  return ok_status();
}

}  // namespace

Status handle_height(const Height& args, Console& console) {
  if (args.level_shift) return level_shift(args, console);
  if (!args.geoid) {
    return make_error(
        "--geoid is required (or --level-shift, to correct a constant error with no geoid)");
  }
  if (args.probe) return make_error("height --probe is not built yet");
  return make_error("height --geoid is not built yet");
}

}  // namespace ferlo::cli
