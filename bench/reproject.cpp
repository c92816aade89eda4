// Reprojection LAS -> LAS of the fixture generator's 20 M points of format 3 from UTM zone 47N
// (EPSG:32647) into the Rayong province zone (a Lambert conformal conic), and PROJ itself on
// the same points in the same round: the same two PROJ strings through proj_create_crs_to_crs
// and proj_trans_generic on one thread (as cs2cs does), on the points already in memory, so
// it pays for no file at all. Each repetition is one round: the pass on every worker, the pass
// on one worker, then PROJ; the ratios are taken within the round and the aggregates give their
// median. per_core_vs_proj divides the all-worker rate by the worker count: every point costs
// what PROJ costs, so 1 means the pass scales PROJ's work over the cores with the file work
// overlapped. FERLO_BENCH_POINTS sets the size, FERLO_BENCH_WORKERS the pool, FERLO_BENCH_OUT
// where outputs go (default /dev/shm).
#include "lasio/reproject.hpp"

#include <proj.h>
#include <sys/resource.h>

#include <chrono>
#include <vector>

#include "base/pool.hpp"
#include "bench_support.hpp"
#include "crs/resolve.hpp"
#include "lasio/layout.hpp"
#include "lasio/reader.hpp"

namespace {

using namespace ferlo::bench;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

double cpu_seconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void load_xy(const std::string& path, std::vector<double>& x, std::vector<double>& y) {
  auto reader = ferlo::open_point_file(path);
  if (!reader) die(reader.error());
  const ferlo::AxisTransforms t = reader->header().transforms;
  x.clear();
  y.clear();
  x.reserve(reader->header().point_count);
  y.reserve(reader->header().point_count);
  ferlo::RawPointBatch batch;
  for (;;) {
    if (!reader->read_batch(batch, ferlo::kBatchRecords)) die("reading " + path);
    if (batch.count == 0) break;
    for (size_t i = 0; i < batch.count; ++i) {
      const ferlo::Xyz p = ferlo::point_xyz(batch.record(i), batch.record_length, t);
      x.push_back(p.x);
      y.push_back(p.y);
    }
  }
}

// PROJ's own transformation of the points on this thread; the points per second.
double proj_rate(const std::string& from, const std::string& to, std::vector<double>& x,
                 std::vector<double>& y) {
  PJ_CONTEXT* ctx = proj_context_create();
  PJ* raw = proj_create_crs_to_crs(ctx, (from + " +type=crs").c_str(), (to + " +type=crs").c_str(),
                                   nullptr);
  if (raw == nullptr) die("PROJ refuses " + from + " -> " + to);
  PJ* p = proj_normalize_for_visualization(ctx, raw);
  proj_destroy(raw);
  const auto start = Clock::now();
  proj_trans_generic(p, PJ_FWD, x.data(), sizeof(double), x.size(), y.data(), sizeof(double),
                     y.size(), nullptr, 0, 0, nullptr, 0, 0);
  const double s = seconds_since(start);
  proj_destroy(p);
  proj_context_destroy(ctx);
  return static_cast<double>(x.size()) / s;
}

std::pair<double, double> reproject_once(const std::string& in, const std::string& out,
                                         const ferlo::ReprojectParams& params) {
  ferlo::remove_file_quietly(out);
  const auto start = Clock::now();
  auto r = ferlo::reproject_file(in, out, params);
  const double s = seconds_since(start);
  if (!r) die(r.error());
  ferlo::remove_file_quietly(out);
  return {static_cast<double>(report_points(*r)), s};
}

void BM_ReprojectLas(benchmark::State& state) {
  const std::string in = generated_input("FERLO_BENCH_POINTS", "20000000", "las");
  const std::string out = env_or("FERLO_BENCH_OUT", "/dev/shm") + "/ferlo-bench-reproject-out.las";
  auto from = ferlo::resolve_crs("EPSG:32647");
  auto to = ferlo::resolve_crs("ldp:Rayong");
  if (!from || !to) die("the catalogue lacks EPSG:32647 or ldp:Rayong");
  ferlo::ReprojectParams params;
  params.target_wkt = to->wkt;
  params.source_proj = from->proj;
  params.target_proj = to->proj;
  params.source_name = from->name;
  params.target_name = to->name;
  params.target_label = to->label;
  const unsigned workers = ferlo::pool_workers();
  std::vector<double> x, y;
  for (auto _ : state) {
    const PeakMemory peak;
    const double cpu0 = cpu_seconds();
    const auto [points, seconds] = reproject_once(in, out, params);
    const double cpu = cpu_seconds() - cpu0;
    const double all = points / seconds;
    const double peak_mb = peak.available() ? peak.peak_mb() : -1;
    ferlo::rebuild_pool_for_tests(1);
    const auto [points1, seconds1] = reproject_once(in, out, params);
    const double one = points1 / seconds1;
    ferlo::rebuild_pool_for_tests(workers);
    load_xy(in, x, y);
    const double proj = proj_rate(params.source_proj, params.target_proj, x, y);
    std::vector<double>().swap(x);
    std::vector<double>().swap(y);
    state.SetIterationTime(seconds);  // the time shown is the pass on every worker
    state.counters["ours_Mpts/s"] = all / 1e6;
    state.counters["ours_1w_Mpts/s"] = one / 1e6;
    state.counters["proj_1t_Mpts/s"] = proj / 1e6;
    state.counters["per_core_vs_proj"] = all / workers / proj;
    state.counters["1w_vs_proj"] = one / proj;
    state.counters["per_cpu_s_vs_proj"] = points / cpu / proj;
    state.counters["workers"] = workers;
    if (peak_mb >= 0) state.counters["peak_rss_MB"] = peak_mb;
  }
}
BENCHMARK(BM_ReprojectLas)
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(false)
    ->DisplayAggregatesOnly(true);

}  // namespace

FERLO_BENCH_MAIN()
