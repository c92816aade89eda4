/*
 * Draws the 3D view with OpenGL into textures that the window can show. Set-up builds the
 * programs, vertex arrays, streaming buffers and font texture, and draw_frame then works in two
 * passes: ground, points and markers go into an offscreen colour and depth target, and the final
 * pass shades that into the picture's texture and lays the text over it. Each pass sits between
 * begin_commands and end_commands, because the context is shared with the scene graph. Buffers and
 * picture targets are kept in maps under their OpenGL names, which double as the handles given to
 * callers. These calls need the context to be current.
 */
#include "bin/gui/viewgl/gl_backend.hpp"

#include <QFile>
#include <QSurfaceFormat>
#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/text.hpp"
#include "viewer/font_atlas.hpp"
#include "viewer/holder.hpp"

#ifndef GL_LOWER_LEFT
#define GL_LOWER_LEFT 0x8CA1
#endif
#ifndef GL_NEGATIVE_ONE_TO_ONE
#define GL_NEGATIVE_ONE_TO_ONE 0x935E
#endif
#ifndef GL_ZERO_TO_ONE
#define GL_ZERO_TO_ONE 0x935F
#endif

namespace ferlo::viewgl {
namespace {

using viewer::UniformMember;
using viewer::UniformType;

// The glyph buffer is allocated once at this size and never grows, so the final pass cuts a longer
// list down to kMaxGlyphInstances.
constexpr size_t kGlyphBufferBytes = viewer::kMaxGlyphInstances * sizeof(viewer::GlyphInstance);
// Size of the marker buffer in vertices, and the limit that draw_points_pass applies to a plan's
// markers.
constexpr size_t kMarkerCount = 2;

Result<QByteArray> shader_text(const QString& file) {
  // The leading ":/" makes this a Qt resource path, so the shaders are read from the program
  // itself and not from disk.
  QFile f(QStringLiteral(":/glsl/") + file);
  if (!f.open(QIODevice::ReadOnly)) {
    return make_error(format("the shader {} is missing from the program", file.toStdString()));
  }
  return f.readAll();
}

// Serves two purposes: with a uniform block it gives the address of a member, and with nullptr it
// gives the byte offset into the bound buffer that the attribute calls take in the form of a
// pointer.
const void* at_offset(const void* block, uint32_t offset) {
  return static_cast<const std::byte*>(block) + offset;
}

}  // namespace

// Tells a software renderer from a graphics card by searching the renderer's name without regard
// to case: "llvmpipe (LLVM)" gives "Cpu", and a name with none of the listed words gives "Gpu".
std::string device_type_of_renderer(std::string_view renderer) {
  std::string lower(renderer);
  // The character is taken as unsigned because std::tolower is undefined for negative values,
  // which a plain char can hold for bytes above 127.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* software : {"llvmpipe", "softpipe", "swrast", "swiftshader", "software"}) {
    if (lower.find(software) != std::string::npos) return "Cpu";
  }
  return "Gpu";
}

// The backend is owned by the local pointer while it is set up, so a failure half way destroys it
// and the destructor deletes whatever had been made by then.
Result<std::unique_ptr<GlBackend>> GlBackend::create(QOpenGLContext& context, GlOptions options) {
  std::unique_ptr<GlBackend> b(new GlBackend());
  FERLO_TRY(b->set_up(context, options));
  return b;
}

