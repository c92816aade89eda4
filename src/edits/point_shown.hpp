// Whether a point is drawn, decided as the points shader decides it, for the work that must
// pass over what the picture does not show (picking, the fence): a point's edit overrides the
// class and the withheld flag its record stores.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "edits/edits.hpp"

namespace ferlo {

struct ShownPoints {
  uint32_t class_mask = 0xffffffffu;  // bit c: class c shows; classes 31 and above share bit 31
  bool show_deleted = false;
};

inline bool point_shown(const ShownPoints& shown, uint32_t stored_class, bool stored_withheld,
                        const PointEdit* edit) {
  const uint32_t cls = edit != nullptr && edit->class_ ? *edit->class_ : stored_class;
  if (((shown.class_mask >> std::min(cls, 31u)) & 1u) == 0) return false;
  const bool deleted = edit != nullptr && edit->deleted ? *edit->deleted : stored_withheld;
  return !deleted || shown.show_deleted;
}

// A node's edits read beside its points, index after index in ascending order, without a
// search per point.
class EditRunWalk {
 public:
  explicit EditRunWalk(const NodeEdits* node) : runs_(node != nullptr ? &node->runs() : nullptr) {}
  const PointEdit* at(size_t index) {
    if (runs_ == nullptr) return nullptr;
    while (next_ < runs_->size() && (*runs_)[next_].end <= index) ++next_;
    if (next_ < runs_->size() && (*runs_)[next_].first <= index) return &(*runs_)[next_].edit;
    return nullptr;
  }

 private:
  const std::vector<EditRun>* runs_;
  size_t next_ = 0;
};

// The edits of one node of a list, if it has any.
inline const NodeEdits* node_edits(const EditList* list, const VoxelKey& key) {
  if (list == nullptr) return nullptr;
  const auto it = list->nodes.find(key);
  return it == list->nodes.end() ? nullptr : &it->second;
}

}  // namespace ferlo
