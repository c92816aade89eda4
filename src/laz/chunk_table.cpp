// Writing and reading the chunk table, and locating the chunks of a file.
#include "laz/chunk_table.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "laz/coder.hpp"
#include "laz/laz.hpp"

namespace ferlo::laz {
namespace {

// Least significant byte first, whatever the machine's own order: 0x01020304 is stored as 04 03 02
// 01.
void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The inverse of put32; the caller guarantees 4 readable bytes. Only the top byte needs the cast,
// since shifted by 24 as an int it could reach the sign bit.
uint32_t get32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Each row is two integers; each integer costs at most a class symbol, a corrector
// symbol and raw bits: well under 16 bytes a row.
constexpr size_t kMaxRowBytes = 16;
// The smallest chunk that holds a point: one raw byte at least and the coder's 4 bytes.
constexpr uint64_t kMinChunkBytes = 5;

}  // namespace

std::vector<uint8_t> encode_chunk_table(const std::vector<ChunkRow>& rows, bool variable) {
  std::vector<uint8_t> out;
  put32(out, 0);  // table version
  put32(out, static_cast<uint32_t>(rows.size()));
  // An empty table is just the 8 bytes above; the decoder likewise returns before it starts its
  // coder.
  if (rows.empty()) return out;
  ArithmeticEncoder enc(out);
  IntegerCompressor ic(32, 2);
  ic.init_encoder();
  uint32_t prev_points = 0, prev_bytes = 0;
  for (const auto& r : rows) {
    // Each entry is predicted by the one before it.
    if (variable) {
      ic.compress(enc, static_cast<int32_t>(prev_points), static_cast<int32_t>(r.points), 0);
      prev_points = static_cast<uint32_t>(r.points);
    }
    // Points use context 0 and sizes context 1, and the decoder must use the same. Sizes of 1000,
    // 1010 and 990 bytes are predicted as 0, 1000 and 1010. The casts keep all 32 bits, so a size
    // of 2 GiB or more survives the round trip.
    ic.compress(enc, static_cast<int32_t>(prev_bytes), static_cast<int32_t>(r.bytes), 1);
    prev_bytes = static_cast<uint32_t>(r.bytes);
  }
  // Flushes what the coder still holds; without it the last rows could not be decoded.
  enc.done();
  return out;
}

Result<std::vector<ChunkRow>> decode_chunk_table(const uint8_t* data, size_t size, bool variable,
                                                 uint32_t chunk_size, size_t max_rows,
                                                 uint32_t* declared) {
  if (size < 8)
    return make_error("the LAZ chunk table is cut short (its 8-byte header is missing)");
  const uint32_t version = get32(data);
  const uint32_t count = get32(data + 4);
  // Set before any later check, so a caller can report the stated count even when fewer rows are
  // decoded.
  if (declared) *declared = count;
  if (version != 0) {
    return make_error(
        fmt::format("the LAZ chunk table has version {}; only version 0 exists", version));
  }
  const size_t n = std::min<size_t>(count, max_rows);
  std::vector<ChunkRow> rows;
  if (n == 0) return rows;
  ArithmeticDecoder dec(data + 8, size - 8);
  if (!dec.init()) return make_error("the LAZ chunk table is cut short");
  IntegerCompressor ic(32, 2);
  ic.init_decoder();
  // Grow with the rows actually decoded, so that a count the bytes cannot back never
  // turns into a large allocation.
  rows.reserve(std::min<size_t>(n, 1 << 12));
  uint32_t prev_points = 0, prev_bytes = 0;
  // Stops once the decoder has read past its bytes, however large the count. A row decoded from
  // the missing bytes may already be in the list, which the check after the loop discards.
  for (size_t i = 0; i < n && !dec.overran(); ++i) {
    if (variable) {
      prev_points = static_cast<uint32_t>(ic.decompress(dec, static_cast<int32_t>(prev_points), 0));
    } else {
      // The last row gets the full chunk size too; place_chunks trims it to the points that are
      // left.
      prev_points = chunk_size;
    }
    prev_bytes = static_cast<uint32_t>(ic.decompress(dec, static_cast<int32_t>(prev_bytes), 1));
    rows.push_back(ChunkRow{prev_points, prev_bytes});
  }
  if (dec.overran()) return make_error("the LAZ chunk table is cut short");
  return rows;
}

namespace {

Result<uint64_t> read_table_offset(const InFile& file, uint64_t point_data_offset) {
  uint8_t b[8];
  FERLO_TRY(file.read_at(point_data_offset, b, 8));
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
  // All bits set marks an offset that was never filled in; ChunkedWriter::create writes the same
  // mark until finish() replaces it.
  if (v != ~uint64_t{0}) return v;
  // A writer that could not seek back appends the offset as the file's last 8 bytes.
  if (file.size() < point_data_offset + 16) {
    return make_error(
        "the LAZ chunk table offset was never written and the file ends too soon "
        "to hold it at its end");
  }
  FERLO_TRY(file.read_at(file.size() - 8, b, 8));
  v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
  return v;
}

// Walks the rows from the first chunk's offset until they cover the point count. The caller has
// checked that first does not lie past the table, and pos never passes it either, so the
// subtraction below cannot wrap.
Status place_chunks(ChunkLayout& layout, uint64_t first, uint64_t point_count) {
  uint64_t points = 0;
  uint64_t pos = first;
  size_t used = 0;
  for (auto& r : layout.rows) {
    if (points >= point_count) break;
    if (r.points == 0 || r.bytes < kMinChunkBytes) {
      return make_error(
          fmt::format("the LAZ chunk table gives chunk {} {} points in {} bytes, "
                      "which cannot be",
                      used + 1, r.points, r.bytes));
    }
    // Compared with the room left instead of adding to pos, where a huge size could overflow.
    if (r.bytes > layout.table_offset - pos) {
      return make_error(
          fmt::format("LAZ chunk {} runs past the chunk table; the file is "
                      "truncated or damaged",
                      used + 1));
    }
    layout.starts.push_back(pos);
    pos += r.bytes;
    // Only the row that reaches the point count can shrink: for 120,000 points, rows of 50,000
    // become 50,000, 50,000 and 20,000.
    r.points = std::min(r.points, point_count - points);
    points += r.points;
    ++used;
  }
  // Drops rows past the last point, so that rows and starts have the same length.
  layout.rows.resize(used);
  if (points < point_count) {
    return make_error(fmt::format("the LAZ chunk table holds {} points but the header says {}",
                                  points, point_count));
  }
  return ok_status();
}

}  // namespace

Result<ChunkLayout> read_chunk_layout(const InFile& file, uint64_t point_data_offset,
                                      uint64_t data_end, uint64_t point_count,
                                      uint32_t chunk_size) {
  ChunkLayout layout;
  // A file without points needs neither the offset nor a table, so nothing is read.
  if (point_count == 0) return layout;
  if (chunk_size == 0) return make_error("the LASzip record gives a chunk size of 0 points");
  data_end = std::min(data_end, file.size());
  // The first comparison keeps the unsigned subtraction in the second from wrapping.
  if (point_data_offset > data_end || data_end - point_data_offset < 8) {
    return make_error("the LAZ point data is cut short: the chunk table offset is missing");
  }
  FERLO_ASSIGN(layout.table_offset, read_table_offset(file, point_data_offset));
  const uint64_t first = point_data_offset + 8;
  const uint64_t t = layout.table_offset;
  // The table must start after its own offset field and leave room for its 8-byte version and
  // count.
  if (t < first || t > file.size() || file.size() - t < 8) {
    return make_error(
        fmt::format("the LAZ chunk table offset {} lies outside the file's point "
                    "data; the file is truncated or damaged",
                    t));
  }
  const bool variable = chunk_size == kVariableChunkSize;
  const uint64_t region = t - first;
  // An upper bound from the file itself: 1000 bytes of chunks cannot hold more than 200 of them.
  uint64_t max_rows = region / kMinChunkBytes;
  if (!variable) {
    // Rounds up: 120,000 points in chunks of 50,000 need 169,999 / 50,000 = 3 chunks.
    const uint64_t needed = (point_count + chunk_size - 1) / chunk_size;
    if (needed > max_rows) {
      return make_error(
          fmt::format("the file is too short for the {} LAZ chunks its {} points "
                      "need; it is truncated",
                      needed, point_count));
    }
    max_rows = needed;
  } else {
    // Each variable chunk holds at least one point, so there cannot be more useful rows than
    // points.
    max_rows = std::min(max_rows, point_count);
  }
  // Sized by the rows wanted, not by the count the table states: 3 rows read at most 8 + 64 + 48 =
  // 120 bytes. Bytes after the table may come along; decoding stops at max_rows.
  const uint64_t table_bytes =
      std::min<uint64_t>(file.size() - t, 8 + 64 + kMaxRowBytes * max_rows);
  std::vector<uint8_t> bytes(table_bytes);
  FERLO_TRY(file.read_at(t, bytes.data(), bytes.size()));
  uint32_t declared = 0;
  FERLO_ASSIGN(layout.rows, decode_chunk_table(bytes.data(), bytes.size(), variable, chunk_size,
                                               max_rows, &declared));
  // With a fixed size the number of rows is known exactly. For variable chunks only their points
  // can tell whether rows are missing, which place_chunks checks.
  if (!variable && layout.rows.size() < max_rows) {
    return make_error(fmt::format("the LAZ chunk table lists {} chunks but the {} points need {}",
                                  declared, point_count, max_rows));
  }
  FERLO_TRY(place_chunks(layout, first, point_count));
  return layout;
}

}  // namespace ferlo::laz
