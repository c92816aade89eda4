// The cloth keeps within the 72 bytes a node that its memory ceiling books: the raster, the
// despike copy, the terrain map, the working arrays of the steps and the slope step, and the
// surface it returns, all counted at their highest.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "base/pool.hpp"
#include "csf/csf.hpp"
#include "csf/scene_cloud.hpp"

namespace {

std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

void* counted_alloc(size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  const int64_t now = g_live.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) +
                      static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  return p;
}

void counted_free(void* p) {
  if (!p) return;
  g_live.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
  std::free(p);
}

}  // namespace

void* operator new(size_t size) { return counted_alloc(size); }
void* operator new[](size_t size) { return counted_alloc(size); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, size_t) noexcept { counted_free(p); }
void operator delete[](void* p, size_t) noexcept { counted_free(p); }

namespace ferlo {
namespace {

// Heap bytes at their highest while `run` runs, above what was live when it started.
template <class F>
int64_t peak_heap_of(F&& run) {
  const int64_t base = g_live.load();
  g_peak.store(base);
  run();
  return g_peak.load() - base;
}

TEST(ClothMemory, StaysWithinTheBytesItsCeilingBooksPerNode) {
  for (const fixture::Terrain terrain : {fixture::Terrain::kHilly, fixture::Terrain::kFlat}) {
    const test::SceneCloud cloud = test::make_scene_cloud(terrain, 260, 5);
    // A sparse cloud too: whole rows and columns without a point, so the terrain needs the
    // breadth-first map.
    std::vector<Xyz> pts = test::offered_points(cloud, false);
    if (terrain == fixture::Terrain::kFlat) {
      std::vector<Xyz> sparse;
      for (const Xyz& p : pts) {
        if (static_cast<int64_t>(p.x) % 40 < 3 && static_cast<int64_t>(p.y) % 30 < 2) {
          sparse.push_back(p);
        }
      }
      pts = sparse;
    }
    for (const unsigned workers : {1u, 8u}) {
      rebuild_pool_for_tests(workers);
      uint64_t nodes = 0;
      const int64_t peak = peak_heap_of([&] {
        auto raster = new_cloth_raster(cloud.min_x, cloud.min_y, cloud.max_x, cloud.max_y, 1,
                                       surface_node_limit(12));
        ASSERT_TRUE(raster.ok());
        nodes = raster->cols * raster->rows;
        cloth_raster_add_points(*raster, pts.data(), pts.size());
        despike_cloth_raster(*raster, 3);
        auto s = run_csf(*raster, CsfSettings{0.1, 0.0845, 500, Scene::Relief, true});
        ASSERT_TRUE(s.ok()) << s.error();
      });
      std::printf("  %s, %u workers: %.1f bytes a node at the highest\n",
                  terrain == fixture::Terrain::kFlat ? "sparse" : "dense", workers,
                  static_cast<double>(peak) / static_cast<double>(nodes));
      EXPECT_GT(nodes, 60000u);
      EXPECT_LE(peak, static_cast<int64_t>(kSurfaceNodeBytes * nodes))
          << peak / static_cast<double>(nodes) << " bytes a node with " << workers << " workers";
      EXPECT_GT(peak, static_cast<int64_t>(40 * nodes));  // the count does see the arrays
    }
  }
  rebuild_pool_for_tests(0);
}

}  // namespace
}  // namespace ferlo
