// What the benchmark programs share: settings from the environment, the generator's input
// files, the counters every run reports, and a main that sizes the pool first.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/files.hpp"
#include "base/pool.hpp"

namespace ferlo::bench {

inline std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

// The generator's point format 3 file of the points named by `points_var`, made once in
// FERLO_BENCH_DIR (default /tmp) and kept for later runs.
inline std::string generated_input(const char* points_var, const char* points_default,
                                   const char* ext) {
  const std::string points = env_or(points_var, points_default);
  const std::string dir = env_or("FERLO_BENCH_DIR", "/tmp");
  const std::string p = dir + "/ferlo-bench-pf3-" + points + "." + ext;
  if (!path_exists(p)) {
    const std::string cmd = std::string(FERLO_FIXTURE_TOOL) + " --out " + p + " --points " +
                            points + " --format 3 --seed 7 >/dev/null";
    if (std::system(cmd.c_str()) != 0) std::abort();
  }
  return p;
}

// Points per second, the worker count and the peak resident memory of the process.
inline void report_counters(benchmark::State& state, uint64_t points) {
  state.counters["Mpts/s"] =
      benchmark::Counter(static_cast<double>(points) / 1e6, benchmark::Counter::kIsRate);
  state.counters["workers"] = pool_workers();
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["peak_rss_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}

// The points count of a report's "  points          N" line.
inline uint64_t report_points(const std::string& report) {
  return std::stoull(report.substr(report.find("  points") + 18));
}

}  // namespace ferlo::bench

// The pool is sized once, from FERLO_BENCH_WORKERS (0 or unset: one per processor).
#define FERLO_BENCH_MAIN()                                                                       \
  int main(int argc, char** argv) {                                                              \
    ferlo::init_pool(                                                                            \
        static_cast<unsigned>(std::atoi(ferlo::bench::env_or("FERLO_BENCH_WORKERS", "0").c_str()))); \
    benchmark::Initialize(&argc, argv);                                                          \
    benchmark::RunSpecifiedBenchmarks();                                                         \
    benchmark::Shutdown();                                                                       \
    return 0;                                                                                    \
  }
