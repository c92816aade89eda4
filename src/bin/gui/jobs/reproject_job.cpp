// Reproject: X and Y into another coordinate system, the input's declared vertical datum
// carried into the output's.
#include "base/text.hpp"
#include "bin/gui/form_fields.hpp"
#include "bin/gui/jobs/page_jobs.hpp"
#include "crs/resolve.hpp"
#include "lasio/reader.hpp"
#include "lasio/reproject.hpp"
#include "vertical/crs_records.hpp"
#include "vertical/declared.hpp"

namespace ferlo::gui {
namespace {

// What the input's own CRS record says of its heights, read the way `ferlo reproject` reads
// it, so that both programs carry the same datum. An input that does not open declares
// nothing here; the pass reports why it does not open.
void take_vertical_datum(const std::string& input, ReprojectParams& params) {
  auto reader = open_point_file(input);
  if (!reader.ok()) return;
  const std::optional<std::string> wkt = find_wkt_record(reader->header());
  if (!wkt) return;
  params.vertical_datum = vertical_kind_of_wkt(*wkt);
  params.vertical_name = vertical_crs_name_in_wkt(*wkt);
  // A third axis of ellipsoidal heights declares them too, as `ferlo reproject` reads it.
  if (!params.vertical_datum && heights_declared_in_wkt(*wkt)) {
    params.vertical_datum = VerticalDatum::Ellipsoidal;
  }
}

}  // namespace

Result<JobWithSummary> build_reproject_job(const MainWindowState& window, const GuiSettings&) {
  ReprojectJob job;
  FERLO_ASSIGN(job.input, require_text(window.reproject_input(), "Point cloud"));
  FERLO_ASSIGN(job.output, require_text(window.reproject_output(), "Output"));
  job.from = trim_white(window.reproject_from()).toStdString();
  job.to = trim_white(window.reproject_to()).toStdString();
  if (job.from.empty() || job.to.empty()) return make_error("From and To are both required");
  FERLO_ASSIGN(const ResolvedCrs from, resolve_crs(job.from));
  FERLO_ASSIGN(const ResolvedCrs to, resolve_crs(job.to));
  FERLO_TRY(require_existing_file(job.input));
  std::string summary = ferlo::format("Reproject\n  from  {}\n  to    {}\n  ->    {}", from.name,
                                      to.name, job.output);
  return JobWithSummary{std::move(job), std::move(summary)};
}

JobResult run_reproject_arm(ReprojectJob& job, const ArmContext& context) {
  FERLO_ASSIGN(const ResolvedCrs from, resolve_crs(job.from));
  FERLO_ASSIGN(const ResolvedCrs to, resolve_crs(job.to));
  ReprojectParams params;
  take_vertical_datum(job.input, params);
  params.target_wkt = to.wkt;
  params.source_proj = from.proj;
  params.target_proj = to.proj;
  params.source_name = from.name;
  params.target_name = to.name;
  params.target_label = to.label;
  return reproject_file(job.input, job.output, params, context.progress);
}

std::string running_rows(const ReprojectJob& job) {
  return ferlo::format("  in          {}\n  from        {}\n  to          {}\n  out         {}",
                       job.input, job.from, job.to, job.output);
}

}  // namespace ferlo::gui
