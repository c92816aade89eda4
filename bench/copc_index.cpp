// COPC indexing of a 20 M point, point format 3 LAS file made by the fixture generator.
// Run: bench_copc_index [--benchmark_...]; FERLO_BENCH_POINTS overrides the size,
// FERLO_BENCH_WORKERS the pool size (default: one per logical processor) and
// FERLO_BENCH_SPAN the node span (default 128).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/files.hpp"
#include "base/pool.hpp"
#include "copc/index.hpp"

namespace {

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

const std::string& input_file() {
  static const std::string path = [] {
    const std::string points = env_or("FERLO_BENCH_POINTS", "20000000");
    const std::string dir = env_or("FERLO_BENCH_DIR", "/tmp");
    const std::string p = dir + "/ferlo-bench-pf3-" + points + ".las";
    if (!ferlo::path_exists(p)) {
      const std::string cmd = std::string(FERLO_FIXTURE_TOOL) + " --out " + p + " --points " +
                              points + " --format 3 --seed 7";
      if (std::system(cmd.c_str()) != 0) std::abort();
    }
    return p;
  }();
  return path;
}

void BM_IndexToCopc(benchmark::State& state) {
  const std::string in = input_file();
  const std::string out = in + ".copc.laz";
  const uint32_t span = static_cast<uint32_t>(std::atoi(env_or("FERLO_BENCH_SPAN", "128").c_str()));
  uint64_t points = 0;
  bool shown = false;
  for (auto _ : state) {
    ferlo::remove_file_quietly(out);
    auto r = ferlo::index_to_copc(in, out, {4.0, span});
    if (!r.ok()) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    points += std::stoull(r->substr(r->find("points") + 16));
    if (!shown) std::fprintf(stderr, "%s", r->c_str());
    shown = true;
  }
  ferlo::remove_file_quietly(out);
  state.counters["Mpts/s"] =
      benchmark::Counter(static_cast<double>(points) / 1e6, benchmark::Counter::kIsRate);
  state.counters["workers"] = ferlo::pool_workers();
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["peak_rss_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_IndexToCopc)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  ferlo::init_pool(static_cast<unsigned>(std::atoi(env_or("FERLO_BENCH_WORKERS", "0").c_str())));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
