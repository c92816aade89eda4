/*
 * Runs the Edit points panel's actions on the viewer and prepares the saving of an edited copy.
 * The actions and the snapshot both borrow the viewer through its holder and end early when there
 * is none; the copy's name depends on the cloud's path alone.
 */
#include "viewer/edit_panel.hpp"

#include <filesystem>
#include <vector>

#include "base/text.hpp"
#include "viewer/actions.hpp"
#include "viewer/point_edits.hpp"

namespace ferlo::viewer {
namespace {

// Cuts the suffix for as long as the name still ends in it, so "a.laz.laz" becomes "a". The suffix
// must not be empty: that would match without end.
std::string_view without_suffixes(std::string_view name, std::string_view suffix) {
  while (name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix) {
    name.remove_suffix(suffix.size());
  }
  return name;
}

}  // namespace

std::optional<std::string> edit_panel_action(ViewerHolder& holder, int code, int edit_class) {
  auto h = holder.borrow();
  if (!h->viewer) return std::nullopt;
  Viewer& v = *h->viewer;
  switch (code) {
    case 0:
      switch_fence_tool(v);
      break;
    case 1:
      delete_selection(v);
      break;
    case 2:
      restore_selection(v);
      break;
    case 3:
      undo_edit(v);
      break;
    case 4:
      redo_edit(v);
      break;
    case 5:
      clear_selection(v);
      break;
    case 6:
      set_show_deleted(v, !v.show_deleted);
      break;
    case 7:
      return reclassify_selection(v, static_cast<uint8_t>(edit_class < 0 ? 0 : edit_class & 0xFF));
    default:
      break;
  }
  return std::nullopt;
}

EditSaveStart edit_save_snapshot(ViewerHolder& holder) {
  EditSaveSnapshot snapshot;
  {
    // The borrow ends with this block, so the check after it reads only the snapshot.
    auto h = holder.borrow();
    if (!h->viewer) return std::monostate{};
    const Viewer& v = *h->viewer;
    if (!v.cloud) return std::string("Open a point cloud first.");
    snapshot = {v.cloud->path, v.edits};
  }
  if (snapshot.edits->nodes.empty()) return std::string("There are no edits to save.");
  return snapshot;
}

std::string edited_copy_name(std::string_view cloud_path) {
  const std::filesystem::path name = std::filesystem::path(cloud_path).filename();
  const std::string text = name.string();
  if (text.empty() || text == "." || text == "..") return "cloud_edited.copc.laz";
  // ".laz" has to go first: "a.copc.laz" becomes "a.copc", then "a". The stem points into text,
  // which must outlive it.
  const std::string_view stem = without_suffixes(without_suffixes(text, ".laz"), ".copc");
  return format("{}_edited.copc.laz", stem);
}

}  // namespace ferlo::viewer
