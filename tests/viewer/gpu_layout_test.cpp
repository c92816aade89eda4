// The uniform blocks as the shaders declare them, the structs the viewer fills and the member
// tables by which OpenGL's plain uniforms are set: three views of one byte layout that must
// agree. And the font atlas the text pass reads.
#include "viewer/gpu_layout.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "viewer/font_atlas.hpp"

namespace ferlo::viewer {
namespace {

// One member as parsed from shader text, in the form that expect_same compares with a
// UniformMember.
struct DeclaredMember {
  std::string name;
  uint32_t offset;
  UniformType type;
};

// The members of the uniform block `block` in a shader of shaders/, with their std140
// offsets, and the block's size.
std::pair<std::vector<DeclaredMember>, uint32_t> declared_block(const std::string& shader,
                                                                const std::string& block) {
  // Read from the source tree when the test runs. A file that cannot be opened leaves the text
  // empty, so the search below finds nothing.
  std::ifstream in(std::string(FERLO_SOURCE_DIR) + "/shaders/" + shader);
  std::stringstream text;
  text << in.rdbuf();
  const std::string source = text.str();
  // The body runs to the first closing brace, and the pattern wants exactly one space around the
  // block's name, so the shaders must keep to that spelling.
  const std::regex whole("uniform " + block + " \\{([^}]*)\\}");
  std::smatch m;
  // No members and size 0, which expect_same reports as a count that differs from the table's.
  if (!std::regex_search(source, m, whole)) return {};
  // The number beside each type is its std140 alignment, not its size: a mat4 is laid out as four
  // vec4 columns and so aligns to 16 while taking 64 bytes.
  const std::map<std::string, std::pair<UniformType, uint32_t>> kinds = {
      {"float", {UniformType::Float, 4}},
      {"uint", {UniformType::Uint, 4}},
      {"vec2", {UniformType::Vec2, 8}},
      {"vec4", {UniformType::Vec4, 16}},
      {"mat4", {UniformType::Mat4, 16}}};
  // Matches one type, one name and a semicolon. Arrays and several names in one declaration do not
  // match, so a block read here declares its members one by one.
  const std::regex member("(\\w+)\\s+(\\w+);");
  std::vector<DeclaredMember> out;
  uint32_t offset = 0;
  // A named copy, because the regex iterators point into the string and it must outlive the loop.
  const std::string body = m[1].str();
  for (auto it = std::sregex_iterator(body.begin(), body.end(), member);
       it != std::sregex_iterator(); ++it) {
    // A type absent from the map makes at() throw, which fails the test instead of guessing an
    // alignment.
    const auto [type, align] = kinds.at((*it)[1].str());
    // Rounds up to the next multiple of the alignment: a vec2 after a single float goes from 4 to
    // (4 + 7) / 8 * 8 = 8.
    offset = (offset + align - 1) / align * align;
    out.push_back({(*it)[2].str(), offset, type});
    offset += uniform_size(type);
  }
  // A std140 block's size is a multiple of 16. The point block's members add up to 136 bytes,
  // which become 144.
  return {out, (offset + 15) / 16 * 16};
}

// Compares by position, so the order of the members counts as well as their names, offsets and
// types.
void expect_same(std::span<const UniformMember> table, const std::string& shader,
                 const std::string& block, uint32_t size) {
  const auto [declared, declared_size] = declared_block(shader, block);
  // Stops before the loop could index past the shorter list. It returns from this helper only, so
  // the caller still checks the remaining shaders.
  ASSERT_EQ(declared.size(), table.size()) << shader;
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(declared[i].name, table[i].name) << shader;
    EXPECT_EQ(declared[i].offset, table[i].offset) << shader << " " << table[i].name;
    EXPECT_EQ(declared[i].type, table[i].type) << shader << " " << table[i].name;
  }
  EXPECT_EQ(declared_size, size) << shader;
}

TEST(GpuLayout, ShadersDeclareTheBlocksTheTablesDescribe) {
  expect_same(kPointUniformMembers, "points.vert", "PointUniforms", sizeof(PointUniforms));
  // The size is written out as a number here, where the other three blocks take it from their
  // struct.
  expect_same(kGroundUniformMembers, "ground.vert", "GroundUniforms", 128);
  expect_same(kEdlUniformMembers, "edl.frag", "EdlUniforms", sizeof(EdlUniforms));
  expect_same(kTextUniformMembers, "text.vert", "TextUniforms", sizeof(TextUniforms));
}

// Every member of a filled struct is read back at its table offset, as the uniform loader reads
// it.
template <class Block>
void expect_table_reads(const Block& block, std::span<const UniformMember> table,
                        const std::map<std::string, std::vector<uint32_t>>& want) {
  const auto* bytes = reinterpret_cast<const std::byte*>(&block);
  for (const UniformMember& m : table) {
    // Raw words keep the comparison exact and tell types apart: the uint 1 is 1, the float 1 is
    // 0x3f800000.
    std::vector<uint32_t> words(uniform_size(m.type) / 4);
    std::memcpy(words.data(), bytes + m.offset, uniform_size(m.type));
    // Checked first because at() below would throw on an unknown name. The walk follows the table,
    // so it is the shader test above that fixes how many members there are.
    ASSERT_TRUE(want.count(std::string(m.name))) << m.name;
    EXPECT_EQ(words, want.at(std::string(m.name))) << m.name;
  }
}

// The bit pattern of a float, copied because reading it through a uint32_t pointer would break the
// aliasing rules. An integer argument is converted first: bits(640) is the pattern of 640.0f.
uint32_t bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

TEST(GpuLayout, TablesReadTheStructsMembers) {
  // Declared without an initialiser, so the zero padding checked further down has to come from the
  // struct itself.
  PointUniforms u;
  for (size_t i = 0; i < 16; ++i) u.vp[i] = static_cast<float>(i + 1);
  u.viewport = {640, 480};
  u.size = 2.5f;
  u.mode = 3;
  u.zr = {-4, 9};
  u.ir = {100, 900};
  u.clip_lo = {-1, -2, -3, 1};
  u.clip_hi = {1, 2, 3, 0};
  // Bits 31 and 2 together do not fit a float's 24-bit significand, so a mask that passed through
  // a float would come back changed.
  u.class_mask = 0x80000004u;
  u.edit_mode = 1;
  std::vector<uint32_t> vp;
  for (float f : u.vp) vp.push_back(bits(f));
  expect_table_reads(u, kPointUniformMembers,
                     {{"vp", vp},
                      {"viewport", {bits(640), bits(480)}},
                      {"size", {bits(2.5f)}},
                      {"mode", {3}},
                      {"zr", {bits(-4), bits(9)}},
                      {"ir", {bits(100), bits(900)}},
                      {"clip_lo", {bits(-1), bits(-2), bits(-3), bits(1)}},
                      {"clip_hi", {bits(1), bits(2), bits(3), bits(0)}},
                      {"class_mask", {0x80000004u}},
                      {"edit_mode", {1}}});
  // Words 34 and 35 are bytes 136 to 143, between the last member and the end of the block.
  const auto* raw = reinterpret_cast<const uint32_t*>(&u);
  EXPECT_EQ(raw[34], 0u);  // the padding stays zero
  EXPECT_EQ(raw[35], 0u);

  // In this block the padding is a member named in the table, so it is set and expected like the
  // others. With it the scalars and the viewport fill 32 bytes, a multiple of 16 as the vec4
  // members need.
  EdlUniforms e;
  e.near = 0.3f, e.far = 800, e.strength = 0.4f, e.radius = 1, e.viewport = {641, 480};
  e.split = 320.5f, e.pad = 0, e.fwd = {1, 0, 0, 0}, e.right = {0, -1, 0, 0};
  e.up = {0, 0, 1, 0}, e.sky = {0.57735026f, 641.0f / 480, 2, 0};
  expect_table_reads(e, kEdlUniformMembers,
                     {{"near", {bits(0.3f)}},
                      {"far", {bits(800)}},
                      {"strength", {bits(0.4f)}},
                      {"radius", {bits(1)}},
                      {"viewport", {bits(641), bits(480)}},
                      {"split", {bits(320.5f)}},
                      {"pad", {0}},
                      {"fwd", {bits(1), 0, 0, 0}},
                      {"right", {0, bits(-1), 0, 0}},
                      {"up", {0, 0, bits(1), 0}},
                      {"sky", {bits(0.57735026f), bits(641.0f / 480), bits(2), 0}}});

  const TextUniforms t{{1280, 720}, 3, 0};
  expect_table_reads(t, kTextUniformMembers,
                     {{"viewport", {bits(1280), bits(720)}}, {"scale", {bits(3)}}, {"pad", {0}}});
}

TEST(FontAtlas, CellsHoldTheFontAndTheSolidBlock) {
  const std::vector<uint8_t> atlas = build_font_atlas();
  // 129 cells of 8 columns side by side make rows of 1032 bytes, one byte per texel. The ASSERT
  // protects the unchecked indexing below.
  ASSERT_EQ(atlas.size(), 1032u * 8u);
  // Rows run across the whole strip, not within a cell: row 2 of glyph 1 starts at 2 * 1032 + 8 =
  // 2072.
  const auto texel = [&](uint32_t glyph, uint32_t column, uint32_t row) {
    return atlas[row * 1032 + 8 * glyph + column];
  };
  const auto& rows = font_rows();
  // Bad texels are counted and reported once at the end, as the loops visit 8,256 of them.
  int solid = 0, wrong = 0;
  std::set<std::string> shapes;
  // Cells 0 to 127 are compared with the font table; cell 128 has no rows there, so its texels are
  // only checked to be 0 or 255.
  for (uint32_t g = 0; g < 129; ++g) {
    std::string shape;
    int lit = 0;
    for (uint32_t r = 0; r < 8; ++r) {
      for (uint32_t b = 0; b < 8; ++b) {
        const uint8_t t = texel(g, b, r);
        if (t != 0 && t != 255) ++wrong;
        lit += t == 255;
        // Bit b of a row byte is column b from the left.
        if (g < 128 && (t == 255) != (((rows[8 * g + r] >> b) & 1) == 1)) ++wrong;
        shape.push_back(static_cast<char>(t));
      }
    }
    if (g == kSolidGlyph) solid = lit;
    // Codes 33 to 126. Space, 127 and the control codes must be blank cells.
    const bool printable = g > 32 && g < 127;
    if (g < 128) {
      EXPECT_EQ(lit > 0, printable) << "glyph " << g;
    }
    // The set drops duplicates, so two characters drawn alike would leave fewer than 126 - 33 + 1
    // = 94 shapes.
    if (printable) shapes.insert(shape);
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(solid, 64);
  EXPECT_EQ(shapes.size(), 94u) << "every printable character has a shape of its own";
  // 'L': its stem in the second column from the top, its foot along row 6.
  for (uint32_t r = 0; r < 6; ++r) EXPECT_EQ(rows[8 * 'L' + r], 0b0000'0010) << "row " << r;
  // Bit 0 is the leftmost column, so the literal reads mirrored: bits 1 to 5 light the second to
  // sixth columns.
  EXPECT_EQ(rows[8 * 'L' + 6], 0b0011'1110);
  // '_' sits on the bottom row.
  EXPECT_EQ(rows[8 * '_' + 7], 0b0011'1110);
}

}  // namespace
}  // namespace ferlo::viewer
