// The 3D viewer's GPU passes on the OpenGL in reach (Mesa's llvmpipe under Xvfb here): the
// points pass at 1280 x 720 with square points of 2 pixels, 1 M and 5 M points in nodes of
// 65,536 spread over the whole view at depths of 20 to 200 m, in points drawn per second; and
// the EDL pass with the sky over a picture of 1 M points. Each iteration ends with glFinish, so
// it times the drawing, not its recording.
//
// Run under xvfb-run; LP_NUM_THREADS sets llvmpipe's rasteriser threads (1, or unset for one
// per core).
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>

#include "bin/gui/viewgl/gl_backend.hpp"
#include "viewer/frame_uniforms.hpp"

namespace {

using ferlo::viewer::GpuBufferId;
using ferlo::viewgl::GlBackend;

constexpr uint32_t kWidth = 1280, kHeight = 720;
constexpr uint32_t kNodePoints = 65'536;
constexpr double kFar = 400;

struct Gl {
  QOpenGLContext context;
  QOffscreenSurface surface;
  std::unique_ptr<GlBackend> backend;
};

Gl& gl() {
  static Gl* g = [] {
    auto* made = new Gl();
    if (!made->context.create()) {
      std::fprintf(stderr, "no OpenGL context (run under xvfb-run)\n");
      std::exit(1);
    }
    made->surface.setFormat(made->context.format());
    made->surface.create();
    if (!made->context.makeCurrent(&made->surface)) {
      std::fprintf(stderr, "the OpenGL context cannot be made current\n");
      std::exit(1);
    }
    auto b = GlBackend::create(made->context);
    if (!b) {
      std::fprintf(stderr, "%s\n", b.error().c_str());
      std::exit(1);
    }
    made->backend = std::move(b).value();
    return made;
  }();
  return *g;
}

void finish() { QOpenGLContext::currentContext()->functions()->glFinish(); }

// The view-projection of a camera at the origin looking along +x.
ferlo::viewer::Mat4 camera() {
  const double f = 1.7320508075688774, near = 0.3;
  const double aspect = static_cast<double>(kWidth) / kHeight;
  // P times the look-at whose rows are right (0, -1, 0), up (0, 0, 1) and -forward (-1, 0, 0).
  ferlo::viewer::Mat4 m{};
  m[1 * 4 + 0] = -f / aspect;  // y feeds clip x
  m[2 * 4 + 1] = f;            // z feeds clip y
  m[0 * 4 + 2] = -kFar / (near - kFar);
  m[0 * 4 + 3] = 1;
  m[3 * 4 + 2] = near * kFar / (near - kFar);
  return m;
}

// Nodes of points filling the view, their flags buffer shared and zero.
struct Scene {
  std::vector<ferlo::viewer::NodeDraw> nodes;
  GpuBufferId zero_flags = 0;
  uint64_t points = 0;
};

Scene make_scene(uint64_t points) {
  GlBackend& b = *gl().backend;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(-1, 1), depth(20, 200);
  const float tx = std::tan(0.5235987755982988f) * kWidth / kHeight,
              ty = std::tan(0.5235987755982988f);
  Scene s;
  s.points = points;
  std::vector<uint32_t> zeros(kNodePoints, 0);
  s.zero_flags = b.create_vertex_buffer("zero flags", zeros.data(), zeros.size() * 4);
  std::vector<ferlo::copcview::ViewVertex> node;
  for (uint64_t done = 0; done < points; done += node.size()) {
    node.resize(std::min<uint64_t>(kNodePoints, points - done));
    for (auto& v : node) {
      const float d = depth(rng);
      v.x = d;
      v.y = unit(rng) * d * tx;
      v.z = unit(rng) * d * ty;
      v.red = 180, v.green = 160, v.blue = 120;
      v.info = 2;
    }
    const GpuBufferId id = b.create_vertex_buffer(
        "node vertices", node.data(), node.size() * sizeof(ferlo::copcview::ViewVertex));
    s.nodes.push_back({id, 0, static_cast<uint32_t>(node.size())});
  }
  return s;
}

ferlo::viewer::FramePlan points_plan(const Scene& s) {
  ferlo::viewer::Viewer v(ferlo::viewer::kAllClasses, {});
  v.colour_mode = 1;
  ferlo::viewer::FramePlan p;
  p.width = kWidth;
  p.height = kHeight;
  p.uniforms = ferlo::viewer::point_uniforms(v, camera(), kWidth, kHeight);
  p.uniforms.zr = {-100, 100};
  p.nodes = s.nodes;
  p.zero_flags = s.zero_flags;
  return p;
}

void release(const Scene& s) {
  for (const auto& n : s.nodes) gl().backend->release_buffer(n.vertices);
  gl().backend->release_buffer(s.zero_flags);
}

void BM_PointsPass(benchmark::State& state) {
  const Scene s = make_scene(static_cast<uint64_t>(state.range(0)));
  const ferlo::viewer::FramePlan plan = points_plan(s);
  gl().backend->draw_points_pass(plan);  // the first draw compiles llvmpipe's code
  finish();
  for (auto _ : state) {
    gl().backend->draw_points_pass(plan);
    finish();
  }
  state.counters["Mpts/s"] = benchmark::Counter(static_cast<double>(s.points) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
  state.counters["nodes"] = static_cast<double>(s.nodes.size());
  release(s);
}
BENCHMARK(BM_PointsPass)
    ->Arg(1'000'000)
    ->Arg(5'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_EdlPass(benchmark::State& state) {
  const Scene s = make_scene(1'000'000);
  ferlo::viewer::FramePlan plan = points_plan(s);
  gl().backend->draw_points_pass(plan);
  plan.target = gl().backend->create_view_target(kWidth, kHeight);
  ferlo::viewer::Viewer v(ferlo::viewer::kAllClasses, {});
  plan.edl = ferlo::viewer::edl_uniforms(v, kFar, kWidth, kHeight);
  (void)gl().backend->draw_final_pass(plan);
  finish();
  for (auto _ : state) {
    (void)gl().backend->draw_final_pass(plan);
    finish();
  }
  gl().backend->release_view_target(plan.target);
  release(s);
}
BENCHMARK(BM_EdlPass)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const char* threads = std::getenv("LP_NUM_THREADS");
  benchmark::AddCustomContext("LP_NUM_THREADS", threads != nullptr ? threads : "unset");
  benchmark::AddCustomContext("cores", std::to_string(std::thread::hardware_concurrency()));
  benchmark::Initialize(&argc, argv);
  gl();
  benchmark::AddCustomContext(
      "GL_RENDERER", reinterpret_cast<const char*>(
                         QOpenGLContext::currentContext()->functions()->glGetString(GL_RENDERER)));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
