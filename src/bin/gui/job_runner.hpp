// What runs on a job's worker thread: the progress callback that carries each report to the
// window and answers the Cancel button, the closures posted back to the UI thread, and the run
// itself: the output decision, the arm of the job's kind and, for an output named like a COPC
// file, the pending file that is indexed afterwards.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>

#include "base/progress.hpp"
#include "bin/gui/handler_frame.hpp"
#include "bin/gui/job.hpp"
#include "bin/gui/jobs/page_jobs.hpp"
#include "bin/gui/settings.hpp"

namespace ferlo::gui {

// Runs `work` later on the UI thread's event loop, in the order posted. Without an event loop
// nothing runs and `work` is dropped; the answer says which.
bool post_to_ui(std::function<void()> work);

// One progress report: posts the fraction (done / total in 32-bit floats, 0 for a total of 0,
// not clamped) and "{done} / {total} points" to the window, and answers whether to go on (false
// once the flag is set). Any thread.
bool report_progress(const UiAnchor& anchor, const CancelFlag& cancel, uint64_t done,
                     uint64_t total);

// The job's progress callback: report_progress with the anchor and the flag it keeps.
ProgressCallback make_progress_callback(UiAnchor anchor, std::shared_ptr<const CancelFlag> cancel);

// On the UI thread, while the window exists: the progress bar and the status line; the status
// line alone. Elsewhere, nothing.
void show_progress_on_ui(const UiAnchor& anchor, const QString& text, float fraction);
void show_status_on_ui(const UiAnchor& anchor, const QString& text);

// The operation of one kind, writing the job's output with the job's progress callback.
using JobArm = std::function<JobResult(Job& job, const ArmContext& context)>;

// The program's arms, by kind.
JobResult run_job_arm(Job& job, const ArmContext& context);

// Runs a job to its result. An output named like a COPC file (for every kind but indexing) is
// written by the arm under the pending name and then indexed with the settings' index
// allowance, read when indexing starts, and the job's progress callback. The context's
// settings must be set.
JobResult run_job(Job job, const JobArm& arm, const ArmContext& context);

}  // namespace ferlo::gui
