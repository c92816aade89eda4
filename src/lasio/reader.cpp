/*
 * Opens LAS and LAZ files and hands out their raw point records in batches. open_point_file parses
 * the header, refuses unusable transforms and, for compressed points, sets up the LASzip decoder;
 * read_las_header stops after the parse. Each read_batch call delivers the next run of records and
 * advances done_, the position both paths share. Uncompressed records are read one batch ahead by
 * a pool task, while compressed ones are decoded during the call. The file object sits on the
 * heap, so the decoder and the task can go on referring to it after the reader is moved.
 */
#include "lasio/reader.hpp"

#include <algorithm>
#include <cmath>

#include "base/bytes.hpp"
#include "base/pool.hpp"
#include "base/report.hpp"
#include "base/text.hpp"
#include "lasio/layout.hpp"
#include "laz/laz.hpp"

namespace ferlo {
namespace {

constexpr size_t kVlrHeader = 54;
constexpr size_t kEvlrHeader = 60;

// What the reader needs beyond the header itself.
struct Opened {
  LasHeader header;
  uint64_t point_data_offset = 0;
  uint64_t data_end = 0;  // where the point data must end at the latest
  // Stays -1 when there is none. parse_header refuses compressed points in that case, so
  // open_point_file uses it as an index without a further test.
  int laszip = -1;        // index of the LASzip VLR
};

// `limit` is the first byte the record may not reach: the start of the point data for a VLR, the
// end of the file for an EVLR.
Result<Vlr> read_vlr_at(const InFile& f, uint64_t at, uint64_t limit, bool extended) {
  const size_t head = extended ? kEvlrHeader : kVlrHeader;
  // Must come before the data length check, whose unsigned subtraction would wrap if the record's
  // header did not fit.
  if (at + head > limit) return make_error("record header runs past its end");
  uint8_t h[kEvlrHeader];
  FERLO_TRY(f.read_at(at, h, head));
  Vlr v;
  v.reserved = load_le<uint16_t>(h);
  v.user_id = text_field(h + 2, 16);
  v.record_id = load_le<uint16_t>(h + 18);
  // Both kinds have the length at byte 20; its 8 bytes instead of 2 push the description from byte
  // 22 to 28.
  const uint64_t len = extended ? load_le<uint64_t>(h + 20) : load_le<uint16_t>(h + 20);
  v.description = text_field(h + (extended ? 28 : 22), 32);
  // Comparing with the room left, rather than adding `len` to the position, keeps a huge 64-bit
  // length from wrapping. It also bounds the allocation below by the size of the file.
  if (len > limit - at - head) return make_error("record data runs past its end");
  v.data.resize(static_cast<size_t>(len));
  FERLO_TRY(f.read_at(at + head, v.data.data(), v.data.size()));
  return v;
}

Status read_vlrs(const InFile& f, uint32_t count, uint64_t start, uint64_t point_data,
                 std::vector<Vlr>& out) {
  uint64_t at = start;
  // `count` comes straight from the file and can be as large as 32 bits allow, so it must not size
  // an allocation; a false count ends at the first record that does not fit.
  for (uint32_t i = 0; i < count; ++i) {
    auto v = read_vlr_at(f, at, point_data, false);
    if (!v) {
      return make_error(
          format("the header declares {} VLRs, but VLR {} runs past the start of the "
                 "point data at byte {}; the file is damaged",
                 count, i + 1, point_data));
    }
    // Records lie back to back with no index, so each start follows from the one before: a record
    // at 375 with 100 data bytes puts the next at 375 + 54 + 100 = 529.
    at += kVlrHeader + v->data.size();
    out.push_back(std::move(v).value());
  }
  return ok_status();
}

// `waveform_start` is the header's start of waveform data: the record that begins there is the
// waveform data.
Status read_evlrs(const InFile& f, uint64_t start, uint32_t count, uint64_t waveform_start,
                  std::vector<Vlr>& out) {
  uint64_t at = start;
  for (uint32_t i = 0; i < count; ++i) {
    auto v = read_vlr_at(f, at, f.size(), true);
    if (!v) {
      return make_error(
          format("the header declares {} extended VLRs from byte {}, but EVLR {} runs "
                 "past the end of the file ({} bytes); the file is damaged",
                 count, start, i + 1, f.size()));
    }
    // A start of 0 means the header names no waveform record. A start that falls on no record's
    // first byte flags none of them.
    v->waveform_data = waveform_start != 0 && at == waveform_start;
    at += kEvlrHeader + v->data.size();
    out.push_back(std::move(v).value());
  }
  return ok_status();
}

// Each check prepares for what follows: the version sets the header size, the size vouches for the
// fields read, and the point data offset bounds the VLRs. Moving a step up can make it work on
// values not yet checked.
Result<Opened> parse_header(const InFile& f) {
  constexpr size_t kMin = 227;
  if (f.size() < kMin) {
    return make_error(format("not a LAS file: {} bytes is shorter than a LAS header", f.size()));
  }
  uint8_t b[375] = {};
  // A LAS 1.2 file may be shorter than 375 bytes, so this reads what there is and leaves zeros
  // after it. The header size check below then makes sure that the fields of the file's own
  // version were really read.
  FERLO_TRY(f.read_at(0, b, std::min<uint64_t>(f.size(), sizeof b)));
  if (std::memcmp(b, "LASF", 4) != 0) return make_error("not a LAS file (no LASF signature)");
  Opened o;
  LasHeader& h = o.header;
  h.version_major = b[24];
  h.version_minor = b[25];
  if (h.version_major != 1 || h.version_minor > 4) {
    return make_error(format("LAS version {}.{} is not supported (1.0 to 1.4 are)", h.version_major,
                             h.version_minor));
  }
  h.file_source_id = load_le<uint16_t>(b + 4);
  h.global_encoding = load_le<uint16_t>(b + 6);
  std::memcpy(h.guid.data(), b + 8, 16);
  h.system_identifier = text_field(b + 26, 32);
  h.generating_software = text_field(b + 58, 32);
  const uint16_t day = load_le<uint16_t>(b + 90), year = load_le<uint16_t>(b + 92);
  if (day != 0 || year != 0) h.creation_date = CreationDate{day, year};
  const uint16_t header_size = load_le<uint16_t>(b + 94);
  const uint16_t needed = header_size_for_version(h.version_major, h.version_minor);
  // A header larger than its version needs is accepted; the additional bytes are skipped, because
  // the VLRs are looked for after the declared size.
  if (header_size < needed || header_size > f.size()) {
    return make_error(
        format("the header size {} does not fit LAS {}.{} (at least {} bytes) in a file "
               "of {} bytes",
               header_size, h.version_major, h.version_minor, needed, f.size()));
  }
  o.point_data_offset = load_le<uint32_t>(b + 96);
  const uint32_t vlr_count = load_le<uint32_t>(b + 100);
  const uint8_t format_byte = b[104];
  // Either of the top two bits marks compression, and the low six hold the format: 0x83 is
  // compressed format 3.
  h.compressed = (format_byte & 0xC0) != 0;
  h.point_format = format_byte & 0x3F;
  h.record_length = load_le<uint16_t>(b + 105);
  if (h.point_format > 10) {
    return make_error(
        format("point format {} is not a LAS point format (0 to 10)", h.point_format));
  }
  const uint16_t core = core_record_length(h.point_format);
  if (h.record_length < core) {
    return make_error(
        format("the point record length {} is shorter than the {} bytes of point "
               "format {}; the file is damaged",
               h.record_length, core, h.point_format));
  }
  h.extra_bytes = static_cast<uint16_t>(h.record_length - core);
  // Together with the checks on the EVLR and waveform starts, this keeps data_end at or above the
  // point data offset, so their difference below cannot wrap.
  if (o.point_data_offset < header_size || o.point_data_offset > f.size()) {
    return make_error(format("the point data offset {} lies outside the file ({} bytes, header {})",
                             o.point_data_offset, f.size(), header_size));
  }
  uint64_t legacy_count = load_le<uint32_t>(b + 107);
  // Returns 6 to 15 have no legacy slot and keep their 0 unless the 64-bit table replaces the
  // whole set.
  for (int i = 0; i < 5; ++i)
    h.counts_by_return[static_cast<size_t>(i)] = load_le<uint32_t>(b + 111 + 4 * i);
  AxisTransforms& t = h.transforms;
  t.x_scale = load_le<double>(b + 131);
  t.y_scale = load_le<double>(b + 139);
  t.z_scale = load_le<double>(b + 147);
  t.x_offset = load_le<double>(b + 155);
  t.y_offset = load_le<double>(b + 163);
  t.z_offset = load_le<double>(b + 171);
  Bounds& bd = h.bounds;
  bd.max_x = load_le<double>(b + 179);
  bd.min_x = load_le<double>(b + 187);
  bd.max_y = load_le<double>(b + 195);
  bd.min_y = load_le<double>(b + 203);
  bd.max_z = load_le<double>(b + 211);
  bd.min_z = load_le<double>(b + 219);
  h.point_count = legacy_count;
  uint64_t waveform_start = 0, evlr_start = 0;
  uint32_t evlr_count = 0;
  if (h.version_minor >= 3) waveform_start = load_le<uint64_t>(b + 227);
  if (h.version_minor >= 4) {
    evlr_start = load_le<uint64_t>(b + 235);
    evlr_count = load_le<uint32_t>(b + 243);
    const uint64_t count64 = load_le<uint64_t>(b + 247);
    // Some writers fill only the legacy count; the 64-bit one wins when it is set.
    if (count64 != 0 || legacy_count == 0) {
      // The total and the counts by return are replaced together, so that they come from the same
      // set of fields.
      h.point_count = count64;
      for (size_t i = 0; i < 15; ++i) h.counts_by_return[i] = load_le<uint64_t>(b + 255 + 8 * i);
    }
  }
  FERLO_TRY(read_vlrs(f, vlr_count, header_size, o.point_data_offset, h.vlrs));

  // Point data may run to the end of the file unless an extended record is found to start earlier.
  o.data_end = f.size();
  if (h.version_minor >= 4 && evlr_count > 0) {
    // The start is looked at only when the count is above 0; a header with no EVLRs may hold
    // anything there.
    if (evlr_start < o.point_data_offset || evlr_start > f.size()) {
      return make_error(
          format("the extended VLRs start at byte {}, outside the point data's end "
                 "(file of {} bytes)",
                 evlr_start, f.size()));
    }
    FERLO_TRY(read_evlrs(f, evlr_start, evlr_count, waveform_start, h.evlrs));
    o.data_end = evlr_start;
  } else if (h.version_minor == 3 && waveform_start != 0 &&
             (h.global_encoding & kInternalWaveforms) != 0) {
    // LAS 1.3 knows one extended record: the internal waveform data at the end.
    if (waveform_start >= o.point_data_offset && waveform_start < f.size()) {
      // A waveform start outside the point data and the file is passed over, not refused: the
      // header then gets no EVLR and data_end stays at the end of the file.
      FERLO_TRY(read_evlrs(f, waveform_start, 1, waveform_start, h.evlrs));
      o.data_end = waveform_start;
    }
  }

  // There is no early exit, so the last matching record wins if there are several.
  for (size_t i = 0; i < h.vlrs.size(); ++i) {
    const Vlr& v = h.vlrs[i];
    if (v.record_id == laz::kLaszipRecordId && v.user_id == laz::kLaszipUserId)
      o.laszip = static_cast<int>(i);
  }
  if (!h.compressed) {
    // Whole records are what counts: 1000 bytes of 34-byte records hold 29, so a declared 30 is
    // refused, while spare bytes at the end do no harm. The divisor is at least 20 after the core
    // length check. Compressed points have no fixed size to test like this; read_batch notices
    // when they run short.
    const uint64_t room = o.data_end - o.point_data_offset;
    const uint64_t fit = room / h.record_length;
    if (h.point_count > fit) {
      return make_error(
          format("the header declares {} points, but the file holds only {} (its "
                 "point data is {} bytes of {}-byte records); the file is truncated",
                 h.point_count, fit, room, h.record_length));
    }
  } else if (o.laszip < 0) {
    return make_error(
        "the header marks the points as compressed, but the file has no LASzip record");
  }
  return o;
}

// A scale of 0 puts every point on the offset, and a scale or offset that is not finite puts
// them nowhere: no pass can read or write a coordinate under them, so the file is refused
// before anything is made from it. A negative scale still describes every point.
Status check_transforms(std::string_view path, const AxisTransforms& t) {
  const char* axes[] = {"X", "Y", "Z"};
  const double scales[] = {t.x_scale, t.y_scale, t.z_scale};
  const double offsets[] = {t.x_offset, t.y_offset, t.z_offset};
  for (int a = 0; a < 3; ++a) {
    // The finite test catches NaN as well as infinity; NaN == 0 is false, so the second comparison
    // would miss it.
    if (!std::isfinite(scales[a]) || scales[a] == 0) {
      return make_error(
          format("{} has a damaged header: its {} scale is {}, and a scale must be a finite "
                 "number other than 0.\nCheck it with `ferlo info`.",
                 path, axes[a], scales[a]));
    }
    if (!std::isfinite(offsets[a])) {
      return make_error(
          format("{} has a damaged header: its {} offset is {}, and an offset must be a finite "
                 "number.\nCheck it with `ferlo info`.",
                 path, axes[a], offsets[a]));
    }
  }
  return ok_status();
}

}  // namespace

// One batch of LAS records, read ahead by a pool task.
struct PointReader::ReadAhead {
  // Belongs to the task from start until take has waited, as does `status`; reading or resizing it
  // in between would be a data race.
  std::vector<uint8_t> bytes;
  uint64_t first = 0;  // index of its first record
  size_t count = 0;
  Status status = ok_status();
  bool started = false;
  PoolTasks task;

