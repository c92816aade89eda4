// The fence and the point edits of the 3D viewer:
//   - BM_Fence: a fence over the left half of a 1280 x 720 picture of a COPC file of 20 M points
//     (point format 7, from the home view, every node in sight) on the pool: every node's
//     points decoded and tested (`tested`, `Mtested/s`), and the fence as the viewer runs it,
//     nodes culled against the outline's box first (`fence_s`, `selected`);
//   - BM_DeleteWithAutosave/1000000: Delete of 1 M selected points of that file, whole nodes,
//     the sidecar written in /dev/shm (`delete_s`);
//   - BM_DeleteWithAutosave/25000000: Delete of 25 M selected points, every other point of
//     nodes of 100,000 (the sidecar then holds one run a point), with the peak resident memory
//     of the selection, the edit list and the history (`peak_rss_MB`, from before the selection
//     is made) and the history's own size (`history_MB`).
// Run: bench_view_edits; FERLO_BENCH_POINTS overrides the file's size, FERLO_BENCH_OUT its
// folder (default /dev/shm). Page-cache figures: the file was written just before.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "bench_support.hpp"
#include "copc/index.hpp"
#include "edits/edit_file.hpp"
#include "fence/fence.hpp"
#include "viewer/actions.hpp"
#include "viewer/camera.hpp"
#include "viewer/open.hpp"
#include "viewer/point_edits.hpp"

namespace {

using namespace ferlo;
using namespace ferlo::bench;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// The 20 M point file, indexed once for every benchmark of the run.
const copcview::SharedSource& bench_cloud() {
  static const copcview::SharedSource source = [] {
    const std::string las = generated_input("FERLO_BENCH_POINTS", "20000000", "las");
    const std::string copc = env_or("FERLO_BENCH_OUT", "/dev/shm") + "/ferlo-bench-edits-" +
                             std::to_string(::getpid()) + ".copc.laz";
    remove_file_quietly(copc);
    // Not through this static: an exit handler registered while it is being made runs after it
    // is gone.
    remove_at_exit(copc);
    auto made = index_to_copc(las, copc, {4.0, 128});
    if (!made) die(made.error());
    auto opened = copcview::open_copc_source(copc);
    if (!opened) die(opened.error());
    return *opened;
  }();
  return source;
}

void BM_Fence(benchmark::State& state) {
  const copcview::SharedSource& cloud = bench_cloud();
  viewer::Viewer v(viewer::kAllClasses, Clock::now());
  v.cloud = cloud;
  v.view_width = 1280;
  v.view_height = 720;
  viewer::home_camera(v);
  fence::FenceRequest r;
  r.outline = {{0, 0}, {640, 0}, {640, 720}, {0, 720}};
  r.view_projection = viewer::view_projection(v);
  r.width = 1280;
  r.height = 720;
  r.cloud = cloud;
  r.edits = std::make_shared<EditList>();
  r.cancel = std::make_shared<std::atomic<bool>>(false);
  r.open = copcview::file_node_records(cloud);
  std::vector<VoxelKey> keys;
  uint64_t tested = 0;
  for (const Entry& e : cloud->entries) {
    if (e.point_count <= 0) continue;
    keys.push_back(e.key);
    tested += static_cast<uint64_t>(e.point_count);
  }
  (void)fence::fence_select_nodes(keys, r);  // the pool's threads started, the file in the cache
  double all_s = 0, fence_s = 0;
  uint64_t selected = 0;
  for (auto _ : state) {
    auto t = Clock::now();
    const auto results = fence::fence_select_nodes(keys, r);
    all_s = seconds_since(t);
    benchmark::DoNotOptimize(results.data());
    t = Clock::now();
    const auto answer = fence::fence_selection(r);
    fence_s = seconds_since(t);
    if (!answer) die(answer.error());
    selected = viewer::selected_count(*answer);
  }
  state.counters["tested"] = static_cast<double>(tested);
  state.counters["all_nodes_s"] = all_s;
  state.counters["Mtested/s"] = static_cast<double>(tested) / all_s / 1e6;
  state.counters["fence_s"] = fence_s;
  state.counters["selected"] = static_cast<double>(selected);
  state.counters["workers"] = pool_workers();
  state.counters["cores"] = std::thread::hardware_concurrency();
}
BENCHMARK(BM_Fence)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_DeleteWithAutosave(benchmark::State& state) {
  const uint64_t want = static_cast<uint64_t>(state.range(0));
  const copcview::SharedSource& cloud = bench_cloud();
  const std::string sidecar = env_or("FERLO_BENCH_OUT", "/dev/shm") + "/ferlo-bench-edits-" +
                              std::to_string(::getpid()) + ".ferlo-edits";
  static const bool noted = [&sidecar] {
    remove_at_exit(sidecar);
    remove_at_exit(edit_list_temp_path(sidecar));
    return true;
  }();
  (void)noted;
  double delete_s = 0, history_mb = 0, file_mb = 0;
  PeakMemory peak;
  for (auto _ : state) {
    viewer::Viewer v(viewer::kAllClasses, Clock::now());
    v.cloud = cloud;
    v.save_target = viewer::EditSaveTarget{sidecar, 1, 1, false};
    uint64_t n = 0;
    if (want <= cloud->point_count) {
      // Whole nodes of the file, as a fence over part of the cloud gives them.
      for (const Entry& e : cloud->entries) {
        if (n >= want) break;
        const uint64_t take = std::min<uint64_t>(static_cast<uint64_t>(e.point_count), want - n);
        std::vector<uint32_t>& list = v.selection[e.key];
        for (uint32_t i = 0; i < take; ++i) list.push_back(i);
        n += take;
      }
    } else {
      for (int32_t node = 0; n < want; ++node) {
        std::vector<uint32_t>& list = v.selection[VoxelKey{6, node, 0, 0}];
        for (uint32_t i = 0; i < 50'000 && n < want; ++i, ++n) list.push_back(2 * i);
      }
    }
    const auto t = Clock::now();
    viewer::delete_selection(v);
    delete_s = seconds_since(t);
    if (v.messages.empty() || v.messages[0].colour != viewer::kInfoColour) {
      die(v.messages.empty() ? "nothing said" : v.messages[0].text);
    }
    for (const viewer::EditStep& step : v.undo) {
      for (const viewer::NodeChanges& c : step.nodes) {
        history_mb += static_cast<double>(c.changes.capacity() * sizeof(viewer::PackedChange));
      }
    }
    history_mb /= 1e6;
    file_mb = static_cast<double>((file_size(sidecar) ? *file_size(sidecar) : 0)) / 1e6;
  }
  remove_file_quietly(sidecar);
  state.counters["selected"] = static_cast<double>(want);
  state.counters["delete_s"] = delete_s;
  state.counters["history_MB"] = history_mb;
  state.counters["sidecar_MB"] = file_mb;
  if (peak.available()) state.counters["peak_rss_MB"] = peak.peak_mb();
  state.counters["cores"] = std::thread::hardware_concurrency();
}
BENCHMARK(BM_DeleteWithAutosave)
    ->Arg(1'000'000)
    ->Arg(25'000'000)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

FERLO_BENCH_MAIN()
