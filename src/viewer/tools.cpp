/*
 * Turns a click in the 3D view into a pick, a measurement or an outline vertex. pick_point_with
 * sends a ray through the cursor, gathers candidate nodes, searches them for the nearest point and
 * hands it to use_picked_point, which branches on the current tool. Only the last entry of
 * v.measurements can still grow, so adding, closing and taking back all work there. Points stay in
 * view coordinates and are shifted by the cloud's centre just for text and for a stockpile
 * request. That request goes to a detached thread, which answers through a channel the viewer
 * keeps.
 */
#include "viewer/tools.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <thread>
#include <utility>

#include "base/text.hpp"
#include "stockpile/stockpile.hpp"
#include "viewer/actions.hpp"
#include "viewer/camera.hpp"
#include "viewer/fence_tool.hpp"
#include "viewer/holder.hpp"
#include "viewer/point_edits.hpp"

namespace ferlo::viewer {
namespace {

constexpr uint32_t kPickAColour = 0xff00e6ff;
constexpr uint32_t kPickBColour = 0xffe65aff;
constexpr uint32_t kWhite = 0xffffffff;

enum Kind : uint8_t { kPointKind = 1, kDistanceKind = 2, kHeightKind = 3, kStockpileKind = 4 };

// Dereferences v.cloud untested, so callers need an open cloud. With a centre x of 500000, a view
// x of 12.5 becomes 500012.5.
Vec3 world(const Viewer& v, const Vec3& p) {
  return {p[0] + v.cloud->centre[0], p[1] + v.cloud->centre[1], p[2] + v.cloud->centre[2]};
}

std::string pick_line(char label, const Vec3& w) {
  return format("{}  X {:.3f}  Y {:.3f}  Z {:.3f}", label, w[0], w[1], w[2]);
}

// No tool: the point becomes A, or B, or starts again at A after two.
void pick_a_or_b(Viewer& v, const Vec3& p) {
  if (v.picks.size() >= 2) v.picks.clear();
  v.picks.push_back(p);
  const Vec3 a = world(v, v.picks[0]);
  // Replaces whatever messages were there, so the lines for B can simply be appended after it.
  v.messages.assign(1, HudLine{pick_line('A', a), kPickAColour});
  if (v.picks.size() < 2) return;
  const Vec3 b = world(v, v.picks[1]);
  const double dx = b[0] - a[0], dy = b[1] - a[1], dz = b[2] - a[2];
  v.messages.push_back(HudLine{pick_line('B', b), kPickBColour});
  // Horizontal leaves height out, slope is the full 3D length, and dZ keeps its sign: offsets of
  // 3, 4 and 12 give 5.000, 13.000 and +12.000.
  v.messages.push_back(
      HudLine{format("A to B  horizontal {:.3f}  slope {:.3f}  dZ {:+.3f}", std::hypot(dx, dy),
                     std::sqrt(dx * dx + dy * dy + dz * dz), dz),
              kWhite});
}

// The point joins the open measurement of this kind, or starts one.
void add_point(Viewer& v, uint8_t kind, const Vec3& p) {
  if (v.measurements.empty() || v.measurements.back().closed ||
      v.measurements.back().kind != kind) {
    v.measurements.push_back(Measurement{{}, false, kind});
  }
  Measurement& m = v.measurements.back();
  m.points.push_back(p);
  // A height is complete at two points and closes itself; a distance path stays open until
  // start_stockpile closes it.
  if (kind == kHeightKind && m.points.size() == 2) m.closed = true;
}

// A stockpile click near the outline's first vertex, on screen, closes the outline.
bool closes_outline(const Viewer& v, const Vec3& p) {
  if (v.measurements.empty()) return false;
  const Measurement& m = v.measurements.back();
  if (m.closed || m.kind != kStockpileKind || m.points.size() < 3) return false;
  // Nearness is judged in pixels, so it depends on the current camera. A point without a screen
  // position counts as not near.
  const auto first = project_to_screen(v, m.points.front());
  const auto here = project_to_screen(v, p);
  if (!first || !here) return false;
  // The limit is inclusive: offsets of 6 and 8 pixels make exactly 10 and close the outline.
  return std::hypot((*first)[0] - (*here)[0], (*first)[1] - (*here)[1]) <= kClosingDistance;
}

// The thread owns the request and is never joined, so its result can come back only through the
// request's sender. The lambda is mutable because the captured request is moved on into the
// measurement.
void start_stockpile_thread(stockpile::StockpileRequest request) {
  try {
    std::thread([r = std::move(request)]() mutable {
      stockpile::measure_stockpile(std::move(r));
    }).detach();
  } catch (const std::system_error&) {
    viewer_invariant_failed("the stockpile thread could not be started");
  }
}

}  // namespace

ToolText tool_text(uint8_t tool) {
  switch (tool) {
    case 1:
      return {"point", "click to mark"};
    case 2:
      return {"distance", "click the path, Enter ends"};
    case 3:
      return {"height", "click low, then high"};
    case 4:
      return {"stockpile", "click the boundary, click near the start or Enter to close"};
    case 5:
      return {"fence",
              "click the outline, click near the start or Enter to select (Shift adds, Ctrl "
              "removes)"};
    default:
      return {"", ""};
  }
}

// Joins the current message lines with " | ", so it has to run after pick_a_or_b has written them.
std::string pick_diagnostic(const Viewer& v, const PickResult& found, double elapsed_ms) {
  std::string lines;
  for (const HudLine& line : v.messages) {
    if (!lines.empty()) lines += " | ";
    lines += line.text;
  }
  std::string screen;
  if (const auto s = project_to_screen(v, found.point)) {
    screen = format("screen {:.1f},{:.1f} for cursor {:.1f},{:.1f}", (*s)[0], (*s)[1], v.cursor[0],
                    v.cursor[1]);
  }
  return format("{}   ({:.0f} ms, node level {}, {})", lines, elapsed_ms, found.key.level, screen);
}

void use_picked_point(Viewer& v, const PickResult& found, double elapsed_ms) {
  v.redraw = true;
  const Vec3& p = found.point;
  switch (v.tool) {
    case 0: {
      pick_a_or_b(v, p);
      const std::string line = pick_diagnostic(v, found, elapsed_ms) + "\n";
      // A diagnostic that cannot be written is no reason to stop.
      (void)std::fputs(line.c_str(), stderr);
      break;
    }
    case kPointKind:
      // Created already closed, so no later click can join it.
      v.measurements.push_back(Measurement{{p}, true, kPointKind});
      break;
    case kDistanceKind:
    case kHeightKind:
      add_point(v, v.tool, p);
      break;
    case kStockpileKind:
      // The closing click adds no vertex of its own; the outline keeps the points it had.
      if (closes_outline(v, p)) {
        start_stockpile(v);
      } else {
        add_point(v, kStockpileKind, p);
      }
      break;
    default:
      break;
  }
}

void pick_point_with(Viewer& v, const copcview::NodeRecordOpener& open) {
  const std::optional<Vec3> direction = screen_ray(v);
  if (!direction) return;
  const double focal = focal_length(v.view_height);
  const auto start = std::chrono::steady_clock::now();
  PickedNodeWalk walk;
  // The walk points at the viewer's own containers instead of copying them, so neither may change
  // until the loop below has ended.
  walk.drawn = &v.drawn;
  walk.resident = &v.gpu_nodes;
  walk.ray = PickRay{v.eye, *direction};
  walk.half_size = v.cloud->half_size;
  walk.focal = focal;
  std::vector<VoxelKey> candidates;
  while (const std::optional<VoxelKey> key = next_picked_node(walk)) candidates.push_back(*key);
  const std::optional<PickResult> found = pick_nearest_point(
      candidates, walk.ray, kPickTolerance, focal, v.clip, pick_filter(v), *v.cloud, open);
  const double elapsed_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  v.redraw = true;
  if (!found) {
    set_message(v, "nothing under the cursor", kInfoColour);
    return;
  }
  use_picked_point(v, *found, elapsed_ms);
}

void pick_point(Viewer& v) { pick_point_with(v, node_records(v)); }

// Serves every measuring tool despite its name: next_tool and finish_tool call it for whatever
// measurement is open, and only a stockpile goes on to the thread.
void start_stockpile(Viewer& v) {
  if (v.measurements.empty() || v.measurements.back().closed) return;
  Measurement& m = v.measurements.back();
  const size_t needed = m.kind == kStockpileKind ? 3 : 2;
  if (m.points.size() < needed) {
    // A stockpile outline of two points is dropped here, while a distance path of two points is
    // kept and closed.
    v.measurements.pop_back();
    return;
  }
  m.closed = true;
  // Without a cloud the outline is still closed but not measured, as world() needs the cloud's
  // centre.
  if (m.kind != kStockpileKind || !v.cloud) return;
  stockpile::StockpileRequest request;
  for (const Vec3& p : m.points) request.polygon.push_back(world(v, p));
  auto [sender, receiver] = make_channel<std::string>();
  request.sender = std::move(sender);
  request.cloud = v.cloud;
  request.open = node_records(v);
  // A measurement still running for an earlier outline is no longer listened to.
  v.stockpile_channel = std::move(receiver);
  start_stockpile_thread(std::move(request));
}

void next_tool(Viewer& v) {
  // Leaving a tool finishes its open measurement, so an outline with three or more points is
  // measured and not lost. An unfinished fence outline is discarded instead.
  start_stockpile(v);
  v.fence_outline.clear();
  // Six states, 0 to 5: after the fence (5) comes no tool (0).
  v.tool = static_cast<uint8_t>((v.tool + 1) % 6);
}

void finish_tool(Viewer& v) {
  if (v.tool == 5) {
    start_fence_selection(v);
  } else {
    start_stockpile(v);
  }
}

void take_back_tool_step(Viewer& v) {
  // With the fence tool but no outline left, the step falls through to the measurements.
  if (v.tool == 5 && !v.fence_outline.empty()) {
    v.fence_outline.pop_back();
    return;
  }
  // Picks A and B and the messages go only once no measurement remains.
  if (v.measurements.empty()) {
    v.picks.clear();
    v.messages.clear();
    return;
  }
  Measurement& m = v.measurements.back();
  // An open measurement loses its last point, and goes entirely with its only one, so none is left
  // empty. A closed one goes whole: a finished height disappears in one step, not two.
  if (!m.closed && !m.points.empty()) {
    m.points.pop_back();
    if (m.points.empty()) v.measurements.pop_back();
  } else {
    v.measurements.pop_back();
  }
}

// The first call drops an outline in progress; the selection is cleared only when there is none.
void escape_tool(Viewer& v) {
  if (!v.fence_outline.empty()) {
    v.fence_outline.clear();
  } else {
    clear_selection(v);
  }
}

}  // namespace ferlo::viewer
