// Colorize: each point takes the colour of the orthomosaic's pixel under it.
#include "base/text.hpp"
#include "bin/gui/form_fields.hpp"
#include "bin/gui/jobs/page_jobs.hpp"
#include "colorize/colorize.hpp"
#include "ortho/ortho.hpp"

namespace ferlo::gui {

Result<JobWithSummary> build_colorize_job(const MainWindowState& window, const GuiSettings&) {
  ColorizeJob job;
  FERLO_ASSIGN(job.input, require_text(window.colorize_input(), "Point cloud"));
  FERLO_ASSIGN(job.output, require_text(window.colorize_output(), "Output"));
  FERLO_ASSIGN(job.ortho, require_text(window.colorize_ortho(), "Ortho photo"));
  FERLO_TRY(require_existing_file(job.input));
  FERLO_TRY(require_existing_file(job.ortho));
  std::string summary = ferlo::format("Colorize\n  ortho {}\n  ->    {}", job.ortho, job.output);
  return JobWithSummary{std::move(job), std::move(summary)};
}

JobResult run_colorize_arm(ColorizeJob& job, const ArmContext& context) {
  // Decoding a large image takes a while before the first point is read: say what is going on.
  if (context.show_status) context.show_status(ferlo::format("loading {}...", job.ortho));
  // The ceiling of the settings as they are now, so a raised one counts without a restart.
  const GuiSettings settings = context.settings ? context.settings->snapshot() : GuiSettings{};
  FERLO_ASSIGN(const OrthoImage image,
               load_orthomosaic(job.ortho, gigabytes_to_bytes(settings.ortho_ram_gb)));
  // The pass opens the input itself; its refusals (no colour field, no overlap, an existing
  // output) come before the output is created.
  return colorize_file(job.input, job.output, image, context.progress);
}

std::string running_rows(const ColorizeJob& job) {
  return ferlo::format("  in          {}\n  ortho       {}\n  out         {}", job.input, job.ortho,
                       job.output);
}

}  // namespace ferlo::gui
