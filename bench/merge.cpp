// Merging 4 LAZ tiles of 5 M points each (FERLO_BENCH_MERGE_POINTS) into one LAZ, as the
// library runs it: the tiles differ in scale (0.01 and 0.001) and offsets, so every point is
// re-expressed. Each repetition is one round: the merge on every worker, then on one, and the
// ratio is taken within the round (the host's speed drifts between rounds). peak_rss_MB is the
// resident high-water mark of the all-worker merge alone; peak_rss_8_MB that of a merge of the
// same tiles listed twice (twice the points), which must not be higher: what is held is the
// batches and chunks in flight, not the cloud. Outputs go to FERLO_BENCH_OUT (default
// /dev/shm), so that the disk's write-back does not stall the runs.
#include <chrono>

#include "bench_support.hpp"
#include "merge/pass.hpp"
#include "merge/plan.hpp"

namespace {

using namespace ferlo::bench;
using Clock = std::chrono::steady_clock;

std::vector<std::string> tiles() {
  const std::string points = env_or("FERLO_BENCH_MERGE_POINTS", "5000000");
  if (points.empty() || points.find_first_not_of("0123456789") != std::string::npos) {
    die("FERLO_BENCH_MERGE_POINTS must be a number of points, not '" + points + "'");
  }
  struct Tile {
    const char* scale;
    const char* offset_x;
    const char* offset_y;
  };
  const Tile kinds[] = {{"0.01", "661000", "1521000"},
                        {"0.001", "660000", "1520000"},
                        {"0.01", "662000", "1522000"},
                        {"0.001", "661000", "1522000"}};
  std::vector<std::string> out;
  uint64_t seed = 11;
  for (const Tile& t : kinds) {
    const std::string options = std::string(" --scale ") + t.scale + " --offset-x " + t.offset_x +
                                " --offset-y " + t.offset_y;
    const std::string tag = std::string("merge-") + t.scale + "-" + t.offset_x + "-" + t.offset_y;
    out.push_back(generated_file(points, seed++, "laz", options, tag));
  }
  return out;
}

// One merge: (points, seconds).
std::pair<double, double> merge_once(const std::vector<std::string>& inputs,
                                     const std::string& out) {
  auto plan = ferlo::build_merge_plan(inputs, false);
  if (!plan) die(plan.error());
  ferlo::remove_file_quietly(out);
  const auto start = Clock::now();
  auto r = ferlo::merge_files(*plan, out);
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  if (!r) die(r.error());
  ferlo::remove_file_quietly(out);
  return {static_cast<double>(report_points(*r)), s};
}

void BM_MergeLaz(benchmark::State& state) {
  const std::vector<std::string> inputs = tiles();
  std::vector<std::string> twice = inputs;
  twice.insert(twice.end(), inputs.begin(), inputs.end());
  const std::string out = env_or("FERLO_BENCH_OUT", "/dev/shm") + "/ferlo-bench-merge-out.laz";
  const unsigned workers = ferlo::pool_workers();
  for (auto _ : state) {
    double peak_mb = -1, peak8_mb = -1;
    double points = 0, seconds = 0;
    {
      const PeakMemory peak;
      std::tie(points, seconds) = merge_once(inputs, out);
      if (peak.available()) peak_mb = peak.peak_mb();
    }
    {
      const PeakMemory peak;
      merge_once(twice, out);
      if (peak.available()) peak8_mb = peak.peak_mb();
    }
    ferlo::rebuild_pool_for_tests(1);
    const auto [points1, seconds1] = merge_once(inputs, out);
    ferlo::rebuild_pool_for_tests(workers);
    const double all = points / seconds, one = points1 / seconds1;
    state.SetIterationTime(seconds);  // the time shown is the merge on every worker
    state.counters["Mpts/s"] = all / 1e6;
    state.counters["1w_Mpts/s"] = one / 1e6;
    state.counters["speedup"] = all / one;
    state.counters["workers"] = workers;
    if (peak_mb >= 0) state.counters["peak_rss_MB"] = peak_mb;
    if (peak8_mb >= 0) state.counters["peak_rss_8_MB"] = peak8_mb;
  }
}
BENCHMARK(BM_MergeLaz)
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(false)
    ->DisplayAggregatesOnly(true);

}  // namespace

FERLO_BENCH_MAIN()
