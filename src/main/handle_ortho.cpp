// The ortho subcommand: loads an orthomosaic as colorize does, reports on it, and tells what
// colour the colouring pass would take at each --at coordinate.
#include <chrono>

#include "base/report.hpp"
#include "base/text.hpp"
#include "main/handlers.hpp"
#include "ortho/ortho.hpp"

namespace ferlo::cli {

// Loads the whole image within the given memory limit, prints its size, ground extent and load
// time, then looks up each requested coordinate in that same loaded image. A failed load returns
// before anything is printed, whereas a sample that finds no colour is reported as a line of its
// own and leaves the status ok.
Status handle_ortho(const Ortho& args, Console& console) {
  auto line = [&](const std::string& text) { console.out(text + "\n"); };
  // A steady clock, so a change of the system time during a long load cannot distort the duration.
  const auto start = std::chrono::steady_clock::now();
  FERLO_ASSIGN(const OrthoImage image,
               load_orthomosaic(args.file, gigabytes_to_bytes(args.max_ram_gb)));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Held as doubles so that the pixel count and the extents below are worked in floating point.
  const double w = image.width, h = image.height;
  line(args.file);
  line(report_line(
      "size", ferlo::format("{} x {} px ({:.2f} Gpx)", image.width, image.height, w * h / 1e9)));
  line(report_line("bands",
                   ferlo::format("{}{}", image.bands, image.bands == 4 ? " (RGB + alpha)" : "")));
  line(report_line("GSD", ferlo::format("{} x {} m", image.pixel_size_x, image.pixel_size_y)));
  line(report_line("extent", ferlo::format("X {:.3f} .. {:.3f}", image.origin_x,
                                           image.origin_x + w * image.pixel_size_x)));
  // The origin is the top edge, so Y runs downwards from it: origin_y 1000 with 2000 rows of 0.05
  // m gives 900.000 .. 1000.000.
  line(ferlo::format("{}Y {:.3f} .. {:.3f}", kContinuation, image.origin_y - h * image.pixel_size_y,
                     image.origin_y));
  line(report_line("decoded", ferlo::format("{:.2f} GB in memory",
                                            static_cast<double>(image.pixels.size()) / 1e9)));
  line(report_line("loaded in", ferlo::format("{:.1f} s", seconds)));
  if (args.at.empty()) return ok_status();
  console.out("\nsamples:\n");
  // Values are taken in X, Y pairs. The bound i + 1 keeps the second read inside the list, so five
  // values give two samples and the fifth is not used.
  for (size_t i = 0; i + 1 < args.at.size(); i += 2) {
    const double x = args.at[i], y = args.at[i + 1];
    const OrthoSample s = ortho_pixel_at(image, x, y);
    switch (s.kind) {
      case PixelKind::Outside:
        line(ferlo::format("  {:.3f} {:.3f}  ->  outside the image", x, y));
        break;
      case PixelKind::Blank:
        line(ferlo::format("  {:.3f} {:.3f}  ->  blank (transparent or nodata)", x, y));
        break;
      case PixelKind::Colour:
        line(ferlo::format("  {:.3f} {:.3f}  ->  R={} G={} B={}", x, y, int{s.r}, int{s.g},
                           int{s.b}));
        break;
    }
  }
  return ok_status();
}

}  // namespace ferlo::cli
