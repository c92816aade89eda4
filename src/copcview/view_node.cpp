/*
 * Takes a node from its key to the vertices the GPU draws. The key is looked up in the shared
 * source, its entry checked, its chunk read and decompressed to raw records, and those records
 * unpacked into parallel lists that view_vertices then interleaves. Callers that need raw records
 * stop after the decompression, through read_view_node_chunk or the reader that file_node_records
 * supplies. The source is only read; the file handle is passed in or held by the reader.
 */
#include "copcview/view_node.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "base/bytes.hpp"
#include "base/text.hpp"
#include "copcpatch/chunk_patch.hpp"
#include "laz/laz.hpp"

namespace ferlo::copcview {
namespace {

constexpr std::array<uint8_t, 4> kNoColour{200, 200, 200, 255};

// kBlack means that no colour byte of the node is set; it is also the unused default for nodes
// without colours.
enum class ColourBytes { kHigh, kLow, kBlack };

// Which byte of the 16-bit colours the node's points take.
ColourBytes colour_bytes(const uint8_t* records, size_t n, uint16_t length) {
  // One choice serves the whole node, so neighbouring points are not scaled differently. A single
  // high byte settles it at once, while the low answer needs every record scanned. The caller must
  // make sure that records reach byte 35.
  bool low = false;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* rgb = records + i * length + 30;
    if ((rgb[1] | rgb[3] | rgb[5]) != 0) return ColourBytes::kHigh;
    low = low || (rgb[0] | rgb[2] | rgb[4]) != 0;
  }
  return low ? ColourBytes::kLow : ColourBytes::kBlack;
}

}  // namespace

Result<std::vector<uint8_t>> read_view_node_chunk(const CopcSource& source, const InFile& file,
                                                  const VoxelKey& key) {
  const auto found = source.by_key.find(key);
  if (found == source.by_key.end()) return make_error(format("no node {}", key_text(key)));
  const Entry& e = found->second;
  // Must come before the buffers below are sized from the entry's figures.
  FERLO_TRY(check_node_entry(source, e));
  const uint64_t bytes = static_cast<uint64_t>(std::max(e.byte_size, 0));
  const uint64_t points = static_cast<uint64_t>(std::max(e.point_count, 0));
  // Written as a subtraction because offset plus size could wrap around; the first test keeps the
  // subtraction from going below zero. In a file of 1000 bytes, a chunk of 150 at byte 900 is
  // refused, as only 100 remain.
  if (e.offset > file.size() || bytes > file.size() - e.offset) {
    return make_error(format(
        "reading {}: its chunk of {} bytes at byte {} runs past the end of the file ({} bytes)",
        key_text(key), bytes, e.offset, file.size()));
  }
  std::vector<uint8_t> chunk(static_cast<size_t>(bytes));
  Status st = file.read_at(e.offset, chunk.data(), chunk.size());
  if (!st) return make_error(format("reading {}: {}", key_text(key), st.error()));
  auto records =
      decode_chunk(chunk.data(), chunk.size(), points, source.laszip, source.record_length);
  if (!records) return make_error(format("{}: {}", key_text(key), records.error()));
  return std::move(records).value();
}

Result<DecodedNode> decode_view_node(const InFile& file, const CopcSource& source,
                                     const VoxelKey& key) {
  FERLO_ASSIGN(const std::vector<uint8_t> records, read_view_node_chunk(source, file, key));
  return decode_view_records(source, key, records);
}