Status GlBackend::set_up(QOpenGLContext& context, GlOptions options) {
  const QSurfaceFormat f = context.format();
  // Checked before the first OpenGL call. OpenGL ES is refused whatever its version, since its
  // version numbers do not mean the same features as those of desktop OpenGL.
  if (context.isOpenGLES() || f.version() < qMakePair(3, 3)) {
    return make_error(format("the 3D view needs OpenGL 3.3; this adapter offers {} {}.{}",
                             context.isOpenGLES() ? "OpenGL ES" : "OpenGL", f.majorVersion(),
                             f.minorVersion()));
  }
  // Loads the function pointers behind gl_, so it has to come before each gl_ call below.
  gl_.initializeOpenGLFunctions();
  const auto* renderer = reinterpret_cast<const char*>(gl_.glGetString(GL_RENDERER));
  adapter_.name = renderer != nullptr ? renderer : "unknown";
  adapter_.device_type = device_type_of_renderer(adapter_.name);
  adapter_.backend = "OpenGL";
  // The function pointer doubles as the switch for the depth convention: while it is null,
  // set_point_uniforms converts the projection instead. It is looked up just when the option
  // allows it and the context has it, by version 4.5 or by the extension.
  if (options.use_clip_control &&
      (f.version() >= qMakePair(4, 5) || context.hasExtension("GL_ARB_clip_control"))) {
    clip_control_ = reinterpret_cast<ClipControlFn>(context.getProcAddress("glClipControl"));
  }

  FERLO_ASSIGN(points_, build_program("points", viewer::kPointUniformMembers));
  FERLO_ASSIGN(ground_, build_program("ground", viewer::kGroundUniformMembers));
  FERLO_ASSIGN(edl_program_, build_program("edl", viewer::kEdlUniformMembers));
  FERLO_ASSIGN(text_, build_program("text", viewer::kTextUniformMembers));
  // Samplers have no bindings in this shading language: the texture units are set here.
  gl_.glUseProgram(edl_program_.id);
  // glUniform1i acts on the program in use, hence the glUseProgram before each group. The numbers
  // are texture units and must match the units that draw_final_pass binds: 0 for colour and for
  // the font, 1 for depth.
  gl_.glUniform1i(gl_.glGetUniformLocation(edl_program_.id, "colour_tex"), 0);
  gl_.glUniform1i(gl_.glGetUniformLocation(edl_program_.id, "depth_tex"), 1);
  gl_.glUseProgram(text_.id);
  gl_.glUniform1i(gl_.glGetUniformLocation(text_.id, "font"), 0);
  gl_.glUseProgram(0);

  unsigned vaos[4];
  gl_.glGenVertexArrays(4, vaos);
  points_vao_ = vaos[0];
  ground_vao_ = vaos[1];
  edl_vao_ = vaos[2];  // core profiles draw nothing without one, even with no attributes
  text_vao_ = vaos[3];

  unsigned buffers[2];
  gl_.glGenBuffers(2, buffers);
  markers_ = buffers[0];
  glyphs_ = buffers[1];
  gl_.glBindBuffer(GL_ARRAY_BUFFER, markers_);
  // Reserves storage without contents; the draw passes fill it with glBufferSubData each time they
  // have something to draw.
  gl_.glBufferData(GL_ARRAY_BUFFER, kMarkerCount * sizeof(ViewVertex), nullptr, GL_DYNAMIC_DRAW);
  gl_.glBindBuffer(GL_ARRAY_BUFFER, glyphs_);
  gl_.glBufferData(GL_ARRAY_BUFFER, kGlyphBufferBytes, nullptr, GL_DYNAMIC_DRAW);

  // The glyph stream's layout never changes, so the text array is set up once.
  gl_.glBindVertexArray(text_vao_);
  const auto stride = static_cast<int>(sizeof(viewer::GlyphInstance));
  gl_.glEnableVertexAttribArray(0);
  gl_.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride, at_offset(nullptr, 0));
  gl_.glEnableVertexAttribArray(1);
  gl_.glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, at_offset(nullptr, 8));
  gl_.glEnableVertexAttribArray(2);
  gl_.glVertexAttribIPointer(2, 1, GL_UNSIGNED_INT, stride, at_offset(nullptr, 16));
  gl_.glEnableVertexAttribArray(3);
  gl_.glVertexAttribPointer(3, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, at_offset(nullptr, 20));
  gl_.glEnableVertexAttribArray(4);
  gl_.glVertexAttribPointer(4, 1, GL_FLOAT, GL_FALSE, stride, at_offset(nullptr, 24));
  // A divisor of 1 advances the attributes once per instance, so the four corners of a glyph's
  // quad all read the same GlyphInstance.
  for (unsigned loc = 0; loc < 5; ++loc) gl_.glVertexAttribDivisor(loc, 1);
  gl_.glBindVertexArray(points_vao_);
  // Only the enabling and the divisors are fixed here. The pointers differ for each node's buffers
  // and are set by bind_point_streams before each draw.
  for (unsigned loc = 0; loc < 4; ++loc) {
    gl_.glEnableVertexAttribArray(loc);
    gl_.glVertexAttribDivisor(loc, 1);
  }
  gl_.glBindVertexArray(ground_vao_);
  // The ground keeps the default divisor of 0, because it is an ordinary indexed mesh that reads
  // one vertex after another.
  gl_.glEnableVertexAttribArray(0);
  gl_.glEnableVertexAttribArray(1);
  gl_.glBindVertexArray(0);
  gl_.glBindBuffer(GL_ARRAY_BUFFER, 0);

  const std::vector<uint8_t> atlas = viewer::build_font_atlas();
  gl_.glGenTextures(1, &font_);
  gl_.glBindTexture(GL_TEXTURE_2D, font_);
  // Exact texel fetches only; a texture without mipmaps must not ask for them to be complete.
  gl_.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl_.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  // The atlas has one byte per texel and no padding between rows. With the default alignment of 4,
  // a row of 6 texels would be read as 8 bytes and the following rows would be shifted. The
  // default is put back after the upload.
  gl_.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  gl_.glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, static_cast<int>(viewer::kFontAtlasWidth),
                   static_cast<int>(viewer::kFontAtlasHeight), 0, GL_RED, GL_UNSIGNED_BYTE,
                   atlas.data());
  gl_.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  gl_.glBindTexture(GL_TEXTURE_2D, 0);

  // A one-pixel target, so that the depth and colour textures exist from the start;
  // ensure_edl_target replaces it once a frame's size is known.
  edl_ = make_target(1, 1, true);
  return ok_status();
}

