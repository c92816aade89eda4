// Chunked reading and writing of a LAZ file's point data on the worker pool, and the
// single-chunk calls.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <deque>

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

// Batches handed to the writer compress while the caller reads the next ones. Two in flight
// keep every worker busy across a batch's last chunks, when fewer chunks are left than
// workers; each costs its records and their compressed bytes in memory.
constexpr size_t kFlightsAhead = 2;

class Writer final : public ChunkedWriter {
 public:
  Writer(OutFile& file, uint16_t record_length, const LaszipRecord& record, uint64_t start)
      : file_(file), record_(record), rl_(record_length), start_(start) {}
  ~Writer() override {
    for (auto& f : flights_) f->tasks.wait();
  }

  Status write(const uint8_t* records, size_t count) override;
  Status write_taking(std::vector<uint8_t>& records, size_t count) override;
  Status write_chunks(const std::vector<std::pair<const uint8_t*, size_t>>& chunks) override;
  Status finish() override;
  const std::vector<ChunkRow>& rows() const override { return rows_; }
  Status check_encoder() {
    FERLO_TRY(make_chunk_encoder(record_, static_cast<uint16_t>(rl_)));
    return ok_status();
  }

 private:
  struct Slot {
    std::unique_ptr<ChunkEncoder> encoder;
    std::vector<uint8_t> bytes;
  };
  // One batch's chunks being compressed on the pool, with the records they point into when
  // the writer holds them (write() copies; write_taking() takes the caller's buffer).
  struct Flight {
    std::vector<uint8_t> records;
    std::vector<std::pair<const uint8_t*, size_t>> chunks;
    std::vector<std::unique_ptr<Slot>> slots;
    PoolTasks tasks;
  };

  bool variable() const { return record_.chunk_size == kVariableChunkSize; }
  // A flight with recycled buffers and slots, empty.
  std::unique_ptr<Flight> new_flight();
  // The chunks of the flight's own records, of the sizes given.
  static void point_into_records(Flight& f, const std::vector<size_t>& counts, size_t rl);
  // Starts compressing the flight's chunks and queues it; writes the oldest flights first
  // when more than `ahead` would be in flight.
  Status launch(std::unique_ptr<Flight> f, size_t ahead);
  // Waits for the oldest flight and writes its chunks in order.
  Status drain_front();
  Status drain_all();

  OutFile& file_;
  LaszipRecord record_;
  size_t rl_;
  uint64_t start_;  // where the 8-byte table offset sits
  std::deque<std::unique_ptr<Flight>> flights_;
  std::vector<std::unique_ptr<Slot>> spare_slots_;
  std::vector<std::vector<uint8_t>> spare_records_;
  std::vector<uint8_t> pending_;  // records of the incomplete chunk
  size_t pending_count_ = 0;
  std::vector<ChunkRow> rows_;
  bool finished_ = false;
};

std::unique_ptr<Writer::Flight> Writer::new_flight() {
  auto f = std::make_unique<Flight>();
  if (!spare_records_.empty()) {
    f->records.swap(spare_records_.back());
    spare_records_.pop_back();
  }
  f->records.clear();
  return f;
}

void Writer::point_into_records(Flight& f, const std::vector<size_t>& counts, size_t rl) {
  const uint8_t* at = f.records.data();
  for (size_t count : counts) {
    f.chunks.emplace_back(at, count);
    at += count * rl;
  }
}

Status Writer::launch(std::unique_ptr<Flight> f, size_t ahead) {
  while (f->slots.size() < f->chunks.size()) {
    if (!spare_slots_.empty()) {
      f->slots.push_back(std::move(spare_slots_.back()));
      spare_slots_.pop_back();
      continue;
    }
    FERLO_ASSIGN(auto enc, make_chunk_encoder(record_, static_cast<uint16_t>(rl_)));
    f->slots.push_back(std::make_unique<Slot>(Slot{std::move(enc), {}}));
  }
  Flight& fl = *f;
  for (size_t i = 0; i < fl.chunks.size(); ++i) {
    Slot* slot = fl.slots[i].get();
    const auto [records, count] = fl.chunks[i];
    fl.tasks.run([slot, records, count] {
      slot->bytes.clear();
      slot->encoder->encode(records, count, slot->bytes);
    });
  }
  flights_.push_back(std::move(f));
  while (flights_.size() > ahead) FERLO_TRY(drain_front());
  return ok_status();
}

