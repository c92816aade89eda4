/*
 * Saves edited points without blocking the UI thread. The UI side takes a snapshot, asks for a
 * file name and starts a detached thread; that thread writes the copy and posts the outcome back,
 * where it is logged and shown. The record is moved from step to step, so the thread works on its
 * own strings and a shared, read-only edit list. The worker count is raised before the thread
 * starts and lowered after the outcome is posted.
 */
#include "bin/gui/edit_save.hpp"

#include <system_error>
#include <thread>
#include <variant>

#include "bin/gui/crash_log.hpp"
#include "bin/gui/job_runner.hpp"
#include "bin/gui/startup.hpp"
#include "copcpatch/apply_edits.hpp"
#include "viewer/edit_panel.hpp"

namespace ferlo::gui {
namespace {

QString text_of(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QString without_trailing_white(const QString& s) {
  qsizetype end = s.size();
  while (end > 0 && s[end - 1].isSpace()) --end;
  return s.left(end);
}

}  // namespace

void save_edited_copy(MainWindowState& window, const UiAnchor& anchor, viewer::ViewerHolder& holder,
                      const CoreContext& core) {
  // The snapshot is taken and the holder let go before the dialog: its event loop may run
  // repaints and callbacks that borrow the holder.
  const viewer::EditSaveStart start = viewer::edit_save_snapshot(holder);
  if (const auto* message = std::get_if<std::string>(&start)) {
    window.set_view_status(text_of(*message));
    return;
  }
  const auto* snapshot = std::get_if<viewer::EditSaveSnapshot>(&start);
  // A start that holds neither a message nor a snapshot ends the save silently, with no dialog and
  // no status text.
  if (snapshot == nullptr) return;
  FileDialogRequest request;
  request.filters = {{QStringLiteral("COPC LAZ"), {QStringLiteral("laz")}}};
  request.proposed_name = text_of(viewer::edited_copy_name(snapshot->cloud));
  const std::optional<QString> chosen = core.services.file_dialogs->save_file(request);
  if (!chosen) return;
  window.set_view_status(QStringLiteral("Writing %1 ...").arg(*chosen));
  spawn_edit_save({snapshot->cloud, chosen->toStdString(), snapshot->edits, anchor}, core.saves);
}

void spawn_edit_save(EditSaveRecord record, const std::shared_ptr<WorkerCount>& saves) {
  // Counted on the calling thread, so there is no moment when the thread exists but the count
  // misses it.
  saves->enter();
  try {
    // The lambda is mutable so the record can be moved out of the capture. Its own copy of the
    // shared pointer keeps the count alive for the detached thread.
    std::thread([record = std::move(record), saves]() mutable {
      save_edited_copc(std::move(record));
      saves->leave();
    }).detach();
  } catch (const std::system_error&) {
    panic("failed to spawn thread");
  }
}

void save_edited_copc(EditSaveRecord record) {
  // The edits come from the viewer's memory, so the list's own record of its cloud's size and
  // time has nothing to be checked against.
  Result<std::string> outcome = apply_edits(record.source, *record.edits, record.output);
  // Releases this thread's share of the edit list once the write is over, before the outcome is
  // queued.
  record.edits.reset();
  post_to_ui(
      [outcome = std::move(outcome), output = text_of(record.output),
       anchor = std::move(record.anchor)] { finish_edit_save_on_ui(anchor, outcome, output); });
}

void finish_edit_save_on_ui(const UiAnchor& anchor, const Result<std::string>& outcome,
                            const QString& output) {
  // The thread is checked before the window pointer is read. A null pointer then means the window
  // is gone, and the outcome is dropped.
  if (std::this_thread::get_id() != anchor.ui_thread) return;
  MainWindowState* window = anchor.window.data();
  if (window == nullptr) return;
  if (outcome) {
    append_log_line(*window, without_trailing_white(text_of(outcome.value())));
    window->set_view_status(QStringLiteral("Saved %1").arg(output));
    return;
  }
  const QString failed =
      QStringLiteral("Saving the edited copy failed: %1").arg(text_of(outcome.error()));
  append_log_line(*window, failed);
  window->set_view_status(failed);
}

}  // namespace ferlo::gui
