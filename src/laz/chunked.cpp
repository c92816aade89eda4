// Chunked reading and writing of a LAZ file's point data on the worker pool, and the
// single-chunk calls.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "base/pool.hpp"
#include "laz/chunk_codec.hpp"
#include "laz/chunk_table.hpp"
#include "laz/laz.hpp"

namespace ferlo::laz {
namespace {

// Chunks decoded or encoded per parallel round, per worker: enough to keep the workers
// busy, few enough to bound the memory of the buffers.
constexpr size_t kChunksPerWorker = 2;

// See ChunkedReader::open.
constexpr uint64_t kMinRecordsBound = 1u << 20;
constexpr uint64_t kMaxRecordsPerByte = 4096;

size_t round_size() { return std::max<size_t>(1, size_t{pool_workers()} * kChunksPerWorker); }

// ---- reading ----

class Reader final : public ChunkedReader {
 public:
  Reader(const InFile& file, ChunkLayout layout, const LaszipRecord& record, uint16_t record_length)
      : file_(file), layout_(std::move(layout)), record_(record), rl_(record_length) {}

  Result<size_t> read(uint8_t* dst, size_t max_records) override;

 private:
  struct Slot {
    std::unique_ptr<ChunkDecoder> decoder;
    std::vector<uint8_t> bytes;
  };
  Status decode_chunk(size_t chunk, Slot& slot, uint8_t* out);
  Status decode_round(size_t first, size_t count, uint8_t* dst);
  Status ensure_slots(size_t n);

  const InFile& file_;
  ChunkLayout layout_;
  LaszipRecord record_;
  size_t rl_;
  size_t next_chunk_ = 0;
  std::vector<Slot> slots_;
  // A chunk that straddled the end of a read: its records not handed out yet.
  std::vector<uint8_t> side_;
  size_t side_pos_ = 0, side_count_ = 0;
};

Status Reader::ensure_slots(size_t n) {
  while (slots_.size() < n) {
    FERLO_ASSIGN(auto dec, make_chunk_decoder(record_, static_cast<uint16_t>(rl_)));
    slots_.push_back(Slot{std::move(dec), {}});
  }
  return ok_status();
}

Status Reader::decode_chunk(size_t chunk, Slot& slot, uint8_t* out) {
  const ChunkRow& row = layout_.rows[chunk];
  slot.bytes.resize(row.bytes);
  Status st = file_.read_at(layout_.starts[chunk], slot.bytes.data(), slot.bytes.size());
  if (st.ok()) st = slot.decoder->decode(slot.bytes.data(), slot.bytes.size(), row.points, out);
  if (!st.ok()) {
    return make_error(
        fmt::format("LAZ chunk {} of {}: {}", chunk + 1, layout_.rows.size(), st.error()));
  }
  return ok_status();
}

Status Reader::decode_round(size_t first, size_t count, uint8_t* dst) {
  FERLO_TRY(ensure_slots(count));
  std::vector<uint8_t*> outs(count);
  for (size_t i = 0; i < count; ++i) {
    outs[i] = dst;
    dst += layout_.rows[first + i].points * rl_;
  }
  std::vector<Status> results(count, ok_status());
  pool_for_each(count, [&](size_t i) { results[i] = decode_chunk(first + i, slots_[i], outs[i]); });
  for (auto& s : results) FERLO_TRY(s);
  return ok_status();
}

Result<size_t> Reader::read(uint8_t* dst, size_t max_records) {
  size_t done = 0;
  if (side_count_ > 0) {
    const size_t n = std::min(side_count_, max_records);
    std::memcpy(dst, side_.data() + side_pos_ * rl_, n * rl_);
    side_pos_ += n;
    side_count_ -= n;
    done += n;
  }
  const size_t per_round = round_size();
  while (done < max_records && next_chunk_ < layout_.rows.size()) {
    // The whole chunks that fit go straight into the caller's buffer.
    size_t n = 0, points = 0;
    while (n < per_round && next_chunk_ + n < layout_.rows.size() &&
           points + layout_.rows[next_chunk_ + n].points <= max_records - done) {
      points += layout_.rows[next_chunk_ + n].points;
      ++n;
    }
    if (n > 0) {
      FERLO_TRY(decode_round(next_chunk_, n, dst + done * rl_));
      next_chunk_ += n;
      done += points;
      continue;
    }
    // The next chunk straddles the end of this read.
    const size_t points_here = layout_.rows[next_chunk_].points;
    FERLO_TRY(ensure_slots(1));
    side_.resize(points_here * rl_);
    FERLO_TRY(decode_chunk(next_chunk_, slots_[0], side_.data()));
    ++next_chunk_;
    const size_t take = max_records - done;
    std::memcpy(dst + done * rl_, side_.data(), take * rl_);
    side_pos_ = take;
    side_count_ = points_here - take;
    done += take;
  }
  return done;
}

// ---- writing ----

class Writer final : public ChunkedWriter {
 public:
  Writer(OutFile& file, uint16_t record_length, const LaszipRecord& record, uint64_t start)
      : file_(file), record_(record), rl_(record_length), start_(start) {}

  Status write(const uint8_t* records, size_t count) override;
  Status finish() override;
  Status ensure_slots(size_t n);

 private:
  bool variable() const { return record_.chunk_size == kVariableChunkSize; }
  // Compresses chunks given as (first record, count) in parallel and writes them in order.
  Status write_chunks(const std::vector<std::pair<const uint8_t*, size_t>>& chunks);

