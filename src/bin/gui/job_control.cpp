/*
 * Takes a job from the Start button to its outcome. A job built from the page either goes straight
 * to spawn_job_thread or waits in the pending slot while a confirmation is shown, and the answer
 * handlers take it out again. The worker thread owns its input, runs the job through run_job and
 * posts finish_job_on_ui back to the UI thread. Both sides share the cancel flag, which is lowered
 * before a worker starts; the pending slot and the delayed quit are touched only on the UI side.
 */
#include "bin/gui/job_control.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "base/files.hpp"
#include "base/text.hpp"
#include "bin/gui/about.hpp"
#include "bin/gui/crash_log.hpp"
#include "bin/gui/form_fields.hpp"
#include "bin/gui/job_builder.hpp"
#include "bin/gui/job_runner.hpp"
#include "bin/gui/startup.hpp"
#include "copc/hierarchy.hpp"

namespace ferlo::gui {
namespace {

// The size is passed along, so a zero byte inside the text does not cut it short.
QString text_of(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The worker's record, moved into its thread.
struct WorkerInput {
  Job job;
  // Const here: the worker can read the flag but not change it.
  std::shared_ptr<const CancelFlag> cancel;
  JobArm arm;
  // Copied into each progress and status closure, while the other anchor is moved into the closure
  // that carries the result.
  UiAnchor progress_anchor;
  UiAnchor result_anchor;
  std::shared_ptr<CoreContext> core;
  std::shared_ptr<JobControl> jobs;
};

// Runs the job and posts its result; everything the worker held is released before it returns.
void run_and_post(std::unique_ptr<WorkerInput> in) {
  // The lambda is called at once, so the context and its callbacks are gone before the result is
  // posted.
  JobResult result = [&] {
    ArmContext context;
    context.progress = make_progress_callback(in->progress_anchor, in->cancel);
    // The text is converted on the worker, because the reference may not outlive this call, while
    // the posted closure runs later on the UI thread.
    context.show_status = [anchor = in->progress_anchor](const std::string& text) {
      post_to_ui([anchor, text = text_of(text)] { show_status_on_ui(anchor, text); });
    };
    // A plain pointer: the core context held by the worker's input must outlive the call to
    // run_job.
    context.settings = in->core->settings.get();
    return run_job(std::move(in->job), in->arm, context);
  }();
  // The closure shares ownership of the core context and the job control, so the references given
  // to finish_job_on_ui stay valid after the worker has released its input.
  post_to_ui(
      [result = std::move(result), anchor = std::move(in->result_anchor), core = in->core,
       jobs = in->jobs]() mutable { finish_job_on_ui(anchor, std::move(result), *core, *jobs); });
}

void job_thread_main(std::unique_ptr<WorkerInput> in) {
  // Copied out first, because run_and_post destroys the input that leads to the counter. Leaving
  // comes last, when the result is posted and the worker holds nothing else of the job.
  const std::shared_ptr<WorkerCount> count = in->jobs->workers;
  run_and_post(std::move(in));
  count->leave();
}

QString without_trailing_white(const QString& s) {
  // Only the end is cut: a report "\nabc \n\n" becomes "\nabc", with its leading blank line kept.
  qsizetype end = s.size();
  while (end > 0 && s[end - 1].isSpace()) --end;
  return s.left(end);
}

// After a successful job: a grid the Adjust to Geoid page holds that differs from the saved one
// becomes the saved one.
void remember_default_grid(MainWindowState& window, const CoreContext& core) {
  // The grid is read from the page at this moment, not from the finished job, and a job of any
  // kind leads here.
  const QString grid = trim_white(window.adjust_geoid());
  GuiSettings settings = core.settings->snapshot();
  if (grid.isEmpty() || grid == trim_white(text_of(settings.geoid))) return;
  settings.geoid = grid.toStdString();
  // Saved to disk before the running settings change, so a failed save leaves both the store and
  // the log as they were.
  const Result<SavedSettings> saved = save_settings(settings, *core.services.environment);
  if (!saved) return;
  core.settings->store(settings);
  append_log_line(window, QStringLiteral("\nFerlo will start with %1 next time. Change it in "
                                         "Settings.")
                                  .arg(grid) +
                              QString::fromStdString(kept_settings_note(*saved)));
}

// A job that does not start: the log says why, the status line its first line.
void report_not_started(MainWindowState& window, const std::string& text) {
  const QString error = text_of(text);
  append_log_line(window, QStringLiteral("\nerror: ") + error);
  window.set_status_text(QStringLiteral("not started: ") + first_line_cut(error, 90));
}

}  // namespace

void start_job(MainWindowState& window, const JobContext& context) {
  auto built = build_job_from_form(window, context.core->settings->snapshot());
  if (!built) {
    report_not_started(window, built.error());
    return;
  }
  if (const auto* classify = std::get_if<ClassifyJob>(&built->job)) {
    // Only a file whose hierarchy reads is a COPC file; any failure means an ordinary input.
    if (read_copc_hierarchy(classify->input)) {
      // The classify pointer leads into the built job, so the file name must be read before the
      // job is moved to the pending slot. The slot is filled before the question appears, so an
      // answer finds its job.
      window.set_confirm_copc_file(text_of(classify->input));
      context.jobs->pending = std::move(built).value();
      window.set_confirm_copc_shown(true);
      return;
    }
  }
  start_or_confirm_job(window, context, std::move(built).value());
}

void start_or_confirm_job(MainWindowState& window, const JobContext& context, JobWithSummary job) {
  const std::string& output = job_output(job.job);
  if (path_exists(output)) {
    // Replacing the output deletes it first: never offer that for a file the job reads.
    for (const std::string& input : job_inputs(job.job)) {
      if (same_file(input, output)) {
        report_not_started(window, format("{} is both an input and the output", output));
        return;
      }
    }
    // The output name is a reference into the job, so it is copied to the window before the move
    // below.
    window.set_confirm_replace_file(text_of(output));
    context.jobs->pending = std::move(job);
    window.set_confirm_replace_shown(true);
    return;
  }
  spawn_job_thread(window, context, std::move(job));
}

void keep_output(MainWindowState& window, const JobContext& context) {
  window.set_confirm_replace_shown(false);
  // The exchange leaves the slot empty, where a plain move would leave it holding a moved-from
  // job. A second answer to the same question then finds nothing and returns.
  std::optional<JobWithSummary> taken = std::exchange(context.jobs->pending, std::nullopt);
  if (!taken) return;
  append_log_line(
      window,
      QStringLiteral("\nkept %1; nothing was written").arg(text_of(job_output(taken->job))));
}

void replace_output(MainWindowState& window, const JobContext& context) {
  window.set_confirm_replace_shown(false);
  std::optional<JobWithSummary> taken = std::exchange(context.jobs->pending, std::nullopt);
  if (!taken) return;
  const std::string& output = job_output(taken->job);
  // Files only: a folder at the output path, empty or not, stays and the job does not start.
  if (::unlink(output.c_str()) != 0) {
    append_log_line(window, QStringLiteral("\nerror: could not replace %1: %2")
                                .arg(text_of(output), text_of(os_error_text(errno))));
    return;
  }
  append_log_line(window, QStringLiteral("\nreplaced ") + text_of(output));
  // Goes straight to the worker, without a second look at whether the output exists. The output
  // reference above is not used after this move.
  spawn_job_thread(window, context, std::move(*taken));
}

void cancel_copc_classify(MainWindowState& window, const JobContext& context) {
  window.set_confirm_copc_shown(false);
  std::optional<JobWithSummary> taken = std::exchange(context.jobs->pending, std::nullopt);
  if (!taken) return;
  if (const auto* classify = std::get_if<ClassifyJob>(&taken->job)) {
    append_log_line(
        window,
        QStringLiteral("\ncancelled: %1 is already indexed as COPC").arg(text_of(classify->input)));
  }
}

void classify_copc_anyway(MainWindowState& window, const JobContext& context) {
  window.set_confirm_copc_shown(false);
  std::optional<JobWithSummary> taken = std::exchange(context.jobs->pending, std::nullopt);
  if (!taken) return;
  if (auto* classify = std::get_if<ClassifyJob>(&taken->job)) {
    // The answer travels in the job's parameters. The COPC question is asked only in start_job, so
    // it does not come up again on the way from here.
    classify->params.allow_indexed_input = true;
  }
  // The replace confirmation may follow.
  start_or_confirm_job(window, context, std::move(*taken));
}

void spawn_job_thread(MainWindowState& window, const JobContext& context, JobWithSummary job) {
  append_log_line(window, u'\n' + text_of(job.summary));
  window.set_job_running(true);
  window.set_progress(0);
  window.set_status_text(QStringLiteral("starting..."));
  // A cancelled job leaves the flag raised. It is lowered before the thread exists, or the new job
  // would stop at its first progress report.
  context.jobs->cancel->store(false);
  // Built from the job before the next statement moves it into the worker's input.
  set_running_job_text(running_job_text(job.job));
  auto in = std::make_unique<WorkerInput>(WorkerInput{std::move(job.job), context.jobs->cancel,
                                                      context.jobs->arm, context.anchor,
                                                      context.anchor, context.core, context.jobs});
  // Counted before the thread starts, so the worker's leave can never come ahead of its enter.
  context.jobs->workers->enter();
  try {
    // Nothing joins the detached thread; its entry in the worker count is the trace it leaves
    // until it ends. The constructor throws system_error when the system cannot start a thread.
    std::thread(job_thread_main, std::move(in)).detach();
  } catch (const std::system_error&) {
    panic("failed to spawn thread");
  }
}

void finish_job_on_ui(const UiAnchor& anchor, JobResult result, const CoreContext& core,
                      JobControl& jobs) {
  const bool on_ui = std::this_thread::get_id() == anchor.ui_thread;
  // Null off the UI thread or once the window is gone. The window updates are then skipped, but
  // the crash log text below is still cleared.
  if (MainWindowState* window = on_ui ? anchor.window.data() : nullptr) {
    if (result) {
      append_log_line(*window, without_trailing_white(text_of(result.value())));
      remember_default_grid(*window, core);
      window->set_progress(1.0f);
      window->set_status_text(QStringLiteral("done"));
    } else {
      const QString error = text_of(result.error());
      append_log_line(*window, QStringLiteral("error: ") + error);
      window->set_progress(0);
      // Cancelling arrives as an ordinary error and is told apart by its exact text, so an arm
      // that adds words to it would show as failed.
      window->set_status_text(result.error() == kCancelled ? QStringLiteral("cancelled")
                                                           : QStringLiteral("failed"));
    }
    window->set_job_running(false);
  }
  clear_running_job_text();
  if (on_ui && jobs.quit_when_done) {
    // Lowered first, so one held quit leads to one call of quit_app.
    jobs.quit_when_done = false;
    quit_app();
  }
}

void show_cancelling(MainWindowState& window) {
  window.set_status_text(QStringLiteral("cancelling..."));
}

bool hold_quit_for_job(MainWindowState& window, JobControl& jobs) {
  // finish_job_on_ui clears this state before it quits, so a request made during that quit is not
  // held again.
  if (!window.job_running()) return false;
  // This only asks: the worker learns of it when its next progress report returns false. Asking
  // twice changes nothing.
  jobs.cancel->store(true);
  show_cancelling(window);
  jobs.quit_when_done = true;
  return true;
}

}  // namespace ferlo::gui
