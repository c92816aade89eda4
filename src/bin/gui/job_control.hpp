// The UI thread's side of a job's life: Start, the two confirmations that may stand before the
// job, the worker thread, the running-job text of the crash log, the outcome in the log and the
// status line, Cancel, and a quit that waits for the running job.
#pragma once

#include <memory>
#include <optional>

#include "bin/gui/core_context.hpp"
#include "bin/gui/handler_frame.hpp"
#include "bin/gui/job.hpp"
#include "bin/gui/job_runner.hpp"
#include "bin/gui/main_window_state.hpp"
#include "bin/gui/worker_count.hpp"

namespace ferlo::gui {

// What the job handlers share for the whole run.
struct JobControl {
  std::shared_ptr<CancelFlag> cancel = std::make_shared<CancelFlag>(false);
  // The job that waits for an answer to a confirmation. UI thread only.
  std::optional<JobWithSummary> pending;
  // The window was closed, or quitting was asked for, while a job ran: quit once it has ended.
  // UI thread only.
  bool quit_when_done = false;
  std::shared_ptr<WorkerCount> workers = std::make_shared<WorkerCount>();
  // The operations the worker runs, by kind (tests put their own in place).
  JobArm arm = run_job_arm;
};

// What every job handler is installed with.
struct JobContext {
  UiAnchor anchor;
  std::shared_ptr<CoreContext> core;
  std::shared_ptr<JobControl> jobs;
};

// `start_job`: builds the current page's job; a form error goes to the log and the status line.
// A Classify job on a COPC input asks first; so does an output that exists.
void start_job(MainWindowState& window, const JobContext& context);

// Starts the job, or asks first when its output exists in any form.
void start_or_confirm_job(MainWindowState& window, const JobContext& context, JobWithSummary job);

// The answers of the two confirmations.
void keep_output(MainWindowState& window, const JobContext& context);
void replace_output(MainWindowState& window, const JobContext& context);
void cancel_copc_classify(MainWindowState& window, const JobContext& context);
void classify_copc_anyway(MainWindowState& window, const JobContext& context);

// Shows the job's start in the window and starts its detached worker thread.
void spawn_job_thread(MainWindowState& window, const JobContext& context, JobWithSummary job);

// On the UI thread, with the result the worker posted: the report or the error in the log, the
// status line, the progress bar, the default grid remembered after a success. The running-job
// text is cleared whatever happens, and a quit that waited for the job goes on.
void finish_job_on_ui(const UiAnchor& anchor, JobResult result, const CoreContext& core,
                      JobControl& jobs);

// The part of `cancel_job` after the flag is set: "cancelling..." in the status line.
void show_cancelling(MainWindowState& window);

// A close of the window, or a quit, while a job runs: the job is cancelled and the quit waits
// for its result. True when it must wait; false when nothing runs.
bool hold_quit_for_job(MainWindowState& window, JobControl& jobs);

}  // namespace ferlo::gui
