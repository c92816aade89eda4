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
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "viewer/gpu_backend.hpp"
#include "viewer/gpu_layout.hpp"

namespace ferlo::viewgl {

using copcview::ViewVertex;
using viewer::FramePlan;
using viewer::GpuBufferId;
using viewer::GpuTextureId;
using viewer::PointUniforms;

struct GlOptions {
  // Take the 0..1 depth range from glClipControl where the context has it; off, the
  // projection's depth is corrected instead (tests run both ways).
  bool use_clip_control = true;
};

class GlBackend final : public viewer::GpuBackend {
 public:
  // Set-up with the current context: the programs, buffers, the font atlas and a 1 x 1
  // offscreen target. Fails with a text when the context is not OpenGL 3.3 or a program does
  // not build.
  static Result<std::unique_ptr<GlBackend>> create(QOpenGLContext& context, GlOptions options = {});
  // Deletes every object still alive; the context must be current.
  ~GlBackend() override;
  GlBackend(const GlBackend&) = delete;
  GlBackend& operator=(const GlBackend&) = delete;

  GpuBufferId create_vertex_buffer(std::string_view label, const void* bytes, size_t size) override;
  void write_buffer(GpuBufferId buffer, size_t offset, const void* bytes, size_t size) override;
  void release_buffer(GpuBufferId buffer) override;
  viewer::GroundSurface upload_ground_mesh(const std::vector<ViewVertex>& vertices,
                                           const std::vector<uint32_t>& indices) override;
  // An RGBA 8-bit texture with its framebuffer; its id is the GL texture name.
  GpuTextureId create_view_target(uint32_t width, uint32_t height) override;
  void release_view_target(GpuTextureId target) override;
  void create_edl_target(uint32_t width, uint32_t height) override;
  // Both passes; fails when the target is not one of this back end's.
  Status draw_frame(const FramePlan& plan) override;
  // The target's pixels, top row first.
  Result<viewer::GpuPicture> read_pixels(GpuTextureId target) override;
  // The renderer as OpenGL names it (GL_RENDERER), "Cpu" for a software rasteriser.
  viewer::GpuAdapter adapter() const override { return adapter_; }

  // The passes one at a time: "points" into the offscreen colour and depth (made anew when the
  // plan's size differs), and "edl" (or "empty" for an idle plan) into the plan's target.
  void draw_points_pass(const FramePlan& plan);
  Status draw_final_pass(const FramePlan& plan);

  size_t buffer_bytes(GpuBufferId buffer) const;
  bool has_clip_control() const { return clip_control_ != nullptr; }
  // Forgets every object without a GL call: the context they lived in is gone.
  void abandon();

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
  viewer::GpuAdapter adapter_;
};

// "Cpu" when OpenGL's renderer string names a software rasteriser (Mesa's llvmpipe, softpipe or
// swrast, SwiftShader, or any renderer calling itself software), "Gpu" otherwise.
std::string device_type_of_renderer(std::string_view renderer);

}  // namespace ferlo::viewgl