  // Waits for the read; true when it holds `count` records from `first` in full.
  bool take(uint64_t want_first, size_t want_count) {
    if (!started) return false;
    task.wait();
    // Cleared whether or not the batch fits the request, so a batch that was turned down is not
    // offered again later.
    started = false;
    return status.ok() && first == want_first && count == want_count;
  }
  // Call it only when no read is running: it overwrites the fields that describe the batch.
  // read_batch ensures this by calling take first, which waits even if it then returns false.
  void start(const InFile* file, uint64_t offset, uint64_t from, size_t n, uint16_t length) {
    first = from;
    count = n;
    started = true;
    // The task holds plain pointers to this object and to the file, so neither may move or be
    // destroyed while it runs.
    task.run([this, file, offset, n, length] {
      bytes.resize(n * length);
      status = file->read_at(offset, bytes.data(), bytes.size());
    });
  }
};

PointReader::PointReader(std::string path, InFile file, LasHeader header)
    : path_(std::move(path)),
      file_(std::make_unique<InFile>(std::move(file))),
      header_(std::move(header)) {}
// ReadAhead is a complete type only from its definition above, so the members that may have to
// destroy one are defaulted here and not in the class.
PointReader::PointReader(PointReader&&) noexcept = default;
PointReader& PointReader::operator=(PointReader&&) noexcept = default;
PointReader::~PointReader() = default;

Result<PointReader> open_point_file(std::string_view path) {
  auto file = InFile::open(path);
  if (!file) return make_error(with_path_context(path, file.error()));
  auto opened = parse_header(*file);
  if (!opened) return make_error(with_path_context(path, opened.error()));
  Opened o = std::move(opened).value();
  // These messages already name the path, so they are returned without the path context that the
  // other errors get.
  FERLO_TRY(check_transforms(path, o.header.transforms));
  // The codec keeps a reference to the file: it must see the reader's own copy.
  PointReader reader(std::string(path), std::move(file).value(), std::move(o.header));
  reader.point_data_offset_ = o.point_data_offset;
  reader.file_->seek(o.point_data_offset);
  const LasHeader& h = reader.header_;
  if (h.compressed) {
    const Vlr& lz = h.vlrs[static_cast<size_t>(o.laszip)];
    auto rec = laz::parse_laszip_record(lz.data.data(), lz.data.size());
    if (!rec) return make_error(with_path_context(path, rec.error()));
    // The LASzip record describes the points a second time; it has to agree with the header's
    // format and record length before the decoder fills buffers sized from the header.
    Status st = laz::check_laszip_record(*rec, h.point_format, h.record_length);
    if (!st) return make_error(with_path_context(path, st.error()));
    auto r = laz::ChunkedReader::open(*reader.file_, o.point_data_offset, o.data_end, h.point_count,
                                      h.record_length, *rec);
    if (!r) return make_error(with_path_context(path, r.error()));
    reader.laz_ = std::move(r).value();
  }
  return reader;
}

// Neither the transforms nor the content of the LASzip record is checked, so this can succeed on a
// file that open_point_file refuses.
Result<LasHeader> read_las_header(std::string_view path) {
  FERLO_ASSIGN(InFile file, InFile::open(path));
  FERLO_ASSIGN(Opened o, parse_header(file));
  return std::move(o.header);
}

// Delivers at most `max_records` records. Once all points are delivered, it returns success with a
// count of 0, which is how a caller's loop can tell the end.
Status PointReader::read_batch(RawPointBatch& batch, size_t max_records) {
  const uint64_t left = header_.point_count - done_;
  // The smaller value is taken in 64 bits before narrowing, so a large remaining count is not cut
  // off first.
  const size_t n = static_cast<size_t>(std::min<uint64_t>(left, max_records));
  batch.record_length = header_.record_length;
  batch.point_format = header_.point_format;
  batch.layout = layout_for_format(header_.point_format);
  batch.transforms = header_.transforms;
  // Stays 0 until the records are in place: after an error the batch counts as empty, and done_
  // has not moved.
  batch.count = 0;
  if (laz_) {
    if (n == 0) {
      batch.bytes.clear();
      return ok_status();
    }
    FERLO_ASSIGN(size_t got, laz_->read_into(batch.bytes, n));
    // A short result means the compressed data ran out before the declared point count, so it is
    // an error and not the normal end.
    if (got != n) {
      return make_error(format("the compressed data ends after {} of {} points", done_ + got,
                               header_.point_count));
    }
  } else {
    const uint16_t len = header_.record_length;
    if (!ahead_) ahead_ = std::make_unique<ReadAhead>();
    if (ahead_->take(done_, n)) {
      // The swap hands over the records without a copy and leaves the batch's old buffer for the
      // next read to reuse.
      batch.bytes.swap(ahead_->bytes);
    } else {
      // The first batch, another size than the last, or a read that failed: read here, so
      // that its error is the one reported.
      batch.bytes.resize(n * len);
      if (n == 0) return ok_status();
      FERLO_TRY(
          file_->read_at(point_data_offset_ + done_ * len, batch.bytes.data(), batch.bytes.size()));
    }
    // Assumes the next call asks for the same size. With 2500 points and batches of 1000, the
    // second call reads 500 ahead and the third starts nothing. A different size next time costs a
    // fresh read, not wrong data.
    const uint64_t next = std::min<uint64_t>(left - n, max_records);
    if (next > 0) {
      // Comes after the batch has its bytes, since the task resizes the read-ahead buffer. done_
      // is still the old position here, hence the added n.
      ahead_->start(file_.get(), point_data_offset_ + (done_ + n) * len, done_ + n,
                    static_cast<size_t>(next), len);
    }
  }
  batch.count = n;
  done_ += n;
  return ok_status();
}

}  // namespace ferlo
