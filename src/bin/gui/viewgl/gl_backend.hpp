// The viewer's GPU side on OpenGL 3.3: every object of the point, ground, marker, EDL and text
// pipelines, made once at set-up, the per-size offscreen targets, node and ground buffers, and
// the two passes of a frame. Every call needs the context it was made in to be current; the
// objects are GL names, so a texture can be handed to the scene graph as it is.
#pragma once

#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "copcview/view_node.hpp"
#include "viewer/gpu_layout.hpp"
#include "viewer/view_hook.hpp"
#include "viewer/viewer.hpp"

namespace ferlo::viewgl {

using copcview::ViewVertex;
using viewer::EdlUniforms;
using viewer::GlyphInstance;
using viewer::GpuBufferId;
using viewer::GpuTextureId;
using viewer::PointUniforms;
using viewer::TextUniforms;

struct NodeDraw {
  GpuBufferId vertices = 0;
  GpuBufferId flags = 0;  // 0: the zero flags
  uint32_t count = 0;
};

struct GroundDraw {
  GpuBufferId vertices = 0;
  GpuBufferId indices = 0;
  uint32_t index_count = 0;
};

// Pass "points" into the offscreen colour and depth, which follow the size given here.
struct PointsPass {
  uint32_t width = 1, height = 1;
  PointUniforms uniforms;
  PointUniforms marker_uniforms;
  std::optional<GroundDraw> ground;
  std::vector<NodeDraw> nodes;
  std::vector<ViewVertex> markers;  // at most two
  GpuBufferId zero_flags = 0;
};

// The final pass on a "3D view" target: the EDL shading of the offscreen picture over the
// background, or with `empty` only the dark clear, and the overlay glyphs on top.
struct FinalPass {
  bool empty = false;
  EdlUniforms edl;
  TextUniforms text;
  std::span<const GlyphInstance> glyphs;  // beyond 24,000 not drawn
};

struct GlOptions {
  // Take the 0..1 depth range from glClipControl where the context has it; off, the
  // projection's depth is corrected instead (tests run both ways).
  bool use_clip_control = true;
};

class GlBackend final : public viewer::HookDevice {
 public:
  // Set-up with the current context: the programs, buffers, the font atlas and a 1 x 1
  // offscreen target. Fails with a text when the context is not OpenGL 3.3 or a program does
  // not build.
  static Result<std::unique_ptr<GlBackend>> create(QOpenGLContext& context, GlOptions options = {});
  // Deletes every object still alive; the context must be current.
  ~GlBackend() override;
  GlBackend(const GlBackend&) = delete;
  GlBackend& operator=(const GlBackend&) = delete;

  // A vertex buffer holding these bytes; also the ground's index buffer.
  GpuBufferId create_buffer(std::span<const std::byte> bytes);
  // Rewrites a buffer from its start; false when the words do not fit.
  bool write_buffer(GpuBufferId buffer, std::span<const std::byte> bytes);
  // A buffer of zero bytes: the shared zero flags.
  GpuBufferId create_zero_buffer(uint64_t bytes) override;
  void release_buffer(GpuBufferId buffer) override;
  size_t buffer_bytes(GpuBufferId buffer) const;

  // A "3D view" target: RGBA 8-bit, with its framebuffer.
  GpuTextureId create_view_target(uint32_t width, uint32_t height) override;
  void release_view_target(GpuTextureId target) override;
  std::array<uint32_t, 2> target_size(GpuTextureId target) const;

  void draw_points(const PointsPass& pass);
  void draw_final(GpuTextureId target, const FinalPass& pass);
  // The target's pixels, RGBA, top row first.
  std::vector<uint8_t> read_pixels(GpuTextureId target);

  bool has_clip_control() const { return clip_control_ != nullptr; }
  uint32_t live_objects() const;
  // Forgets every object without a GL call: the context they lived in is gone.
  void abandon();
  std::array<uint32_t, 2> edl_size() const { return {edl_.width, edl_.height}; }

 private:
  struct Program {
    unsigned id = 0;
    std::vector<int> locations;  // per member of its uniform table
  };
  struct Target {
    unsigned texture = 0, depth = 0, framebuffer = 0;
    uint32_t width = 0, height = 0;
  };
  using ClipControlFn = void (*)(unsigned, unsigned);

  GlBackend() = default;
  Status set_up(QOpenGLContext& context, GlOptions options);
  Result<Program> build_program(const char* name, std::span<const viewer::UniformMember> members);
  void set_uniforms(const Program& p, std::span<const viewer::UniformMember> members,
                    const void* block);
  void set_point_uniforms(const Program& p, std::span<const viewer::UniformMember> members,
                          PointUniforms u);
  Target make_target(uint32_t width, uint32_t height, bool with_depth);
  void delete_target(Target& t);
  void ensure_edl_target(uint32_t width, uint32_t height);
  void bind_point_streams(unsigned vertices, unsigned flags);
  void begin_commands();
  void end_commands();

  QOpenGLExtraFunctions gl_;
  ClipControlFn clip_control_ = nullptr;
  Program points_, ground_, edl_program_, text_;
  unsigned points_vao_ = 0, ground_vao_ = 0, edl_vao_ = 0, text_vao_ = 0;
  unsigned markers_ = 0, glyphs_ = 0, font_ = 0;
  Target edl_;
  std::unordered_map<unsigned, size_t> buffers_;
  std::unordered_map<unsigned, Target> view_targets_;
  int saved_framebuffer_ = 0;
};

}  // namespace ferlo::viewgl
