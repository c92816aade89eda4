// Index (COPC): a point file indexed into a COPC file.
#include "base/text.hpp"
#include "bin/gui/form_fields.hpp"
#include "bin/gui/jobs/page_jobs.hpp"
#include "copc/index.hpp"
#include "copc/records.hpp"
#include "lasio/reader.hpp"

namespace ferlo::gui {
namespace {

// Entry 2 has no case of its own: it shares the default, so an index outside the four choices,
// such as -1, also ends up with 128 instead of an error.
uint32_t span_of(int node_size) {
  switch (node_size) {
    case 0:
      return 32;
    case 1:
      return 64;
    case 3:
      return 256;
    default:
      return 128;
  }
}

}  // namespace

// The count is passed in because the job itself does not hold it.
std::string index_job_summary(const IndexJob& job, uint64_t points) {
  return ferlo::format("Index\n  points  {}\n  span    {}\n  ->      {}", points, job.span,
                       job.output);
}

Result<JobWithSummary> build_index_job(const MainWindowState& window, const GuiSettings& settings) {
  IndexJob job;
  FERLO_ASSIGN(job.input, require_text(window.index_input(), "Point cloud"));
  FERLO_ASSIGN(job.output, require_text(window.index_output(), "Output"));
  FERLO_TRY(require_existing_file(job.input));
  job.span = span_of(window.index_node_size());
  job.memory_gb = settings.thin_index_gb;
  uint64_t points = 0;
  {
    // The reader lives only inside this block, so it is gone before the job is returned; the count
    // is copied out for the summary, and the worker gets just the path.
    FERLO_ASSIGN(PointReader reader, open_point_file(job.input));
    const LasHeader& h = reader.header();
    // A waveform format is refused here, before anything is written.
    FERLO_TRY(copc_output_format(h.point_format, h.record_length));
    points = h.point_count;
  }
  std::string summary = index_job_summary(job, points);
  return JobWithSummary{std::move(job), std::move(summary)};
}

// Memory and span were fixed when the job was built, so a settings change made since then does not
// reach this run.
JobResult run_index_arm(IndexJob& job, const ArmContext& context) {
  return index_to_copc(job.input, job.output, {job.memory_gb, job.span}, context.progress);
}

std::string running_rows(const IndexJob& job) {
  return ferlo::format("  span        {}\n  memory      {} GB\n  in          {}\n  out         {}",
                       job.span, job.memory_gb, job.input, job.output);
}

// No newline at the end: the merge job appends this as its last row.
std::string output_row(const std::string& output) {
  return ferlo::format("  out         {}", output);
}

}  // namespace ferlo::gui
