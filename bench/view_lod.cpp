// The 3D viewer's level of detail: one frame's `select_nodes` and `request_missing_nodes` on a
// hierarchy of 200,000 nodes (every node of levels 0 to 5 and most of level 6, in memory) with a
// budget of 5 M points, the camera inside the cloud, at 1280 x 720, on one thread. The nodes hold
// random counts: about 10,000 points each as the indexer makes them, and about 250; at the
// default detail threshold (1.5 px) and at the finest (0.25 px). No loader answers, so
// after the first frame twelve requests stay in flight, as while a slow disk loads. The
// allocations of 100 frames after the first are counted (`allocs/frame`).
#include "allocation_count.hpp"
#include "bench_support.hpp"
#include "viewer/camera.hpp"
#include "viewer/lod.hpp"

namespace {

using namespace ferlo;
using namespace ferlo::viewer;

constexpr size_t kNodes = 200'000;

std::shared_ptr<copcview::CopcSource> hierarchy(uint32_t mean_points) {
  auto c = std::make_shared<copcview::CopcSource>();
  c->path = "synthetic.copc.laz";
  c->half_size = 1000;
  c->spacing = 2 * c->half_size / 128;
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  for (int32_t level = 0; c->entries.size() < kNodes; ++level) {
    const int32_t side = 1 << level;
    for (int32_t x = 0; x < side && c->entries.size() < kNodes; ++x) {
      for (int32_t y = 0; y < side && c->entries.size() < kNodes; ++y) {
        for (int32_t z = 0; z < side && c->entries.size() < kNodes; ++z) {
          seed = seed * 6364136223846793005ull + 1442695040888963407ull;
          Entry e;
          e.key = {level, x, y, z};
          e.point_count = static_cast<int32_t>(1 + (seed >> 33) % (2 * mean_points));
          c->entries.push_back(e);
          c->by_key.emplace(e.key, e);
          c->point_count += static_cast<uint64_t>(e.point_count);
        }
      }
    }
  }
  return c;
}

void BM_SelectAndRequest(benchmark::State& state) {
  const uint32_t mean = static_cast<uint32_t>(state.range(0));
  const double detail = static_cast<double>(state.range(1)) / 100;
  Viewer v(kAllClasses, {});
  v.cloud = hierarchy(mean);
  v.lod = build_lod_tree(*v.cloud);
  v.view_width = 1280;
  v.view_height = 720;
  v.point_budget = 5'000'000;
  v.detail = detail;
  v.eye = {300, -200, 100};
  v.yaw = 2.2;
  v.pitch = -0.3;
  auto [requests, queue] = make_channel<VoxelKey>();
  v.requests = std::move(requests);
  const Mat4 vp = view_projection(v);
  // The first frame grows the vectors and fills the requests in flight.
  select_nodes(v, vp, v.eye, v.view_height);
  request_missing_nodes(v);
  const uint64_t allocations = bench::allocations();
  for (int i = 0; i < 100; ++i) {
    select_nodes(v, vp, v.eye, v.view_height);
    request_missing_nodes(v);
  }
  const uint64_t allocated = bench::allocations() - allocations;
  uint64_t points = 0;
  for (const VoxelKey& k : v.drawn)
    points += static_cast<uint64_t>(v.cloud->by_key.at(k).point_count);
  for (auto _ : state) {
    select_nodes(v, vp, v.eye, v.view_height);
    request_missing_nodes(v);
    benchmark::DoNotOptimize(v.drawn.data());
  }
  state.counters["nodes"] = static_cast<double>(v.cloud->entries.size());
  state.counters["selected"] = static_cast<double>(v.drawn.size());
  state.counters["selected_points"] = static_cast<double>(points);
  state.counters["allocs/frame"] = static_cast<double>(allocated) / 100;
  state.counters["in_flight"] = static_cast<double>(v.in_flight.size());
}
BENCHMARK(BM_SelectAndRequest)
    ->ArgNames({"mean_points", "detail_x100"})
    ->Args({10'000, 150})
    ->Args({250, 150})
    ->Args({10'000, 25})
    ->Args({250, 25})
    ->Unit(benchmark::kMillisecond);

}  // namespace

FERLO_BENCH_MAIN()
