// "Save edited copy...": the edited copy of the viewed cloud, written by apply-edits on a
// thread of its own. It is not a job: the progress, the status line and the Start button are
// left alone, and a job may run meanwhile. The outcome goes to the log and the 3D View's status
// line. The program waits for a running save before it ends, so the copy is whole or removed.
#pragma once

#include <memory>
#include <string>

#include "base/result.hpp"
#include "bin/gui/core_context.hpp"
#include "bin/gui/handler_frame.hpp"
#include "bin/gui/main_window_state.hpp"
#include "edits/edits.hpp"
#include "viewer/holder.hpp"

namespace ferlo::gui {

// What the save thread is given: the cloud, the chosen output and a snapshot of the edits.
struct EditSaveRecord {
  std::string source;
  std::string output;
  std::shared_ptr<const EditList> edits;
  UiAnchor anchor;
};

// The whole of `view_tab_on_edit_action` with code 8: the checks, the save dialog (asked with
// the holder free), "Writing {} ..." and the save thread.
void save_edited_copy(MainWindowState& window, const UiAnchor& anchor, viewer::ViewerHolder& holder,
                      const CoreContext& core);

// Starts the save thread; `saves` counts it while it runs.
void spawn_edit_save(EditSaveRecord record, const std::shared_ptr<WorkerCount>& saves);

// The thread's work: the copy written, the outcome posted to the UI thread.
void save_edited_copc(EditSaveRecord record);

// On the UI thread while the window exists: the report in the log and "Saved {}", or the
// failure in both.
void finish_edit_save_on_ui(const UiAnchor& anchor, const Result<std::string>& outcome,
                            const QString& output);

}  // namespace ferlo::gui
