// ferlo classify as the library runs it: 20 M generated points (FERLO_BENCH_CLASSIFY_POINTS)
// LAZ to LAZ, with the command line's defaults: the cloth (relief, 1 m, threshold 0.1, pull
// 0.0845, at most 500 steps, despiking at 3 m), and the progressive TIN on the same cloud
// (20 m structure, 8 degrees, 0.5 m). The whole run is timed: two reads of the input (the
// surface pass and the output pass), the ground filter, and the compressed output.
//
// Outputs go to /dev/shm when there is one (FERLO_BENCH_OUT overrides), so that the disk's
// write-back of one run does not stall the next. The figures are page-cache throughput;
// peak_rss_MB is each benchmark's own resident high-water mark.
#include "classify/classify.hpp"

#include "bench_support.hpp"

namespace {

using namespace ferlo::bench;

ferlo::ClassifyParams defaults() {
  ferlo::ClassifyParams p;
  p.despike = 3;
  p.ignore_classes = {7};
  p.csf = ferlo::CsfSettings{0.1, 0.0845, 500, ferlo::Scene::Relief, false};
  p.cloth_resolution = 1;
  p.max_ram_gb = 12;
  p.ground_class = 2;
  return p;
}

std::string output_path() {
  const std::string dir =
      env_or("FERLO_BENCH_OUT", std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp");
  return dir + "/ferlo-bench-classify-" + std::to_string(::getpid()) + ".laz";
}

void run_classify(benchmark::State& state, const ferlo::ClassifyParams& p) {
  const std::string in = generated_input("FERLO_BENCH_CLASSIFY_POINTS", "20000000", "laz");
  const std::string out = output_path();
  const PeakMemory peak;
  uint64_t points = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ferlo::remove_file_quietly(out);
    state.ResumeTiming();
    auto r = ferlo::classify_file(in, out, p);
    if (!r.ok()) {
      state.SkipWithError(r.error().c_str());
      ferlo::remove_file_quietly(out);
      return;
    }
    const size_t at = r->find(" points\n");
    points += std::stoull(r->substr(r->rfind(' ', at - 1) + 1));
  }
  ferlo::remove_file_quietly(out);
  report_counters(state, points, peak);
}

void BM_ClassifyClothLaz(benchmark::State& state) { run_classify(state, defaults()); }
BENCHMARK(BM_ClassifyClothLaz)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ClassifyTinLaz(benchmark::State& state) {
  ferlo::ClassifyParams p = defaults();
  p.tin = ferlo::TinSettings{20, 8, 0.5, 60};
  run_classify(state, p);
}
BENCHMARK(BM_ClassifyTinLaz)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

FERLO_BENCH_MAIN()
