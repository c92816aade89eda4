// Picking and the stockpile volume of the 3D viewer on a COPC file of 20 M points (point format
// 7, indexed from the generator's point format 3 LAS file):
//   - a click's pick at the picture's centre at 1280 x 720 with a budget of 1 M points, the eye
//     brought from the home view towards the centre until the budget is drawn whole: the
//     candidate nodes read again from the file and decoded on the pool,
//     with every worker free and while a stand-in job keeps every worker busy with queued tasks
//     (`ms`, `busy_ms`: medians of 15 picks each; `candidates`, the nodes decoded per pick);
//   - the stockpile measurement of a square outline at the cloud's centre holding about 1 M
//     points, on one thread as the viewer runs it (`stockpile_s`, `kept_points`).
// Run: bench_view_pick; FERLO_BENCH_POINTS overrides the size, FERLO_BENCH_OUT the folder of the
// COPC file (default /dev/shm). Page-cache figures: the file was written just before.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "copc/index.hpp"
#include "stockpile/stockpile.hpp"
#include "viewer/camera.hpp"
#include "viewer/lod.hpp"
#include "viewer/open.hpp"
#include "viewer/picking.hpp"
#include "viewer/tools.hpp"

namespace {

using namespace ferlo;
using namespace ferlo::bench;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Keeps every worker busy the way a running job does: batches of short loops and queued
// tasks, one after the other, until stopped.
class StandInJob {
 public:
  StandInJob()
      : thread_([this] {
          while (!stop_.load()) {
            PoolTasks tasks;
            for (int i = 0; i < 4 * static_cast<int>(pool_workers()); ++i) {
              tasks.run([] { spin(3); });
            }
            pool_for_each(64, [](size_t) { spin(1); });
            tasks.wait();
          }
        }) {}
  ~StandInJob() {
    stop_.store(true);
    thread_.join();
  }

 private:
  static void spin(double ms) {
    const auto t = Clock::now();
    volatile double x = 1;
    while (ms_since(t) < ms) x = std::sqrt(x + 1);
  }
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The picks' medians, in milliseconds.
double pick_ms(viewer::Viewer& v, int picks) {
  std::vector<double> times;
  for (int i = 0; i < picks; ++i) {
    v.measurements.clear();
    const auto t = Clock::now();
    viewer::pick_point_with(v, viewer::node_records(v));
    times.push_back(ms_since(t));
    if (v.measurements.empty()) die("the pick found nothing under the picture's centre");
  }
  return median(times);
}

void BM_PickAndStockpile(benchmark::State& state) {
  const std::string las = generated_input("FERLO_BENCH_POINTS", "20000000", "las");
  const std::string copc = env_or("FERLO_BENCH_OUT", "/dev/shm") + "/ferlo-bench-pick-" +
                           std::to_string(::getpid()) + ".copc.laz";
  remove_file_quietly(copc);
  auto made = index_to_copc(las, copc, {4.0, 128});
  if (!made) die(made.error());
  auto source = copcview::open_copc_source(copc);
  if (!source) die(source.error());

  viewer::Viewer v(viewer::kAllClasses, Clock::now());
  v.cloud = *source;
  v.lod = viewer::build_lod_tree(*v.cloud);
  v.view_width = 1280;
  v.view_height = 720;
  v.point_budget = 1'000'000;
  // From the home view towards the centre until the budget, not the detail, ends the
  // selection: then the whole 1 M points are drawn.
  const double r = v.cloud->half_size;
  uint64_t drawn_points = 0;
  for (double k = 1.7; k > 0.1; k *= 0.85) {
    v.eye = {0, -k * r, k * r / 1.7};
    v.yaw = std::atan2(k * r, 0.0);
    v.pitch = std::atan2(-k * r / 1.7, k * r);
    const viewer::Mat4 vp = viewer::view_projection(v);
    viewer::select_nodes(v, vp, v.eye, v.view_height);
    drawn_points = 0;
    for (const VoxelKey& key : v.drawn) drawn_points += v.cloud->by_key.at(key).point_count;
    if (drawn_points >= 900'000) break;
  }
  const std::vector<VoxelKey>& drawn = v.drawn;
  for (const VoxelKey& key : drawn) {
    viewer::GpuNode n;
    n.point_count = static_cast<uint32_t>(v.cloud->by_key.at(key).point_count);
    v.gpu_nodes.emplace(key, n);
  }
  v.cursor = {640, 360};
  v.tool = 1;
  const std::optional<viewer::Vec3> ray = viewer::screen_ray(v);
  viewer::PickedNodeWalk walk;
  walk.drawn = &v.drawn;
  walk.resident = &v.gpu_nodes;
  walk.ray = {v.eye, *ray};
  walk.half_size = v.cloud->half_size;
  walk.focal = viewer::focal_length(v.view_height);
  size_t candidates = 0;
  while (viewer::next_picked_node(walk)) ++candidates;

  // About 1 M points of the cloud's mean density, in a square at its centre.
  const auto& c = *v.cloud;
  const double density = static_cast<double>(c.point_count) / (4 * c.half_size * c.half_size);
  const double side = std::sqrt(1e6 / density);
  std::vector<stockpile::WorldPoint> outline;
  for (const auto& [sx, sy] : {std::pair{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}) {
    outline.push_back({c.centre[0] + sx * side / 2, c.centre[1] + sy * side / 2, c.centre[2]});
  }

  double free_ms = 0, busy_ms = 0, stockpile_s = 0;
  uint64_t kept = 0;
  for (auto _ : state) {
    pick_ms(v, 3);  // the file in the page cache, the pool's threads started
    free_ms = pick_ms(v, 15);
    {
      StandInJob job;
      busy_ms = pick_ms(v, 15);
    }
    const auto t = Clock::now();
    const std::string text =
        stockpile::stockpile_report(outline, c, copcview::file_node_records(v.cloud));
    stockpile_s = ms_since(t) / 1000;
    std::fprintf(stderr, "%s\n", text.c_str());
    const size_t at = text.rfind("  ", text.size() - 8);
    kept = std::stoull(text.substr(at + 2));
  }
  remove_file_quietly(copc);
  state.counters["drawn_points"] = static_cast<double>(drawn_points);
  state.counters["drawn_nodes"] = static_cast<double>(drawn.size());
  state.counters["candidates"] = static_cast<double>(candidates);
  state.counters["ms"] = free_ms;
  state.counters["busy_ms"] = busy_ms;
  state.counters["stockpile_s"] = stockpile_s;
  state.counters["kept_points"] = static_cast<double>(kept);
  state.counters["workers"] = pool_workers();
  state.counters["cores"] = std::thread::hardware_concurrency();
}
BENCHMARK(BM_PickAndStockpile)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

FERLO_BENCH_MAIN()
