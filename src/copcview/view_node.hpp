// Reading one node of a COPC file and decoding its records into what the GPU draws.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/files.hpp"
#include "base/result.hpp"
#include "copc/hierarchy.hpp"
#include "copcview/copc_source.hpp"

namespace ferlo::copcview {

// One point as the GPU draws it: 20 bytes, little-endian, every byte used. The position is in
// view coordinates (metres from the cloud's centre); info holds the class in bits 0-7, the
// intensity in bits 8-23 and the file's withheld flag in bit 24.
struct ViewVertex {
  float x = 0, y = 0, z = 0;
  uint8_t red = 0, green = 0, blue = 0, alpha = 255;
  uint32_t info = 0;
};
static_assert(sizeof(ViewVertex) == 20);
static_assert(offsetof(ViewVertex, red) == 12 && offsetof(ViewVertex, info) == 16);

inline constexpr uint32_t kInfoWithheld = 1u << 24;

// A node's points in record order: point i is element i of each list.
struct DecodedNode {
  VoxelKey key;
  std::vector<std::array<float, 3>> positions;
  std::vector<std::array<uint8_t, 4>> colours;
  std::vector<uint32_t> infos;
};

// The node's raw point records. The entry is checked (check_node_entry), its offset and byte
// size against the file's length, and its point count against what the chunk can hold and the
// count the chunk itself stores (more or fewer), and the room for the records grows as they
// decode, so a damaged hierarchy fails with a text instead of a huge allocation.
// Texts: "no node {key}", "reading {key}: ...", "{key}: opening the chunk: ..." and
// "{key}: decoding the chunk: ...".
Result<std::vector<uint8_t>> read_view_node_chunk(const CopcSource& source, const InFile& file,
                                                  const VoxelKey& key);

// The node read and decoded; each caller passes a file handle of its own.
Result<DecodedNode> decode_view_node(const InFile& file, const CopcSource& source,
                                     const VoxelKey& key);

// The decoding alone, of whole records (a remainder of the bytes is ignored). Nodes of point
// formats 7 and 8 take either every colour's high bytes or every colour's low bytes: the high
// ones when any record has a non-zero high byte, since some writers store 8-bit colours in the
// 16-bit fields. Records without colours are light grey.
DecodedNode decode_view_records(const CopcSource& source, const VoxelKey& key,
                                const std::vector<uint8_t>& records);

// Where the workers that read nodes again (picking, the fence, the stockpile) get the raw
// records: an opener gives a reader holding a file handle of its own, or the system's text when
// the file cannot be opened; the reader then reads node after node through that handle. Tests
// hand in nodes held in memory the same way.
using NodeRecordReader = std::function<Result<std::vector<uint8_t>>(const VoxelKey&)>;
using NodeRecordOpener = std::function<Result<NodeRecordReader>()>;
NodeRecordOpener file_node_records(SharedSource source);

// The vertices of a decoded node, as many as its shortest list.
std::vector<ViewVertex> view_vertices(const DecodedNode& node);

}  // namespace ferlo::copcview
