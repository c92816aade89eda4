// The byte layouts the viewer's shaders read: the uniform blocks of the point, ground, EDL and
// text passes, the overlay's glyph instances, and a table per block naming each member with
// its offset and type, by which a back end without uniform buffers sets the members one by one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace ferlo::viewer {

// Block "U" of the points, the markers and (its first 128 bytes) the ground.
struct PointUniforms {
  std::array<float, 16> vp{};  // column-major, view coordinates to clip space
  std::array<float, 2> viewport{1, 1};
  float size = 2.0f;
  uint32_t mode = 0;  // 0 file colour, 1 elevation, 2 class, 3 intensity
  std::array<float, 2> zr{};
  std::array<float, 2> ir{};
  std::array<float, 4> clip_lo{};  // w: 1 while the clip box is on
  std::array<float, 4> clip_hi{};
  uint32_t class_mask = 0xffffffffu;
  uint32_t edit_mode = 0;  // bit 0: deleted points are shown
  std::array<uint32_t, 2> padding{};
};
static_assert(sizeof(PointUniforms) == 144);
static_assert(offsetof(PointUniforms, viewport) == 64 && offsetof(PointUniforms, mode) == 76);
static_assert(offsetof(PointUniforms, clip_lo) == 96 && offsetof(PointUniforms, class_mask) == 128);

// Block "E" of the eye-dome-lighting pass.
struct EdlUniforms {
  float near = 0.3f;
  float far = 1.0f;
  float strength = 0;  // 0 switches the shading off
  float radius = 1.0f;
  std::array<float, 2> viewport{1, 1};
  float split = -1.0f;  // column of the compare divider; -1 none
  float pad = 0;
  std::array<float, 4> fwd{};
  std::array<float, 4> right{};
  std::array<float, 4> up{};
  // tan of half the vertical field of view, aspect ratio, background mode, 0
  std::array<float, 4> sky{};
};
static_assert(sizeof(EdlUniforms) == 96);
static_assert(offsetof(EdlUniforms, viewport) == 16 && offsetof(EdlUniforms, fwd) == 32);
static_assert(offsetof(EdlUniforms, sky) == 80);

// Block "O" of the text pass.
struct TextUniforms {
  std::array<float, 2> viewport{1, 1};
  float scale = 1.0f;
  float pad = 0;
};
static_assert(sizeof(TextUniforms) == 16);

// One overlay instance: a glyph cell or a solid block (glyph 128) of any size.
struct GlyphInstance {
  std::array<float, 2> at{};    // top-left corner in pixels, y downwards
  std::array<float, 2> size{};  // pixels
  uint32_t glyph = 0;
  uint32_t color = 0;  // red in the lowest byte
  float rot = 0;       // radians about the instance centre
};
static_assert(sizeof(GlyphInstance) == 28);
static_assert(offsetof(GlyphInstance, glyph) == 16 && offsetof(GlyphInstance, rot) == 24);

inline constexpr size_t kMaxGlyphInstances = 24'000;

enum class UniformType : uint8_t { Float, Uint, Vec2, Vec4, Mat4 };

struct UniformMember {
  std::string_view name;
  uint32_t offset;
  UniformType type;
};

inline constexpr uint32_t uniform_size(UniformType t) {
  switch (t) {
    case UniformType::Float:
    case UniformType::Uint:
      return 4;
    case UniformType::Vec2:
      return 8;
    case UniformType::Vec4:
      return 16;
    case UniformType::Mat4:
      return 64;
  }
  return 0;
}

inline constexpr std::array<UniformMember, 10> kPointUniformMembers{{
    {"vp", 0, UniformType::Mat4},
    {"viewport", 64, UniformType::Vec2},
    {"size", 72, UniformType::Float},
    {"mode", 76, UniformType::Uint},
    {"zr", 80, UniformType::Vec2},
    {"ir", 88, UniformType::Vec2},
    {"clip_lo", 96, UniformType::Vec4},
    {"clip_hi", 112, UniformType::Vec4},
    {"class_mask", 128, UniformType::Uint},
    {"edit_mode", 132, UniformType::Uint},
}};

// The ground declares the members up to the clip box only.
inline constexpr std::span<const UniformMember> kGroundUniformMembers{kPointUniformMembers.data(),
                                                                      8};

inline constexpr std::array<UniformMember, 11> kEdlUniformMembers{{
    {"near", 0, UniformType::Float},
    {"far", 4, UniformType::Float},
    {"strength", 8, UniformType::Float},
    {"radius", 12, UniformType::Float},
    {"viewport", 16, UniformType::Vec2},
    {"split", 24, UniformType::Float},
    {"pad", 28, UniformType::Float},
    {"fwd", 32, UniformType::Vec4},
    {"right", 48, UniformType::Vec4},
    {"up", 64, UniformType::Vec4},
    {"sky", 80, UniformType::Vec4},
}};

inline constexpr std::array<UniformMember, 3> kTextUniformMembers{{
    {"viewport", 0, UniformType::Vec2},
    {"scale", 8, UniformType::Float},
    {"pad", 12, UniformType::Float},
}};

}  // namespace ferlo::viewer
