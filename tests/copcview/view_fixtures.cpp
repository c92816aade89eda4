/*
 * Makes COPC files on disk and the vertex bytes that tests compare. Both makers first write a
 * plain point file, a .laz through the generator's command or a .las from records in memory, then
 * hand it to index, which writes the .copc.laz beside it and returns the path that open_source
 * takes. A failed generator, indexing or opening aborts through die, so callers have no error to
 * check.
 */
#include "copcview/view_fixtures.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "copc/fixtures.hpp"
#include "copc/index.hpp"
#include "support/test_support.hpp"

namespace ferlo::test {
namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "viewer fixture: %s\n", what.c_str());
  std::abort();
}

std::string index(const std::string& in, const std::string& out, uint32_t span) {
  auto r = index_to_copc(in, out, {4.0, span});
  if (!r) die(r.error());
  return out;
}

}  // namespace

std::string shape_copc(const std::string& dir, const std::string& name, const std::string& shape,
                       int format, uint64_t points, uint32_t span, const std::string& options) {
  const std::string laz = dir + "/" + name + ".laz";
  // The options follow the point count directly, so a non-empty text must bring its own leading
  // space.
  const std::string cmd = fixture_tool() + " --out '" + laz + "' --shape " + shape + " --format " +
                          std::to_string(format) + " --points " + std::to_string(points) + options +
                          " > /dev/null";
  if (run_command(cmd) != 0) die("the generator failed: " + cmd);
  return index(laz, dir + "/" + name + ".copc.laz", span);
}

std::string records_copc(const std::string& dir, const std::string& name, const LasHeader& h,
                         const std::vector<uint8_t>& records, uint32_t span) {
  const std::string las = dir + "/" + name + ".las";
  write_point_file(las, h, records);
  return index(las, dir + "/" + name + ".copc.laz", span);
}

copcview::SharedSource open_source(const std::string& path) {
  auto s = copcview::open_copc_source(path);
  if (!s) die(s.error());
  return std::move(s).value();
}

VertexBytes vertex_bytes(const copcview::ViewVertex& v) {
  VertexBytes b;
  std::memcpy(b.data(), &v, b.size());
  return b;
}

VertexBytes vertex_bytes(float x, float y, float z, std::array<uint8_t, 4> rgba, uint32_t info) {
  VertexBytes b{};
  std::memcpy(b.data(), &x, 4);
  std::memcpy(b.data() + 4, &y, 4);
  std::memcpy(b.data() + 8, &z, 4);
  std::memcpy(b.data() + 12, rgba.data(), 4);
  // The shifts put the low byte first whatever the host's byte order: info 0x01123402 becomes 02
  // 34 12 01.
  for (int k = 0; k < 4; ++k) b[16 + k] = static_cast<uint8_t>(info >> (8 * k));
  return b;
}

uint64_t node_points(const copcview::CopcSource& s) {
  uint64_t n = 0;
  // A negative count adds 0; cast without the clamp, -1 would add 2^64 - 1.
  for (const Entry& e : s.entries) n += static_cast<uint64_t>(std::max(e.point_count, 0));
  return n;
}

}  // namespace ferlo::test
