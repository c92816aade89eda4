// The GPU as the viewer's logic sees it: buffers made from bytes and released by handle, flags
// rewritten in place, a ground mesh uploaded, a frame drawn from a plan, and the picture read
// back. The OpenGL implementation lives with the window's rendering hook; tests record calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "viewer/viewer.hpp"

namespace ferlo::viewer {

// One resident node as a frame draws it: its vertices, and its own flags or the shared zero
// flags, one 4-vertex strip per point.
struct NodeDraw {
  GpuBufferId vertices = 0;
  GpuBufferId flags = 0;
  uint32_t count = 0;
  bool operator==(const NodeDraw&) const = default;
};

// What one frame draws into its target. The passes' settings join it with the pipelines.
struct FramePlan {
  GpuTextureId target = 0;
  uint32_t width = 1, height = 1;
  bool idle = false;  // no cloud: the empty pass with the text only
  std::optional<GroundSurface> ground;
  std::vector<NodeDraw> nodes;
};

// A picture read back, rows from the top, four bytes (red, green, blue, alpha) per pixel.
struct GpuPicture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

class GpuBackend {
 public:
  virtual ~GpuBackend() = default;
  // A vertex buffer holding the bytes (which may also be rewritten later).
  virtual GpuBufferId create_vertex_buffer(std::string_view label, const void* bytes,
                                           size_t size) = 0;
  // Rewrites part of a buffer made here.
  virtual void write_buffer(GpuBufferId buffer, size_t offset, const void* bytes, size_t size) = 0;
  virtual void release_buffer(GpuBufferId buffer) = 0;
  // The buffers "ground vertices" and "ground indices" of a mesh.
  virtual GroundSurface upload_ground_mesh(const std::vector<ViewVertex>& vertices,
                                           const std::vector<uint32_t>& indices) = 0;
  virtual Status draw_frame(const FramePlan& plan) = 0;
  virtual Result<GpuPicture> read_pixels(GpuTextureId target) = 0;
};

}  // namespace ferlo::viewer