// Forgets each OpenGL name without deleting the objects. The destructor then finds nothing but
// zeros and empty maps and makes no OpenGL call, so it can run without a current context.
void GlBackend::abandon() {
  view_targets_.clear();
  edl_ = Target{};
  buffers_.clear();
  markers_ = glyphs_ = font_ = 0;
  points_vao_ = ground_vao_ = edl_vao_ = text_vao_ = 0;
  points_ = ground_ = edl_program_ = text_ = Program{};
}

// Deletes what is still held, and needs the context current unless abandon ran first. The tests
// against 0 skip what set_up had not reached; one name stands for its whole group, since the
// buffers and the vertex arrays are generated together.
GlBackend::~GlBackend() {
  for (auto& [id, t] : view_targets_) delete_target(t);
  delete_target(edl_);
  for (const auto& [id, bytes] : buffers_) gl_.glDeleteBuffers(1, &id);
  if (markers_ != 0) {
    const unsigned own[] = {markers_, glyphs_};
    gl_.glDeleteBuffers(2, own);
  }
  if (font_ != 0) gl_.glDeleteTextures(1, &font_);
  if (points_vao_ != 0) {
    const unsigned vaos[] = {points_vao_, ground_vao_, edl_vao_, text_vao_};
    gl_.glDeleteVertexArrays(4, vaos);
  }
  for (const Program* p : {&points_, &ground_, &edl_program_, &text_}) {
    if (p->id != 0) gl_.glDeleteProgram(p->id);
  }
}

