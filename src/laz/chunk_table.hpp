// The chunk table of a LAZ file: where each chunk of compressed points starts and how
// many points it holds. The point data begins with the table's 8-byte file offset; the
// chunks follow; the table comes after the last chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/files.hpp"
#include "base/result.hpp"

namespace ferlo::laz {

struct ChunkRow {
  uint64_t points = 0;  // written only for variable-size chunks
  uint64_t bytes = 0;
  bool operator==(const ChunkRow&) const = default;
};

// The table's bytes: version 0, the chunk count, then the rows compressed. `variable`
// says whether the point counts are stored (chunk size kVariableChunkSize).
std::vector<uint8_t> encode_chunk_table(const std::vector<ChunkRow>& rows, bool variable);

// Decodes a table from its bytes (starting at the version). Only the first `max_rows`
// rows are decoded (callers pass the number they can use, which bounds the work and the
// memory whatever the count says); for fixed-size chunks each row's points are
// `chunk_size`. `declared` receives the count the table states.
Result<std::vector<ChunkRow>> decode_chunk_table(const uint8_t* data, size_t size, bool variable,
                                                 uint32_t chunk_size, size_t max_rows,
                                                 uint32_t* declared = nullptr);

// A LAZ file's chunks, located and checked against the file.
struct ChunkLayout {
  uint64_t table_offset = 0;
  std::vector<ChunkRow> rows;    // exactly the chunks that hold the file's points
  std::vector<uint64_t> starts;  // file offset of each chunk
};

// Reads the table offset at `point_data_offset` (or, when a streaming writer left it
// unset, from the last 8 bytes of the file), then the table, and checks that the chunks
// lie between the offset and the table and hold at least `point_count` points. The last
// row's points are trimmed to `point_count`.
Result<ChunkLayout> read_chunk_layout(const InFile& file, uint64_t point_data_offset,
                                      uint64_t data_end, uint64_t point_count, uint32_t chunk_size);

}  // namespace ferlo::laz
