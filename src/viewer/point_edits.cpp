#include "viewer/point_edits.hpp"

#include <vector>

#include "viewer/actions.hpp"
#include "viewer/lod.hpp"

namespace ferlo::viewer {

void clear_selection(Viewer& v) {
  std::vector<VoxelKey> keys;
  keys.reserve(v.selection.size());
  for (const auto& [key, indices] : v.selection) keys.push_back(key);
  v.selection.clear();
  refresh_edited_nodes(v, keys);
}

void delete_selection(Viewer&) {}
void undo_edit(Viewer&) {}
void redo_edit(Viewer&) {}

}  // namespace ferlo::viewer
