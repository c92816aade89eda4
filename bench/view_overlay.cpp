// The 3D viewer's overlay of one frame on one thread: the head-up lines, the measurement and
// fence overlay and the glyph instances made from them with the full help shown, at 1280 x 720
// and text scale 2, through the frame's one call. The measurements are 52 distance paths of 10
// points on the ground in view, about 8,000 squares with their dots; the head-up lines hold a
// clip line, two messages, the tool, the last measurement, a selection and edits. The
// allocations of 100 frames after the first are counted (`allocs/frame`).
#include "allocation_count.hpp"
#include "bench_support.hpp"
#include "viewer/camera.hpp"
#include "viewer/frame.hpp"
#include "viewer/frame_overlay.hpp"

namespace {

using namespace ferlo;
using namespace ferlo::viewer;

Viewer busy_viewer() {
  Viewer v(kAllClasses, {});
  auto c = std::make_shared<copcview::CopcSource>();
  c->centre = {654321.25, 1543210.5, 12.75};
  c->half_size = 200;
  c->z_min = -20;
  c->z_max = 60;
  v.cloud = c;
  v.view_width = 1280;
  v.view_height = 720;
  v.scale_factor = 1.0;
  v.text_mode = 1;
  v.eye = {0, -260, 90};
  v.yaw = std::numbers::pi / 2;
  v.pitch = -0.45;
  v.status_text = "58 fps 17.2 ms  4.97 of 6.0 M pts  812 nodes (3 loading)";
  v.clip.on = true;
  v.clip.lo = {-40, -30, -5};
  v.clip.hi = {40, 30, 25};
  v.messages = {{"view 3 saved", kInfoColour}, {"loaded 12 edits from a.ferlo-edits", kInfoColour}};
  v.tool = 2;
  v.selection[VoxelKey{3, 1, 2, 0}] = std::vector<uint32_t>(123'456, 0);
  v.edit_counts = {4'567, 4'000, 567};
  // Zigzag paths over the ground, each segment some 90 pixels on the picture.
  for (int m = 0; m < 52; ++m) {
    Measurement d;
    d.kind = 2;
    for (int k = 0; k < 10; ++k) {
      d.points.push_back({-135.0 + 30.0 * k, -60.0 + 2.4 * m, (k % 2) * 30.0});
    }
    v.measurements.push_back(std::move(d));
  }
  for (int k = 0; k < 20; ++k) {
    v.fence_outline.push_back({300.0 + 30 * k, k % 2 == 0 ? 500.0 : 560.0});
  }
  return v;
}

void BM_FrameOverlay(benchmark::State& state) {
  Viewer v = busy_viewer();
  const Mat4 vp = view_projection(v);
  const float s = text_scale(v.scale_factor);
  std::vector<GlyphInstance> instances;
  // The first frame grows the lists and the texts' room.
  compose_frame_overlay(v, vp, s, instances);
  const uint64_t allocations = bench::allocations();
  for (int i = 0; i < 100; ++i) compose_frame_overlay(v, vp, s, instances);
  const uint64_t allocated = bench::allocations() - allocations;
  for (auto _ : state) {
    compose_frame_overlay(v, vp, s, instances);
    benchmark::DoNotOptimize(instances.data());
  }
  state.counters["squares"] = static_cast<double>(v.overlay.squares.size());
  state.counters["labels"] = static_cast<double>(v.overlay.labels.size());
  state.counters["lines"] = static_cast<double>(v.overlay.lines.size());
  state.counters["instances"] = static_cast<double>(instances.size());
  state.counters["allocs/frame"] = static_cast<double>(allocated) / 100;
}
BENCHMARK(BM_FrameOverlay)->Unit(benchmark::kMicrosecond);

}  // namespace

FERLO_BENCH_MAIN()
