/*
 * Finds the points of a cloud whose screen positions fall inside an outline drawn over the view.
 * Whole nodes are sorted out first, by testing their cubes against planes through the outline's
 * bounding box. The nodes left over are read in pieces on the pool, and their records are
 * projected and tested one by one. The answer maps node keys to ascending record indices, or is a
 * single error, and goes out through the request's sender.
 */
#include "fence/fence.hpp"

#include <algorithm>
#include <cmath>

#include "base/bytes.hpp"
#include "base/outline.hpp"
#include "base/pool.hpp"
#include "base/text.hpp"
#include "edits/point_shown.hpp"

namespace ferlo::fence {
namespace {

using Plane = std::array<double, 4>;

struct OutlineBox {
  double min_x, max_x, min_y, max_y;
};

// The first point seeds the box, so the outline must not be empty. fence_selection makes sure of
// that; a direct caller of fence_select_nodes has to do it.
OutlineBox box_of(const std::vector<std::array<double, 2>>& outline) {
  OutlineBox b{outline[0][0], outline[0][0], outline[0][1], outline[0][1]};
  for (const auto& p : outline) {
    b.min_x = std::min(b.min_x, p[0]);
    b.max_x = std::max(b.max_x, p[0]);
    b.min_y = std::min(b.min_y, p[1]);
    b.max_y = std::max(b.max_y, p[1]);
  }
  return b;
}

// Row r of a column-major 4 x 4 matrix.
Plane row(const std::array<double, 16>& m, int r) { return {m[r], m[4 + r], m[8 + r], m[12 + r]}; }

// With a the clip x or y row and b the w row, the result is zero where the projected coordinate
// equals s, and for positive w its sign tells the side.
Plane combine(const Plane& a, double s, const Plane& b) {
  return {a[0] - s * b[0], a[1] - s * b[1], a[2] - s * b[2], a[3] - s * b[3]};
}

// The five planes of the outline's box: its four sides through the eye, and the eye's front.
std::array<Plane, 5> box_planes(const FenceRequest& r, const OutlineBox& b) {
  // Pixels become clip-space fractions from -1 to 1: in a view 800 wide, x = 200 gives 2 * 200 /
  // 800 - 1 = -0.5. Pixel y grows downwards, so max_y gives the bottom edge.
  const double x_lo = 2 * b.min_x / r.width - 1, x_hi = 2 * b.max_x / r.width - 1;
  const double y_bottom = 1 - 2 * b.max_y / r.height, y_top = 1 - 2 * b.min_y / r.height;
  const Plane r0 = row(r.view_projection, 0), r1 = row(r.view_projection, 1),
              r3 = row(r.view_projection, 3);
  const Plane minus_r0{-r0[0], -r0[1], -r0[2], -r0[3]};
  const Plane minus_r1{-r1[0], -r1[1], -r1[2], -r1[3]};
  // The signs are chosen so that a point inside the box gets a value of at least 0 from all five
  // planes; cube_passes relies on this.
  return {combine(r0, x_lo, r3), combine(minus_r0, -x_hi, r3), combine(r1, y_bottom, r3),
          combine(minus_r1, -y_top, r3), r3};
}

// Tests, for each plane, only the cube corner that lies farthest to its inner side: if even that
// one is outside, the whole cube is. A cube that passes may still miss the outline, which the
// point tests settle.
bool cube_passes(const std::array<Plane, 5>& planes, const std::array<double, 3>& lo, double e) {
  for (const Plane& p : planes) {
    double v = p[3];
    for (int k = 0; k < 3; ++k) v += p[k] * (p[k] >= 0 ? lo[k] + e : lo[k]);
    if (!(v >= 0)) return false;
  }
  return true;
}

// The selected indices of one node's records.
std::vector<uint32_t> select_records(const FenceRequest& r, const OutlineBox& box,
                                     const VoxelKey& key, const std::vector<uint8_t>& records) {
  const copcview::CopcSource& c = *r.cloud;
  const size_t length = c.record_length;
  const bool extended = c.point_format >= 6;
  const uint8_t withheld_bit = extended ? 0x04 : 0x80;
  const size_t n = records.size() / length;
  const auto& m = r.view_projection;
  const ShownPoints shown{r.class_mask, r.show_deleted};
  EditRunWalk edits(node_edits(r.edits.get(), key));
  std::vector<uint32_t> out;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* rec = records.data() + i * length;
    // Positions are taken relative to the cloud's centre, the same frame as the node cubes and the
    // clip box.
    const double x = load_le<int32_t>(rec) * c.scale[0] + c.offset[0] - c.centre[0];
    const double y = load_le<int32_t>(rec + 4) * c.scale[1] + c.offset[1] - c.centre[1];
    const double z = load_le<int32_t>(rec + 8) * c.scale[2] + c.offset[2] - c.centre[2];
    const double cw = m[3] * x + m[7] * y + m[11] * z + m[15];
    // A point at or behind the eye has no valid projection, and the divisions below need a
    // positive w.
    if (!(cw > 0)) continue;
    const double sx = (((m[0] * x + m[4] * y + m[8] * z + m[12]) / cw) + 1) * 0.5 * r.width;
    // The box comparisons are cheap and spare most far-off points the walk round the outline.
    if (sx < box.min_x || sx > box.max_x) continue;
    const double sy = (1 - (m[1] * x + m[5] * y + m[9] * z + m[13]) / cw) * 0.5 * r.height;
    if (sy < box.min_y || sy > box.max_y) continue;
    if (!inside_outline(r.outline, sx, sy)) continue;
    const uint32_t stored_class = extended ? rec[16] : rec[15] & 0x1Fu;
    // The edit walk only moves forward, which suits the ascending i; indices skipped by the tests
    // above do no harm, since it catches up.
    if (!point_shown(shown, stored_class, (rec[15] & withheld_bit) != 0, edits.at(i))) {
      continue;
    }
    if (!inside_clip_box(r.clip,
                         {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)})) {
      continue;
    }
    out.push_back(static_cast<uint32_t>(i));
  }
  return out;
}

}  // namespace

