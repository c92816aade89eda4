#include "edits/edits.hpp"

#include <algorithm>
#include <iterator>

#include "base/text.hpp"

namespace ferlo {

// ---- NodeEdits ----

namespace {

// Appends a run to runs built in ascending order, joining it to the last one when they touch
// and agree; empty runs and empty edits add nothing.
void push_run(std::vector<EditRun>& out, uint32_t first, uint32_t end, const PointEdit& edit) {
  if (end <= first || edit.empty()) return;
  if (!out.empty() && out.back().end == first && out.back().edit == edit) {
    out.back().end = end;
    return;
  }
  out.push_back(EditRun{first, end, edit});
}

}  // namespace

void NodeEdits::assign(uint32_t first, uint32_t end, const PointEdit& edit) {
  if (end <= first) return;
  // [lo, hi): the runs that overlap [first, end).
  auto lo = std::partition_point(runs_.begin(), runs_.end(),
                                 [&](const EditRun& r) { return r.end <= first; });
  auto hi = std::partition_point(lo, runs_.end(), [&](const EditRun& r) { return r.first < end; });
  std::vector<EditRun> pieces;
  pieces.reserve(3);
  // The neighbours that touch the range may join the new run.
  if (lo != runs_.begin() && std::prev(lo)->end == first && std::prev(lo)->edit == edit) --lo;
  if (hi != runs_.end() && hi->first == end && hi->edit == edit) ++hi;
  if (lo != hi && lo->first < first) push_run(pieces, lo->first, first, lo->edit);
  push_run(pieces, first, end, edit);
  if (lo != hi && std::prev(hi)->end > end) {
    push_run(pieces, end, std::prev(hi)->end, std::prev(hi)->edit);
  }
  // The pieces take the place of [lo, hi).
  const auto at = lo - runs_.begin();
  const size_t replaced = static_cast<size_t>(hi - lo);
  const size_t common = std::min(replaced, pieces.size());
  std::copy(pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(common), lo);
  if (replaced > pieces.size()) {
    runs_.erase(runs_.begin() + at + static_cast<std::ptrdiff_t>(common), hi);
  } else {
    runs_.insert(runs_.begin() + at + static_cast<std::ptrdiff_t>(common),
                 pieces.begin() + static_cast<std::ptrdiff_t>(common), pieces.end());
  }
}

void NodeEdits::assign_points(const std::vector<PointAssignment>& points) {
  if (points.empty()) return;
  std::vector<EditRun> out;
  out.reserve(runs_.size() + points.size());
  size_t r = 0;
  uint32_t done = 0;  // everything below is in `out`
  for (const PointAssignment& p : points) {
    // No run reaches past the last index an edit can name.
    if (p.index > kMaxEditIndex) break;
    // The old runs, or their parts, below the point.
    for (; r < runs_.size() && runs_[r].end <= p.index; ++r) {
      push_run(out, std::max(runs_[r].first, done), runs_[r].end, runs_[r].edit);
    }
    if (r < runs_.size() && runs_[r].first < p.index) {
      push_run(out, std::max(runs_[r].first, done), p.index, runs_[r].edit);
    }
    push_run(out, p.index, p.index + 1, p.edit);
    done = p.index + 1;
  }
  for (; r < runs_.size(); ++r) {
    push_run(out, std::max(runs_[r].first, done), runs_[r].end, runs_[r].edit);
  }
  runs_ = std::move(out);
}

std::optional<PointEdit> NodeEdits::find(uint32_t index) const {
  auto it = std::partition_point(runs_.begin(), runs_.end(),
                                 [&](const EditRun& r) { return r.end <= index; });
  if (it != runs_.end() && it->first <= index) return it->edit;
  return std::nullopt;
}

uint64_t NodeEdits::point_count() const {
  uint64_t n = 0;
  for (const EditRun& r : runs_) n += r.size();
  return n;
}

// ---- NodeEditsBuilder ----

void NodeEditsBuilder::to_map() {
  for (const EditRun& r : ordered_.runs_)
    map_.emplace_hint(map_.end(), r.first, Span{r.end, r.edit});
  ordered_.runs_.clear();
  ordered_.runs_.shrink_to_fit();
  unordered_ = true;
}

void NodeEditsBuilder::split_at(uint32_t at) {
  auto it = map_.upper_bound(at);
  if (it == map_.begin()) return;
  --it;
  if (it->first == at || it->second.end <= at) return;
  Span tail = it->second;
  it->second.end = at;
  map_.emplace_hint(std::next(it), at, tail);
}

void NodeEditsBuilder::join_at(uint32_t at) {
  auto it = map_.find(at);
  if (it == map_.end() || it == map_.begin()) return;
  auto before = std::prev(it);
  if (before->second.end != at || !(before->second.edit == it->second.edit)) return;
  before->second.end = it->second.end;
  map_.erase(it);
}

void NodeEditsBuilder::assign(uint32_t first, uint32_t end, const PointEdit& edit) {
  if (end <= first) return;
  if (!unordered_) {
    const std::vector<EditRun>& runs = ordered_.runs_;
    if (runs.empty() || runs.back().end <= first) {
      push_run(ordered_.runs_, first, end, edit);
      return;
    }
    to_map();
  }
  split_at(first);
  split_at(end);
  // Every run left inside [first, end) starts there now.
  map_.erase(map_.lower_bound(first), map_.lower_bound(end));
  if (edit.empty()) return;
  map_.emplace(first, Span{end, edit});
  // The runs around were maximal already; only the new one's two sides can join.
  join_at(end);
  join_at(first);
}

NodeEdits NodeEditsBuilder::finish() && {
  if (!unordered_) return std::move(ordered_);
  NodeEdits out;
  out.runs_.reserve(map_.size());
  for (const auto& [first, span] : map_) out.runs_.push_back(EditRun{first, span.end, span.edit});
  map_.clear();
  return out;
}

// ---- EditList ----

void set_run_edit(EditList& list, const VoxelKey& node, uint32_t first, uint32_t end,
                  const PointEdit& edit) {
  if (end <= first) return;
  auto it = list.nodes.find(node);
  if (it == list.nodes.end()) {
    if (edit.empty()) return;
    it = list.nodes.emplace(node, NodeEdits{}).first;
  }
  it->second.assign(first, end, edit);
  if (it->second.empty()) list.nodes.erase(it);
}

void set_point_edit(EditList& list, const VoxelKey& node, uint32_t index, const PointEdit& edit) {
  // The last index a run can reach is one below the end marker; past it there is no point.
  if (index > kMaxEditIndex) return;
  set_run_edit(list, node, index, index + 1, edit);
}

EditCounts count_node_edits(const NodeEdits& edits) {
  EditCounts c;
  edits.for_each_run([&](const EditRun& r) {
    c.points += r.size();
    if (r.edit.deleted == true) c.deleted += r.size();
    if (r.edit.class_) c.reclassified += r.size();
  });
  return c;
}

EditCounts count_edits(const EditList& list) {
  EditCounts c;
  for (const auto& [key, node] : list.nodes) {
    const EditCounts n = count_node_edits(node);
    c.points += n.points;
    c.deleted += n.deleted;
    c.reclassified += n.reclassified;
  }
  return c;
}

// ---- Raw records ----

namespace {

constexpr uint8_t kLegacyClassMax = 31;

Status point_past_end(uint64_t index, const VoxelKey& node, size_t points) {
  return make_error(
      format("an edit names point {} of node {}, which has only {} points: the edits are for a "
             "different file",
             index, key_text(node), points));
}

// Formats 0-5 keep the class in bits 0-4 of byte 15 (bits 5 and 6 are the synthetic and
// key-point flags) and withheld in bit 7; formats 6-10 keep the class in byte 16 and
// withheld in bit 2 of byte 15.
void edit_records(uint8_t* rec, size_t count, uint16_t record_length, bool extended,
                  const PointEdit& e) {
  const uint8_t withheld = extended ? 0x04 : 0x80;
  for (size_t i = 0; i < count; ++i, rec += record_length) {
    if (e.class_) {
      if (extended) {
        rec[16] = *e.class_;
      } else {
        rec[15] = static_cast<uint8_t>((rec[15] & 0xE0) | *e.class_);
      }
    }
    if (e.deleted == true) rec[15] = static_cast<uint8_t>(rec[15] | withheld);
    if (e.deleted == false) rec[15] = static_cast<uint8_t>(rec[15] & ~withheld);
  }
}

}  // namespace

Status check_edits_fit_nodes(const EditList& list, const std::vector<Entry>& nodes,
                             std::string_view cloud) {
  for (const auto& [key, edits] : list.nodes) {
    const auto at = std::lower_bound(nodes.begin(), nodes.end(), key,
                                     [](const Entry& e, const VoxelKey& k) { return e.key < k; });
    if (at == nodes.end() || at->key != key) {
      return make_error(
          format("the edits name a node {} that {} does not have: they are for a different file",
                 key_text(key), cloud));
    }
    const auto points = static_cast<uint32_t>(std::max(at->point_count, 0));
    // The runs ascend and do not overlap, so their ends ascend too: the first run that passes
    // the end holds the first point named past it.
    const std::vector<EditRun>& runs = edits.runs();
    const auto past = std::partition_point(runs.begin(), runs.end(),
                                           [points](const EditRun& r) { return r.end <= points; });
    if (past != runs.end()) return point_past_end(std::max(past->first, points), key, points);
  }
  return ok_status();
}

Status apply_node_edits(std::vector<uint8_t>& records, uint16_t record_length, uint8_t point_format,
                        const VoxelKey& node, const NodeEdits& edits) {
  if (point_format > 10) {
    return make_error(
        format("point format {} has no class or withheld flag to edit", point_format));
  }
  const bool extended = point_format >= 6;
  const uint16_t needed = extended ? 17 : 16;
  if (record_length < needed) {
    return make_error(format("point records of {} bytes are too short for point format {}",
                             record_length, point_format));
  }
  const size_t points = records.size() / record_length;
  Status status = ok_status();
  edits.for_each_run([&](const EditRun& r) {
    if (!status.ok()) return;
    if (r.first >= points) {
      status = point_past_end(r.first, node, points);
      return;
    }
    if (r.edit.class_ && !extended && *r.edit.class_ > kLegacyClassMax) {
      status = make_error(format("class {} does not fit point format {}, which can hold 0 to {}",
                                 *r.edit.class_, point_format, kLegacyClassMax));
      return;
    }
    const size_t stop = std::min<size_t>(r.end, points);
    edit_records(records.data() + size_t{r.first} * record_length, stop - r.first, record_length,
                 extended, r.edit);
    if (r.end > points) status = point_past_end(points, node, points);
  });
  return status;
}

}  // namespace ferlo
