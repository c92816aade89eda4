/*
 * Stands in for a GPU by keeping buffers in ordinary memory and logging the calls made on it.
 * Buffers and view targets draw their ids from one counter, so an id names one or the other. Wrong
 * calls add a line to misuse instead of stopping the run, so a test has to look at that list
 * itself.
 */
#include "viewer/recording_gpu.hpp"

#include <algorithm>
#include <cstring>

namespace ferlo::viewer::test {

GpuBufferId RecordingGpu::create_vertex_buffer(std::string_view label, const void* bytes,
                                               size_t size) {
  const GpuBufferId id = next_++;
  // A label's first use starts at 0, and releases never lower the peak.
  size_t& most = largest[std::string(label)];
  most = std::max(most, size);
  Buffer b{std::string(label), std::vector<uint8_t>(size)};
  // An empty upload may come with a null pointer, which memcpy must not be given.
  if (size > 0) std::memcpy(b.bytes.data(), bytes, size);
  live.emplace(id, std::move(b));
  return id;
}

void RecordingGpu::write_buffer(GpuBufferId buffer, size_t offset, const void* bytes, size_t size) {
  auto it = live.find(buffer);
  // A write may end exactly at the buffer's end: with 16 bytes, 8 at offset 8 pass, 8 at offset 12
  // are refused. A refused write changes no bytes and is not listed in written.
  if (it == live.end() || offset + size > it->second.bytes.size()) {
    misuse.push_back("write " + std::to_string(buffer));
    return;
  }
  std::memcpy(it->second.bytes.data() + offset, bytes, size);
  written.push_back(buffer);
}

void RecordingGpu::release_buffer(GpuBufferId buffer) {
  if (live.erase(buffer) == 0) misuse.push_back("release " + std::to_string(buffer));
  // Logged even when the release was misuse, so an id can appear twice.
  released.push_back(buffer);
}

GroundSurface RecordingGpu::upload_ground_mesh(const std::vector<ViewVertex>& vertices,
                                               const std::vector<uint32_t>& indices) {
  GroundSurface g;
  g.vertices = create_vertex_buffer("ground vertices", vertices.data(),
                                    vertices.size() * sizeof(ViewVertex));
  g.indices =
      create_vertex_buffer("ground indices", indices.data(), indices.size() * sizeof(uint32_t));
  g.index_count = static_cast<uint32_t>(indices.size());
  return g;
}

GpuTextureId RecordingGpu::create_view_target(uint32_t width, uint32_t height) {
  const GpuTextureId id = next_++;
  targets.push_back({id, width, height});
  return id;
}

void RecordingGpu::release_view_target(GpuTextureId target) {
  // Targets stay listed after release, so a second release shows only in released_targets,
  // searched before this id is added.
  const bool made =
      std::any_of(targets.begin(), targets.end(), [&](const Target& t) { return t.id == target; });
  const bool again =
      std::find(released_targets.begin(), released_targets.end(), target) != released_targets.end();
  if (!made || again) misuse.push_back("release target " + std::to_string(target));
  released_targets.push_back(target);
}

void RecordingGpu::create_edl_target(uint32_t width, uint32_t height) {
  edl_targets.push_back({width, height});
}

Status RecordingGpu::draw_frame(const FramePlan& plan) {
  // The failure repeats until fail_draw is reset, and failed frames are not recorded.
  if (fail_draw) return make_error(*fail_draw);
  frames.push_back(plan);
  return ok_status();
}

Result<GpuPicture> RecordingGpu::read_pixels(GpuTextureId) {
  GpuPicture p;
  if (!frames.empty()) {
    p.width = frames.back().width;
    p.height = frames.back().height;
  }
  // Widening first keeps the product out of 32-bit arithmetic.
  p.rgba.assign(size_t{p.width} * p.height * 4, 0);
  return p;
}

size_t RecordingGpu::live_count(const std::string& label) const {
  size_t n = 0;
  for (const auto& [id, b] : live) n += b.label == label ? 1 : 0;
  return n;
}

std::vector<uint32_t> RecordingGpu::words(GpuBufferId buffer) const {
  // Throws std::out_of_range once the buffer is released.
  const Buffer& b = live.at(buffer);
  std::vector<uint32_t> out(b.bytes.size() / 4);
  std::memcpy(out.data(), b.bytes.data(), out.size() * 4);
  return out;
}

}  // namespace ferlo::viewer::test