Result<GlBackend::Program> GlBackend::build_program(const char* name,
                                                    std::span<const UniformMember> members) {
  const QString base = QString::fromLatin1(name);
  // Both texts are fetched before the program object is created, so a missing file leaves nothing
  // to delete.
  FERLO_ASSIGN(const QByteArray vertex, shader_text(base + QStringLiteral(".vert.glsl")));
  FERLO_ASSIGN(const QByteArray fragment, shader_text(base + QStringLiteral(".frag.glsl")));
  Program p;
  p.id = gl_.glCreateProgram();
  // Compiles one stage and attaches it to the program. On failure the shader is deleted here,
  // while the program is left to the shared clean-up below.
  const auto compile = [&](unsigned kind, const QByteArray& text) -> Status {
    const unsigned shader = gl_.glCreateShader(kind);
    const char* source = text.constData();
    gl_.glShaderSource(shader, 1, &source, nullptr);
    gl_.glCompileShader(shader);
    int compiled = 0;
    gl_.glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (!compiled) {
      char log[2048] = {};
      gl_.glGetShaderInfoLog(shader, sizeof log, nullptr, log);
      gl_.glDeleteShader(shader);
      return make_error(format("the {} shader does not compile here: {}", name, std::string(log)));
    }
    gl_.glAttachShader(p.id, shader);
    gl_.glDeleteShader(shader);  // kept alive by the program
    return ok_status();
  };
  Status built = compile(GL_VERTEX_SHADER, vertex);
  // Each step runs only when the one before it succeeded, so `built` keeps the first error and a
  // single place deletes the program.
  if (built) built = compile(GL_FRAGMENT_SHADER, fragment);
  if (built) {
    gl_.glLinkProgram(p.id);
    int linked = 0;
    gl_.glGetProgramiv(p.id, GL_LINK_STATUS, &linked);
    if (!linked) {
      char log[2048] = {};
      gl_.glGetProgramInfoLog(p.id, sizeof log, nullptr, log);
      built = make_error(format("the {} shaders do not link here: {}", name, std::string(log)));
    }
  }
  if (!built) {
    gl_.glDeleteProgram(p.id);
    return make_error(built.error());
  }
  // The blocks became plain uniforms "u.<member>"; a member the compiler dropped has none.
  for (const UniformMember& m : members) {
    const std::string uniform = "u." + std::string(m.name);
    p.locations.push_back(gl_.glGetUniformLocation(p.id, uniform.c_str()));
  }
  return p;
}

void GlBackend::set_uniforms(const Program& p, std::span<const UniformMember> members,
                             const void* block) {
  // The caller must pass the same member list that the program was built with, and the program
  // must be in use. A location of -1 belongs to a member the compiler removed and is skipped.
  for (size_t i = 0; i < members.size(); ++i) {
    const int loc = p.locations[i];
    if (loc < 0) continue;
    const void* at = at_offset(block, members[i].offset);
    switch (members[i].type) {
      case UniformType::Float:
        gl_.glUniform1fv(loc, 1, static_cast<const float*>(at));
        break;
      case UniformType::Uint:
        gl_.glUniform1uiv(loc, 1, static_cast<const unsigned*>(at));
        break;
      case UniformType::Vec2:
        gl_.glUniform2fv(loc, 1, static_cast<const float*>(at));
        break;
      case UniformType::Vec4:
        gl_.glUniform4fv(loc, 1, static_cast<const float*>(at));
        break;
      case UniformType::Mat4:
        gl_.glUniformMatrix4fv(loc, 1, GL_FALSE, static_cast<const float*>(at));
        break;
    }
  }
}

// Takes the uniforms by value, so the change to the matrix stays in this copy and the frame plan
// keeps its original.
void GlBackend::set_point_uniforms(const Program& p, std::span<const UniformMember> members,
                                   PointUniforms u) {
  if (clip_control_ == nullptr) {
    // Clip depth runs from -w to w here: z' = 2z - w gives the same window depth as the
    // projection's 0..1, so the EDL pass reads the depth it expects.
    for (size_t col = 0; col < 4; ++col) {
      // The matrix is stored by columns, so element 2 of each column belongs to the z row and
      // element 3 to the w row. With z = 0.25 and w = 1 the new z is -0.5, which the default
      // mapping (z + 1) / 2 turns back into a window depth of 0.25.
      u.vp[col * 4 + 2] = 2 * u.vp[col * 4 + 2] - u.vp[col * 4 + 3];
    }
  }
  set_uniforms(p, members, &u);
}

// Uploads the bytes into a new buffer and records its size, which write_buffer needs for its range
// check. The name argument is not used. Index data goes through here as well, since an OpenGL
// buffer is not tied to the target it was first bound to.
GpuBufferId GlBackend::create_vertex_buffer(std::string_view, const void* bytes, size_t size) {
  unsigned id = 0;
  gl_.glGenBuffers(1, &id);
  gl_.glBindBuffer(GL_ARRAY_BUFFER, id);
  gl_.glBufferData(GL_ARRAY_BUFFER, static_cast<qsizetype>(size), bytes, GL_STATIC_DRAW);
  gl_.glBindBuffer(GL_ARRAY_BUFFER, 0);
  buffers_[id] = size;
  return id;
}

