#include "viewer/lod.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace ferlo::viewer {
namespace {

// The IEEE total order of doubles as unsigned integers, so that the heap has an order even
// for priorities that are not numbers.
uint64_t total_order(double d) {
  const uint64_t bits = std::bit_cast<uint64_t>(d);
  return (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
}

// The max-heap's order: higher priority first, the earlier node among equal ones.
bool lower(const NodeScratch::Candidate& a, const NodeScratch::Candidate& b) {
  const uint64_t pa = total_order(a.priority), pb = total_order(b.priority);
  return pa != pb ? pa < pb : a.node > b.node;
}

uint64_t cache_limit(uint64_t budget) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  return budget > kMax / 3 ? kMax : 3 * budget;
}

void release_node(GpuBackend& gpu, const GpuNode& node) {
  if (node.vertices != 0) gpu.release_buffer(node.vertices);
  if (node.flags != 0) gpu.release_buffer(node.flags);
}

GpuBufferId flags_buffer(GpuBackend& gpu, const std::vector<uint32_t>& words) {
  return gpu.create_vertex_buffer("flags", words.data(), words.size() * sizeof(uint32_t));
}

// Makes the shared zero flags anew when a new size for them waits.
void make_zero_flags(Viewer& v, GpuBackend& gpu) {
  DeferredGpuWork& work = v.gpu_work;
  if (!work.zero_flags_words) return;
  if (v.zero_flags != 0) gpu.release_buffer(v.zero_flags);
  const std::vector<uint32_t> zeros(static_cast<size_t>(*work.zero_flags_words), 0);
  v.zero_flags =
      gpu.create_vertex_buffer("zero flags", zeros.data(), zeros.size() * sizeof(uint32_t));
  work.zero_flags_words.reset();
}

// Sends a request for the key unless it is resident, in flight or failed; false when nothing
// more may be asked for (twelve in flight).
bool request_node(Viewer& v, const VoxelKey& key) {
  if (v.in_flight.size() >= kMaxInFlight) return false;
  if (v.gpu_nodes.count(key) != 0 || v.in_flight.count(key) != 0 || v.failed.count(key) != 0) {
    return true;
  }
  v.in_flight.insert(key);
  // With no loader left the send fails; the key stays in flight, as nothing can load.
  v.requests->send(key);
  return true;
}

}  // namespace

std::shared_ptr<const LodTree> build_lod_tree(const copcview::CopcSource& cloud) {
  auto tree = std::make_shared<LodTree>();
  const auto root = cloud.by_key.find(VoxelKey{0, 0, 0, 0});
  if (root == cloud.by_key.end()) return tree;
  // A damaged entry counts no points: it is chosen, fails to load and is drawn as absent, and
  // the count it claims does not use up the budget of the nodes that draw.
  auto points = [&cloud](const Entry& e) {
    return copcview::check_node_entry(cloud, e) ? static_cast<uint32_t>(std::max(e.point_count, 0))
                                                : 0u;
  };
  tree->nodes.reserve(cloud.entries.size());
  tree->nodes.push_back({root->first, points(root->second), -1, 0});
  tree->root = 0;
  // Each node's children are appended together when it is reached. Below the deepest level no
  // key can name a child (its coordinates would not fit), so none is looked for.
  for (size_t at = 0; at < tree->nodes.size(); ++at) {
    const VoxelKey k = tree->nodes[at].key;
    if (k.level >= copcview::kDeepestLevel) continue;
    for (int slot = 0; slot < 8; ++slot) {
      const VoxelKey child{k.level + 1, 2 * k.x + (slot >> 2), 2 * k.y + ((slot >> 1) & 1),
                           2 * k.z + (slot & 1)};
      const auto found = cloud.by_key.find(child);
      if (found == cloud.by_key.end()) continue;
      LodNode& parent = tree->nodes[at];
      if (parent.first_child < 0) parent.first_child = static_cast<int32_t>(tree->nodes.size());
      parent.children = static_cast<uint8_t>(parent.children | 1u << slot);
      tree->nodes.push_back({child, points(found->second), -1, 0});
    }
  }
  return tree;
}

Frustum frustum_planes(const Mat4& m) {
  auto row = [&](int r) { return std::array<double, 4>{m[r], m[4 + r], m[8 + r], m[12 + r]}; };
  const auto r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
  Frustum f;
  for (int k = 0; k < 4; ++k) {
    f[0][k] = r3[k] + r0[k];
    f[1][k] = r3[k] - r0[k];
    f[2][k] = r3[k] + r1[k];
    f[3][k] = r3[k] - r1[k];
    f[4][k] = r2[k];
    f[5][k] = r3[k] - r2[k];
  }
  return f;
}

