// COPC indexing of a 20 M point, point format 3 LAS file made by the fixture generator.
// Run: bench_copc_index [--benchmark_...]; FERLO_BENCH_POINTS overrides the size,
// FERLO_BENCH_WORKERS the pool size (default: one per logical processor) and
// FERLO_BENCH_SPAN the node span (default 128). The figures are page-cache throughput (the
// input is read from memory, the output is not flushed to the disk); peak_rss_MB is the
// benchmark's own resident high-water mark.
#include <cstdio>

#include "bench_support.hpp"
#include "copc/index.hpp"

namespace {

using namespace ferlo::bench;

void BM_IndexToCopc(benchmark::State& state) {
  const std::string in = generated_input("FERLO_BENCH_POINTS", "20000000", "las");
  const std::string out = in + ".copc.laz";
  const uint32_t span = static_cast<uint32_t>(std::atoi(env_or("FERLO_BENCH_SPAN", "128").c_str()));
  const PeakMemory peak;
  uint64_t points = 0;
  bool shown = false;
  for (auto _ : state) {
    state.PauseTiming();
    ferlo::remove_file_quietly(out);
    state.ResumeTiming();
    auto r = ferlo::index_to_copc(in, out, {4.0, span});
    if (!r.ok()) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    points += report_points(*r);
    if (!shown) std::fprintf(stderr, "%s", r->c_str());
    shown = true;
  }
  ferlo::remove_file_quietly(out);
  report_counters(state, points, peak);
}
BENCHMARK(BM_IndexToCopc)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

FERLO_BENCH_MAIN()