void GlBackend::write_buffer(GpuBufferId buffer, size_t offset, const void* bytes, size_t size) {
  const auto it = buffers_.find(static_cast<unsigned>(buffer));
  // The size is compared with the room left after the offset, not with a sum that could wrap
  // around. For a buffer of 100 bytes, 20 bytes at offset 90 are refused because only 10 remain.
  if (it == buffers_.end() || offset > it->second || size > it->second - offset) {
    viewer::viewer_invariant_failed("a GPU write outside its buffer");
  }
  gl_.glBindBuffer(GL_ARRAY_BUFFER, it->first);
  gl_.glBufferSubData(GL_ARRAY_BUFFER, static_cast<qsizetype>(offset), static_cast<qsizetype>(size),
                      bytes);
  gl_.glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// An unknown or already released handle is ignored, so releasing twice does no harm as long as
// OpenGL has not given the name to a newer buffer.
void GlBackend::release_buffer(GpuBufferId buffer) {
  const auto it = buffers_.find(static_cast<unsigned>(buffer));
  if (it == buffers_.end()) return;
  gl_.glDeleteBuffers(1, &it->first);
  buffers_.erase(it);
}

// The caller owns both buffers of the result and gives them back through release_buffer. An empty
// index list yields a count of 0, for which draw_points_pass skips the ground.
viewer::GroundSurface GlBackend::upload_ground_mesh(const std::vector<ViewVertex>& vertices,
                                                    const std::vector<uint32_t>& indices) {
  viewer::GroundSurface g;
  g.vertices = create_vertex_buffer("ground vertices", vertices.data(),
                                    vertices.size() * sizeof(ViewVertex));
  g.indices =
      create_vertex_buffer("ground indices", indices.data(), indices.size() * sizeof(uint32_t));
  g.index_count = static_cast<uint32_t>(indices.size());
  return g;
}

// Gives 0 for a handle that is not held, the same answer as for an empty buffer.
size_t GlBackend::buffer_bytes(GpuBufferId buffer) const {
  const auto it = buffers_.find(static_cast<unsigned>(buffer));
  return it == buffers_.end() ? 0 : it->second;
}

GlBackend::Target GlBackend::make_target(uint32_t width, uint32_t height, bool with_depth) {
  Target t;
  // A side of 0 is raised to 1, since a framebuffer with an attachment of no size is not complete.
  t.width = std::max<uint32_t>(width, 1);
  t.height = std::max<uint32_t>(height, 1);
  const auto texture = [&](unsigned& id, int internal, unsigned format, unsigned type) {
    gl_.glGenTextures(1, &id);
    gl_.glBindTexture(GL_TEXTURE_2D, id);
    gl_.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl_.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl_.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl_.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl_.glTexImage2D(GL_TEXTURE_2D, 0, internal, static_cast<int>(t.width),
                     static_cast<int>(t.height), 0, format, type, nullptr);
  };
  texture(t.texture, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
  if (with_depth) texture(t.depth, GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT);
  gl_.glBindTexture(GL_TEXTURE_2D, 0);
  // The caller's framebuffer is read first and bound again at the end, because a target can be
  // remade in the middle of a pass.
  int previous = 0;
  gl_.glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  gl_.glGenFramebuffers(1, &t.framebuffer);
  gl_.glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
  gl_.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.texture, 0);
  if (with_depth) {
    gl_.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, t.depth, 0);
  }
  gl_.glBindFramebuffer(GL_FRAMEBUFFER, static_cast<unsigned>(previous));
  return t;
}

// Clearing the struct at the end makes a second call on the same target do nothing.
void GlBackend::delete_target(Target& t) {
  if (t.framebuffer != 0) gl_.glDeleteFramebuffers(1, &t.framebuffer);
  if (t.texture != 0) gl_.glDeleteTextures(1, &t.texture);
  if (t.depth != 0) gl_.glDeleteTextures(1, &t.depth);
  t = Target{};
}

// The colour texture's name is both the map key and the handle returned, so the window can show
// the texture directly. Depth is left out because the final pass draws without a depth test.
GpuTextureId GlBackend::create_view_target(uint32_t width, uint32_t height) {
  Target t = make_target(width, height, false);
  view_targets_[t.texture] = t;
  return t.texture;
}

