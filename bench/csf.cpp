// The cloth simulation filter on a generated survey of 5 M points (FERLO_BENCH_CSF_POINTS):
// the raster filled from the points, despiked, and the cloth dropped with the command line's
// defaults (relief, pull 0.0845, at most 500 steps). The points are read from the file
// before the clock starts; what is timed is the ground filter alone, in memory.
//
// Counters: the cloth's nodes and the steps it ran; nodes/s (nodes over the whole time) and
// node_steps/s (nodes times steps over the cloth's own time); ms_per_step, the cloth's time
// over its steps, which follows the number of nodes, not of points: compare the 1 m cloth
// with the 2 m one (a quarter of the nodes) and with every fourth point at 1 m (a quarter
// of the points). The steep variant is the generator's steep land, whose cloth falls far
// and runs many more steps.
#include "csf/csf.hpp"

#include <chrono>
#include <vector>

#include "bench_support.hpp"
#include "classify/grids.hpp"
#include "lasio/layout.hpp"
#include "lasio/reader.hpp"

namespace {

using namespace ferlo::bench;
using Clock = std::chrono::steady_clock;

struct Cloud {
  std::vector<ferlo::Xyz> points;
  ferlo::Bounds bounds;
};

Cloud read_cloud(const std::string& path) {
  auto reader = ferlo::open_point_file(path);
  if (!reader.ok()) die(reader.error());
  Cloud c;
  c.bounds = reader->header().bounds;
  const ferlo::AxisTransforms t = reader->header().transforms;
  const size_t length = reader->header().record_length;
  ferlo::RawPointBatch batch;
  for (;;) {
    const ferlo::Status st = reader->read_batch(batch, 1'000'000);
    if (!st.ok()) die(st.error());
    if (batch.count == 0) break;
    for (size_t i = 0; i < batch.count; ++i) {
      c.points.push_back(ferlo::point_xyz(batch.record(i), length, t));
    }
  }
  return c;
}

const Cloud& cloud(const std::string& terrain) {
  static Cloud rolling, steep;
  Cloud& c = terrain.empty() ? rolling : steep;
  if (c.points.empty()) {
    c = read_cloud(generated_input("FERLO_BENCH_CSF_POINTS", "5000000", "las", terrain));
  }
  return c;
}

void run_cloth(benchmark::State& state, const Cloud& c, double resolution, size_t every) {
  std::vector<ferlo::Xyz> pts;
  for (size_t i = 0; i < c.points.size(); i += every) pts.push_back(c.points[i]);
  const PeakMemory peak;
  const ferlo::CsfSettings settings{0.1, 0.0845, 500, ferlo::Scene::Relief, false};
  uint64_t nodes = 0, steps = 0, node_steps = 0;
  double cloth_seconds = 0;
  for (auto _ : state) {
    auto raster =
        ferlo::new_cloth_raster(c.bounds.min_x, c.bounds.min_y, c.bounds.max_x, c.bounds.max_y,
                                resolution, ferlo::surface_node_limit(12));
    if (!raster.ok()) {
      state.SkipWithError(raster.error().c_str());
      return;
    }
    ferlo::cloth_raster_add_points(*raster, pts.data(), pts.size());
    ferlo::despike_cloth_raster(*raster, 3);
    const auto start = Clock::now();
    auto surface = ferlo::run_csf(*raster, settings);
    cloth_seconds += std::chrono::duration<double>(Clock::now() - start).count();
    if (!surface.ok()) {
      state.SkipWithError(surface.error().c_str());
      return;
    }
    const uint64_t n = raster->cols * raster->rows;
    nodes += n;
    steps += surface->iterations;
    node_steps += surface->iterations * n;
    state.counters["steps"] = surface->iterations;
    state.counters["nodes"] = static_cast<double>(n);
  }
  state.counters["ms_per_step"] = 1e3 * cloth_seconds / static_cast<double>(steps);
  report_counters(state, pts.size() * state.iterations(), peak);
  state.counters["nodes/s"] =
      benchmark::Counter(static_cast<double>(nodes), benchmark::Counter::kIsRate);
  state.counters["node_steps/s"] = static_cast<double>(node_steps) / cloth_seconds;
  state.counters["points"] = static_cast<double>(pts.size());
}

void BM_Cloth1m(benchmark::State& state) { run_cloth(state, cloud(""), 1, 1); }
BENCHMARK(BM_Cloth1m)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Cloth2m(benchmark::State& state) { run_cloth(state, cloud(""), 2, 1); }
BENCHMARK(BM_Cloth2m)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Cloth1mQuarterOfThePoints(benchmark::State& state) { run_cloth(state, cloud(""), 1, 4); }
BENCHMARK(BM_Cloth1mQuarterOfThePoints)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_Cloth1mSteep(benchmark::State& state) { run_cloth(state, cloud("steep"), 1, 1); }
BENCHMARK(BM_Cloth1mSteep)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

FERLO_BENCH_MAIN()
