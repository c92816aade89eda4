/*
 * Finds the point under a ray in two stages, so that only nodes the ray comes near are decoded.
 * The walk in next_picked_node tests boxes alone and yields keys one by one; pick_nearest_point
 * decodes such keys in parallel and keeps the smallest distance along the ray. Both stages need
 * the same ray, tolerance and focal length, or the box test could drop a node whose points lie
 * inside the cone.
 */
#include "viewer/picking.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/pool.hpp"
#include "viewer/lod.hpp"

namespace ferlo::viewer {
namespace {

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The best point of one node, or of a run of candidates.
struct Nearest {
  bool found = false;
  double t = 0;
  Vec3 point{};
  VoxelKey key;
};

// Faces count as inside; the negated test also rejects a coordinate that is not a number.
bool inside_clip(const ClipBox& clip, const Vec3& p) {
  if (!clip.on) return true;
  for (int k = 0; k < 3; ++k) {
    if (!(p[k] >= clip.lo[k] && p[k] <= clip.hi[k])) return false;
  }
  return true;
}

Nearest nearest_in_node(const VoxelKey& key, const PickRay& ray, double tolerance, double focal,
                        const ClipBox& clip, const PickFilter& filter,
                        const copcview::CopcSource& cloud, const copcview::NodeRecordOpener& open) {
  Nearest best;
  auto reader = open();
  if (!reader) return best;
  auto records = (*reader)(key);
  if (!records) return best;
  const copcview::DecodedNode node = copcview::decode_view_records(cloud, key, *records);
  const double cone = tolerance / focal;
  EditRunWalk edits(node_edits(filter.edits, key));
  const size_t n = std::min(node.positions.size(), node.infos.size());
  for (size_t i = 0; i < n; ++i) {
    // A point the picture does not show cannot be clicked on.
    const uint32_t info = node.infos[i];
    if (!point_shown(filter.shown, info & 0xffu, (info & copcview::kInfoWithheld) != 0,
                     edits.at(i))) {
      continue;
    }
    const auto& q = node.positions[i];
    const Vec3 p{q[0], q[1], q[2]};
    if (!inside_clip(clip, p)) continue;
    const Vec3 v{p[0] - ray.origin[0], p[1] - ray.origin[1], p[2] - ray.origin[2]};
    const double t = dot(v, ray.direction);
    // Squaring the radius below loses its sign, so without this a point behind the eye could pass.
    if (!(t > 0)) continue;
    const double radius = cone * t;
    // The right side is the squared distance from the ray, which holds only for a unit direction.
    // With v = (3, 0, 100) along z, t is 100 and the distance squared 9; a cone of 0.005 allows
    // 0.25, so the point is skipped.
    if (radius * radius < dot(v, v) - t * t) continue;
    if (!best.found || t < best.t) {
      best.found = true;
      best.t = t;
      best.point = p;
    }
  }
  // Set even when no point was found, so readers must test found first.
  best.key = key;
  return best;
}

}  // namespace

// A picture 1080 pixels high gives about 935.
double focal_length(double height) { return height / kFocalDivisor; }

bool ray_crosses_grown_box(const PickRay& ray, const VoxelKey& key, double half_size,
                           double tolerance, double focal) {
  // The edge halves with each level: a half-size of 512 at level 3 gives 128, and x = 2 then spans
  // -256 to -128.
  const double e = 2 * half_size / std::ldexp(1.0, key.level);
  const Vec3 lo{key.x * e - half_size, key.y * e - half_size, key.z * e - half_size};
  const Vec3 hi{lo[0] + e, lo[1] + e, lo[2] + e};
  const Vec3 c{(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
  const Vec3 oc{c[0] - ray.origin[0], c[1] - ray.origin[1], c[2] - ray.origin[2]};
  // Adding half the box's diagonal to the centre's distance takes the cone's radius near the box's
  // far end, not just at its centre.
  const double grow = (kBoxGrowth * e + std::abs(dot(ray.direction, oc))) * tolerance / focal;
  // Starting at 0 rejects boxes wholly behind the eye.
  double tmin = 0, tmax = std::numeric_limits<double>::max();
  for (int k = 0; k < 3; ++k) {
    const double o = ray.origin[k], d = ray.direction[k];
    // Dividing by so small a component is useless, so the origin itself must lie between the two
    // faces.
    if (std::abs(d) < kParallelRay) {
      if (!(o >= lo[k] - grow && o <= hi[k] + grow)) return false;
      continue;
    }
    const double t1 = (lo[k] - grow - o) / d;
    const double t2 = (hi[k] + grow - o) / d;
    // A bound that is not a number leaves the one before it in place.
    const double near = std::min(t1, t2), far = std::max(t1, t2);
    if (near == near) tmin = std::max(tmin, near);
    if (far == far) tmax = std::min(tmax, far);
    if (tmin > tmax) return false;
  }
  return true;
}

std::optional<VoxelKey> next_picked_node(PickedNodeWalk& w) {
  while (w.next < w.drawn->size()) {
    // The position advances before either test, so a skipped or returned key is not visited again.
    const VoxelKey& key = (*w.drawn)[w.next++];
    if (w.resident->find(key) == w.resident->end()) continue;
    if (ray_crosses_grown_box(w.ray, key, w.half_size, w.tolerance, w.focal)) return key;
  }
  return std::nullopt;
}

std::optional<PickResult> pick_nearest_point(const std::vector<VoxelKey>& candidates,
                                             const PickRay& ray, double tolerance, double focal,
                                             const ClipBox& clip, const PickFilter& filter,
                                             const copcview::CopcSource& cloud,
                                             const copcview::NodeRecordOpener& open) {
  // One piece per candidate, combined in candidate order: a tie goes to the earlier one.
  const std::vector<Nearest> pieces = pool_map_ordered<Nearest>(candidates.size(), [&](size_t i) {
    return nearest_in_node(candidates[i], ray, tolerance, focal, clip, filter, cloud, open);
  });
  const Nearest* best = nullptr;
  for (const Nearest& n : pieces) {
    if (n.found && (best == nullptr || n.t < best->t)) best = &n;
  }
  if (best == nullptr) return std::nullopt;
  return PickResult{best->key, best->point};
}

// The filter borrows the edit list, which must outlive the pick.
PickFilter pick_filter(const Viewer& v) { return {{v.class_mask, v.show_deleted}, v.edits.get()}; }

copcview::NodeRecordOpener node_records(const Viewer& v) {
  if (v.node_records) return v.node_records;
  return copcview::file_node_records(v.cloud);
}

}  // namespace ferlo::viewer