void GlBackend::release_view_target(GpuTextureId target) {
  const auto it = view_targets_.find(static_cast<unsigned>(target));
  if (it == view_targets_.end()) return;
  delete_target(it->second);
  view_targets_.erase(it);
}

// Remakes the target even when the size is unchanged; ensure_edl_target is the variant that keeps
// a fitting one.
void GlBackend::create_edl_target(uint32_t width, uint32_t height) {
  delete_target(edl_);
  edl_ = make_target(std::max<uint32_t>(width, 1), std::max<uint32_t>(height, 1), true);
}

void GlBackend::ensure_edl_target(uint32_t width, uint32_t height) {
  // The size is raised to at least 1 before the comparison. Otherwise a request for 0 by 0 would
  // never match the stored 1 by 1 and would rebuild the target on each frame.
  width = std::max<uint32_t>(width, 1);
  height = std::max<uint32_t>(height, 1);
  if (edl_.width == width && edl_.height == height) return;
  delete_target(edl_);
  edl_ = make_target(width, height, true);
}

// Opens a pass and must be matched by end_commands. There is a single slot for the saved
// framebuffer, so passes can't be nested.
void GlBackend::begin_commands() {
  gl_.glGetIntegerv(GL_FRAMEBUFFER_BINDING, &saved_framebuffer_);
  // Whatever the scene graph left set must not reach these passes.
  gl_.glDisable(GL_SCISSOR_TEST);
  gl_.glDisable(GL_STENCIL_TEST);
  gl_.glDisable(GL_CULL_FACE);
  gl_.glDisable(GL_BLEND);
  gl_.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  // Makes clip depth run from 0 to w, as the projection delivers it, so the matrix needs no
  // conversion.
  if (clip_control_ != nullptr) clip_control_(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
}

void GlBackend::end_commands() {
  // The scene graph does not track the clip convention, so it gets its own back.
  if (clip_control_ != nullptr) clip_control_(GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
  gl_.glDisable(GL_DEPTH_TEST);
  gl_.glDepthMask(GL_TRUE);
  gl_.glDepthFunc(GL_LESS);
  gl_.glDisable(GL_BLEND);
  gl_.glBindVertexArray(0);
  gl_.glUseProgram(0);
  // Unit 1 is cleared before unit 0 so that unit 0, the default, is the active one when the scene
  // graph takes over.
  gl_.glActiveTexture(GL_TEXTURE1);
  gl_.glBindTexture(GL_TEXTURE_2D, 0);
  gl_.glActiveTexture(GL_TEXTURE0);
  gl_.glBindTexture(GL_TEXTURE_2D, 0);
  gl_.glBindBuffer(GL_ARRAY_BUFFER, 0);
  gl_.glBindFramebuffer(GL_FRAMEBUFFER, static_cast<unsigned>(saved_framebuffer_));
}

// Points the four attributes of the bound vertex array at one node's buffers, so points_vao_ has
// to be bound first. In a ViewVertex the position takes bytes 0 to 11, four colour bytes follow at
// 12 and reach the shader as 0 to 1 (51 becomes 0.2), and an integer sits at 16. The flags come
// from a buffer of their own, 4 bytes per point.
void GlBackend::bind_point_streams(unsigned vertices, unsigned flags) {
  const auto stride = static_cast<int>(sizeof(ViewVertex));
  gl_.glBindBuffer(GL_ARRAY_BUFFER, vertices);
  gl_.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, at_offset(nullptr, 0));
  gl_.glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, at_offset(nullptr, 12));
  gl_.glVertexAttribIPointer(2, 1, GL_UNSIGNED_INT, stride, at_offset(nullptr, 16));
  gl_.glBindBuffer(GL_ARRAY_BUFFER, flags);
  gl_.glVertexAttribIPointer(3, 1, GL_UNSIGNED_INT, 4, at_offset(nullptr, 0));
}

