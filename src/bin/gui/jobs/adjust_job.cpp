// Adjust to Geoid: heights converted with a geoid grid, or shifted by a constant.
#include "base/text.hpp"
#include "bin/gui/form_fields.hpp"
#include "bin/gui/jobs/page_jobs.hpp"
#include "crs/resolve.hpp"
#include "geoid/geoid.hpp"
#include "lasio/convert_heights.hpp"
#include "lasio/level_shift.hpp"

namespace ferlo::gui {
namespace {

const char* direction_text(bool to_ellipsoidal) {
  return to_ellipsoidal ? "orthometric -> ellipsoidal (h = H + N)"
                        : "ellipsoidal -> orthometric (H = h - N)";
}

Result<JobWithSummary> build_height_job(const MainWindowState& window) {
  HeightJob job;
  FERLO_ASSIGN(job.input, require_text(window.adjust_input(), "Point cloud"));
  FERLO_ASSIGN(job.output, require_text(window.adjust_output(), "Output"));
  FERLO_ASSIGN(job.geoid, require_text(window.adjust_geoid(), "Geoid file"));
  FERLO_ASSIGN(job.crs, require_text(window.adjust_crs(), "Projection"));
  // Resolved here only to refuse a bad projection before anything starts, and for its name;
  // the worker resolves the text again.
  FERLO_ASSIGN(const ResolvedCrs crs, resolve_crs(job.crs));
  FERLO_TRY(require_existing_file(job.input));
  FERLO_TRY(require_existing_file(job.geoid));
  job.to_ellipsoidal = window.adjust_mode() == 0;
  job.keep_outside = window.adjust_keep_outside();
  std::string summary =
      ferlo::format("Adjust to geoid\n  {}\n  grid  {}\n  crs   {}\n  ->    {}",
                    direction_text(job.to_ellipsoidal), job.geoid, crs.name, job.output);
  return JobWithSummary{std::move(job), std::move(summary)};
}

Result<JobWithSummary> build_level_shift_job(const MainWindowState& window) {
  LevelShiftJob job;
  FERLO_ASSIGN(job.input, require_text(window.adjust_input(), "Point cloud"));
  FERLO_ASSIGN(job.output, require_text(window.adjust_output(), "Output"));
  FERLO_TRY(require_existing_file(job.input));
  FERLO_ASSIGN(job.shift, parse_number_field(window.adjust_shift(), "Shift"));
  std::string summary =
      ferlo::format("Constant level\n  every height {:+.3f} m\n  ->    {}", job.shift, job.output);
  return JobWithSummary{std::move(job), std::move(summary)};
}

}  // namespace

Result<JobWithSummary> build_adjust_job(const MainWindowState& window, const GuiSettings&) {
  // The third choice, "Constant level (correct a known error)", needs no grid.
  if (window.adjust_mode() == 2) return build_level_shift_job(window);
  return build_height_job(window);
}

JobResult run_height_arm(HeightJob& job, const ArmContext& context) {
  // The program has no sign option: N is used as the grid stores it. The grid is read first,
  // so a bad grid is reported before a bad projection, and both before any point file.
  FERLO_ASSIGN(const GeoidGrid grid, open_geoid_grid(job.geoid, 1.0));
  FERLO_ASSIGN(const ResolvedCrs crs, resolve_crs(job.crs));
  const HeightDirection direction =
      job.to_ellipsoidal ? HeightDirection::ToEllipsoidal : HeightDirection::ToOrthometric;
  return convert_heights(job.input, job.output, grid, crs, direction, job.keep_outside,
                         std::nullopt, context.progress);
}

JobResult run_level_shift_arm(LevelShiftJob& job, const ArmContext& context) {
  return level_shift_file(job.input, job.output, job.shift, context.progress);
}

std::string running_rows(const HeightJob& job) {
  return ferlo::format("  in          {}\n  geoid       {}\n  crs         {}\n  out         {}",
                       job.input, job.geoid, job.crs, job.output);
}

std::string running_rows(const LevelShiftJob& job) {
  return ferlo::format("  in          {}\n  by          {:+.3f} m\n  out         {}", job.input,
                       job.shift, job.output);
}

}  // namespace ferlo::gui
