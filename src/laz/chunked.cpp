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

// ---- reading ----

// Reads decode ahead of the caller: while it works on one read, the chunks of the next two
// decode on the pool, so that the workers always have chunks queued, also while the last
// chunks of a read finish.
constexpr size_t kReadsAhead = 2;

// The records are handed out in reads of the caller's size, whatever the chunks' sizes. A
// read ahead ("flight") decodes the chunks that begin within its records into one buffer,
// after a front left free for the records of an earlier chunk that reach into it (the rest
// of a chunk that straddles two reads, decoded once); that front is filled when the read
// before it is handed out. Records decoded but in no flight (after small reads, or when
// the read size changes) wait in a carry buffer.
class Reader final : public ChunkedReader {
 public:
  Reader(const InFile& file, ChunkLayout layout, const LaszipRecord& record, uint16_t record_length)
      : file_(file), layout_(std::move(layout)), record_(record), rl_(record_length) {
    chunk_start_.resize(layout_.rows.size() + 1, 0);
    for (size_t i = 0; i < layout_.rows.size(); ++i) {
      chunk_start_[i + 1] = chunk_start_[i] + layout_.rows[i].points;
    }
    total_ = chunk_start_.back();
  }
  ~Reader() override {
    for (auto& f : flights_) f->tasks.wait();
  }

  Result<size_t> read(uint8_t* dst, size_t max_records) override;
  Result<size_t> read_into(std::vector<uint8_t>& out, size_t max_records) override;

 private:
  struct Slot {
    std::unique_ptr<ChunkDecoder> decoder;
    std::vector<uint8_t> bytes;
    Status status = ok_status();
  };
  struct Flight {
    uint64_t first = 0;  // its first record
    size_t count = 0;    // records it hands out
    size_t front = 0;    // records at its start that an earlier chunk decodes
    size_t held = 0;     // records its buffer holds, from `first`
    std::vector<uint8_t> records;
    std::vector<std::unique_ptr<Slot>> slots;
    PoolTasks tasks;
  };

  Status decode_chunk(size_t chunk, Slot& slot, uint8_t* out);
  Result<std::unique_ptr<Slot>> take_slot();
  std::vector<uint8_t> take_buffer();
  // Plans and starts the read after the planned ones, of `size` records, when it needs
  // chunks not decoded yet; false when it needs none (or nothing is left).
  Result<bool> start_flight(size_t size);
  Status keep_ahead(size_t size);
  // Waits for the front flight and gives its records to `out`.
  Result<size_t> hand_out(std::vector<uint8_t>& out);
  // Waits for every flight and moves their records into the carry, in order.
  Status land_flights();
  size_t carry_left() const { return carry_.size() / rl_ - carry_pos_; }

  const InFile& file_;
  ChunkLayout layout_;
  LaszipRecord record_;
  size_t rl_;
  std::vector<uint64_t> chunk_start_;  // first record of each chunk, and the total
  uint64_t total_ = 0;
  size_t next_chunk_ = 0;     // the first chunk not scheduled
  uint64_t handed_ = 0;       // records handed out
  uint64_t planned_end_ = 0;  // the first record of no flight (handed_ without flights)
  std::deque<std::unique_ptr<Flight>> flights_;
  std::vector<uint8_t> carry_;  // records from handed_ on, read from carry_pos_
  size_t carry_pos_ = 0;
  std::vector<std::unique_ptr<Slot>> spare_slots_;
  std::vector<std::vector<uint8_t>> spare_buffers_;
  std::vector<uint8_t> copy_;  // read()'s records before they are copied out
};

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

Result<std::unique_ptr<Reader::Slot>> Reader::take_slot() {
  if (!spare_slots_.empty()) {
    auto slot = std::move(spare_slots_.back());
    spare_slots_.pop_back();
    return slot;
  }
  FERLO_ASSIGN(auto dec, make_chunk_decoder(record_, static_cast<uint16_t>(rl_)));
  return std::make_unique<Slot>(Slot{std::move(dec), {}, ok_status()});
}

std::vector<uint8_t> Reader::take_buffer() {
  std::vector<uint8_t> b;
  if (!spare_buffers_.empty()) {
    b.swap(spare_buffers_.back());
    spare_buffers_.pop_back();
  }
  return b;
}

