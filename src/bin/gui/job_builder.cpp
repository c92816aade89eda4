#include "bin/gui/job_builder.hpp"

#include <array>

#include "base/text.hpp"
#include "bin/gui/form_fields.hpp"
#include "copc/records.hpp"
#include "lasio/reader.hpp"

namespace ferlo::gui {
namespace {

// The pages whose jobs are not built yet, by tab.
constexpr std::array<const char*, 6> kPageNames{"Adjust to Geoid", "Reproject",   "Colorize",
                                                "Merge",           "Thin Points", "Classify"};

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

Result<JobWithSummary> build_index_job(const MainWindowState& window, const GuiSettings& settings) {
  IndexJob job;
  FERLO_ASSIGN(job.input, require_text(window.index_input(), "Point cloud"));
  FERLO_ASSIGN(job.output, require_text(window.index_output(), "Output"));
  FERLO_TRY(require_existing_file(job.input));
  job.span = span_of(window.index_node_size());
  job.memory_gb = settings.thin_index_gb;
  uint64_t points = 0;
  {
    FERLO_ASSIGN(PointReader reader, open_point_file(job.input));
    const LasHeader& h = reader.header();
    // A waveform format is refused here, before anything is written.
    FERLO_TRY(copc_output_format(h.point_format, h.record_length));
    points = h.point_count;
  }
  std::string summary = index_job_summary(job, points);
  return JobWithSummary{std::move(job), std::move(summary)};
}

Result<JobWithSummary> build_job_from_form(const MainWindowState& window,
                                           const GuiSettings& settings) {
  const int tab = window.current_tab();
  if (tab == 6) return build_index_job(window, settings);
  // The 3D View has no Start button; any tab but the tool pages reads the Reproject page.
  const size_t page = tab >= 0 && tab <= 5 ? static_cast<size_t>(tab) : 1;
  return make_error(ferlo::format("{} jobs are not built yet", kPageNames[page]));
}

}  // namespace ferlo::gui
