#include "bin/gui/job_builder.hpp"

#include "bin/gui/jobs/page_jobs.hpp"

namespace ferlo::gui {

Result<JobWithSummary> build_job_from_form(const MainWindowState& window,
                                           const GuiSettings& settings) {
  switch (window.current_tab()) {
    case 0:
      return build_adjust_job(window, settings);
    case 2:
      return build_colorize_job(window, settings);
    case 3:
      return build_merge_job(window, settings);
    case 4:
      return build_thin_job(window, settings);
    case 5:
      return build_classify_job(window, settings);
    case 6:
      return build_index_job(window, settings);
    default:
      // The 3D View has no Start button; any tab but the tool pages reads the Reproject page.
      return build_reproject_job(window, settings);
  }
}

}  // namespace ferlo::gui
