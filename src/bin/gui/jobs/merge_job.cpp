// Merge: the listed clouds, in list order, into one file.
#include "base/files.hpp"
#include "base/text.hpp"
#include "bin/gui/form_fields.hpp"
#include "bin/gui/jobs/page_jobs.hpp"
#include "bin/gui/merge_list.hpp"
#include "merge/pass.hpp"
#include "merge/plan.hpp"

namespace ferlo::gui {

std::string merge_job_summary(const MergeJob& job, size_t files, uint64_t points) {
  return ferlo::format("Merge\n  files {}\n  points {}\n  ->    {}", files, points, job.output);
}

Result<JobWithSummary> build_merge_job(const MainWindowState& window, const GuiSettings&) {
  const QStringList paths = merge_file_paths(window);
  if (paths.size() < 2) return make_error("choose at least two point clouds to merge");
  MergeJob job;
  FERLO_ASSIGN(job.output, require_text(window.merge_output(), "Output"));
  for (const QString& p : paths) job.inputs.push_back(p.toStdString());
  job.drop_extra_bytes = window.merge_drop_extra_bytes();
  // The plan opens every input and refuses those that do not belong together; only its counts
  // are kept, for the summary. The worker makes it again.
  FERLO_ASSIGN(const MergePlan plan, build_merge_plan(job.inputs, job.drop_extra_bytes));
  // An output that is one of the inputs exists, so Start would offer to replace it, which
  // would delete that input. Refused here, before anything is asked or written.
  for (const std::string& in : job.inputs) {
    if (same_file(in, job.output)) {
      return make_error(ferlo::format("{} is both an input and the output", job.output));
    }
  }
  std::string summary = merge_job_summary(job, plan.inputs.size(), plan.total_points);
  return JobWithSummary{std::move(job), std::move(summary)};
}

JobResult run_merge_arm(MergeJob& job, const ArmContext& context) {
  FERLO_ASSIGN(const MergePlan plan, build_merge_plan(job.inputs, job.drop_extra_bytes));
  return merge_files(plan, job.output, context.progress);
}

std::string running_rows(const MergeJob& job) {
  std::string rows;
  for (const std::string& in : job.inputs) rows += ferlo::format("  in          {}\n", in);
  return rows + output_row(job.output);
}

}  // namespace ferlo::gui
