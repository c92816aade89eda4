// The colorize subcommand: the input's colour field and the output checked, the orthomosaic
// decoded whole under its memory ceiling, then the colouring pass into DST or through the
// pending file of a COPC output.
#include <chrono>

#include "base/text.hpp"
#include "colorize/colorize.hpp"
#include "main/copc_output.hpp"
#include "main/handlers.hpp"
#include "ortho/ortho.hpp"

namespace ferlo::cli {

Status handle_colorize(const Colorize& args, Console& console) {
  // Decoding the orthomosaic is the long read: what needs only the cloud's header, or nothing
  // read at all, is refused before it.
  FERLO_TRY(check_colour_input(args.src));
  FERLO_TRY(check_job_destination(args.dst));
  const uint64_t ceiling = gigabytes_to_bytes(args.max_ram_gb);
  const auto start = std::chrono::steady_clock::now();
  FERLO_ASSIGN(const OrthoImage image, load_orthomosaic(args.ortho, ceiling));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  console.out(ferlo::format("loaded {:.2f} GB orthomosaic in {:.1f} s\n",
                            static_cast<double>(image.pixels.size()) / 1e9, seconds));
  const std::string src = args.src;
  FERLO_ASSIGN(std::string report, run_job_then_index(args.dst, [&](const std::string& out) {
                 return colorize_file(src, out, image);
               }));
  print_report(report, console);
  return ok_status();
}

}  // namespace ferlo::cli
