// Classify.
#include "base/text.hpp"
#include "bin/gui/jobs/page_jobs.hpp"

namespace ferlo::gui {

Result<JobWithSummary> build_classify_job(const MainWindowState&, const GuiSettings&) {
  return make_error("Classify jobs are not built yet");
}

JobResult run_classify_arm(ClassifyJob& job, const ArmContext&) {
  return make_error(ferlo::format("jobs of kind {} are not built yet", Job(job).index()));
}

std::string running_rows(const ClassifyJob& job) { return output_row(job.output); }

}  // namespace ferlo::gui