  struct Slot {
    std::unique_ptr<ChunkEncoder> encoder;
    std::vector<uint8_t> bytes;
  };
  OutFile& file_;
  LaszipRecord record_;
  size_t rl_;
  uint64_t start_;  // where the 8-byte table offset sits
  std::vector<Slot> slots_;
  std::vector<uint8_t> pending_;  // records of the incomplete chunk
  size_t pending_count_ = 0;
  std::vector<ChunkRow> rows_;
  bool finished_ = false;
};

Status Writer::ensure_slots(size_t n) {
  while (slots_.size() < n) {
    FERLO_ASSIGN(auto enc, make_chunk_encoder(record_, static_cast<uint16_t>(rl_)));
    slots_.push_back(Slot{std::move(enc), {}});
  }
  return ok_status();
}

Status Writer::write_chunks(const std::vector<std::pair<const uint8_t*, size_t>>& chunks) {
  const size_t per_round = round_size();
  for (size_t first = 0; first < chunks.size(); first += per_round) {
    const size_t n = std::min(per_round, chunks.size() - first);
    FERLO_TRY(ensure_slots(n));
    pool_for_each(n, [&](size_t i) {
      auto& s = slots_[i];
      s.bytes.clear();
      s.encoder->encode(chunks[first + i].first, chunks[first + i].second, s.bytes);
    });
    for (size_t i = 0; i < n; ++i) {
      const auto& bytes = slots_[i].bytes;
      if (bytes.size() > 0xFFFFFFFFu) {
        return make_error("a LAZ chunk came out larger than 4 GiB; use a smaller chunk size");
      }
      FERLO_TRY(file_.write(bytes.data(), bytes.size()));
      rows_.push_back(ChunkRow{chunks[first + i].second, bytes.size()});
    }
  }
  return ok_status();
}

Status Writer::write(const uint8_t* records, size_t count) {
  if (finished_) return make_error("the LAZ writer was already finished");
  if (count == 0) return ok_status();
  if (variable()) {
    // Without a fixed size every write is one chunk.
    return write_chunks({{records, count}});
  }
  const size_t cs = record_.chunk_size;
  std::vector<std::pair<const uint8_t*, size_t>> chunks;
  if (pending_count_ > 0) {
    const size_t take = std::min(count, cs - pending_count_);
    pending_.insert(pending_.end(), records, records + take * rl_);
    pending_count_ += take;
    records += take * rl_;
    count -= take;
    if (pending_count_ < cs) return ok_status();
    chunks.emplace_back(pending_.data(), cs);
  }
  while (count >= cs) {
    chunks.emplace_back(records, cs);
    records += cs * rl_;
    count -= cs;
  }
  FERLO_TRY(write_chunks(chunks));
  pending_.assign(records, records + count * rl_);
  pending_count_ = count;
  return ok_status();
}

Status Writer::finish() {
  if (finished_) return make_error("the LAZ writer was already finished");
  finished_ = true;
  if (pending_count_ > 0) {
    FERLO_TRY(write_chunks({{pending_.data(), pending_count_}}));
    pending_count_ = 0;
  }
  const uint64_t table_offset = file_.position();
  const std::vector<uint8_t> table = encode_chunk_table(rows_, variable());
  FERLO_TRY(file_.write(table.data(), table.size()));
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(table_offset >> (8 * i));
  return file_.write_at(start_, b, 8);
}

}  // namespace

Result<std::unique_ptr<ChunkedReader>> ChunkedReader::open(const InFile& file,
                                                           uint64_t point_data_offset,
                                                           uint64_t data_end, uint64_t point_count,
                                                           uint16_t record_length,
                                                           const LaszipRecord& record) {
  if (record_length == 0) return make_error("the point records have length 0");
  // Check that a decoder can be made before looking at the chunks.
  FERLO_TRY(make_chunk_decoder(record, record_length));
  FERLO_ASSIGN(ChunkLayout layout, read_chunk_layout(file, point_data_offset, data_end, point_count,
                                                     record.chunk_size));
  // Even runs of identical records cost a few bits per thousand; a chunk claiming far
  // more records than its bytes can describe is damaged, and refusing it bounds the
  // buffer of a chunk that straddles a read by the file's size.
  for (size_t i = 0; i < layout.rows.size(); ++i) {
    const ChunkRow& r = layout.rows[i];
    if (r.points > kMinRecordsBound && r.points / kMaxRecordsPerByte > r.bytes) {
      return make_error(
          fmt::format("LAZ chunk {} claims {} points in only {} bytes", i + 1, r.points, r.bytes));
    }
  }
  return {std::make_unique<Reader>(file, std::move(layout), record, record_length)};
}

Result<std::unique_ptr<ChunkedWriter>> ChunkedWriter::create(OutFile& file, uint16_t record_length,
                                                             const LaszipRecord& record) {
  if (record_length == 0) return make_error("the point records have length 0");
  if (record.chunk_size == 0) return make_error("the LAZ chunk size must be at least 1 point");
  const uint64_t start = file.position();
  auto w = std::make_unique<Writer>(file, record_length, record, start);
  FERLO_TRY(w->ensure_slots(1));
  // Unset until finish() knows where the table goes.
  const uint8_t unset[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  FERLO_TRY(file.write(unset, 8));
  return {std::move(w)};
}

Result<std::vector<uint8_t>> compress_chunk(const LaszipRecord& record, uint16_t record_length,
                                            const uint8_t* records, size_t count) {
  FERLO_ASSIGN(auto enc, make_chunk_encoder(record, record_length));
  std::vector<uint8_t> out;
  enc->encode(records, count, out);
  return out;
}

Status decompress_chunk(const LaszipRecord& record, uint16_t record_length, const uint8_t* data,
                        size_t size, size_t count, uint8_t* out) {
  FERLO_ASSIGN(auto dec, make_chunk_decoder(record, record_length));
  return dec->decode(data, size, count, out);
}

}  // namespace ferlo::laz
