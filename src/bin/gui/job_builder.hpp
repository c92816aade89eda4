// Turning the fields of the page that is shown into a job with its log summary, or into the
// first failure's text. Nothing is changed and nothing is written; only the inputs' metadata
// and headers are read.
#pragma once

#include "base/result.hpp"
#include "bin/gui/job.hpp"
#include "bin/gui/main_window_state.hpp"
#include "bin/gui/settings.hpp"

namespace ferlo::gui {

// The job of the page `current_tab` shows (0 Adjust to Geoid ... 6 Index (COPC)); any other
// tab builds from the Reproject page's fields.
Result<JobWithSummary> build_job_from_form(const MainWindowState& window,
                                           const GuiSettings& settings);

}  // namespace ferlo::gui
