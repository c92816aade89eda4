// Level shift of point format 3 files made by the fixture generator: 20 M points as LAS,
// 5 M points LAZ to LAZ. FERLO_BENCH_POINTS and FERLO_BENCH_LAZ_POINTS override the sizes,
// FERLO_BENCH_WORKERS the pool size (default: one per logical processor). The figures are
// page-cache throughput (the input is read from memory, the output is not flushed to the
// disk); peak_rss_MB is each benchmark's own resident high-water mark.
#include "lasio/level_shift.hpp"

#include "bench_support.hpp"

namespace {

using namespace ferlo::bench;

void run_shift(benchmark::State& state, const std::string& in, const std::string& out) {
  const PeakMemory peak;
  uint64_t points = 0;
  for (auto _ : state) {
    // Freeing the last run's output is the file system's work, not the pass's.
    state.PauseTiming();
    ferlo::remove_file_quietly(out);
    state.ResumeTiming();
    auto r = ferlo::level_shift_file(in, out, -0.35);
    if (!r.ok()) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    points += report_points(*r);
  }
  ferlo::remove_file_quietly(out);
  report_counters(state, points, peak);
}

void BM_LevelShiftLas(benchmark::State& state) {
  const std::string in = generated_input("FERLO_BENCH_POINTS", "20000000", "las");
  run_shift(state, in, in + ".shifted.las");
}
BENCHMARK(BM_LevelShiftLas)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// LAZ in, LAZ out: decoding and encoding on the pool dominate.
void BM_LevelShiftLaz(benchmark::State& state) {
  const std::string in = generated_input("FERLO_BENCH_LAZ_POINTS", "5000000", "laz");
  run_shift(state, in, in + ".shifted.laz");
}
BENCHMARK(BM_LevelShiftLaz)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

FERLO_BENCH_MAIN()
