/*
 * Gives the points of a cloud the colours of an orthomosaic and reports how many got one.
 * colorize_file refuses unsuitable input from the header alone, compares the extents, then hands
 * colorize_chunk to the rewrite pass, which calls it on blocks of raw records. Each chunk returns
 * its own counters, and their totals decide between a report and an error. The same header checks
 * serve check_colour_input, so an early refusal and a late one agree.
 */
#include "colorize/colorize.hpp"

#include <algorithm>
#include <cstring>

#include "base/files.hpp"
#include "base/report.hpp"
#include "base/text.hpp"
#include "lasio/layout.hpp"
#include "lasio/reader.hpp"
#include "vertical/declared.hpp"

namespace ferlo {
namespace {

// The input's path with its extension replaced, for the example command of a refusal.
std::string sibling_name(std::string_view path, std::string_view suffix) {
  const std::string ext = path_extension(path);
  // The extension comes without its dot, so one character more is cut: "scan.laz" loses four and
  // becomes "scan-format7.las" with the suffix used below. A path without an extension is kept
  // whole.
  std::string_view stem = path.substr(0, path.size() - (ext.empty() ? 0 : ext.size() + 1));
  return format("{}{}", stem, suffix);
}

std::string no_colour_text(std::string_view input, uint8_t format_number) {
  return format(
      "point format {} has no colour field, so there is nowhere to put the colour.\nConvert it to "
      "a colour-capable format first, e.g.\n  pdal translate {} {} "
      "--writers.las.minor_version=4 --writers.las.dataformat_id=7",
      format_number, input, sibling_name(input, "-format7.las"));
}

// An extent in the units of the cloud's X and Y, so it can be compared with the header's bounds
// directly.
struct Rect {
  double min_x, max_x, min_y, max_y;
};

// The origin is the upper left corner: X grows with the columns, but Y falls with the rows, so the
// height is subtracted. An origin of (100, 500) with 200 x 100 pixels of 0.5 covers X 100 to 200
// and Y 450 to 500.
Rect image_rect(const OrthoImage& im) {
  return {im.origin_x, im.origin_x + im.width * im.pixel_size_x,
          im.origin_y - im.height * im.pixel_size_y, im.origin_y};
}

// Touching counts as meeting.
Status check_overlap(const Bounds& c, const OrthoImage& image) {
  const Rect o = image_rect(image);
  // The two meet unless one lies wholly to one side of the other on some axis. The comparisons are
  // strict, so a shared edge passes. A NaN bound makes its comparisons false and so cannot cause a
  // refusal.
  if (!(o.min_x > c.max_x || c.min_x > o.max_x || o.min_y > c.max_y || c.min_y > o.max_y)) {
    return ok_status();
  }
  return make_error(format(
      "the cloud and the orthomosaic do not overlap at all.\ncloud  X {:.1f} .. {:.1f}   Y {:.1f} "
      ".. {:.1f}\northo  X {:.1f} .. {:.1f}   Y {:.1f} .. {:.1f}\nThey are probably in different "
      "coordinate systems; this command does not reproject. Run `ferlo reproject` first.",
      c.min_x, c.max_x, c.min_y, c.max_y, o.min_x, o.max_x, o.min_y, o.max_y));
}

// A count with its share of the cloud, such as "5 (2.5%)" for 5 of 200. The divisor is at least 1,
// so a cloud without points gives 0.0%.
std::string share(uint64_t part, uint64_t points) {
  return format(
      "{} ({:.1f}%)", part,
      static_cast<double>(part) * 100 / static_cast<double>(std::max<uint64_t>(points, 1)));
}

std::string report(std::string_view output, const OrthoImage& image, const RewriteOutcome& outcome,
                   const std::optional<std::string>& warning) {
  const ChunkCounters& t = outcome.totals;
  const uint64_t points = outcome.input_header.point_count;
  std::string r;
  push_report_line(r, format("wrote {}", output));
  push_report_line(r, report_line("ortho", image.path));
  push_report_line(r, report_line("points", format("{}", points)));
  push_report_line(r, report_line("coloured", share(t.n[kColoured], points)));
  if (t.n[kNoImagery] > 0) {
    push_report_line(r, report_line("no imagery", share(t.n[kNoImagery], points) +
                                                      " - transparent or nodata, colour kept"));
  }
  if (t.n[kOutsideImage] > 0) {
    push_report_line(
        r, report_line("outside ortho", share(t.n[kOutsideImage], points) + " - colour kept"));
  }
  push_report_line(r, report_line("heights", "untouched"));
  if (warning) push_report_line(r, *warning);
  push_report_line(r, format_took_line(points, outcome.seconds));
  return r;
}

// Writes the low byte first, the order LAS uses, whatever the host's own order. Going byte by byte
// also allows for records that start at odd addresses.
inline void put_u16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

ChunkCounters colorize_chunk(uint8_t* records, size_t count, uint16_t record_length,
                             const TransformPair& transforms, const OrthoImage& image,
                             int colour_offset) {
  const AxisTransforms& in = transforms.input;
  ChunkCounters c;
  for (size_t i = 0; i < count; ++i) {
    uint8_t* r = records + i * record_length;
    // A record starts with X and Y as 32-bit integers, and the input's scale and offset turn them
    // into coordinates: 123456 at scale 0.01 and offset 500000 is 501234.56. They are only read
    // here, never written back.
    const double x = read_i32(r) * in.x_scale + in.x_offset;
    const double y = read_i32(r + 4) * in.y_scale + in.y_offset;
    const OrthoSample s = ortho_pixel_at(image, x, y);
    // Neither of the first two branches writes to the record, which is how such a point keeps its
    // colour. Every point raises exactly one counter, so the three add up to the chunk's count.
    if (s.kind == PixelKind::Outside) {
      ++c.n[kOutsideImage];
    } else if (s.kind == PixelKind::Blank) {
      ++c.n[kNoImagery];
    } else {
      uint8_t* rgb = r + colour_offset;
      // The 8-bit sample moves to the high byte, as LAS colours span 16 bits: 255 becomes 65280
      // and 128 becomes 32768.
      put_u16(rgb, static_cast<uint16_t>(s.r << 8));
      put_u16(rgb + 2, static_cast<uint16_t>(s.g << 8));
      put_u16(rgb + 4, static_cast<uint16_t>(s.b << 8));
      ++c.n[kColoured];
    }
  }
  return c;
}

namespace {

// The input's header, and where a record holds its colour.
struct ColourInput {
  LasHeader header;
  int colour_offset = -1;
};

// Makes the refusals that need no image and hands back what the pass needs, so the colour offset
// is known to be valid before any record is touched.
Result<ColourInput> colour_input(std::string_view input) {
  ColourInput c;
  {
    // The header only: the pipeline opens the input again.
    FERLO_ASSIGN(PointReader reader, open_point_file(input));
    // Copied out, because the reader is closed at the end of this block.
    c.header = reader.header();
  }
  // A scale that holds no position would colour every point from one pixel.
  FERLO_TRY(check_scale_holds_positions(input, c.header));
  c.colour_offset = layout_for_format(c.header.point_format).rgb;
  if (c.colour_offset < 0) return make_error(no_colour_text(input, c.header.point_format));
  return c;
}

}  // namespace

Status check_colour_input(std::string_view input) {
  FERLO_TRY(colour_input(input));
  return ok_status();
}

Result<std::string> colorize_file(std::string_view input, std::string_view output,
                                  const OrthoImage& image, const ProgressCallback& progress) {
  FERLO_ASSIGN(const ColourInput checked, colour_input(input));
  const LasHeader& header = checked.header;
  const int colour_offset = checked.colour_offset;
  FERLO_TRY(check_overlap(header.bounds, image));
  // The pass does not reproject: a mosaic in another system than the cloud declares colours
  // points from the wrong place.
  const std::optional<std::string> warning =
      image.crs ? other_system_warning(header, *image.crs, "the orthomosaic's " + *image.crs,
                                       "its colours were taken as if the cloud were in that system")
                : std::nullopt;
  // Captures the image and the offset by reference; both outlive the rewrite call below, which is
  // the only user of this body.
  ChunkBody body = [&](uint8_t* records, size_t count, uint16_t len, const TransformPair& t) {
    return colorize_chunk(records, count, len, t, image, colour_offset);
  };
  FERLO_ASSIGN(RewriteOutcome outcome, rewrite_point_file(input, output, {}, body, progress));
  // Overlapping extents do not prove that any point lies on a filled pixel, so the result is
  // judged again once the pass has counted.
  if (outcome.totals.n[kColoured] == 0) {
    // A copy that changed nothing is no result: removed like the output of any other failure.
    remove_file_quietly(output);
    return make_error(
        "no point received a colour. The cloud overlaps the orthomosaic's extent but every sample "
        "was blank -- check that the imagery actually covers this area.");
  }
  return report(output, image, outcome, warning);
}

}  // namespace ferlo
