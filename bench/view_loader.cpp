// The 3D viewer's node loading on a COPC file of 20 M points (point format 7, indexed from the
// generator's point format 3 LAS file): every node requested once from 1 and from 6 loader
// threads, in nodes and points per second; and the open (hierarchy, sidecar check, root node
// and its intensity range) as the page's open runs it. Each round times the loaders with 1 and
// with 6 threads one after the other and the open; the figures are the medians of the rounds.
//
// Run: bench_view_loader; FERLO_BENCH_POINTS overrides the size, FERLO_BENCH_ROUNDS the rounds
// (default 3), FERLO_BENCH_OUT the folder of the COPC file (default /dev/shm). Page-cache
// figures: the file was written just before and is read from memory.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "copc/index.hpp"
#include "viewer/loader.hpp"
#include "viewer/open.hpp"

namespace {

using namespace ferlo::bench;
using Clock = std::chrono::steady_clock;
using ferlo::viewer::LoadedNode;
using ferlo::viewer::NodeFailure;
using ferlo::viewer::NodeVertices;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Seconds to have every node requested and answered with `loaders` threads.
double load_every_node(const ferlo::viewer::SharedSource& cloud, uint64_t loaders,
                       uint64_t* points) {
  ferlo::viewer::Viewer v(ferlo::viewer::kAllClasses, Clock::now());
  ferlo::viewer::open_view_cloud(v, cloud, loaders);
  const Clock::time_point t = Clock::now();
  for (const ferlo::Entry& e : cloud->entries) v.requests->send(e.key);
  *points = 0;
  for (size_t i = 0; i < cloud->entries.size(); ++i) {
    std::optional<LoadedNode> m = v.loaded->receive();
    if (!m) die("the loaders ended early");
    if (const auto* f = std::get_if<NodeFailure>(&*m)) die(f->text);
    *points += std::get<NodeVertices>(*m).vertices.size();
  }
  return seconds_since(t);
}

void BM_ViewLoaders(benchmark::State& state) {
  const std::string las = generated_input("FERLO_BENCH_POINTS", "20000000", "las");
  const std::string copc = env_or("FERLO_BENCH_OUT", "/dev/shm") + "/ferlo-bench-view-" +
                           std::to_string(::getpid()) + ".copc.laz";
  const int rounds = std::max(1, std::atoi(env_or("FERLO_BENCH_ROUNDS", "3").c_str()));
  ferlo::remove_file_quietly(copc);
  auto made = ferlo::index_to_copc(las, copc, {4.0, 128});
  if (!made) die(made.error());
  auto source = ferlo::copcview::open_copc_source(copc);
  if (!source) die(source.error());
  const ferlo::viewer::SharedSource cloud = *source;
  if (cloud->point_format != 7) die("the COPC file is not of point format 7");

  std::vector<double> one_s, six_s, open_s;
  uint64_t points = 0;
  for (auto _ : state) {
    for (int r = 0; r < rounds; ++r) {
      const double a = load_every_node(cloud, 1, &points);
      const double b = load_every_node(cloud, 6, &points);
      ferlo::viewer::ViewerHolder holder(6);
      ferlo::viewer::create_viewer(*holder.borrow(), Clock::now());
      const Clock::time_point t = Clock::now();
      const std::string status = ferlo::viewer::open_from_page(holder, copc);
      const double c = seconds_since(t);
      if (r == 0) std::fprintf(stderr, "%s\n", status.c_str());
      std::fprintf(stderr, "round %d: 1 loader %.2f s, 6 loaders %.2f s, open %.3f s\n", r + 1, a,
                   b, c);
      one_s.push_back(a);
      six_s.push_back(b);
      open_s.push_back(c);
    }
  }
  ferlo::remove_file_quietly(copc);
  const double nodes = static_cast<double>(cloud->entries.size());
  state.counters["nodes"] = nodes;
  state.counters["points"] = static_cast<double>(points);
  state.counters["1_loader_nodes/s"] = nodes / median(one_s);
  state.counters["1_loader_Mpts/s"] = static_cast<double>(points) / 1e6 / median(one_s);
  state.counters["6_loaders_nodes/s"] = nodes / median(six_s);
  state.counters["6_loaders_Mpts/s"] = static_cast<double>(points) / 1e6 / median(six_s);
  state.counters["open_s"] = median(open_s);
  state.counters["cores"] = std::thread::hardware_concurrency();
}
BENCHMARK(BM_ViewLoaders)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

FERLO_BENCH_MAIN()