bool inside_clip_box(const FenceClip& clip, const std::array<float, 3>& p) {
  if (!clip.on) return true;
  for (int k = 0; k < 3; ++k) {
    if (!(clip.lo[k] <= p[k] && p[k] <= clip.hi[k])) return false;
  }
  return true;
}

// Gives one result per key, in the order of the keys, so callers can pair them by index. A node
// that fails puts its error in its own place and leaves the others alone.
std::vector<Result<std::vector<uint32_t>>> fence_select_nodes(const std::vector<VoxelKey>& keys,
                                                              const FenceRequest& r) {
  using NodeResult = Result<std::vector<uint32_t>>;
  const OutlineBox box = box_of(r.outline);
  const copcview::CopcSource& c = *r.cloud;
  const size_t needed = c.point_format >= 6 ? 17 : 16;
  // Runs of keys, several per worker so that uneven nodes even out; each opens the file once.
  // Piece p takes keys [p n / pieces, (p + 1) n / pieces): none is empty, none runs past the end.
  const size_t n = keys.size();
  // With 100 keys and 4 workers there are 16 pieces: piece 0 takes keys 0 to 5, piece 1 keys 6 to
  // 11.
  const size_t pieces = std::min<size_t>(n, 4 * static_cast<size_t>(pool_workers()));
  const auto parts = pool_map_ordered<std::vector<NodeResult>>(pieces, [&](size_t p) {
    const size_t begin = p * n / pieces, end = (p + 1) * n / pieces;
    std::vector<NodeResult> out;
    out.reserve(end - begin);
    auto reader = r.open();
    for (size_t k = begin; k < end; ++k) {
      // The flag is looked at before each node, not within one. Cancelled keys still get an entry,
      // which keeps the results in step with the keys.
      if (r.cancel && r.cancel->load(std::memory_order_relaxed)) {
        out.push_back(make_error("cancelled"));
      } else if (!reader) {
        // A reader that failed to open is not tried again: each key of this piece reports the
        // error.
        out.push_back(make_error(format("{}: {}", c.path, reader.error())));
      } else if (c.record_length < needed) {
        out.push_back(
            make_error(format("point records of {} bytes are too short for point format {}",
                              c.record_length, c.point_format)));
      } else {
        auto records = (*reader)(keys[k]);
        if (!records) {
          out.push_back(make_error(records.error()));
        } else {
          out.push_back(select_records(r, box, keys[k], *records));
        }
      }
    }
    return out;
  });
  std::vector<NodeResult> results;
  results.reserve(keys.size());
  for (auto& part : parts) {
    for (auto& one : part) results.push_back(std::move(one));
  }
  return results;
}

FenceSelection fence_selection(const FenceRequest& r) {
  // Two points or fewer enclose no area, so nothing is selected and it is no error.
  if (r.outline.size() <= 2) return Selection{};
  const OutlineBox box = box_of(r.outline);
  const std::array<Plane, 5> planes = box_planes(r, box);
  const copcview::CopcSource& c = *r.cloud;
  std::vector<VoxelKey> candidates;
  for (const Entry& e : c.entries) {
    if (e.point_count <= 0) continue;
    // The edge halves with each level: a half size of 512 at level 3 gives 1024 / 8 = 128, and key
    // x = 5 then starts at 5 * 128 - 512 = 128.
    const double edge = 2 * c.half_size / std::ldexp(1.0, e.key.level);
    const std::array<double, 3> lo{e.key.x * edge - c.half_size, e.key.y * edge - c.half_size,
                                   e.key.z * edge - c.half_size};
    if (cube_passes(planes, lo, edge)) candidates.push_back(e.key);
  }
  auto results = fence_select_nodes(candidates, r);
  Selection selection;
  for (size_t k = 0; k < candidates.size(); ++k) {
    // One failed or cancelled node fails the whole selection, so a partial one is never returned.
    // Nodes without a selected point get no entry.
    if (!results[k]) return make_error(results[k].error());
    if (!results[k]->empty()) selection.emplace(candidates[k], std::move(results[k]).value());
  }
  return selection;
}

void run_fence_selection(FenceRequest request) {
  FenceSelection answer = fence_selection(request);
  // A newer fence or another cloud replaced this one's receiver: the answer goes nowhere.
  (void)request.sender.send(std::move(answer));
}

}  // namespace ferlo::fence
