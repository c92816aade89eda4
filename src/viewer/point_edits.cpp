#include "viewer/point_edits.hpp"

#include <algorithm>
#include <vector>

#include "base/text.hpp"
#include "viewer/actions.hpp"
#include "viewer/lod.hpp"
#include "viewer/open.hpp"

namespace ferlo::viewer {
namespace {

enum class Operation { kDelete, kRestore, kClass };

// The point's new entry by the operation's rule into `after` (absent: no entry); false when
// the point is skipped.
bool next_entry(Operation op, uint8_t cls, const std::optional<PointEdit>& before,
                std::optional<PointEdit>& after) {
  switch (op) {
    case Operation::kDelete:
      if (before && before->deleted == true) return false;
      after = PointEdit{before ? before->class_ : std::nullopt, true};
      return true;
    case Operation::kRestore:
      if (!before || !before->deleted) return false;
      // The restore state itself is never written: it only comes from a file that holds it.
      after.reset();
      if (before->class_) after = PointEdit{before->class_, std::nullopt};
      return true;
    case Operation::kClass:
      if (before && before->class_ == cls) return false;
      after = PointEdit{cls, before ? before->deleted : std::nullopt};
      return true;
  }
  return false;
}

// Gives the node's listed points their entries (the indices ascending).
void assign_node(EditList& list, const VoxelKey& key,
                 const std::vector<NodeEdits::PointAssignment>& points) {
  if (points.empty()) return;
  auto it = list.nodes.find(key);
  if (it == list.nodes.end()) it = list.nodes.emplace(key, NodeEdits{}).first;
  it->second.assign_points(points);
  if (it->second.empty()) list.nodes.erase(it);
}

// An edit's changes applied forwards (each point's `after`) or backwards (its `before`). A step
// holds each point once, so the order within it does not matter.
void replay(EditList& list, const EditStep& step, bool forwards) {
  std::vector<NodeEdits::PointAssignment> points;
  for (const NodeChanges& node : step.nodes) {
    points.clear();
    points.reserve(node.changes.size());
    for (const PackedChange& c : node.changes) {
      points.push_back({c.index, unpack_edit(forwards ? c.after : c.before).value_or(PointEdit{})});
    }
    assign_node(list, node.key, points);
  }
}

std::vector<VoxelKey> keys_of(const EditStep& step) {
  std::vector<VoxelKey> keys;
  keys.reserve(step.nodes.size());
  for (const NodeChanges& n : step.nodes) keys.push_back(n.key);
  return keys;
}

std::vector<VoxelKey> edited_keys(const Viewer& v) {
  std::vector<VoxelKey> keys;
  keys.reserve(v.edits->nodes.size());
  for (const auto& [key, node] : v.edits->nodes) keys.push_back(key);
  return keys;
}

// Saves the list; the success line shows only when the save did not fail (its warning line
// then stays alone), with a note the save made (a refused sidecar kept aside) after it.
void save_and_say(Viewer& v, std::string success) {
  v.messages.clear();
  if (autosave_edits(v)) v.messages.insert(v.messages.begin(), HudLine{std::move(success)});
}

void trim_history(Viewer& v) {
  size_t drop = 0;
  while (v.change_total > kMaxHistoryChanges && v.undo.size() - drop > 1) {
    v.change_total -= v.undo[drop].change_count;
    ++drop;
  }
  v.undo.erase(v.undo.begin(), v.undo.begin() + static_cast<std::ptrdiff_t>(drop));
}

void edit_selection(Viewer& v, Operation op, uint8_t cls) {
  const std::string word = op == Operation::kDelete    ? std::string("deleted")
                           : op == Operation::kRestore ? std::string("restored")
                                                       : format("class {} for", cls);
  if (v.selection.empty()) {
    set_message(v, "nothing is selected: draw a fence with the fence tool (M)", kInfoColour);
    return;
  }
  const uint64_t selected = selected_count(v.selection);
  if (selected > kMaxEditPoints) {
    set_message(v,
                format("{} points are selected: more than one edit can take ({}). Use a smaller "
                       "fence.",
                       selected, kMaxEditPoints),
                kWarningColour);
    return;
  }
  EditList& list = edits_for_change(v);
  EditStep step;
  std::vector<VoxelKey> touched;
  touched.reserve(v.selection.size());
  std::vector<NodeEdits::PointAssignment> points;
  for (const auto& [key, indices] : v.selection) {
    touched.push_back(key);
    const auto node = list.nodes.find(key);
    const std::vector<EditRun>* runs = node == list.nodes.end() ? nullptr : &node->second.runs();
    NodeChanges changes{key, {}};
    points.clear();
    size_t r = 0;
    bool first = true;
    uint32_t last = 0;
    for (const uint32_t index : indices) {
      // Each point once, and only points an edit can name.
      if ((!first && index <= last) || index > kMaxEditIndex) continue;
      first = false;
      last = index;
      std::optional<PointEdit> before;
      if (runs != nullptr) {
        while (r < runs->size() && (*runs)[r].end <= index) ++r;
        if (r < runs->size() && (*runs)[r].first <= index) before = (*runs)[r].edit;
      }
      std::optional<PointEdit> after;
      if (!next_entry(op, cls, before, after)) continue;
      changes.changes.push_back({index, pack_edit(before), pack_edit(after)});
      points.push_back({index, after.value_or(PointEdit{})});
    }
    if (changes.changes.empty()) continue;
    assign_node(list, key, points);
    step.change_count += changes.changes.size();
    step.nodes.push_back(std::move(changes));
  }
  v.selection.clear();
  if (step.change_count == 0) {
    refresh_edited_nodes(v, touched);
    set_message(v, format("{}: nothing to change in the {} selected points", word, selected),
                kInfoColour);
    return;
  }
  v.change_total += step.change_count;
  v.undo.push_back(std::move(step));
  v.redo.clear();
  trim_history(v);
  refresh_edited_nodes(v, touched);
  save_and_say(v, format("{} {} points   Ctrl+Z undoes", word, selected));
}

}  // namespace

uint64_t selected_count(const Selection& selection) {
  uint64_t n = 0;
  for (const auto& [key, indices] : selection) n += indices.size();
  return n;
}

std::optional<PointEdit> get_point_edit(const EditList& list, const VoxelKey& key, uint32_t index) {
  const auto it = list.nodes.find(key);
  if (it == list.nodes.end()) return std::nullopt;
  return it->second.find(index);
}

EditList& edits_for_change(Viewer& v) {
  // A fence or save thread holds the list as it was: it keeps that one, the viewer a copy.
  if (v.edits.use_count() > 1) v.edits = std::make_shared<EditList>(*v.edits);
  // Every list the viewer holds was made as a changeable one; only the handle is read-only.
  return const_cast<EditList&>(*v.edits);
}

void delete_selection(Viewer& v) { edit_selection(v, Operation::kDelete, 0); }
void restore_selection(Viewer& v) { edit_selection(v, Operation::kRestore, 0); }

std::optional<std::string> reclassify_selection(Viewer& v, uint8_t cls) {
  if (!v.cloud) return std::string("no point cloud is open");
  if (cls > 31 && v.cloud->point_format <= 5) {
    return format("class {} does not fit point format {}, which can hold 0 to 31", cls,
                  v.cloud->point_format);
  }
  edit_selection(v, Operation::kClass, cls);
  return std::nullopt;
}

void clear_selection(Viewer& v) {
  std::vector<VoxelKey> keys;
  keys.reserve(v.selection.size());
  for (const auto& [key, indices] : v.selection) keys.push_back(key);
  v.selection.clear();
  refresh_edited_nodes(v, keys);
}

void undo_edit(Viewer& v) {
  if (v.undo.empty()) {
    set_message(v, "nothing to undo", kInfoColour);
    return;
  }
  EditStep step = std::move(v.undo.back());
  v.undo.pop_back();
  replay(edits_for_change(v), step, false);
  v.change_total -= std::min(v.change_total, step.change_count);
  const std::vector<VoxelKey> keys = keys_of(step);
  v.redo.push_back(std::move(step));
  refresh_edited_nodes(v, keys);
  save_and_say(v, "undone   Ctrl+Y redoes");
}

void redo_edit(Viewer& v) {
  if (v.redo.empty()) {
    set_message(v, "nothing to redo", kInfoColour);
    return;
  }
  EditStep step = std::move(v.redo.back());
  v.redo.pop_back();
  replay(edits_for_change(v), step, true);
  v.change_total += step.change_count;
  const std::vector<VoxelKey> keys = keys_of(step);
  v.undo.push_back(std::move(step));
  refresh_edited_nodes(v, keys);
  save_and_say(v, "redone");
}

void set_show_deleted(Viewer& v, bool on) {
  if (v.show_deleted == on) return;
  v.show_deleted = on;
  refresh_edited_nodes(v, edited_keys(v));
}

}  // namespace ferlo::viewer