void GlBackend::draw_points_pass(const FramePlan& plan) {
  begin_commands();
  // Runs after begin_commands has saved the framebuffer, and before the bind below, because a new
  // size replaces edl_ and its framebuffer name.
  ensure_edl_target(plan.width, plan.height);
  gl_.glBindFramebuffer(GL_FRAMEBUFFER, edl_.framebuffer);
  gl_.glViewport(0, 0, static_cast<int>(edl_.width), static_cast<int>(edl_.height));
  gl_.glClearColor(0.05f, 0.06f, 0.08f, 1.0f);
  // glClear obeys the depth mask, so writing must be on or the old depth would survive the clear.
  gl_.glDepthMask(GL_TRUE);
  gl_.glClearDepthf(1.0f);
  gl_.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  gl_.glEnable(GL_DEPTH_TEST);
  gl_.glDepthFunc(GL_LESS);

  if (plan.ground && plan.ground->index_count > 0) {
    gl_.glUseProgram(ground_.id);
    set_point_uniforms(ground_, viewer::kGroundUniformMembers, plan.uniforms);
    gl_.glBindVertexArray(ground_vao_);
    const auto stride = static_cast<int>(sizeof(ViewVertex));
    gl_.glBindBuffer(GL_ARRAY_BUFFER, static_cast<unsigned>(plan.ground->vertices));
    gl_.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, at_offset(nullptr, 0));
    gl_.glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, at_offset(nullptr, 12));
    // The index buffer's binding is part of the vertex array's state, so this must come after
    // ground_vao_ is bound.
    gl_.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, static_cast<unsigned>(plan.ground->indices));
    gl_.glDrawElements(GL_TRIANGLES, static_cast<int>(plan.ground->index_count), GL_UNSIGNED_INT,
                       nullptr);
  }

  gl_.glUseProgram(points_.id);
  set_point_uniforms(points_, viewer::kPointUniformMembers, plan.uniforms);
  gl_.glBindVertexArray(points_vao_);
  for (const viewer::NodeDraw& node : plan.nodes) {
    if (node.count == 0) continue;
    // A node without flags of its own reads the shared zero buffer. That buffer must hold 4 bytes
    // for each point drawn with it: a node of 1000 points needs 4000 bytes.
    const GpuBufferId flags = node.flags != 0 ? node.flags : plan.zero_flags;
    bind_point_streams(static_cast<unsigned>(node.vertices), static_cast<unsigned>(flags));
    // Each point is one instance of a strip of four vertices, that is, a quad.
    gl_.glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, static_cast<int>(node.count));
  }

  // Markers beyond the buffer's room are left out, not treated as an error.
  const size_t markers = std::min(plan.markers.size(), kMarkerCount);
  if (markers > 0) {
    gl_.glBindBuffer(GL_ARRAY_BUFFER, markers_);
    gl_.glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<qsizetype>(markers * sizeof(ViewVertex)),
                        plan.markers.data());
    set_point_uniforms(points_, viewer::kPointUniformMembers, plan.marker_uniforms);
    // Markers pass the depth test everywhere and so show through the points. They write no depth,
    // so the depth that the EDL pass reads is still that of the points and the ground.
    gl_.glDepthFunc(GL_ALWAYS);
    gl_.glDepthMask(GL_FALSE);
    bind_point_streams(markers_, static_cast<unsigned>(plan.zero_flags));
    gl_.glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, static_cast<int>(markers));
  }
  end_commands();
}

