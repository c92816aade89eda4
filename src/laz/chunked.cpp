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

// Chunks compressed at once: enough to keep every worker busy, few enough to bound the
// encoders and their output buffers.
size_t wave_size() { return std::max<size_t>(8, size_t{4} * pool_workers()); }

// See ChunkedReader::open.
constexpr uint64_t kMinRecordsBound = 1u << 20;
constexpr uint64_t kMaxRecordsPerByte = 4096;

// ---- reading ----

// Decodes whole chunks into a buffer of records not yet handed out; a chunk that straddles
// two reads is decoded once and its rest kept for the next. After each read it starts
// decoding the chunks of the next read on the pool, so that the workers decode while the
// caller transforms and writes; the next read waits for them.
class Reader final : public ChunkedReader {
 public:
  Reader(const InFile& file, ChunkLayout layout, const LaszipRecord& record, uint16_t record_length)
      : file_(file), layout_(std::move(layout)), record_(record), rl_(record_length) {}
  ~Reader() override { ahead_.wait(); }

  Result<size_t> read(uint8_t* dst, size_t max_records) override;
  Result<size_t> read_into(std::vector<uint8_t>& out, size_t max_records) override;

 private:
  // Makes the buffer hold the records of the next read; false at the end.
  Status fill(size_t max_records);

  struct Slot {
    std::unique_ptr<ChunkDecoder> decoder;
    std::vector<uint8_t> bytes;
    Status status = ok_status();
  };
  Status decode_chunk(size_t chunk, Slot& slot, uint8_t* out);
  Status ensure_slots(size_t n);
  // Schedules the whole chunks after the buffered records, up to `records` in all.
  Status start_ahead(size_t records);
  // Waits for the scheduled chunks; their records join the buffer.
  Status finish_ahead();

  const InFile& file_;
  ChunkLayout layout_;
  LaszipRecord record_;
  size_t rl_;
  size_t next_chunk_ = 0;  // the first chunk neither decoded nor scheduled
  std::vector<Slot> slots_;
  // Decoded records not handed out yet: [pos_, pos_ + count_) of buffer_.
  std::vector<uint8_t> buffer_;
  size_t pos_ = 0, count_ = 0;
  PoolTasks ahead_;
  size_t ahead_chunks_ = 0;   // chunks scheduled, from next_chunk_ - ahead_chunks_
  size_t ahead_records_ = 0;  // their records, after the buffered ones
};

