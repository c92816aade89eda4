/*
 * Writes a point file front to back, then goes back to offset 0 to replace the header once the
 * totals are known. Creation puts down a provisional header and the VLRs; records are tallied,
 * then passed either to the LAZ chunk writer or to one background write task; closing waits for
 * them, appends the EVLRs and rewrites the header. For LAS, whoever touches the file or the shared
 * buffer next must first wait for that task, so a write failure surfaces one call late.
 */
#include "lasio/writer.hpp"

#include <algorithm>
#include <climits>
#include <limits>

#include "base/pool.hpp"
#include "base/text.hpp"
#include "lasio/layout.hpp"
#include "laz/laz.hpp"

namespace ferlo {
namespace {

// Both fields must match: a record id has meaning only under its user id, so another user's record
// with the same number stays.
bool is_laszip_vlr(const Vlr& v) {
  return v.record_id == laz::kLaszipRecordId && v.user_id == laz::kLaszipUserId;
}

}  // namespace

bool is_laz_path(std::string_view path) { return has_extension(path, "laz"); }

// One batch of LAS records at a time, written to the file by a pool task while the caller
// reads and transforms the next batch.
struct PointWriter::WriteBehind {
  // From start() until wait() returns, the task owns these bytes, the size and the status;
  // touching them in between would race with the write.
  std::vector<uint8_t> bytes;
  size_t size = 0;
  Status status = ok_status();
  // Declared after the members the task uses, so that it is destroyed before them.
  PoolTasks task;