bool box_in_frustum(const Frustum& planes, const Vec3& lo, const Vec3& hi) {
  for (const auto& p : planes) {
    double value = p[3];
    for (int k = 0; k < 3; ++k) value += p[k] * (p[k] >= 0 ? hi[k] : lo[k]);
    if (!(value >= 0)) return false;
  }
  return true;
}

const std::vector<VoxelKey>& select_nodes(Viewer& v, const Mat4& vp, const Vec3& eye,
                                          double height) {
  v.drawn.clear();
  v.budget_stop.reset();
  if (!v.cloud || !v.lod || v.lod->root < 0) return v.drawn;
  const LodTree& tree = *v.lod;
  const double r = v.cloud->half_size;
  const double focal = height / kFocalDivisor;
  const Frustum planes = frustum_planes(vp);
  auto& heap = v.scratch.heap;
  heap.clear();
  heap.push_back({std::numeric_limits<double>::max(), tree.root});
  // Edges and spacings by level, halved exactly from the root's.
  std::array<double, 32> edges, spacings;
  for (int l = 0; l < 32; ++l) {
    edges[l] = std::ldexp(2 * r, -l);
    spacings[l] = std::ldexp(v.cloud->spacing, -l);
  }
  uint64_t total = 0;
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), lower);
    const int32_t at = heap.back().node;
    heap.pop_back();
    const LodNode& node = tree.nodes[static_cast<size_t>(at)];
    // A node whose chunk failed holds nothing that is drawn: its claim goes to the others.
    const uint64_t points = !v.failed.empty() && v.failed.count(node.key) != 0 ? 0 : node.points;
    // The root is always taken; the first node past the budget ends the whole selection.
    if (node.key.level >= 1 && total + points > v.point_budget) {
      v.budget_stop = node.key;
      break;
    }
    total += points;
    v.drawn.push_back(node.key);
    int32_t child = node.first_child;
    for (int slot = 0; slot < 8; ++slot) {
      if ((node.children >> slot & 1) == 0) continue;
      const LodNode& c = tree.nodes[static_cast<size_t>(child++)];
      const int32_t level = c.key.level;
      const bool listed_level = level >= 0 && level < 32;
      const double edge = listed_level ? edges[level] : std::ldexp(2 * r, -level);
      const Vec3 lo{edge * c.key.x - r, edge * c.key.y - r, edge * c.key.z - r};
      const Vec3 hi{lo[0] + edge, lo[1] + edge, lo[2] + edge};
      if (!box_in_frustum(planes, lo, hi)) continue;
      const double dx = eye[0] - (lo[0] + edge / 2), dy = eye[1] - (lo[1] + edge / 2),
                   dz = eye[2] - (lo[2] + edge / 2);
      const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
      const double near = 0.433 * edge;
      const double distance = d >= near ? d : near;  // also when d is not a number
      const double spacing =
          (listed_level ? spacings[level] : std::ldexp(v.cloud->spacing, -level)) * focal /
          distance;
      if (spacing < v.detail) continue;
      heap.push_back({0.866 * edge * focal / distance, child - 1});
      std::push_heap(heap.begin(), heap.end(), lower);
    }
  }
  return v.drawn;
}

void request_missing_nodes(Viewer& v) {
  if (!v.requests) return;
  for (const VoxelKey& key : v.drawn) {
    if (!request_node(v, key)) return;
  }
  // The node the budget stopped at is read once, after the listed ones: until then its count
  // is only what its entry claims, and a claim its chunk does not hold would keep every node
  // after it from being drawn, at any budget, without a word.
  if (v.budget_stop && v.read_ahead.count(*v.budget_stop) == 0 &&
      v.in_flight.size() < kMaxInFlight) {
    v.read_ahead.insert(*v.budget_stop);
    request_node(v, *v.budget_stop);
  }
}

