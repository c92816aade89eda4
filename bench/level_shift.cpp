// Level shift of a 20 M point, point format 3 LAS file made by the fixture generator.
// Run: bench_level_shift [--benchmark_...]; FERLO_BENCH_POINTS overrides the size and
// FERLO_BENCH_WORKERS the pool size (default: one per logical processor).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/files.hpp"
#include "base/pool.hpp"
#include "lasio/level_shift.hpp"

namespace {

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

// The generator's file of `points` points (format 3), made once and kept for later runs.
std::string input_file(const char* points_var, const char* points_default, const char* ext) {
  const std::string points = env_or(points_var, points_default);
  const std::string dir = env_or("FERLO_BENCH_DIR", "/tmp");
  const std::string p = dir + "/ferlo-bench-pf3-" + points + "." + ext;
  if (!ferlo::path_exists(p)) {
    const std::string cmd = std::string(FERLO_FIXTURE_TOOL) + " --out " + p + " --points " +
                            points + " --format 3 --seed 7 >/dev/null";
    if (std::system(cmd.c_str()) != 0) std::abort();
  }
  return p;
}

void run_shift(benchmark::State& state, const std::string& in, const std::string& out) {
  uint64_t points = 0;
  for (auto _ : state) {
    ferlo::remove_file_quietly(out);
    auto r = ferlo::level_shift_file(in, out, -0.35);
    if (!r.ok()) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    points += std::stoull(r->substr(r->find("points") + 16));
  }
  ferlo::remove_file_quietly(out);
  state.counters["Mpts/s"] = benchmark::Counter(static_cast<double>(points) / 1e6, benchmark::Counter::kIsRate);
  state.counters["workers"] = ferlo::pool_workers();
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["peak_rss_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}
void BM_LevelShiftLas(benchmark::State& state) {
  const std::string in = input_file("FERLO_BENCH_POINTS", "20000000", "las");
  run_shift(state, in, in + ".shifted.las");
}
BENCHMARK(BM_LevelShiftLas)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// LAZ in, LAZ out: decoding and encoding on the pool dominate.
void BM_LevelShiftLaz(benchmark::State& state) {
  const std::string in = input_file("FERLO_BENCH_LAZ_POINTS", "5000000", "laz");
  run_shift(state, in, in + ".shifted.laz");
}
BENCHMARK(BM_LevelShiftLaz)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  ferlo::init_pool(static_cast<unsigned>(std::atoi(env_or("FERLO_BENCH_WORKERS", "0").c_str())));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
