#include "copcpatch/chunk_patch.hpp"

#include <cstring>
#include <limits>
#include <new>

#include "base/bytes.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "laz/chunk_codec.hpp"

namespace ferlo {
namespace {

constexpr size_t kLasHeaderBytes = 375;
constexpr size_t kVlrHeaderBytes = 54;
constexpr const char kLaszipUserPrefix[] = "laszip encoded";

}  // namespace

Result<laz::LaszipRecord> read_laszip_record(std::string_view path) {
  auto file = InFile::open(path);
  if (!file) return make_error(format("{}: {}", path, file.error()));
  uint8_t header[kLasHeaderBytes];
  Status st = file->read(header, sizeof header);
  if (!st) return make_error(format("{}: {}", path, st.error()));
  const uint32_t vlrs = load_le<uint32_t>(header + 100);
  // The VLRs follow a LAS 1.4 header, whatever its size field says.
  uint64_t at = kLasHeaderBytes;
  bool found = false;
  laz::LaszipRecord record;
  std::vector<uint8_t> data;
  for (uint32_t i = 0; i < vlrs; ++i) {
    uint8_t head[kVlrHeaderBytes];
    file->seek(at);
    FERLO_TRY(file->read(head, sizeof head));
    const uint16_t id = load_le<uint16_t>(head + 18);
    const uint16_t length = load_le<uint16_t>(head + 20);
    if (id == laz::kLaszipRecordId &&
        std::memcmp(head + 2, kLaszipUserPrefix, sizeof kLaszipUserPrefix - 1) == 0) {
      data.resize(length);
      FERLO_TRY(file->read(data.data(), data.size()));
      auto parsed = laz::parse_laszip_record(data.data(), data.size());
      if (!parsed) return make_error(format("laszip record: {}", parsed.error()));
      record = std::move(parsed).value();
      found = true;
    }
    at += kVlrHeaderBytes + length;
  }
  if (!found) return make_error(format("{} has no laszip record", path));
  // Checked once here, so that every chunk of the file is decoded with a record that fits
  // its records.
  Status fits = laz::check_laszip_record(record, static_cast<uint8_t>(header[104] & 0x3F),
                                         load_le<uint16_t>(header + 105));
  if (!fits) return make_error(format("laszip record: {}", fits.error()));
  return record;
}

Result<std::vector<uint8_t>> decode_chunk(const uint8_t* chunk, size_t size, uint64_t point_count,
                                          const laz::LaszipRecord& record, uint16_t record_length) {
  auto decoder = laz::make_chunk_decoder(record, record_length);
  if (!decoder) return make_error(format("opening the chunk: {}", decoder.error()));
  // A count that the chunk's bytes cannot hold is refused before anything is decoded.
  if (!laz::chunk_claim_plausible(point_count, size) ||
      point_count > std::numeric_limits<size_t>::max() / std::max<uint16_t>(record_length, 1)) {
    return make_error(
        format("decoding the chunk: it claims {} points in only {} bytes", point_count, size));
  }
  // A layered chunk states its own count. An entry that claims more would make up points from
  // whatever bytes follow them; one that claims fewer would hide the rest of the chunk's points.
  const auto stored = laz::layered_chunk_count(record, record_length, chunk, size);
  if (stored && point_count != *stored) {
    return make_error(format("decoding the chunk: {} {} asked for, but it holds {}", point_count,
                             point_count == 1 ? "point was" : "points were", *stored));
  }
  // The count is still only a claim (a damaged chunk may state any count): the room for the
  // records grows as they decode, so a chunk whose bytes run out first fails having taken
  // about what it held.
  std::vector<uint8_t> records;
  try {
    Status st = (*decoder)->decode_growing(chunk, size, static_cast<size_t>(point_count), records);
    if (!st) return make_error(format("decoding the chunk: {}", st.error()));
  } catch (const std::bad_alloc&) {
    return make_error(format("decoding the chunk: {} points of {} bytes do not fit in memory",
                             point_count, record_length));
  }
  return records;
}

Result<std::vector<uint8_t>> encode_chunk(const std::vector<uint8_t>& records,
                                          uint16_t record_length, const laz::LaszipRecord& record) {
  auto encoder = laz::make_chunk_encoder(record, record_length);
  if (!encoder) return make_error(format("starting the compressor: {}", encoder.error()));
  if (record_length == 0 || records.size() % record_length != 0) {
    return make_error(format("compressing: {} bytes are not whole records of {} bytes",
                             records.size(), record_length));
  }
  // The codec writes the chunk alone, so no stream and chunk table need wrapping around it.
  std::vector<uint8_t> chunk;
  (*encoder)->encode(records.data(), records.size() / record_length, chunk);
  return chunk;
}

Result<std::vector<uint8_t>> patch_node(const uint8_t* chunk, size_t size, const VoxelKey& node,
                                        uint64_t point_count, const laz::LaszipRecord& record,
                                        uint8_t point_format, uint16_t record_length,
                                        const NodeEdits& edits) {
  auto records = decode_chunk(chunk, size, point_count, record, record_length);
  if (!records) return make_error(format("node {}: {}", key_text(node), records.error()));
  // Its texts name the node already, or concern the class.
  FERLO_TRY(apply_node_edits(*records, record_length, point_format, node, edits));
  auto encoded = encode_chunk(*records, record_length, record);
  if (!encoded) return make_error(format("node {}: {}", key_text(node), encoded.error()));
  return std::move(encoded).value();
}

}  // namespace ferlo
