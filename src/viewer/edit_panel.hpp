// The Edit points panel's side in the viewer: its actions on the tools, the selection and the
// edits, and what "Save edited copy..." starts from (the application core writes the copy).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "edits/edits.hpp"
#include "viewer/holder.hpp"

namespace ferlo::viewer {

// The panel's codes 0 to 7: the fence tool, "Delete", "Restore", "Undo", "Redo", "Select none",
// the deleted-points toggle and "Set class" with `edit_class` (a negative one taken as 0, then
// its low 8 bits). Nothing happens without a viewer or for another code. The text of a refused
// "Set class", for the page's status line.
std::optional<std::string> edit_panel_action(ViewerHolder& holder, int code, int edit_class);

// What an edited copy is written from: the open cloud and the edits as they are now; later
// edits do not reach the copy.
struct EditSaveSnapshot {
  std::string cloud;
  std::shared_ptr<const EditList> edits;
};
// Nothing without a viewer; the status line's text when there is no cloud or no edit.
using EditSaveStart = std::variant<std::monostate, std::string, EditSaveSnapshot>;
EditSaveStart edit_save_snapshot(ViewerHolder& holder);

// The name proposed for the copy: the cloud's file name without its trailing ".laz"s, then its
// trailing ".copc"s, followed by "_edited.copc.laz"; "cloud" stands in for a path without a
// file name.
std::string edited_copy_name(std::string_view cloud_path);

}  // namespace ferlo::viewer