Result<bool> Reader::start_flight(size_t size) {
  const uint64_t first = planned_end_;
  if (first >= total_) return false;
  const size_t count = static_cast<size_t>(std::min<uint64_t>(size, total_ - first));
  size_t n = 0;
  while (next_chunk_ + n < layout_.rows.size() && chunk_start_[next_chunk_ + n] < first + count) {
    ++n;
  }
  if (n == 0) return false;
  auto f = std::make_unique<Flight>();
  f->first = first;
  f->count = count;
  f->front = static_cast<size_t>(chunk_start_[next_chunk_] - first);
  f->held = static_cast<size_t>(chunk_start_[next_chunk_ + n] - first);
  f->records = take_buffer();
  f->records.resize(f->held * rl_);
  if (flights_.empty() && f->front > 0) {
    // The carry holds exactly the records before this flight's own chunks.
    std::memcpy(f->records.data(), carry_.data() + carry_pos_ * rl_, f->front * rl_);
    carry_.clear();
    carry_pos_ = 0;
  }
  for (size_t i = 0; i < n; ++i) {
    FERLO_ASSIGN(auto slot, take_slot());
    f->slots.push_back(std::move(slot));
  }
  for (size_t i = 0; i < n; ++i) {
    const size_t chunk = next_chunk_ + i;
    Slot* slot = f->slots[i].get();
    uint8_t* out = f->records.data() + (chunk_start_[chunk] - first) * rl_;
    f->tasks.run([this, chunk, slot, out] { slot->status = decode_chunk(chunk, *slot, out); });
  }
  next_chunk_ += n;
  planned_end_ = first + count;
  flights_.push_back(std::move(f));
  return true;
}

Status Reader::keep_ahead(size_t size) {
  while (flights_.size() < kReadsAhead) {
    FERLO_ASSIGN(const bool started, start_flight(size));
    if (!started) break;
  }
  return ok_status();
}

Result<size_t> Reader::hand_out(std::vector<uint8_t>& out) {
  std::unique_ptr<Flight> f = std::move(flights_.front());
  flights_.pop_front();
  f->tasks.wait();
  for (const auto& slot : f->slots) FERLO_TRY(slot->status);
  // The rest of the last chunk: the front of the next flight, or the carry.
  const size_t tail = f->held - f->count;
  const uint8_t* rest = f->records.data() + f->count * rl_;
  if (tail > 0 && !flights_.empty()) {
    std::memcpy(flights_.front()->records.data(), rest, tail * rl_);
  } else if (tail > 0) {
    carry_.assign(rest, rest + tail * rl_);
    carry_pos_ = 0;
  }
  // The caller takes the buffer and the flight the caller's old storage, for a later read.
  std::vector<uint8_t> spare;
  spare.swap(out);
  out.swap(f->records);
  out.resize(f->count * rl_);
  if (spare.capacity() > 0 && spare_buffers_.size() < kReadsAhead) {
    spare_buffers_.push_back(std::move(spare));
  }
  for (auto& slot : f->slots) spare_slots_.push_back(std::move(slot));
  handed_ += f->count;
  if (flights_.empty()) planned_end_ = handed_;
  return f->count;
}

Status Reader::land_flights() {
  std::vector<uint8_t> all(carry_.begin() + static_cast<std::ptrdiff_t>(carry_pos_ * rl_),
                           carry_.end());
  for (size_t i = 0; i < flights_.size(); ++i) {
    Flight& f = *flights_[i];
    f.tasks.wait();
    for (const auto& slot : f.slots) FERLO_TRY(slot->status);
    // A later flight's front repeats the end of the one before it.
    const size_t from = i == 0 ? 0 : f.front;
    all.insert(all.end(), f.records.begin() + static_cast<std::ptrdiff_t>(from * rl_),
               f.records.end());
    for (auto& slot : f.slots) spare_slots_.push_back(std::move(slot));
  }
  flights_.clear();
  carry_.swap(all);
  carry_pos_ = 0;
  planned_end_ = handed_;
  return ok_status();
}

Result<size_t> Reader::read_into(std::vector<uint8_t>& out, size_t max_records) {
  const size_t want = static_cast<size_t>(std::min<uint64_t>(max_records, total_ - handed_));
  if (want == 0) {
    out.clear();
    return size_t{0};
  }
  // Flights are planned for reads of the last size: another size starts again from what
  // they decoded.
  if (!flights_.empty() && flights_.front()->count != want) FERLO_TRY(land_flights());
  FERLO_TRY(keep_ahead(want));
  size_t n = 0;
  if (!flights_.empty()) {
    FERLO_ASSIGN(n, hand_out(out));
  } else {
    // Everything this read needs is decoded already.
    n = std::min(want, carry_left());
    const uint8_t* from = carry_.data() + carry_pos_ * rl_;
    out.assign(from, from + n * rl_);
    carry_pos_ += n;
    handed_ += n;
    planned_end_ = handed_;
  }
  FERLO_TRY(keep_ahead(max_records));
  return n;
}

Result<size_t> Reader::read(uint8_t* dst, size_t max_records) {
  FERLO_ASSIGN(const size_t n, read_into(copy_, max_records));
  if (n > 0) std::memcpy(dst, copy_.data(), n * rl_);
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
    // Plain names, not a structured binding: clang 14 cannot capture those.
    const uint8_t* records = fl.chunks[i].first;
    const size_t count = fl.chunks[i].second;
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
  // Refusing chunks that claim far more records than their bytes can describe bounds the
  // buffer of a chunk that straddles a read by the file's size.
  for (size_t i = 0; i < layout.rows.size(); ++i) {
    const ChunkRow& r = layout.rows[i];
    if (!chunk_claim_plausible(r.points, r.bytes)) {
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
