// The 3D viewer's ground surface on a COPC file of 20 M points (indexed from the generator's
// classified point format 3 LAS file): from the page's open of the file to the "ground surface"
// line, as the frame writes it once the ground thread has answered, with every worker of the
// pool. Also, in the same round, the two halves apart: reading the coarse sample on the pool and
// making the mesh from it. The figures are the medians of the rounds.
//
// Run: bench_view_ground; FERLO_BENCH_POINTS overrides the size, FERLO_BENCH_ROUNDS the rounds
// (default 5), FERLO_BENCH_OUT the folder of the COPC file (default /dev/shm). Page-cache
// figures: the file was written just before and is read from memory.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "copc/index.hpp"
#include "ground/ground.hpp"
#include "viewer/ground_surface.hpp"
#include "viewer/open.hpp"

namespace {

using namespace ferlo::bench;
using Clock = std::chrono::steady_clock;

// A GPU that only hands out names: the upload's cost is the GPU's, not the ground's.
class NoGpu final : public ferlo::viewer::GpuBackend {
 public:
  ferlo::viewer::GpuBufferId create_vertex_buffer(std::string_view, const void*, size_t) override {
    return next_++;
  }
  void write_buffer(ferlo::viewer::GpuBufferId, size_t, const void*, size_t) override {}
  void release_buffer(ferlo::viewer::GpuBufferId) override {}
  ferlo::viewer::GroundSurface upload_ground_mesh(const std::vector<ferlo::viewer::ViewVertex>&,
                                                  const std::vector<uint32_t>& indices) override {
    return {next_++, next_++, static_cast<uint32_t>(indices.size())};
  }
  ferlo::viewer::GpuTextureId create_view_target(uint32_t, uint32_t) override { return next_++; }
  void release_view_target(ferlo::viewer::GpuTextureId) override {}
  void create_edl_target(uint32_t, uint32_t) override {}
  ferlo::viewer::GpuAdapter adapter() const override { return {}; }
  ferlo::Status draw_frame(const ferlo::viewer::FramePlan&) override { return ferlo::ok_status(); }
  ferlo::Result<ferlo::viewer::GpuPicture> read_pixels(ferlo::viewer::GpuTextureId) override {
    return ferlo::viewer::GpuPicture{};
  }

 private:
  uint64_t next_ = 1;
};

// Seconds from the page's open to the ground line, which is written to standard error.
double open_to_message(const std::string& copc, std::string* line) {
  ferlo::viewer::ViewerHolder holder(6);
  NoGpu gpu;
  ferlo::viewer::create_viewer(*holder.borrow(), Clock::now());
  const Clock::time_point t = Clock::now();
  ferlo::viewer::open_from_page(holder, copc);
  auto h = holder.borrow();
  ferlo::viewer::Viewer& v = *h->viewer;
  std::optional<std::optional<ferlo::ground::GroundMesh>> answer = v.ground_channel->receive();
  if (!answer || !*answer) die("no ground surface came");
  v.ground_channel.reset();
  *line = ferlo::viewer::install_ground_mesh(v, gpu, **answer);
  std::fputs(line->c_str(), stderr);
  return seconds_since(t);
}

void BM_ViewGround(benchmark::State& state) {
  const std::string points = env_or("FERLO_BENCH_POINTS", "20000000");
  const std::string las = generated_file(points, 7, "las", " --classified", "classified");
  const std::string copc = env_or("FERLO_BENCH_OUT", "/dev/shm") + "/ferlo-bench-ground-" +
                           std::to_string(::getpid()) + ".copc.laz";
  const int rounds = std::max(1, std::atoi(env_or("FERLO_BENCH_ROUNDS", "5").c_str()));
  ferlo::remove_file_quietly(copc);
  auto made = ferlo::index_to_copc(las, copc, {4.0, 128});
  if (!made) die(made.error());
  auto source = ferlo::copcview::open_copc_source(copc);
  if (!source) die(source.error());
  const ferlo::copcview::CopcSource& cloud = **source;
  const double base_cell = ferlo::ground::ground_base_cell(cloud.half_size);
  const int level = ferlo::ground::ground_deepest_level(cloud.spacing, base_cell);
  const std::vector<ferlo::VoxelKey> keys = ferlo::ground::ground_node_keys(cloud, level);

  std::vector<double> total_s, read_s, mesh_s;
  size_t samples = 0;
  double cell = 0;
  std::string line;
  for (auto _ : state) {
    for (int r = 0; r < rounds; ++r) {
      total_s.push_back(open_to_message(copc, &line));
      Clock::time_point t = Clock::now();
      auto parts = ferlo::ground::ground_collect_points(keys, cloud);
      read_s.push_back(seconds_since(t));
      std::vector<ferlo::ground::GroundSample> all;
      for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
      samples = all.size();
      t = Clock::now();
      auto mesh = ferlo::ground::ground_mesh_from_samples(all, base_cell);
      mesh_s.push_back(seconds_since(t));
      if (!mesh) die("no mesh from the samples");
      cell = mesh->cell;
      std::fprintf(stderr, "round %d: open to message %.3f s, reading %.3f s, mesh %.3f s\n", r + 1,
                   total_s.back(), read_s.back(), mesh_s.back());
    }
  }
  ferlo::remove_file_quietly(copc);
  std::fprintf(stderr, "cloud: %llu points, half-size %.1f m, root spacing %.2f m\n",
               static_cast<unsigned long long>(cloud.point_count), cloud.half_size, cloud.spacing);
  state.counters["open_to_message_s"] = median(total_s);
  state.counters["read_s"] = median(read_s);
  state.counters["mesh_s"] = median(mesh_s);
  state.counters["nodes_read"] = static_cast<double>(keys.size());
  state.counters["deepest_level"] = level;
  state.counters["samples"] = static_cast<double>(samples);
  state.counters["cell_m"] = cell;
  state.counters["workers"] = ferlo::pool_workers();
  state.counters["cores"] = std::thread::hardware_concurrency();
}
BENCHMARK(BM_ViewGround)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

FERLO_BENCH_MAIN()