Status Reader::ensure_slots(size_t n) {
  while (slots_.size() < n) {
    FERLO_ASSIGN(auto dec, make_chunk_decoder(record_, static_cast<uint16_t>(rl_)));
    slots_.push_back(Slot{std::move(dec), {}, ok_status()});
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

Status Reader::start_ahead(size_t records) {
  // Move what is left to the front so the buffer never outgrows one read and one chunk.
  if (pos_ > 0 && count_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + pos_ * rl_, count_ * rl_);
  }
  pos_ = 0;
  // Enough whole chunks to fill the read; the rest of the last one carries over to the
  // read after it, so reads never stop short at a chunk boundary.
  size_t n = 0, points = count_;
  while (points < records && next_chunk_ + n < layout_.rows.size()) {
    points += layout_.rows[next_chunk_ + n].points;
    ++n;
  }
  if (n == 0) return ok_status();
  FERLO_TRY(ensure_slots(n));
  if (buffer_.size() < points * rl_) buffer_.resize(points * rl_);
  uint8_t* out = buffer_.data() + count_ * rl_;
  for (size_t i = 0; i < n; ++i) {
    const size_t chunk = next_chunk_ + i;
    Slot* slot = &slots_[i];
    ahead_.run([this, chunk, slot, out] { slot->status = decode_chunk(chunk, *slot, out); });
    out += layout_.rows[chunk].points * rl_;
  }
  next_chunk_ += n;
  ahead_chunks_ = n;
  ahead_records_ = points - count_;
  return ok_status();
}

Status Reader::finish_ahead() {
  ahead_.wait();
  for (size_t i = 0; i < ahead_chunks_; ++i) FERLO_TRY(slots_[i].status);
  count_ += ahead_records_;
  ahead_chunks_ = 0;
  ahead_records_ = 0;
  return ok_status();
}

Status Reader::fill(size_t max_records) {
  FERLO_TRY(finish_ahead());
  // The first read (or one larger than the last) decodes what it still needs now.
  if (count_ < max_records && next_chunk_ < layout_.rows.size()) {
    FERLO_TRY(start_ahead(max_records));
    FERLO_TRY(finish_ahead());
  }
  return ok_status();
}

Result<size_t> Reader::read(uint8_t* dst, size_t max_records) {
  if (max_records == 0) return size_t{0};
  FERLO_TRY(fill(max_records));
  const size_t n = std::min(count_, max_records);
  if (n > 0) std::memcpy(dst, buffer_.data() + pos_ * rl_, n * rl_);
  pos_ += n;
  count_ -= n;
  if (next_chunk_ < layout_.rows.size()) FERLO_TRY(start_ahead(max_records));
  return n;
}

Result<size_t> Reader::read_into(std::vector<uint8_t>& out, size_t max_records) {
  if (max_records == 0) {
    out.clear();
    return size_t{0};
  }
  FERLO_TRY(fill(max_records));
  const size_t n = std::min(count_, max_records);
  if (pos_ == 0) {
    // The caller takes the buffer and the reader the caller's storage; only the records
    // past this read (the rest of the last chunk) are copied, into that storage.
    const size_t tail = count_ - n;
    std::vector<uint8_t> spare;
    spare.swap(out);
    if (spare.size() < tail * rl_) spare.resize(tail * rl_);
    if (tail > 0) std::memcpy(spare.data(), buffer_.data() + n * rl_, tail * rl_);
    out.swap(buffer_);
    out.resize(n * rl_);
    buffer_.swap(spare);
    count_ = tail;
  } else {
    out.resize(n * rl_);
    if (n > 0) std::memcpy(out.data(), buffer_.data() + pos_ * rl_, n * rl_);
    pos_ += n;
    count_ -= n;
  }
  if (next_chunk_ < layout_.rows.size()) FERLO_TRY(start_ahead(max_records));
  return n;
}

// ---- writing ----

class Writer final : public ChunkedWriter {
 public:
  Writer(OutFile& file, uint16_t record_length, const LaszipRecord& record, uint64_t start)
      : file_(file), record_(record), rl_(record_length), start_(start) {}
  ~Writer() override { compressing_.wait(); }

  Status write(const uint8_t* records, size_t count) override;
  Status write_taking(std::vector<uint8_t>& records, size_t count) override;
  Status write_chunks(const std::vector<std::pair<const uint8_t*, size_t>>& chunks) override;
  Status finish() override;
  const std::vector<ChunkRow>& rows() const override { return rows_; }
  Status ensure_slots(size_t n);

 private:
  bool variable() const { return record_.chunk_size == kVariableChunkSize; }
  // Starts compressing the chunks of flight_ on the pool; the caller goes on reading the
  // next batch meanwhile.
  Status launch();
  // The chunks of flight_records_, of the sizes given.
  std::vector<std::pair<const uint8_t*, size_t>> point_into_copy(const std::vector<size_t>& counts);
  // Compresses and writes the chunks now, a wave of at most wave_size() at a time, so that
  // encoders and buffers stay bounded however many chunks come at once.
  Status write_in_waves(const std::vector<std::pair<const uint8_t*, size_t>>& chunks);
  // Waits for the chunks in flight and writes them in order.
  Status drain();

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
  // The chunks being compressed, and the copy of their records that write() keeps (the
  // caller reuses its buffer as soon as write() returns).
  std::vector<std::pair<const uint8_t*, size_t>> flight_;
  std::vector<uint8_t> flight_records_;
  PoolTasks compressing_;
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

Status Writer::launch() {
  FERLO_TRY(ensure_slots(flight_.size()));
  for (size_t i = 0; i < flight_.size(); ++i) {
    Slot* slot = &slots_[i];
    const uint8_t* records = flight_[i].first;
    const size_t count = flight_[i].second;
    compressing_.run([slot, records, count] {
      slot->bytes.clear();
      slot->encoder->encode(records, count, slot->bytes);
    });
  }
  return ok_status();
}

Status Writer::drain() {
  compressing_.wait();
  for (size_t i = 0; i < flight_.size(); ++i) {
    const auto& bytes = slots_[i].bytes;
    if (bytes.size() > 0xFFFFFFFFu) {
      return make_error("a LAZ chunk came out larger than 4 GiB; use a smaller chunk size");
    }
    FERLO_TRY(file_.write(bytes.data(), bytes.size()));
    rows_.push_back(ChunkRow{flight_[i].second, bytes.size()});
  }
  flight_.clear();
  return ok_status();
}

std::vector<std::pair<const uint8_t*, size_t>> Writer::point_into_copy(
    const std::vector<size_t>& counts) {
  std::vector<std::pair<const uint8_t*, size_t>> chunks;
  const uint8_t* at = flight_records_.data();
  for (size_t count : counts) {
    chunks.emplace_back(at, count);
    at += count * rl_;
  }
  return chunks;
}

Status Writer::write_in_waves(const std::vector<std::pair<const uint8_t*, size_t>>& chunks) {
  const size_t wave = wave_size();
  for (size_t first = 0; first < chunks.size(); first += wave) {
    const size_t n = std::min(wave, chunks.size() - first);
    flight_.assign(chunks.begin() + static_cast<std::ptrdiff_t>(first),
                   chunks.begin() + static_cast<std::ptrdiff_t>(first + n));
    FERLO_TRY(launch());
    FERLO_TRY(drain());
  }
  return ok_status();
}

Status Writer::write_chunks(const std::vector<std::pair<const uint8_t*, size_t>>& chunks) {
  if (finished_) return make_error("the LAZ writer was already finished");
  if (!variable()) return make_error("chunks of chosen sizes need the variable chunk size");
  FERLO_TRY(drain());
  std::vector<std::pair<const uint8_t*, size_t>> nonempty;
  for (const auto& c : chunks) {
    if (c.second > 0) nonempty.push_back(c);
  }
  return write_in_waves(nonempty);
}

Status Writer::write_taking(std::vector<uint8_t>& records, size_t count) {
  const size_t cs = record_.chunk_size;
  // Whole chunks with nothing pending: the records need no copy.
  if (variable() || pending_count_ > 0 || count == 0 || count % cs != 0 ||
      count / cs > wave_size() || finished_) {
    return write(records.data(), count);
  }
  FERLO_TRY(drain());
  flight_records_.swap(records);
  flight_ = point_into_copy(std::vector<size_t>(count / cs, cs));
  return launch();
}

Status Writer::write(const uint8_t* records, size_t count) {
  if (finished_) return make_error("the LAZ writer was already finished");
  if (count == 0) return ok_status();
  FERLO_TRY(drain());
  flight_records_.clear();
  std::vector<size_t> counts;
  if (variable()) {
    // Without a fixed size every write is one chunk.
    flight_records_.assign(records, records + count * rl_);
    flight_ = point_into_copy({count});
    return launch();
  }
  const size_t cs = record_.chunk_size;
  if (pending_count_ > 0) {
    const size_t take = std::min(count, cs - pending_count_);
    pending_.insert(pending_.end(), records, records + take * rl_);
    pending_count_ += take;
    records += take * rl_;
    count -= take;
    if (pending_count_ < cs) return ok_status();
    flight_records_.assign(pending_.begin(), pending_.end());
    counts.push_back(cs);
    pending_.clear();
    pending_count_ = 0;
  }
  const size_t whole = count / cs;
  flight_records_.insert(flight_records_.end(), records, records + whole * cs * rl_);
  counts.insert(counts.end(), whole, cs);
  records += whole * cs * rl_;
  count -= whole * cs;
  pending_.assign(records, records + count * rl_);
  pending_count_ = count;
  // A usual batch is a few chunks: they compress while the caller reads the next batch.
  // Many small chunks are done now, in waves.
  if (counts.size() <= wave_size()) {
    flight_ = point_into_copy(counts);
    return launch();
  }
  return write_in_waves(point_into_copy(counts));
}

Status Writer::finish() {
  if (finished_) return make_error("the LAZ writer was already finished");
  finished_ = true;
  FERLO_TRY(drain());
  if (pending_count_ > 0) {
    flight_records_.swap(pending_);
    const auto last = point_into_copy({pending_count_});
    pending_count_ = 0;
    FERLO_TRY(write_in_waves(last));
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
