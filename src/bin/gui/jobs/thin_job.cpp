// Thin Points.
#include "base/text.hpp"
#include "bin/gui/jobs/page_jobs.hpp"

namespace ferlo::gui {

Result<JobWithSummary> build_thin_job(const MainWindowState&, const GuiSettings&) {
  return make_error("Thin Points jobs are not built yet");
}

JobResult run_thin_arm(ThinJob& job, const ArmContext&) {
  return make_error(ferlo::format("jobs of kind {} are not built yet", Job(job).index()));
}

std::string running_rows(const ThinJob& job) { return output_row(job.output); }

}  // namespace ferlo::gui
