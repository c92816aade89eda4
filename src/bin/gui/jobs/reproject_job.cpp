// Reproject.
#include "base/text.hpp"
#include "bin/gui/jobs/page_jobs.hpp"

namespace ferlo::gui {

Result<JobWithSummary> build_reproject_job(const MainWindowState&, const GuiSettings&) {
  return make_error("Reproject jobs are not built yet");
}

JobResult run_reproject_arm(ReprojectJob& job, const ArmContext&) {
  return make_error(ferlo::format("jobs of kind {} are not built yet", Job(job).index()));
}

std::string running_rows(const ReprojectJob& job) { return output_row(job.output); }

}  // namespace ferlo::gui