DecodedNode decode_view_records(const CopcSource& source, const VoxelKey& key,
                                const std::vector<uint8_t>& records) {
  const uint16_t length = source.record_length;
  // The division below needs a non-zero length, and this function has no error result to return,
  // so the process ends here.
  if (length == 0) {
    std::fputs("viewer: a node's records have a length of 0\n", stderr);
    std::abort();
  }
  const size_t n = records.size() / length;
  const uint8_t* base = records.data();
  // From point format 6 on, the class has a byte of its own and the flags sit at other bits.
  const bool extended = source.point_format >= 6;
  // The three 16-bit colours fill bytes 30 to 35, so shorter records are drawn grey instead of
  // being read past their end.
  const bool rgb = source.has_rgb && length >= 36;
  const ColourBytes pick = rgb ? colour_bytes(base, n, length) : ColourBytes::kBlack;
  DecodedNode out;
  out.key = key;
  out.positions.resize(n);
  out.colours.resize(n);
  out.infos.resize(n);
  const auto& [sx, sy, sz] = source.scale;
  const auto& [ox, oy, oz] = source.offset;
  const auto& [cx, cy, cz] = source.centre;
  for (size_t i = 0; i < n; ++i) {
    // For example, a raw X of 1000 with scale 0.01, offset 500000 and centre 499000 becomes 10 +
    // 500000 - 499000 = 1010.
    const uint8_t* r = base + i * length;
    // In f64 and relative to the centre before the rounding to f32, so that projected
    // coordinates of hundreds of kilometres keep their millimetres on the GPU.
    out.positions[i] = {static_cast<float>(load_le<int32_t>(r) * sx + ox - cx),
                        static_cast<float>(load_le<int32_t>(r + 4) * sy + oy - cy),
                        static_cast<float>(load_le<int32_t>(r + 8) * sz + oz - cz)};
    if (!rgb) {
      out.colours[i] = kNoColour;
    } else if (pick == ColourBytes::kBlack) {
      out.colours[i] = {0, 0, 0, 255};
    } else {
      // Colours are little-endian, so the high bytes are 31, 33 and 35 and the low ones 30, 32 and
      // 34.
      const size_t at = pick == ColourBytes::kHigh ? 31 : 30;
      out.colours[i] = {r[at], r[at + 2], r[at + 4], 255};
    }
    const uint32_t intensity = load_le<uint16_t>(r + 12);
    const uint8_t flags = r[15];
    // Older formats pack the class into the low five bits of the flag byte and withheld into its
    // top bit: 0x82 is class 2, withheld.
    const uint32_t cls = extended ? r[16] : flags & 0x1Fu;
    const bool withheld = extended ? (flags & 0x04) != 0 : (flags & 0x80) != 0;
    // The fields cannot overlap: class 2 with intensity 300 gives 2 + 300 * 256 = 76802, and
    // withheld adds 2^24.
    out.infos[i] = cls | intensity << 8 | (withheld ? kInfoWithheld : 0);
  }
  return out;
}

// Each call of the opener opens the file anew, so readers from separate calls share no handle. A
// reader keeps its own reference to the source and may outlive the opener.
NodeRecordOpener file_node_records(SharedSource source) {
  return [source = std::move(source)]() -> Result<NodeRecordReader> {
    auto file = InFile::open(source->path);
    if (!file) return make_error(file.error());
    // std::function copies what it holds, so the handle is shared: copies of one reader use the
    // same open file, which lives as long as the last of them.
    auto handle = std::make_shared<InFile>(std::move(file).value());
    return NodeRecordReader([source, handle](const VoxelKey& key) {
      return read_view_node_chunk(*source, *handle, key);
    });
  };
}

std::vector<ViewVertex> view_vertices(const DecodedNode& node) {
  // The shortest list sets the count so that a node with uneven lists is never read past an end;
  // decode_view_records makes all three equally long.
  const size_t n = std::min({node.positions.size(), node.colours.size(), node.infos.size()});
  std::vector<ViewVertex> out(n);
  for (size_t i = 0; i < n; ++i) {
    ViewVertex& v = out[i];
    v.x = node.positions[i][0];
    v.y = node.positions[i][1];
    v.z = node.positions[i][2];
    v.red = node.colours[i][0];
    v.green = node.colours[i][1];
    v.blue = node.colours[i][2];
    v.alpha = node.colours[i][3];
    v.info = node.infos[i];
  }
  return out;
}

}  // namespace ferlo::copcview