  // Waits for the last write; its result.
  Status wait() {
    // Taking the result also resets it, so one failure is reported once and not again by the next
    // wait.
    task.wait();
    Status s = status;
    status = ok_status();
    return s;
  }
  // Needs a wait() after the previous start(). The task captures this object's address, which
  // stays valid when the PointWriter moves because both this object and the file are held by
  // pointer.
  void start(OutFile* file) {
    task.run([this, file] { status = file->write(bytes.data(), size); });
  }
};

// The moves and the destructor are defined here because the header only declares WriteBehind and
// laz::ChunkedWriter, and deleting them through unique_ptr needs the complete types.
PointWriter::PointWriter(PointWriter&&) noexcept = default;
PointWriter& PointWriter::operator=(PointWriter&&) noexcept = default;
PointWriter::~PointWriter() = default;

Result<PointWriter> PointWriter::create(std::string_view path, const LasHeader& header,
                                        std::optional<uint32_t> laz_chunk_size) {
  PointWriter w;
  w.header_ = header;
  LasHeader& h = w.header_;
  FERLO_TRY(validate_header(h));
  // A LASzip record describes the compression of this file only: ours replaces any other.
  std::erase_if(h.vlrs, is_laszip_vlr);
  // The path decides, whatever the given header says: a header copied from a LAZ file loses the
  // flag when the output is LAS.
  h.compressed = is_laz_path(path);
  std::optional<laz::LaszipRecord> record;
  if (h.compressed) {
    FERLO_ASSIGN(laz::LaszipRecord r,
                 laz::laszip_record_for(h.point_format, h.record_length,
                                        laz_chunk_size.value_or(laz::kDefaultChunkSize)));
    Vlr v;
    v.user_id = laz::kLaszipUserId;
    v.record_id = laz::kLaszipRecordId;
    v.description = "Ferlo LAZ codec";
    v.data = laz::serialize_laszip_record(r);
    h.vlrs.push_back(std::move(v));
    record = r;
  }
  h.point_count = 0;
  h.counts_by_return = {};
  // Created only once the header and the LASzip record are accepted, so a refusal up to here
  // leaves no file behind; a failure after this has to remove it.
  FERLO_ASSIGN(OutFile file, OutFile::create_new(path));
  w.file_ = std::make_unique<OutFile>(std::move(file));
  w.behind_ = std::make_unique<WriteBehind>();
  Status st = w.write_prologue();
  if (st.ok() && record) {
    // Must follow the prologue: the chunk writer takes the current file position as the start of
    // the point data and puts its 8-byte table offset there.
    auto lz = laz::ChunkedWriter::create(*w.file_, h.record_length, *record);
    if (lz) {
      w.laz_ = std::move(lz).value();
    } else {
      st = make_error(lz.error());
    }
  }
  if (!st.ok()) {
    // The file is ours: this call created it a moment ago.
    w.file_.reset();
    remove_file_quietly(path);
    return make_error(st.error());
  }
  return w;
}

Status PointWriter::write_prologue() {
  // Summed in 64 bits, so the check against the header's 32-bit offset field sees the true size.
  // For example, LAS 1.2's 227-byte header and one VLR with 100 bytes of data put the points at
  // 227 + 54 + 100 = 381.
  uint64_t size = header_size_for_version(header_.version_major, header_.version_minor);
  for (const Vlr& v : header_.vlrs) size += 54 + v.data.size();
  if (size > std::numeric_limits<uint32_t>::max()) {
    return make_error("the VLRs do not fit before the point data (over 4 GiB)");
  }
  offset_to_point_data_ = static_cast<uint32_t>(size);
  // The header is written again at close with the totals.
  std::vector<uint8_t> head = serialize_fixed_header(
      header_, offset_to_point_data_, static_cast<uint32_t>(header_.vlrs.size()), 0, 0, 0);
  FERLO_TRY(file_->write(head.data(), head.size()));
  for (const Vlr& v : header_.vlrs) {
    std::vector<uint8_t> bytes = serialize_vlr(v);
    FERLO_TRY(file_->write(bytes.data(), bytes.size()));
  }
  return ok_status();
}

namespace {

// The totals of a run of records: counts by return and raw X/Y/Z extremes.
struct Tally {
  std::array<uint64_t, 15> by_return{};
  // The extremes start reversed, so the first value replaces both, and merging a tally without
  // records changes nothing.
  int32_t min[3] = {INT32_MAX, INT32_MAX, INT32_MAX};
  int32_t max[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
};

Tally tally(const uint8_t* records, size_t count, size_t len, bool extended) {
  Tally t;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* r = records + i * len;
    for (int a = 0; a < 3; ++a) {
      // X, Y and Z are the record's first three 32-bit integers, at bytes 0, 4 and 8.
      const int32_t v = read_i32(r + 4 * a);
      t.min[a] = std::min(t.min[a], v);
      t.max[a] = std::max(t.max[a], v);
    }
    const unsigned ret = record_return_number(r, extended);
    // Return number r is counted in slot r - 1. A return number of 0 has no slot, so the counts by
    // return may add up to less than the point count.
    if (ret >= 1 && ret <= 15) ++t.by_return[ret - 1];
  }
  return t;
}

}  // namespace

void PointWriter::accumulate(const uint8_t* records, size_t count) {
  const bool extended = is_extended_format(header_.point_format);
  const size_t len = header_.record_length;
  // The scan runs on the pool, as the passes' chunk bodies do; only the sums are serial.
  constexpr size_t kSlice = 16'384;
  const std::vector<Tally> parts = pool_map_chunks<Tally>(count, kSlice, [&](size_t b, size_t e) {
    return tally(records + b * len, e - b, len, extended);
  });
  // Minimum, maximum and sum do not depend on the order of the slices.
  for (const Tally& t : parts) {
    for (int a = 0; a < 3; ++a) {
      min_[a] = std::min(min_[a], t.min[a]);
      max_[a] = std::max(max_[a], t.max[a]);
    }
    for (size_t k = 0; k < 15; ++k) by_return_[k] += t.by_return[k];
  }
  count_ += count;
}

Status PointWriter::write_batch(RawPointBatch& batch) {
  // Another record length would shift every record after the first, and other transforms would
  // give the same raw integers different positions.
  if (batch.point_format != header_.point_format || batch.record_length != header_.record_length ||
      !(batch.transforms == header_.transforms)) {
    return make_error(
        "the batch's point format or scale and offset differ from the output header's");
  }
  if (closed_) return make_error("the writer is already closed");
  if (batch.count == 0) return ok_status();
  // Has to come before the handover: afterwards the batch's buffer may hold other contents.
  accumulate(batch.bytes.data(), batch.count);
  if (laz_) return laz_->write_taking(batch.bytes, batch.count);
  // The batch's buffer goes to the write task; the caller refills the one written last.
  FERLO_TRY(behind_->wait());
  // After the wait no task uses the old buffer, so two buffers trade places and no record is
  // copied.
  behind_->bytes.swap(batch.bytes);
  behind_->size = batch.count * header_.record_length;
  behind_->start(file_.get());
  return ok_status();
}

// The format cannot be checked here: the caller must pass count records laid out as the header
// says.
Status PointWriter::write_records(const uint8_t* records, size_t count) {
  if (closed_) return make_error("the writer is already closed");
  if (count == 0) return ok_status();
  accumulate(records, count);
  if (laz_) return laz_->write(records, count);
  FERLO_TRY(behind_->wait());
  // Copied because the caller may reuse its memory as soon as this returns, while the task is
  // still writing.
  behind_->bytes.assign(records, records + count * header_.record_length);
  behind_->size = behind_->bytes.size();
  behind_->start(file_.get());
  return ok_status();
}

Status PointWriter::finish_writes() { return behind_ ? behind_->wait() : ok_status(); }

Status PointWriter::close() {
  if (closed_) return ok_status();
  closed_ = true;
  // All point data, and for LAZ the chunk table that finish() appends, must be in the file before
  // its position is taken as the start of the EVLRs.
  FERLO_TRY(finish_writes());
  if (laz_) FERLO_TRY(laz_->finish());
  LasHeader& h = header_;
  // Headers before LAS 1.4 hold the point count in 32 bits, so 4,294,967,295 points still fit and
  // one more does not.
  if (h.version_minor < 4 && count_ > 0xFFFFFFFFull) {
    return make_error(format("{} points do not fit a LAS {}.{} header; write LAS 1.4", count_,
                             h.version_major, h.version_minor));
  }
  uint64_t evlr_start = 0, waveform_start = 0;
  if (!h.evlrs.empty()) {
    evlr_start = file_->position();
    const Vlr& first = h.evlrs.front();
    // The first EVLR counts as waveform data by its ids alone; otherwise the first one flagged as
    // such gives the start, taken before it is written.
    if (first.record_id == 65535 && first.user_id == "LASF_Spec") waveform_start = evlr_start;
    for (const Vlr& v : h.evlrs) {
      if (v.waveform_data && waveform_start == 0) waveform_start = file_->position();
      std::vector<uint8_t> bytes = serialize_evlr(v);
      FERLO_TRY(file_->write(bytes.data(), bytes.size()));
    }
  }
  // Without its waveform record the file holds no waveform data: a reader that trusted the flag
  // would follow a pointer of 0 to the file's first byte.
  if (waveform_start == 0) h.global_encoding &= static_cast<uint16_t>(~kInternalWaveforms);
  h.point_count = count_;
  h.counts_by_return = by_return_;
  const AxisTransforms& t = h.transforms;
  // Without records the extremes still hold their reversed starting values, which must not reach
  // the header.
  if (count_ == 0) {
    h.bounds = Bounds{};
  } else {
    // With scale 0.01 and offset 500, a raw 1250 becomes 1250 * 0.01 + 500 = 512.5.
    auto world = [](int32_t r, double s, double o) { return r * s + o; };
    const double x0 = world(min_[0], t.x_scale, t.x_offset),
                 x1 = world(max_[0], t.x_scale, t.x_offset);
    const double y0 = world(min_[1], t.y_scale, t.y_offset),
                 y1 = world(max_[1], t.y_scale, t.y_offset);
    const double z0 = world(min_[2], t.z_scale, t.z_offset),
                 z1 = world(max_[2], t.z_scale, t.z_offset);
    // A negative scale turns the raw extremes around.
    h.bounds = Bounds{std::min(x0, x1), std::max(x0, x1), std::min(y0, y1),
                      std::max(y0, y1), std::min(z0, z1), std::max(z0, z1)};
  }
  std::vector<uint8_t> head = serialize_fixed_header(
      h, offset_to_point_data_, static_cast<uint32_t>(h.vlrs.size()),
      h.version_minor >= 4 ? evlr_start : 0, static_cast<uint32_t>(h.evlrs.size()), waveform_start);
  // Version and VLRs have not changed since the prologue, so this covers exactly the provisional
  // header and the point data offset still holds.
  FERLO_TRY(file_->write_at(0, head.data(), head.size()));
  return file_->close();
}

}  // namespace ferlo
