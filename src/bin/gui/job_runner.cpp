/*
 * Runs a job on its worker thread and carries its messages to the window. run_job chooses between
 * calling the arm directly and wrapping it in a write to a pending file that is then indexed. The
 * arm reports through a callback that posts to the UI thread and answers from the cancel flag.
 * Posted closures look the window up again when they run, since it may have gone in the meantime.
 */
#include "bin/gui/job_runner.hpp"

#include <QCoreApplication>
#include <QMetaObject>

#include "base/text.hpp"
#include "bin/gui/jobs/page_jobs.hpp"
#include "copc/index.hpp"
#include "copc/write_then_index.hpp"

namespace ferlo::gui {
namespace {

// Joins several lambdas into one visitor, and std::visit picks the one for the job's type. A kind
// without a lambda does not compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

MainWindowState* live_window(const UiAnchor& anchor) {
  // The thread is tested before the weak handle is read, because the window can be destroyed on
  // the UI thread at any moment.
  if (std::this_thread::get_id() != anchor.ui_thread) return nullptr;
  return anchor.window.data();
}

}  // namespace

bool post_to_ui(std::function<void()> work) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return false;
  return QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

bool report_progress(const UiAnchor& anchor, const CancelFlag& cancel, uint64_t done,
                     uint64_t total) {
  // For example, 3 of 4 points gives 0.75.
  const float fraction = total == 0 ? 0.0f : static_cast<float>(done) / static_cast<float>(total);
  QString text = QStringLiteral("%1 / %2 points").arg(done).arg(total);
  // This spares pointless posts once the window is gone; the test that counts is made on the UI
  // thread.
  if (!anchor.window.isNull()) {
    post_to_ui([anchor, text = std::move(text), fraction] {
      show_progress_on_ui(anchor, text, fraction);
    });
  }
  return !cancel.load();
}

ProgressCallback make_progress_callback(UiAnchor anchor, std::shared_ptr<const CancelFlag> cancel) {
  return [anchor = std::move(anchor), cancel = std::move(cancel)](uint64_t done, uint64_t total) {
    return report_progress(anchor, *cancel, done, total);
  };
}

void show_progress_on_ui(const UiAnchor& anchor, const QString& text, float fraction) {
  MainWindowState* window = live_window(anchor);
  if (window == nullptr) return;
  window->set_progress(fraction);
  window->set_status_text(text);
}

void show_status_on_ui(const UiAnchor& anchor, const QString& text) {
  if (MainWindowState* window = live_window(anchor)) window->set_status_text(text);
}

JobResult run_job_arm(Job& job, const ArmContext& context) {
  return std::visit(Overloaded{
                        [&](HeightJob& j) { return run_height_arm(j, context); },
                        [&](LevelShiftJob& j) { return run_level_shift_arm(j, context); },
                        [&](ReprojectJob& j) { return run_reproject_arm(j, context); },
                        [&](ColorizeJob& j) { return run_colorize_arm(j, context); },
                        [&](MergeJob& j) { return run_merge_arm(j, context); },
                        [&](ThinJob& j) { return run_thin_arm(j, context); },
                        [&](ClassifyJob& j) { return run_classify_arm(j, context); },
                        [&](IndexJob& j) { return run_index_arm(j, context); },
                    },
                    job);
}

JobResult run_job(Job job, const JobArm& arm, const ArmContext& context) {
  // A copy, because the pending path replaces the job's output below.
  const std::string requested = job_output(job);
  // Indexing writes its own output; every other kind writes a COPC-named output pending.
  if (std::holds_alternative<IndexJob>(job) || !is_copc_output_path(requested)) {
    return arm(job, context);
  }
  WriteThenIndexOptions options;
  const SettingsStore& settings = *context.settings;
  // Called for its value rather than read here, so a change in Settings during the writing still
  // counts. The store must outlive the call below.
  options.memory_gb = [&settings] { return settings.snapshot().thin_index_gb; };
  options.span = 128;
  options.progress = context.progress;
  options.index_where = "the Index (COPC) tab";
  options.raise_allowance = "\"Thin index (GB)\" in Settings";
  return write_pending_then_index(
      requested,
      [&](const std::string& pending) {
        // The arm writes to whatever output the job names, so swapping the path redirects it
        // without its knowing.
        job_output(job) = pending;
        return arm(job, context);
      },
      options);
}

}  // namespace ferlo::gui
