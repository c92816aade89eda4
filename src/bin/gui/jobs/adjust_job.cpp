// Adjust to Geoid: heights converted with a geoid grid, or shifted by a constant.
#include "base/text.hpp"
#include "bin/gui/jobs/page_jobs.hpp"

namespace ferlo::gui {

Result<JobWithSummary> build_adjust_job(const MainWindowState&, const GuiSettings&) {
  return make_error("Adjust to Geoid jobs are not built yet");
}

JobResult run_height_arm(HeightJob& job, const ArmContext&) {
  return make_error(ferlo::format("jobs of kind {} are not built yet", Job(job).index()));
}

JobResult run_level_shift_arm(LevelShiftJob& job, const ArmContext&) {
  return make_error(ferlo::format("jobs of kind {} are not built yet", Job(job).index()));
}

std::string running_rows(const HeightJob& job) { return output_row(job.output); }
std::string running_rows(const LevelShiftJob& job) { return output_row(job.output); }

}  // namespace ferlo::gui
