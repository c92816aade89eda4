// A GPU back end that only records: the buffers it was asked for, with their labels and
// bytes, every write and release, and the frames drawn. It checks that no buffer is written
// or released that it did not make, or released twice.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "viewer/gpu_backend.hpp"

namespace ferlo::viewer::test {

class RecordingGpu final : public GpuBackend {
 public:
  struct Buffer {
    std::string label;
    std::vector<uint8_t> bytes;
  };

  GpuBufferId create_vertex_buffer(std::string_view label, const void* bytes, size_t size) override;
  void write_buffer(GpuBufferId buffer, size_t offset, const void* bytes, size_t size) override;
  void release_buffer(GpuBufferId buffer) override;
  GroundSurface upload_ground_mesh(const std::vector<ViewVertex>& vertices,
                                   const std::vector<uint32_t>& indices) override;
  GpuTextureId create_view_target(uint32_t width, uint32_t height) override;
  void release_view_target(GpuTextureId target) override;
  void create_edl_target(uint32_t width, uint32_t height) override;
  Status draw_frame(const FramePlan& plan) override;
  Result<GpuPicture> read_pixels(GpuTextureId target) override;
  GpuAdapter adapter() const override { return {"Recording adapter", "Cpu", "OpenGL"}; }

  // The live buffers with this label.
  size_t live_count(const std::string& label) const;
  // The words of a live buffer.
  std::vector<uint32_t> words(GpuBufferId buffer) const;

  std::map<GpuBufferId, Buffer> live;
  // The most bytes any buffer of a label was made with, released or not.
  std::map<std::string, size_t> largest;
  std::vector<GpuBufferId> released;
  std::vector<GpuBufferId> written;
  std::vector<FramePlan> frames;
  struct Target {
    GpuTextureId id;
    uint32_t width, height;
  };
  std::vector<Target> targets;  // every target made, in order
  std::vector<GpuTextureId> released_targets;
  std::vector<std::array<uint32_t, 2>> edl_targets;  // every size the offscreen targets took
  std::optional<std::string> fail_draw;              // draw_frame fails with this text
  std::vector<std::string> misuse;  // writes or releases of buffers it does not hold

 private:
  GpuBufferId next_ = 1;
};

}  // namespace ferlo::viewer::test
