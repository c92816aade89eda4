// The 3D viewer's edits of a COPC file: per node, which points get another class, are
// deleted (withheld) or restored, and how they land on a node's raw point records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "base/result.hpp"
#include "copc/hierarchy.hpp"

namespace ferlo {

// One point's edit. Both parts absent is "no edit" and is never stored.
struct PointEdit {
  std::optional<uint8_t> class_;  // the new class (the word `class` is the language's)
  std::optional<bool> deleted;    // true: delete (set withheld); false: restore (clear it)

  bool empty() const { return !class_ && !deleted; }
  bool operator==(const PointEdit&) const = default;
};

// The highest point index an edit can name; runs end one past it at the latest.
inline constexpr uint32_t kMaxEditIndex = 4'294'967'294u;
inline constexpr uint32_t kEditIndexEnd = 4'294'967'295u;

// The points [first, end) of one node, all with the same edit.
struct EditRun {
  uint32_t first = 0;
  uint32_t end = 0;
  PointEdit edit;

  uint64_t size() const { return uint64_t{end} - first; }
  bool operator==(const EditRun&) const = default;
};

// The edits of one node, kept as runs rather than point by point: an edit list names up to
// 2^32 points of a node in one 11-byte run, and a list that had to hold them one by one
// could demand gigabytes. The runs are disjoint, ascending and never empty, and no two that
// touch carry equal edits, so they are exactly the maximal stretches the file stores.
class NodeEdits {
 public:
  // Gives the points [first, end) the edit, replacing what each had whole; the empty edit
  // clears them. Each call adds at most two runs.
  void assign(uint32_t first, uint32_t end, const PointEdit& edit);

  // The edit of one point, if it has one.
  std::optional<PointEdit> find(uint32_t index) const;

  bool empty() const { return runs_.empty(); }
  size_t run_count() const { return runs_.size(); }
  // Points with an edit.
  uint64_t point_count() const;

  // Calls f(const EditRun&) for each run in ascending order.
  template <class F>
  void for_each_run(F&& f) const {
    for (const auto& [first, span] : runs_) f(EditRun{first, span.end, span.edit});
  }

  bool operator==(const NodeEdits&) const = default;

 private:
  struct Span {
    uint32_t end = 0;
    PointEdit edit;
    bool operator==(const Span&) const = default;
  };
  // Splits the run that holds `at` inside it (not at its start) into two.
  void split_at(uint32_t at);
  // Joins the run that starts at `at` to the one before when they touch and agree.
  void join_at(uint32_t at);

  std::map<uint32_t, Span> runs_;  // by first index
};

// Every edited node, in ascending key order (the order of the file and of reports). No node
// is present without edits.
struct EditList {
  std::map<VoxelKey, NodeEdits> nodes;
  bool operator==(const EditList&) const = default;
};

// Sets one point's edit, replacing the one it had whole. The empty edit removes the point's
// edit, and the node when it has none left.
void set_point_edit(EditList& list, const VoxelKey& node, uint32_t index, const PointEdit& edit);

// The same for the points [first, end) of a node (nothing when end <= first).
void set_run_edit(EditList& list, const VoxelKey& node, uint32_t first, uint32_t end,
                  const PointEdit& edit);

// Points with an edit, those among them that are deleted, and those given a class. A restore
// counts among the points only.
struct EditCounts {
  uint64_t points = 0;
  uint64_t deleted = 0;
  uint64_t reclassified = 0;
  bool operator==(const EditCounts&) const = default;
};
EditCounts count_edits(const EditList& list);
EditCounts count_node_edits(const NodeEdits& edits);

// Applies a node's edits to its raw point records (records.size() / record_length of
// them) in ascending point order. A point past the records or a class that the point
// format cannot hold fails the call; the records are then not to be used.
Status apply_node_edits(std::vector<uint8_t>& records, uint16_t record_length, uint8_t point_format,
                        const VoxelKey& node, const NodeEdits& edits);

}  // namespace ferlo
