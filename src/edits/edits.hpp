// The 3D viewer's edits of a COPC file: per node, which points get another class, are
// deleted (withheld) or restored, and how they land on a node's raw point records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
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
// touch carry equal edits, so they are exactly the maximal stretches the file stores. They lie
// in one vector, 12 bytes a run, so that even a node whose points are edited one in two (a fence
// over one class of many) costs no more than a few bytes a point.
class NodeEdits {
 public:
  // Gives the points [first, end) the edit, replacing what each had whole; the empty edit
  // clears them. Cheap at the end of the runs; elsewhere it moves the runs after it.
  void assign(uint32_t first, uint32_t end, const PointEdit& edit);

  // One point's new edit (the empty edit clears it).
  struct PointAssignment {
    uint32_t index = 0;
    PointEdit edit;
  };
  // Gives each listed point its edit, the indices strictly ascending, in one pass over the runs
  // however many points there are and wherever they fall.
  void assign_points(const std::vector<PointAssignment>& points);

  // The edit of one point, if it has one.
  std::optional<PointEdit> find(uint32_t index) const;

  bool empty() const { return runs_.empty(); }
  size_t run_count() const { return runs_.size(); }
  // Points with an edit.
  uint64_t point_count() const;

  // Calls f(const EditRun&) for each run in ascending order.
  template <class F>
  void for_each_run(F&& f) const {
    for (const EditRun& r : runs_) f(r);
  }
  const std::vector<EditRun>& runs() const { return runs_; }

  bool operator==(const NodeEdits&) const = default;

 private:
  friend class NodeEditsBuilder;
  std::vector<EditRun> runs_;
};

// A node's edits built from runs in any order, each replacing what earlier ones gave the same
// points: as cheap as appending while the runs come ascending (as every writer puts them), and
// n log n when they do not (a hand-made or hostile file).
class NodeEditsBuilder {
 public:
  void assign(uint32_t first, uint32_t end, const PointEdit& edit);
  NodeEdits finish() &&;

 private:
  struct Span {
    uint32_t end = 0;
    PointEdit edit;
  };
  void to_map();
  void split_at(uint32_t at);
  void join_at(uint32_t at);

  NodeEdits ordered_;
  bool unordered_ = false;
  std::map<uint32_t, Span> map_;  // by first index, once a run came out of order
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

// Checks a list against the cloud it is for, before any of it is shown or used: every edited
// node must be one of `nodes` (hierarchy entries in ascending key order), and no run may name a
// point past its node's point count. The texts are apply-edits' own, which would otherwise only
// meet the fault when the edited copy is saved.
Status check_edits_fit_nodes(const EditList& list, const std::vector<Entry>& nodes,
                             std::string_view cloud);

// Applies a node's edits to its raw point records (records.size() / record_length of
// them) in ascending point order. A point past the records or a class that the point
// format cannot hold fails the call; the records are then not to be used.
Status apply_node_edits(std::vector<uint8_t>& records, uint16_t record_length, uint8_t point_format,
                        const VoxelKey& node, const NodeEdits& edits);

}  // namespace ferlo