Status upload_loaded_nodes(Viewer& v, GpuBackend& gpu) {
  if (!v.loaded) return ok_status();
  uint64_t uploaded = 0;
  Status outcome = ok_status();
  while (uploaded < kUploadBytesPerFrame) {
    TryReceive<LoadedNode> message = v.loaded->try_receive();
    LoadedNode* answer = std::get_if<LoadedNode>(&message);
    if (answer == nullptr) break;
    if (const auto* failure = std::get_if<NodeFailure>(answer)) {
      // The failed node gives back its request slot and is not asked for again in this open.
      if (failure->key) {
        v.in_flight.erase(*failure->key);
        v.failed.insert(*failure->key);
      }
      outcome = make_error(failure->text);
      break;
    }
    NodeVertices& node = std::get<NodeVertices>(*answer);
    v.in_flight.erase(node.key);
    const auto n = static_cast<uint32_t>(node.vertices.size());
    const size_t bytes = node.vertices.size() * sizeof(ViewVertex);
    if (auto old = v.gpu_nodes.find(node.key); old != v.gpu_nodes.end()) {
      release_node(gpu, old->second);
      v.gpu_points -= old->second.point_count;
      v.gpu_nodes.erase(old);
    }
    GpuNode resident;
    resident.vertices =
        n == 0 ? 0 : gpu.create_vertex_buffer("node vertices", node.vertices.data(), bytes);
    resident.last_drawn = v.frame_counter;
    resident.point_count = n;
    if (auto flags = build_point_flags(*v.edits, v.selection, node.key, n)) {
      resident.flags = flags_buffer(gpu, *flags);
    }
    v.gpu_nodes.emplace(node.key, resident);
    v.gpu_points += n;
    uploaded += bytes;
    // The zero flags are bound with as many words as the node draws points.
    if (n > v.zero_flags_words) {
      v.zero_flags_words = n;
      v.gpu_work.zero_flags_words = n;
    }
  }
  // Made once for the largest node of the step, before any frame binds them.
  make_zero_flags(v, gpu);
  return outcome;
}

void evict_stale_nodes(Viewer& v, GpuBackend& gpu) {
  const uint64_t limit = cache_limit(v.point_budget);
  if (v.gpu_points <= limit) return;
  auto& listed = v.scratch.listed;
  listed.assign(v.drawn.begin(), v.drawn.end());
  std::sort(listed.begin(), listed.end());
  auto& stale = v.scratch.stale;
  stale.clear();
  for (const auto& [key, node] : v.gpu_nodes) {
    if (!std::binary_search(listed.begin(), listed.end(), key)) {
      stale.emplace_back(node.last_drawn, key);
    }
  }
  // Oldest stamp first, the lowest key among equal stamps.
  std::sort(stale.begin(), stale.end());
  for (const auto& [stamp, key] : stale) {
    if (v.gpu_points <= limit) break;
    const auto it = v.gpu_nodes.find(key);
    release_node(gpu, it->second);
    v.gpu_points -= it->second.point_count;
    v.gpu_nodes.erase(it);
  }
}

GpuNode* mark_drawn(Viewer& v, const VoxelKey& key) {
  const auto it = v.gpu_nodes.find(key);
  if (it == v.gpu_nodes.end()) return nullptr;
  it->second.last_drawn = v.frame_counter;
  return &it->second;
}

std::optional<std::vector<uint32_t>> build_point_flags(const EditList& edits,
                                                       const Selection& selection,
                                                       const VoxelKey& key, uint32_t count) {
  const auto edited = edits.nodes.find(key);
  const auto selected = selection.find(key);
  if (edited == edits.nodes.end() && selected == selection.end()) return std::nullopt;
  std::vector<uint32_t> words(count, 0);
  if (edited != edits.nodes.end()) {
    edited->second.for_each_run([&](const EditRun& run) {
      uint32_t value = !run.edit.deleted ? 0 : *run.edit.deleted ? 1 : 8;
      if (run.edit.class_) value |= 4 | uint32_t{*run.edit.class_} << 8;
      const uint32_t end = std::min(run.end, count);
      for (uint32_t i = run.first; i < end; ++i) words[i] |= value;
    });
  }
  if (selected != selection.end()) {
    for (uint32_t i : selected->second) {
      if (i < count) words[i] |= 2;
    }
  }
  return words;
}

void refresh_edited_nodes(Viewer& v, const std::vector<VoxelKey>& keys) {
  v.redraw = true;
  v.gpu_work.refresh.insert(v.gpu_work.refresh.end(), keys.begin(), keys.end());
}

void apply_deferred_gpu_work(Viewer& v, GpuBackend& gpu) {
  DeferredGpuWork& work = v.gpu_work;
  for (GpuBufferId id : work.release) {
    if (id != 0) gpu.release_buffer(id);
  }
  work.release.clear();
  make_zero_flags(v, gpu);
  std::sort(work.refresh.begin(), work.refresh.end());
  work.refresh.erase(std::unique(work.refresh.begin(), work.refresh.end()), work.refresh.end());
  for (const VoxelKey& key : work.refresh) {
    const auto it = v.gpu_nodes.find(key);
    if (it == v.gpu_nodes.end()) continue;
    GpuNode& node = it->second;
    auto flags = build_point_flags(*v.edits, v.selection, key, node.point_count);
    if (!flags) {
      if (node.flags != 0) gpu.release_buffer(node.flags);
      node.flags = 0;
    } else if (node.flags != 0) {
      gpu.write_buffer(node.flags, 0, flags->data(), flags->size() * sizeof(uint32_t));
    } else {
      node.flags = flags_buffer(gpu, *flags);
    }
  }
  work.refresh.clear();
}

}  // namespace ferlo::viewer
