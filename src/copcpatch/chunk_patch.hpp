// One COPC node's compressed chunk: finding the file's LASzip record, decoding a chunk into
// raw point records, encoding records into one new chunk, and patching a node with its
// edits (decode, edit, encode). The 3D viewer decodes every node it loads through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "copc/hierarchy.hpp"
#include "edits/edits.hpp"
#include "laz/laz.hpp"

namespace ferlo {

// The file's LASzip record: the last VLR with record id 22204 whose user id begins with
// "laszip encoded", checked against the point format and record length of the header.
Result<laz::LaszipRecord> read_laszip_record(std::string_view path);

// The `point_count` raw records (point_count x record_length bytes) of one chunk. Refused when
// a layered chunk states another count; the room for the records grows as they decode, so a
// count claimed for a chunk that holds fewer never sizes a buffer.
Result<std::vector<uint8_t>> decode_chunk(const uint8_t* chunk, size_t size, uint64_t point_count,
                                          const laz::LaszipRecord& record, uint16_t record_length);

// One new LAZ chunk holding all the records, in their order.
Result<std::vector<uint8_t>> encode_chunk(const std::vector<uint8_t>& records,
                                          uint16_t record_length, const laz::LaszipRecord& record);

// A node's new chunk with its edits applied; it holds as many points as the old one.
Result<std::vector<uint8_t>> patch_node(const uint8_t* chunk, size_t size, const VoxelKey& node,
                                        uint64_t point_count, const laz::LaszipRecord& record,
                                        uint8_t point_format, uint16_t record_length,
                                        const NodeEdits& edits);

}  // namespace ferlo