Status Writer::drain_front() {
  std::unique_ptr<Flight> f = std::move(flights_.front());
  flights_.pop_front();
  f->tasks.wait();
  Status st = ok_status();
  for (size_t i = 0; i < f->chunks.size() && st.ok(); ++i) {
    const auto& bytes = f->slots[i]->bytes;
    if (bytes.size() > 0xFFFFFFFFu) {
      st = make_error("a LAZ chunk came out larger than 4 GiB; use a smaller chunk size");
      break;
    }
    st = file_.write(bytes.data(), bytes.size());
    if (st.ok()) rows_.push_back(ChunkRow{f->chunks[i].second, bytes.size()});
  }
  for (auto& slot : f->slots) spare_slots_.push_back(std::move(slot));
  spare_records_.push_back(std::move(f->records));
  return st;
}

Status Writer::drain_all() {
  while (!flights_.empty()) FERLO_TRY(drain_front());
  return ok_status();
}

Status Writer::write_chunks(const std::vector<std::pair<const uint8_t*, size_t>>& chunks) {
  if (finished_) return make_error("the LAZ writer was already finished");
  if (!variable()) return make_error("chunks of chosen sizes need the variable chunk size");
  // The caller's records are not copied: every chunk is written before this returns, a
  // wave at a time so that encoders and buffers stay bounded however many come at once.
  FERLO_TRY(drain_all());
  const size_t wave = wave_size();
  auto f = new_flight();
  for (const auto& c : chunks) {
    if (c.second == 0) continue;
    f->chunks.push_back(c);
    if (f->chunks.size() == wave) {
      FERLO_TRY(launch(std::move(f), 0));
      f = new_flight();
    }
  }
  if (!f->chunks.empty()) FERLO_TRY(launch(std::move(f), 0));
  return ok_status();
}

Status Writer::write_taking(std::vector<uint8_t>& records, size_t count) {
  const size_t cs = record_.chunk_size;
  // Whole chunks with nothing pending: the records need no copy.
  if (variable() || pending_count_ > 0 || count == 0 || count % cs != 0 || finished_) {
    return write(records.data(), count);
  }
  auto f = new_flight();
  f->records.swap(records);
  point_into_records(*f, std::vector<size_t>(count / cs, cs), rl_);
  return launch(std::move(f), kFlightsAhead);
}

Status Writer::write(const uint8_t* records, size_t count) {
  if (finished_) return make_error("the LAZ writer was already finished");
  if (count == 0) return ok_status();
  auto f = new_flight();
  if (variable()) {
    // Without a fixed size every write is one chunk.
    f->records.assign(records, records + count * rl_);
    point_into_records(*f, {count}, rl_);
    return launch(std::move(f), kFlightsAhead);
  }
  const size_t cs = record_.chunk_size;
  std::vector<size_t> counts;
  if (pending_count_ > 0) {
    const size_t take = std::min(count, cs - pending_count_);
    pending_.insert(pending_.end(), records, records + take * rl_);
    pending_count_ += take;
    records += take * rl_;
    count -= take;
    if (pending_count_ < cs) return ok_status();
    f->records.assign(pending_.begin(), pending_.end());
    counts.push_back(cs);
    pending_.clear();
    pending_count_ = 0;
  }
  const size_t whole = count / cs;
  f->records.insert(f->records.end(), records, records + whole * cs * rl_);
  counts.insert(counts.end(), whole, cs);
  records += whole * cs * rl_;
  count -= whole * cs;
  pending_.assign(records, records + count * rl_);
  pending_count_ = count;
  if (counts.empty()) return ok_status();
  point_into_records(*f, counts, rl_);
  return launch(std::move(f), kFlightsAhead);
}

Status Writer::finish() {
  if (finished_) return make_error("the LAZ writer was already finished");
  finished_ = true;
  if (pending_count_ > 0) {
    auto f = new_flight();
    f->records.swap(pending_);
    point_into_records(*f, {pending_count_}, rl_);
    pending_count_ = 0;
    FERLO_TRY(launch(std::move(f), kFlightsAhead));
  }
  FERLO_TRY(drain_all());
  const uint64_t table_offset = file_.position();
  const std::vector<uint8_t> table = encode_chunk_table(rows_, variable());
  FERLO_TRY(file_.write(table.data(), table.size()));
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(table_offset >> (8 * i));
  return file_.write_at(start_, b, 8);
}

}  // namespace

size_t chunks_compressed_at_once() { return wave_size(); }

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
  FERLO_TRY(w->check_encoder());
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
