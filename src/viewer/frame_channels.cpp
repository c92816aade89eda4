/*
 * Polls the channels of the worker threads once per call and applies what has arrived to the
 * viewer. A ground mesh is turned into GPU buffers, a stockpile text is stored, and a fence's
 * points are merged into the selection, after which the touched nodes are refreshed. An answer
 * that changes what is seen also asks for a redraw.
 */
#include "viewer/frame_channels.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <utility>

#include "base/text.hpp"
#include "viewer/lod.hpp"

namespace ferlo::viewer {
namespace {

// The mesh as the ground pipeline reads it: positions and colours, info 0.
std::vector<ViewVertex> ground_vertices(const GroundMesh& mesh) {
  // The colour is unpacked from its lowest byte up: 0xFF204060 gives red 0x60, green 0x40, blue
  // 0x20 and alpha 0xFF.
  std::vector<ViewVertex> out(mesh.vertices.size());
  for (size_t i = 0; i < out.size(); ++i) {
    const GroundVertex& g = mesh.vertices[i];
    ViewVertex& v = out[i];
    v.x = g.x;
    v.y = g.y;
    v.z = g.z;
    v.red = static_cast<uint8_t>(g.colour);
    v.green = static_cast<uint8_t>(g.colour >> 8);
    v.blue = static_cast<uint8_t>(g.colour >> 16);
    v.alpha = static_cast<uint8_t>(g.colour >> 24);
    v.info = 0;
  }
  return out;
}

void build_ground_surface(Viewer& v, GpuBackend& gpu, const GroundMesh& mesh) {
  // The old surface is reset as soon as its buffers are released, so the viewer does not go on
  // naming released buffers during the upload.
  if (v.ground) {
    gpu.release_buffer(v.ground->vertices);
    gpu.release_buffer(v.ground->indices);
    v.ground.reset();
  }
  v.ground = gpu.upload_ground_mesh(ground_vertices(mesh), mesh.indices);
  const std::string line = format("ground surface: {} vertices, {} triangles, {:.1f} m cells\n",
                                  mesh.vertices.size(), mesh.indices.size() / 3, mesh.cell);
  // A standard error that cannot be written to loses the line, nothing else.
  (void)std::fputs(line.c_str(), stderr);
}

uint64_t selected_points(const Selection& selection) {
  uint64_t n = 0;
  for (const auto& [key, indices] : selection) n += indices.size();
  return n;
}

// The selection with the fence's points added, or taken out, by the job's mode; the keys whose
// flags change.
std::vector<VoxelKey> merge_selection(Selection& selection, uint8_t mode, Selection answer) {
  // In mode 0 the old selection's keys count as touched too, because its points lose their mark. A
  // key in both selections is then listed twice.
  std::vector<VoxelKey> touched;
  touched.reserve(answer.size() + (mode == 0 ? selection.size() : 0));
  for (const auto& [key, indices] : answer) touched.push_back(key);
  if (mode == 0) {
    // The old keys must be gathered before the assignment below overwrites them.
    for (const auto& [key, indices] : selection) touched.push_back(key);
    selection = std::move(answer);
    return touched;
  }
  for (auto& [key, indices] : answer) {
    const auto present = selection.find(key);
    if (mode == 1) {
      if (present == selection.end()) {
        selection.emplace(key, std::move(indices));
        continue;
      }
      // Both index lists must be in ascending order, for the union here and the binary search
      // below. Adding {5, 9} to {2, 5} gives {2, 5, 9}; removing {5, 9} from {2, 5} leaves {2}.
      std::vector<uint32_t> both;
      both.reserve(present->second.size() + indices.size());
      std::set_union(present->second.begin(), present->second.end(), indices.begin(), indices.end(),
                     std::back_inserter(both));
      present->second = std::move(both);
    } else if (present != selection.end()) {
      std::vector<uint32_t>& kept = present->second;
      std::erase_if(
          kept, [&](uint32_t i) { return std::binary_search(indices.begin(), indices.end(), i); });
      // A node left without points is dropped, so removal leaves no empty entry behind.
      if (kept.empty()) selection.erase(present);
    }
  }
  return touched;
}

}  // namespace

void receive_worker_results(Viewer& v, GpuBackend& gpu) {
  receive_ground_surface(v, gpu);
  receive_stockpile_result(v);
  receive_fence_result(v);
}

void receive_ground_surface(Viewer& v, GpuBackend& gpu) {
  if (!v.ground_channel) return;
  auto message = v.ground_channel->try_receive();
  // When no answer has come yet, neither branch matches and the channel stays for the next call.
  // An answer holding no mesh still closes the channel.
  if (auto* mesh = std::get_if<std::optional<GroundMesh>>(&message)) {
    v.ground_channel.reset();
    v.redraw = true;
    if (*mesh) build_ground_surface(v, gpu, **mesh);
  } else if (std::holds_alternative<Disconnected>(message)) {
    v.ground_channel.reset();
  }
}

void receive_stockpile_result(Viewer& v) {
  if (!v.stockpile_channel) return;
  auto message = v.stockpile_channel->try_receive();
  if (auto* text = std::get_if<std::string>(&message)) {
    v.stockpile_text = std::move(*text);
    v.stockpile_channel.reset();
    v.redraw = true;
  } else if (std::holds_alternative<Disconnected>(message)) {
    v.stockpile_channel.reset();
  }
}

void receive_fence_result(Viewer& v) {
  if (!v.fence_job) return;
  auto message = v.fence_job->receiver.try_receive();
  if (auto* answer = std::get_if<FenceSelection>(&message)) {
    // The mode is read before the reset, which destroys the job that holds it.
    const uint8_t mode = v.fence_job->mode;
    FenceSelection taken = std::move(*answer);
    v.fence_job.reset();
    apply_fence_result(v, mode, std::move(taken));
    v.redraw = true;
  } else if (std::holds_alternative<Disconnected>(message)) {
    v.fence_job.reset();
  }
}

void apply_fence_result(Viewer& v, uint8_t mode, FenceSelection answer) {
  if (!answer) {
    if (answer.error() != "cancelled") {
      set_message(v, format("the fence failed: {}", answer.error()), kWarningColour);
    }
    return;
  }
  // The merge finishes before the refresh starts, so the nodes are refreshed from the new
  // selection. The message counts the whole selection, not the answer: 50 points added to 100,
  // with 20 in both, give 130.
  refresh_edited_nodes(v, merge_selection(v.selection, mode, std::move(answer).value()));
  set_message(v, format("{} points selected", selected_points(v.selection)), kInfoColour);
}

}  // namespace ferlo::viewer
