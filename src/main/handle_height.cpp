// The height subcommand: level shift now; the geoid conversion and the probe come later.
#include <algorithm>
#include <cctype>

#include "lasio/level_shift.hpp"
#include "main/handlers.hpp"

namespace ferlo::cli {

namespace {

// An output whose file name, lower-cased, ends in ".laz" and contains "copc" is to become a
// COPC file.
bool names_copc_output(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name.size() >= 4 && name.ends_with(".laz") && name.find("copc") != std::string::npos;
}

Status level_shift(const Height& args, Console& console) {
  if (!args.src || !args.dst) return make_error("src and dst are required");
  if (names_copc_output(*args.dst)) {
    return make_error("writing a COPC output (" + *args.dst + ") is not built yet");
  }
  FERLO_ASSIGN(std::string report, level_shift_file(*args.src, *args.dst, *args.level_shift));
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
