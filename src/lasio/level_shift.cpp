#include "lasio/level_shift.hpp"

#include <cmath>

#include "base/files.hpp"
#include "base/report.hpp"
#include "base/text.hpp"
#include "lasio/layout.hpp"
#include "vertical/declared.hpp"

namespace ferlo {

ChunkCounters level_shift_chunk(uint8_t* records, size_t count, uint16_t record_length,
                                const TransformPair& transforms, double shift) {
  const AxisTransforms& in = transforms.input;
  const AxisTransforms& out = transforms.output;
  ChunkCounters c;
  for (size_t i = 0; i < count; ++i) {
    uint8_t* r = records + i * record_length;
    const double z = read_i32(r + 8) * in.z_scale + in.z_offset;
    int32_t raw;
    if (world_to_raw(z + shift, out.z_offset, out.z_scale, raw)) {
      write_i32(r + 8, raw);
      ++c.n[kShifted];
    } else {
      ++c.n[kOutOfRange];
    }
  }
  return c;
}

namespace {

// A shift of less than half the Z scale step rounds every height back to the raw value it
// had: the copy would be the input, reported as shifted. A shift of 0 is a copy asked for.
Status check_shift_moves_heights(std::string_view input, const LasHeader& h, double shift,
                                 const std::optional<LengthUnit>& unit) {
  const double step = std::fabs(h.transforms.z_scale);
  const double in_unit = unit ? shift / unit->metres : shift;
  if (shift == 0 || !(std::fabs(in_unit) < step / 2)) return ok_status();
  return make_error(format(
      "a level shift of {} m moves no height of {}: its Z scale step is {} {}, and a shift of "
      "less than half a step rounds every height back to what it was.\nShift by half a step or "
      "more, or re-scale the cloud (a finer z scale) first.",
      shift, input, step, unit ? std::string_view(unit->name) : std::string_view("m")));
}

}  // namespace

Result<std::string> level_shift_file(std::string_view input, std::string_view output, double shift,
                                     const ProgressCallback& progress) {
  if (!std::isfinite(shift)) {
    return make_error(format("the level shift must be a finite number of metres, not {}", shift));
  }
  // What can be refused from the header is refused before anything is written.
  {
    FERLO_ASSIGN(const LasHeader h, header_to_rewrite(input, output));
    // A unit that cannot be read is refused where the header is copied, in its own words.
    if (const auto unit = read_height_unit(h)) {
      FERLO_TRY(check_shift_moves_heights(input, h, shift, *unit));
    }
  }
  // The shift is given in metres; the heights may be in another unit, which the file's own
  // system says (read while its header is copied, before any chunk runs).
  std::optional<LengthUnit> unit;
  std::optional<std::string> several_wkt;
  HeaderEdit read_unit = [&unit, &several_wkt](LasHeader& h) -> Status {
    several_wkt = several_wkt_records_warning(h);
    FERLO_ASSIGN(unit, read_height_unit(h));
    return ok_status();
  };
  ChunkBody body = [&unit, shift](uint8_t* records, size_t count, uint16_t len,
                                  const TransformPair& t) {
    return level_shift_chunk(records, count, len, t, unit ? shift / unit->metres : shift);
  };
  FERLO_ASSIGN(RewriteOutcome outcome,
               rewrite_point_file(input, output, read_unit, body, progress));
  const uint64_t out_of_range = outcome.totals.n[kOutOfRange];
  if (out_of_range > 0) {
    remove_file_quietly(output);
    return make_error(
        format("{} shifted height(s) exceeded the range this file's Z scale/offset can store. "
               "Re-scale the cloud (a larger z scale, or a z offset nearer the new heights) and "
               "run again.",
               out_of_range));
  }
  const uint64_t points = outcome.input_header.point_count;
  std::string report;
  push_report_line(report, format("wrote {}", output));
  push_report_line(report,
                   format("  adjustment      constant level, every height {:+.3f} m", shift));
  if (unit) {
    push_report_line(report, format("  heights in      {} (shift converted, x {:.7f})", unit->name,
                                    1 / unit->metres));
  }
  push_report_line(report, format("  points          {}", points));
  push_report_line(report, format("  shifted         {}", outcome.totals.n[kShifted]));
  if (several_wkt) push_report_line(report, *several_wkt);
  push_report_line(report, format_took_line(points, outcome.seconds));
  return report;
}

}  // namespace ferlo
