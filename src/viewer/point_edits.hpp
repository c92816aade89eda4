// The edits of the selected points on the UI thread: delete, restore and set class through one
// procedure, undo and redo, the selection cleared, deleted points shown or hidden; every change
// of the edit list is saved at once to the sidecar. The delete, undo and redo keys reach them
// through viewer/actions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "viewer/viewer.hpp"

namespace ferlo::viewer {

// An edit takes at most this many selected points; the history keeps at most this many
// changes, dropping whole edits oldest first (the newest always stays).
inline constexpr uint64_t kMaxEditPoints = 25'000'000;
inline constexpr uint64_t kMaxHistoryChanges = 5'000'000;

// "Restore": a deleted point is no longer deleted (a class it was given stays).
void restore_selection(Viewer& v);
// "Set class": the selected points take the class; a refusal (no cloud, or a class above 31 on
// point formats 0 to 5) is returned for the page's status line and changes nothing.
std::optional<std::string> reclassify_selection(Viewer& v, uint8_t cls);
// "Select none" and Escape: the selection is emptied and its nodes' flags built again.
void clear_selection(Viewer& v);
// "Deleted: hidden" / "Deleted: shown".
void set_show_deleted(Viewer& v, bool on);

// The number of selected points.
uint64_t selected_count(const Selection& selection);

// One point's entry in a list.
std::optional<PointEdit> get_point_edit(const EditList& list, const VoxelKey& key, uint32_t index);

// The viewer's edit list, made its own first when a worker's snapshot shares it.
EditList& edits_for_change(Viewer& v);

}  // namespace ferlo::viewer
