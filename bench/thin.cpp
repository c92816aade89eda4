// Thinning 20 M points of point format 3 from the fixture generator, LAZ to LAZ, by each
// method: 2D grid 0.5 m, every 10th point, by density 4 m / 0.25 m and 1 m / 0.05 m, and a
// 0.5 m grid keeping the lowest point (two reads). FERLO_BENCH_THIN_POINTS overrides the
// size, FERLO_BENCH_WORKERS the pool size; outputs go to FERLO_BENCH_OUT (default /dev/shm
// when there is one). index_MB is the estimate the report gives for the thinning index.
#include "bench_support.hpp"
#include "thin/params.hpp"

namespace {

using namespace ferlo::bench;
namespace thin = ferlo::thin;

std::string output_path(const std::string& name) {
  const std::string fallback = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
  return env_or("FERLO_BENCH_OUT", fallback.c_str()) + "/ferlo-bench-thin-" +
         std::to_string(::getpid()) + "-" + name + ".laz";
}

// The number after `label` in the report, or 0.
double report_value(const std::string& report, const std::string& label) {
  const size_t at = report.find(label);
  return at == std::string::npos ? 0 : std::stod(report.substr(at + label.size()));
}

void run_thin(benchmark::State& state, const thin::ThinParams& p, const std::string& name) {
  const std::string in = generated_input("FERLO_BENCH_THIN_POINTS", "20000000", "laz");
  const std::string out = output_path(name);
  const PeakMemory peak;
  uint64_t points = 0;
  double index_mb = 0, kept = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ferlo::remove_file_quietly(out);
    state.ResumeTiming();
    auto r = thin::check_thin_args(in, out, p);
    if (!r.ok()) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    points += static_cast<uint64_t>(report_value(*r, "  points read     "));
    index_mb = report_value(*r, "  index           ");
    kept = report_value(*r, "  kept            ");
  }
  ferlo::remove_file_quietly(out);
  report_counters(state, points, peak);
  state.counters["index_MB"] = index_mb;
  state.counters["kept_M"] = kept / 1e6;
}

thin::ThinParams with(thin::ThinMethod m, thin::Keep keep = thin::Keep::First) {
  thin::ThinParams p;
  p.method = m;
  p.keep = keep;
  return p;
}

void BM_ThinGrid2D(benchmark::State& s) { run_thin(s, with(thin::Grid2D{0.5}), "grid"); }
void BM_ThinByOrder(benchmark::State& s) { run_thin(s, with(thin::ByOrder{10}), "order"); }
void BM_ThinByDensity4m(benchmark::State& s) {
  run_thin(s, with(thin::ByDensity{4, 0.25}), "density4");
}
void BM_ThinByDensity1m(benchmark::State& s) {
  run_thin(s, with(thin::ByDensity{1, 0.05}), "density1");
}
void BM_ThinGrid2DLowest(benchmark::State& s) {
  run_thin(s, with(thin::Grid2D{0.5}, thin::Keep::Lowest), "lowest");
}
BENCHMARK(BM_ThinGrid2D)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ThinByOrder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ThinByDensity4m)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ThinByDensity1m)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ThinGrid2DLowest)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

FERLO_BENCH_MAIN()
