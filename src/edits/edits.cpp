#include "edits/edits.hpp"

#include <algorithm>
#include <iterator>

#include "base/text.hpp"

namespace ferlo {

// ---- NodeEdits ----

void NodeEdits::split_at(uint32_t at) {
  auto it = runs_.upper_bound(at);
  if (it == runs_.begin()) return;
  --it;
  if (it->first == at || it->second.end <= at) return;
  Span tail = it->second;
  it->second.end = at;
  runs_.emplace_hint(std::next(it), at, tail);
}

void NodeEdits::join_at(uint32_t at) {
  auto it = runs_.find(at);
  if (it == runs_.end() || it == runs_.begin()) return;
  auto before = std::prev(it);
  if (before->second.end != at || !(before->second.edit == it->second.edit)) return;
  before->second.end = it->second.end;
  runs_.erase(it);
}

void NodeEdits::assign(uint32_t first, uint32_t end, const PointEdit& edit) {
  if (end <= first) return;
  split_at(first);
  split_at(end);
  // Every run left inside [first, end) starts there now.
  runs_.erase(runs_.lower_bound(first), runs_.lower_bound(end));
  if (edit.empty()) return;
  runs_.emplace(first, Span{end, edit});
  // The runs around were maximal already; only the new one's two sides can join.
  join_at(end);
  join_at(first);
}

std::optional<PointEdit> NodeEdits::find(uint32_t index) const {
  auto it = runs_.upper_bound(index);
  if (it == runs_.begin()) return std::nullopt;
  --it;
  if (index < it->second.end) return it->second.edit;
  return std::nullopt;
}

uint64_t NodeEdits::point_count() const {
  uint64_t n = 0;
  for (const auto& [first, span] : runs_) n += uint64_t{span.end} - first;
  return n;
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
