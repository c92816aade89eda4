// The GPU as the viewer's logic sees it: buffers made from bytes and released by handle, flags
// rewritten in place, a ground mesh uploaded, a frame drawn from a plan, and the picture read
// back. The OpenGL implementation lives with the window's rendering hook; tests record calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "viewer/gpu_layout.hpp"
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

// What one frame draws into its target: the points pass (ground, nodes, markers) into the
// offscreen colour and depth of the target's size, then the EDL and text pass into the target.
struct FramePlan {
  GpuTextureId target = 0;
  uint32_t width = 1, height = 1;
  bool idle = false;  // no cloud: the empty pass with the text only
  std::optional<GroundSurface> ground;
  std::vector<NodeDraw> nodes;
  // The passes' settings: "uniforms", "marker uniforms", "edl uniforms" and "text uniforms".
  PointUniforms uniforms;
  PointUniforms marker_uniforms;
  EdlUniforms edl;
  TextUniforms text;
  std::vector<ViewVertex> markers;    // at most two are drawn
  std::vector<GlyphInstance> glyphs;  // at most 24,000 are drawn
  GpuBufferId zero_flags = 0;         // bound for nodes without flags and for the markers
};

// The adapter as the speed test's report names it: its name, its kind ("Cpu" for a software
// rasteriser, "Gpu" otherwise) and the graphics API the back end draws with.
struct GpuAdapter {
  std::string name;
  std::string device_type;
  std::string backend;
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
  // The two "3D view" textures the rendering hook draws into in turn (RGBA 8-bit).
  virtual GpuTextureId create_view_target(uint32_t width, uint32_t height) = 0;
  virtual void release_view_target(GpuTextureId target) = 0;
  // The offscreen colour and depth targets of the points pass, made anew at this size.
  virtual void create_edl_target(uint32_t width, uint32_t height) = 0;
  virtual Status draw_frame(const FramePlan& plan) = 0;
  virtual Result<GpuPicture> read_pixels(GpuTextureId target) = 0;
  virtual GpuAdapter adapter() const = 0;
};

}  // namespace ferlo::viewer
