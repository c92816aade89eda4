// Apply-edits against a full re-index, in the same run: a 20 M point COPC file (indexed
// from the generator's point format 3 LAS file) with edits in 1 % of its nodes. Each round
// times, one after the other, apply-edits (reading the edit list included), indexing the
// LAS file again and re-indexing the COPC file itself; the figures are the medians of the
// rounds and of the ratios taken within each round, since this machine's speed drifts
// between minutes.
//
// Run: bench_apply_edits; FERLO_BENCH_POINTS overrides the size, FERLO_BENCH_ROUNDS the
// rounds (default 3), FERLO_BENCH_WORKERS the pool size, FERLO_BENCH_OUT the folder of the
// outputs (default /dev/shm). Page-cache figures: inputs and outputs stay in memory.
#include "copcpatch/apply_edits.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "copc/index.hpp"
#include "edits/edit_file.hpp"

namespace {

using namespace ferlo::bench;
using Clock = std::chrono::steady_clock;

// Every hundredth node in key order gets edits: a third of its points a new class, every
// tenth point deleted (a run each), so that the list has many runs as a fence selection
// and single clicks make them.
ferlo::EditList one_percent_of_nodes(const ferlo::CopcHierarchy& h, uint64_t* nodes,
                                     uint64_t* points) {
  ferlo::EditList list;
  *nodes = 0;
  *points = 0;
  for (size_t i = 0; i < h.entries.size(); i += 100) {
    const ferlo::Entry& e = h.entries[i];
    if (e.point_count <= 0) continue;
    const uint32_t n = static_cast<uint32_t>(e.point_count);
    ferlo::set_run_edit(list, e.key, 0, n / 3, {7, std::nullopt});
    for (uint32_t p = n / 3; p < n; p += 10)
      ferlo::set_point_edit(list, e.key, p, {std::nullopt, true});
    ++*nodes;
    *points += n;
  }
  return list;
}

void remove_or_die(const std::string& p) {
  ferlo::remove_file_quietly(p);
  if (ferlo::path_exists(p)) die("cannot remove " + p);
}

void BM_ApplyEditsAgainstReindex(benchmark::State& state) {
  const std::string las = generated_input("FERLO_BENCH_POINTS", "20000000", "las");
  const std::string out_dir = env_or("FERLO_BENCH_OUT", "/dev/shm");
  const std::string stem = out_dir + "/ferlo-bench-apply-edits-" + std::to_string(::getpid());
  const std::string copc = stem + ".copc.laz";
  const std::string edited = stem + ".edited.copc.laz";
  const std::string indexed = stem + ".indexed.copc.laz";
  const std::string reindexed = stem + ".reindexed.copc.laz";
  const int rounds = std::max(1, std::atoi(env_or("FERLO_BENCH_ROUNDS", "3").c_str()));

  auto made = ferlo::index_to_copc(las, copc, {4.0, 128});
  if (!made) die(made.error());
  auto h = ferlo::read_copc_hierarchy(copc);
  if (!h) die(h.error());
  uint64_t edited_nodes = 0, node_points = 0;
  const ferlo::EditList list = one_percent_of_nodes(*h, &edited_nodes, &node_points);
  const std::string sidecar = ferlo::default_edit_list_path(copc);
  auto stamp = ferlo::identity_stamp(copc);
  if (!stamp) die(stamp.error());
  ferlo::Status saved = ferlo::write_edit_list(list, sidecar, stamp->size, stamp->modified);
  if (!saved) die(saved.error());

  std::vector<double> apply_s, index_s, reindex_s, ratio_index, ratio_reindex;
  for (auto _ : state) {
    for (int r = 0; r < rounds; ++r) {
      for (const std::string* p : {&edited, &indexed, &reindexed}) remove_or_die(*p);
      Clock::time_point t = Clock::now();
      auto loaded = ferlo::load_edit_list(sidecar, stamp->size, stamp->modified, h->point_count);
      if (!loaded) die(loaded.error());
      auto applied = ferlo::apply_edits(copc, *loaded, edited);
      if (!applied) die(applied.error());
      const double a = seconds_since(t);
      if (r == 0) std::fprintf(stderr, "%s", applied->c_str());
      t = Clock::now();
      auto i1 = ferlo::index_to_copc(las, indexed, {4.0, 128});
      if (!i1) die(i1.error());
      const double b = seconds_since(t);
      t = Clock::now();
      auto i2 = ferlo::index_to_copc(copc, reindexed, {4.0, 128});
      if (!i2) die(i2.error());
      const double c = seconds_since(t);
      std::fprintf(
          stderr,
          "round %d: apply-edits %.3f s, index of the LAS %.2f s, re-index of the COPC %.2f s\n",
          r + 1, a, b, c);
      apply_s.push_back(a);
      index_s.push_back(b);
      reindex_s.push_back(c);
      ratio_index.push_back(a / b);
      ratio_reindex.push_back(a / c);
    }
  }
  for (const std::string* p : {&edited, &indexed, &reindexed, &copc, &sidecar}) remove_or_die(*p);
  state.counters["nodes"] = static_cast<double>(h->entries.size());
  state.counters["edited_nodes"] = static_cast<double>(edited_nodes);
  state.counters["edited_node_points"] = static_cast<double>(node_points);
  state.counters["apply_s"] = median(apply_s);
  state.counters["index_las_s"] = median(index_s);
  state.counters["reindex_copc_s"] = median(reindex_s);
  state.counters["apply/index"] = median(ratio_index);
  state.counters["apply/reindex"] = median(ratio_reindex);
  state.counters["workers"] = ferlo::pool_workers();
  state.counters["cores"] = std::thread::hardware_concurrency();
}
BENCHMARK(BM_ApplyEditsAgainstReindex)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

FERLO_BENCH_MAIN()
