// Height conversion LAS -> LAS of the fixture generator's 20 M points of format 3 (UTM zone
// 47N, EPSG:32647) with a 1-arc-minute grid over Thailand, and PROJ itself on the same points
// in the same round: its pipeline of inverse UTM and vgridshift over the same grid, through
// the PROJ API on one thread, on the points already in memory (so it pays for no file at
// all). Each repetition is one round: the conversion on every worker, the conversion on one
// worker, then PROJ; the ratios are taken within the round and the aggregates give their
// median. per_core_vs_proj divides the all-worker rate by the worker count (the pass is bound
// by reading and writing the file long before it runs out of cores); per_cpu_s_vs_proj
// divides by the CPU seconds the pass really used; 1w_vs_proj is one worker against PROJ.
// FERLO_BENCH_POINTS sets the size, FERLO_BENCH_WORKERS the pool, FERLO_BENCH_OUT where outputs go
// (default /dev/shm).
#include <proj.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/pool.hpp"
#include "bench_support.hpp"
#include "crs/resolve.hpp"
#include "geoid/geoid.hpp"
#include "lasio/convert_heights.hpp"
#include "lasio/layout.hpp"
#include "lasio/reader.hpp"

namespace {

using namespace ferlo::bench;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// 97 to 106 E, 5 to 21 N at one minute of arc: 541 x 961 nodes of a smooth surface.
std::string one_minute_grid(const std::string& dir) {
  const std::string path = dir + "/ferlo-bench-geoid-1min.gtx";
  if (ferlo::path_exists(path)) return path;
  const int32_t rows = 16 * 60 + 1, cols = 9 * 60 + 1;
  const double step = 1.0 / 60;
  std::vector<uint8_t> bytes;
  auto put = [&](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) bytes.push_back(b[n - 1 - i]);  // big-endian
  };
  const double head[4] = {5.0, 97.0, step, step};
  for (double v : head) put(&v, 8);
  put(&rows, 4);
  put(&cols, 4);
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < cols; ++c) {
      const float v = static_cast<float>(-30 + 6 * std::sin(r * 0.013) + 4 * std::cos(c * 0.021));
      put(&v, 4);
    }
  }
  const std::string part = path + ".part" + std::to_string(::getpid());
  {
    std::ofstream f(part, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    if (!f) die("cannot write " + part);
  }
  std::filesystem::rename(part, path);
  return path;
}

// The X and Y of every point, for PROJ.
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

// PROJ's own pipeline over the points, on this thread; the points per second.
double proj_rate(const std::string& grid, std::vector<double>& x, std::vector<double>& y,
                 std::vector<double>& z) {
  PJ_CONTEXT* ctx = proj_context_create();
  const std::string pipeline =
      "+proj=pipeline +step +inv +proj=utm +zone=47 +ellps=WGS84 +step +proj=vgridshift +grids=" +
      grid + " +multiplier=-1";
  PJ* p = proj_create(ctx, pipeline.c_str());
  if (p == nullptr) die("PROJ refuses " + pipeline);
  const auto start = Clock::now();
  proj_trans_generic(p, PJ_FWD, x.data(), sizeof(double), x.size(), y.data(), sizeof(double),
                     y.size(), z.data(), sizeof(double), z.size(), nullptr, 0, 0);
  const double s = seconds_since(start);
  proj_destroy(p);
  proj_context_destroy(ctx);
  return static_cast<double>(x.size()) / s;
}

// CPU seconds (user and system) of the whole process so far.
double cpu_seconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One conversion: (points, seconds).
std::pair<double, double> convert_once(const std::string& in, const std::string& out,
                                       const ferlo::GeoidGrid& grid,
                                       const ferlo::ResolvedCrs& crs) {
  ferlo::remove_file_quietly(out);
  const auto start = Clock::now();
  auto r = ferlo::convert_heights(in, out, grid, crs, ferlo::HeightDirection::ToOrthometric, false,
                                  std::nullopt);
  const double s = seconds_since(start);
  if (!r) die(r.error());
  ferlo::remove_file_quietly(out);
  return {static_cast<double>(report_points(*r)), s};
}

void BM_HeightGeoidLas(benchmark::State& state) {
  const std::string in = generated_input("FERLO_BENCH_POINTS", "20000000", "las");
  const std::string out_dir = env_or("FERLO_BENCH_OUT", "/dev/shm");
  const std::string out = out_dir + "/ferlo-bench-geoid-out.las";
  const std::string grid_path = one_minute_grid(out_dir);
  auto grid = ferlo::open_geoid_grid(grid_path, 1);
  if (!grid) die(grid.error());
  auto crs = ferlo::resolve_crs("EPSG:32647");
  if (!crs) die(crs.error());
  const unsigned workers = ferlo::pool_workers();
  std::vector<double> x, y, z;
  for (auto _ : state) {
    // The pass on every worker, its memory alone in the high-water mark.
    const PeakMemory peak;
    const double cpu0 = cpu_seconds();
    const auto [points, seconds] = convert_once(in, out, *grid, *crs);
    const double cpu = cpu_seconds() - cpu0;
    const double all = points / seconds;
    const double peak_mb = peak.available() ? peak.peak_mb() : -1;
    ferlo::rebuild_pool_for_tests(1);
    const auto [points1, seconds1] = convert_once(in, out, *grid, *crs);
    const double one = points1 / seconds1;
    ferlo::rebuild_pool_for_tests(workers);
    load_xy(in, x, y);
    z.assign(x.size(), 100.0);
    const double proj = proj_rate(grid_path, x, y, z);
    std::vector<double>().swap(x);
    std::vector<double>().swap(y);
    std::vector<double>().swap(z);
    state.SetIterationTime(seconds);  // the time shown is the conversion on every worker
    state.counters["ours_Mpts/s"] = all / 1e6;
    state.counters["ours_1w_Mpts/s"] = one / 1e6;
    state.counters["proj_1t_Mpts/s"] = proj / 1e6;
    state.counters["per_core_vs_proj"] = all / workers / proj;
    state.counters["1w_vs_proj"] = one / proj;
    // Points per CPU second on every worker, against PROJ's points per (one thread's) second.
    state.counters["per_cpu_s_vs_proj"] = points / cpu / proj;
    state.counters["workers"] = workers;
    if (peak_mb >= 0) state.counters["peak_rss_MB"] = peak_mb;
  }
}
BENCHMARK(BM_HeightGeoidLas)
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(false)
    ->DisplayAggregatesOnly(true);

}  // namespace

FERLO_BENCH_MAIN()