Status GlBackend::draw_final_pass(const FramePlan& plan) {
  const auto it = view_targets_.find(static_cast<unsigned>(plan.target));
  // Returns before begin_commands, so the pairing with end_commands is kept.
  if (it == view_targets_.end()) return make_error("the picture's texture is gone");
  const Target& t = it->second;
  begin_commands();
  gl_.glDisable(GL_DEPTH_TEST);
  gl_.glDepthMask(GL_FALSE);
  gl_.glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
  gl_.glViewport(0, 0, static_cast<int>(t.width), static_cast<int>(t.height));
  if (plan.idle) {
    gl_.glClearColor(0.05f, 0.06f, 0.08f, 1.0f);
  } else {
    gl_.glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  }
  gl_.glClear(GL_COLOR_BUFFER_BIT);

  // An idle frame stops at the background colour cleared above and goes on to the text; edl_ may
  // hold no drawn points then.
  if (!plan.idle) {
    gl_.glUseProgram(edl_program_.id);
    set_uniforms(edl_program_, viewer::kEdlUniformMembers, &plan.edl);
    gl_.glActiveTexture(GL_TEXTURE0);
    gl_.glBindTexture(GL_TEXTURE_2D, edl_.texture);
    gl_.glActiveTexture(GL_TEXTURE1);
    gl_.glBindTexture(GL_TEXTURE_2D, edl_.depth);
    gl_.glBindVertexArray(edl_vao_);
    // One triangle drawn without any vertex attributes, which is why the vertex array bound here
    // is an empty one.
    gl_.glDrawArrays(GL_TRIANGLES, 0, 3);
  }

  const size_t glyphs = std::min(plan.glyphs.size(), viewer::kMaxGlyphInstances);
  if (glyphs > 0) {
    gl_.glBindBuffer(GL_ARRAY_BUFFER, glyphs_);
    gl_.glBufferSubData(GL_ARRAY_BUFFER, 0,
                        static_cast<qsizetype>(glyphs * sizeof(viewer::GlyphInstance)),
                        plan.glyphs.data());
    gl_.glUseProgram(text_.id);
    set_uniforms(text_, viewer::kTextUniformMembers, &plan.text);
    gl_.glActiveTexture(GL_TEXTURE0);
    gl_.glBindTexture(GL_TEXTURE_2D, font_);
    gl_.glEnable(GL_BLEND);
    gl_.glBlendEquation(GL_FUNC_ADD);
    // Alpha has its own factors so that the picture stays opaque. With a glyph alpha of 0.5 over a
    // background of 1 the result is 0.5 + 1 * 0.5 = 1; the colour factors would give 0.25 + 0.5 =
    // 0.75.
    gl_.glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    gl_.glBindVertexArray(text_vao_);
    gl_.glDrawArraysInstanced(GL_TRIANGLE_STRIP, 0, 4, static_cast<int>(glyphs));
  }
  end_commands();
  return ok_status();
}

Status GlBackend::draw_frame(const FramePlan& plan) {
  // The picture's target is checked before anything is drawn, so a released one costs no points
  // pass and leaves the offscreen targets as they were.
  if (view_targets_.count(static_cast<unsigned>(plan.target)) == 0) {
    return make_error("the picture's texture is gone");
  }
  // An idle frame has no points; the offscreen targets still follow the size.
  if (plan.idle) {
    ensure_edl_target(plan.width, plan.height);
  } else {
    draw_points_pass(plan);
  }
  return draw_final_pass(plan);
}

// Copies a picture target back to memory as RGBA rows without padding, top row first. glReadPixels
// waits until the drawing queued before it is done, so this stalls the calling thread.
Result<viewer::GpuPicture> GlBackend::read_pixels(GpuTextureId target) {
  const auto it = view_targets_.find(static_cast<unsigned>(target));
  if (it == view_targets_.end()) return make_error("the picture's texture is gone");
  const Target& t = it->second;
  // Widened to size_t before multiplying, so the byte counts below are not computed in 32 bits.
  const size_t row = size_t{t.width} * 4;
  std::vector<uint8_t> bottom_up(row * t.height);
  int previous = 0;
  gl_.glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  gl_.glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
  gl_.glPixelStorei(GL_PACK_ALIGNMENT, 1);
  gl_.glReadPixels(0, 0, static_cast<int>(t.width), static_cast<int>(t.height), GL_RGBA,
                   GL_UNSIGNED_BYTE, bottom_up.data());
  gl_.glPixelStorei(GL_PACK_ALIGNMENT, 4);
  gl_.glBindFramebuffer(GL_FRAMEBUFFER, static_cast<unsigned>(previous));
  // Framebuffer rows count upwards from the bottom.
  viewer::GpuPicture p{t.width, t.height, std::vector<uint8_t>(bottom_up.size())};
  // Turns the picture over row by row: with a height of 3, output row 0 comes from read row 2, row
  // 1 from row 1 and row 2 from row 0.
  for (uint32_t y = 0; y < t.height; ++y) {
    std::memcpy(p.rgba.data() + size_t{y} * row, bottom_up.data() + size_t{t.height - 1 - y} * row,
                row);
  }
  return p;
}

}  // namespace ferlo::viewgl
