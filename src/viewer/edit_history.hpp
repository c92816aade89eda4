// The undo and redo history of the point edits, packed for its limits: one edit may change
// 25,000,000 points and the history holds 5,000,000 changes, so a change is 8 bytes (the point's
// index and its entry before and after, each in 16 bits) and the node's key is kept once for
// all of its changes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "copc/hierarchy.hpp"
#include "edits/edits.hpp"

namespace ferlo::viewer {

// A point's entry in 16 bits: 0 for no entry; otherwise bit 15 is set, bit 8 says there is a
// class and bits 0-7 hold it, and bits 9-10 the state (0 none, 1 restore, 2 delete).
using PackedEdit = uint16_t;

constexpr PackedEdit pack_edit(const std::optional<PointEdit>& e) {
  if (!e) return 0;
  uint16_t word = 0x8000;
  if (e->class_) word |= 0x100 | *e->class_;
  if (e->deleted) word |= *e->deleted ? 0x400 : 0x200;
  return word;
}

constexpr std::optional<PointEdit> unpack_edit(PackedEdit word) {
  if ((word & 0x8000) == 0) return std::nullopt;
  PointEdit e;
  if (word & 0x100) e.class_ = static_cast<uint8_t>(word & 0xFF);
  if (word & 0x400) {
    e.deleted = true;
  } else if (word & 0x200) {
    e.deleted = false;
  }
  return e;
}

// One changed point of a node: its entry before the change and after it.
struct PackedChange {
  uint32_t index = 0;
  PackedEdit before = 0;
  PackedEdit after = 0;
};
static_assert(sizeof(PackedChange) == 8);

// The changes of one node within an edit, in the order they were made (ascending indices).
struct NodeChanges {
  VoxelKey key;
  std::vector<PackedChange> changes;
};

// One operation's changes: an entry of the undo or redo stack.
struct EditStep {
  std::vector<NodeChanges> nodes;
  uint64_t change_count = 0;
};

}  // namespace ferlo::viewer
