/*
 * Makes an edited copy of a COPC file by recompressing only the chunks of edited nodes and copying
 * the other chunks byte for byte. Preparation checks the edits and the chunk layout, loads the raw
 * header and records into a job and creates the output last. The writer then appends header,
 * records, chunks, chunk table, hierarchy and kept EVLRs in that order, and seeks back to correct
 * the few fields that hold positions. The job carries the open files and borrows the edit list, so
 * that list must outlive it. Hierarchy entries are expected in key order throughout, for the
 * binary searches and the final merge.
 */
#include "copcpatch/apply_edits.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "base/bytes.hpp"
#include "base/pool.hpp"
#include "base/report.hpp"
#include "base/text.hpp"
#include "copcpatch/chunk_patch.hpp"
#include "lasio/header.hpp"
#include "laz/chunk_table.hpp"

namespace ferlo {
namespace {

// The same length in two types: one sizes buffers and offsets, the other is compared with the
// 16-bit size field of the header.
constexpr size_t kHeaderBytes = 375;
constexpr uint16_t kHeaderSize = 375;
constexpr size_t kEvlrHeaderBytes = 60;
// Fields of the output that are written last, by seeking back.
constexpr uint64_t kGlobalEncodingAt = 6;
constexpr uint64_t kWaveformStartAt = 227;
constexpr uint64_t kEvlrStartAt = 235;
constexpr uint64_t kEvlrCountAt = 243;
// The info record follows the header directly. Its root page fields come after 54 bytes of record
// header and five 8-byte numbers: 54 + 40 = 94, so they start at byte 469 of the file.
constexpr uint64_t kRootPageAt = kHeaderBytes + 94;
// The root page fields are rewritten inside the info record, so the point data may not
// start before the record's end.
constexpr uint64_t kInfoRecordEnd = kCopcPrologueBytes;

using Clock = std::chrono::steady_clock;

// ---- checks ----

Status check_edited_nodes_exist(const EditList& edits, const CopcHierarchy& h,
                                std::string_view input) {
  for (const auto& [key, node] : edits.nodes) {
    // The search needs the entries sorted by key. It yields the first entry not below the key,
    // which may be a different node or the end, hence the exact comparison that follows.
    const auto it = std::lower_bound(h.entries.begin(), h.entries.end(), key,
                                     [](const Entry& e, const VoxelKey& k) { return e.key < k; });
    if (it == h.entries.end() || !(it->key == key)) {
      return make_error(
          format("the edits name a node {} that {} does not have: they are for a different file",
                 key_text(key), input));
    }
  }
  return ok_status();
}

// Returns the nodes that hold points in file order and insists that their chunks touch.
// write_group depends on this, since it reads from the first chunk's start to the last one's end
// in one piece. With point data at 1000 the first chunk must be at 1008, and if it has 300 bytes
// the next must be at 1308.
Result<std::vector<Entry>> chunk_list(const CopcHierarchy& h, std::string_view input) {
  std::vector<Entry> chunks;
  for (const Entry& e : h.entries) {
    // Entries without points have no chunk to copy; hierarchy_page brings them back from the
    // input's own list.
    if (e.point_count > 0) chunks.push_back(e);
  }
  std::stable_sort(chunks.begin(), chunks.end(),
                   [](const Entry& a, const Entry& b) { return a.offset < b.offset; });
  uint64_t expected = uint64_t{h.offset_to_point_data} + 8;
  for (const Entry& c : chunks) {
    // The size test also keeps a negative value from turning into a huge unsigned one in the sum
    // below.
    if (c.offset != expected || c.byte_size <= 0) {
      return make_error(
          format("{} lays its chunks out in a way this does not handle (node {} is at byte {}, "
                 "expected {}); it needs the chunks back to back after the point data offset",
                 input, key_text(c.key), c.offset, expected));
    }
    expected += static_cast<uint64_t>(c.byte_size);
  }
  return chunks;
}

// Keeps the header as raw bytes, so that finish can change a few fields and leave all others
// exactly as the input had them. The input stays open in the job for the reads that follow.
Status read_raw_header(CopcPatchJob& job) {
  auto in = InFile::open(job.input);
  if (!in) return make_error(format("opening {}: {}", job.input, in.error()));
  job.in = std::make_unique<InFile>(std::move(in).value());
  job.header.resize(kHeaderBytes);
  Status st = job.in->read_at(0, job.header.data(), job.header.size());
  if (!st) return make_error(format("{}: {}", job.input, st.error()));
  if (std::memcmp(job.header.data(), "LASF", 4) != 0) {
    return make_error(format("{}: not a LAS file (no LASF signature)", job.input));
  }
  const uint16_t size = load_le<uint16_t>(job.header.data() + 94);
  if (size != kHeaderSize) {
    return make_error(format("{}: a header of {} bytes, not {}", job.input, size, kHeaderSize));
  }
  return ok_status();
}

// Takes everything between the header and the point data as one block, so the VLRs and any bytes
// after them are copied unchanged. Only the root page fields inside it are overwritten later.
Status read_vlr_bytes(CopcPatchJob& job) {
  const uint64_t point_data = load_le<uint32_t>(job.header.data() + 96);
  // Also guarantees that the block is long enough for the record checks at the end of this method.
  if (point_data < kInfoRecordEnd) {
    return make_error(format(
        "{}: the point data starts at byte {}, inside the COPC info record, which ends at byte {}",
        job.input, point_data, kInfoRecordEnd));
  }
  // Checked before the room is taken: a damaged offset cannot ask for more than the file.
  if (point_data > job.in->size()) {
    return make_error(
        format("reading {}: the point data starts at byte {}, past the end of the "
               "file ({} bytes)",
               job.input, point_data, job.in->size()));
  }
  job.vlr_bytes.resize(static_cast<size_t>(point_data - kHeaderBytes));
  Status st = job.in->read_at(kHeaderBytes, job.vlr_bytes.data(), job.vlr_bytes.size());
  if (!st) return make_error(format("reading {}: {}", job.input, st.error()));
  const uint8_t* v = job.vlr_bytes.data();
  // A record header has its user id at byte 2 and its record id at byte 18. The info record must
  // come first because kRootPageAt assumes it there.
  if (std::memcmp(v + 2, "copc", 4) != 0 || load_le<uint16_t>(v + 18) != 1) {
    return make_error(format("{}: the first record is not the COPC info record", job.input));
  }
  return ok_status();
}

// Reads the EVLRs the header declares and keeps their bytes, but for the LASzip record and
// the old COPC records (its hierarchy among them).
Status read_kept_evlrs(CopcPatchJob& job) {
  const uint64_t start = load_le<uint64_t>(job.header.data() + kEvlrStartAt);
  const uint32_t count = load_le<uint32_t>(job.header.data() + kEvlrCountAt);
  // With no EVLRs declared, their start is not looked at, whatever it holds.
  if (count == 0) return ok_status();
  const uint64_t file_size = job.in->size();
  if (start > file_size) {
    return make_error(
        format("reading {}: the EVLRs start at byte {}, past the end of the file "
               "({} bytes)",
               job.input, start, file_size));
  }
  // The position never passes file_size: the start is checked above and each step below is checked
  // before it is taken. The subtractions from file_size therefore cannot wrap.
  uint64_t at = start;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t head[kEvlrHeaderBytes];
    if (file_size - at < kEvlrHeaderBytes) {
      return make_error(
          format("{}: EVLR {} of {} runs past the end of the file", job.input, i + 1, count));
    }
    Status st = job.in->read_at(at, head, sizeof head);
    if (!st) return make_error(format("{}: {}", job.input, st.error()));
    const uint64_t length = load_le<uint64_t>(head + 20);
    // Compares with the room that is left instead of adding the length to the position, because a
    // length near the 64-bit limit would overflow that sum and slip through.
    if (length > file_size - at - kEvlrHeaderBytes) {
      return make_error(
          format("{}: EVLR {} of {} runs past the end of the file", job.input, i + 1, count));
    }
    Vlr v;
    v.user_id.assign(reinterpret_cast<const char*>(head + 2), 16);
    v.record_id = load_le<uint16_t>(head + 18);
    // The payload is read only for records that are kept. Their header and payload stay together,
    // ready to be written back as they are.
    if (keep_on_rewrite(v)) {
      std::vector<uint8_t> bytes(static_cast<size_t>(kEvlrHeaderBytes + length));
      st = job.in->read_at(at, bytes.data(), bytes.size());
      if (!st) return make_error(format("{}: {}", job.input, st.error()));
      job.kept_evlrs.push_back(std::move(bytes));
    }
    at += kEvlrHeaderBytes + length;
  }
  return ok_status();
}

// ---- writing ----

class PatchWriter {
 public:
  // The first chunk goes 8 bytes after the point data offset, which does not change because the
  // header and VLR block keep their lengths.
  PatchWriter(CopcPatchJob& job, const ProgressCallback& progress)
      : job_(job), progress_(progress), offset_(uint64_t{job.hierarchy.offset_to_point_data} + 8) {}

  // The header and the VLR block go out with the input's old positions, since the new ones are not
  // known yet. Writing the groups fills rows_ and entries_, which the chunk table and the
  // hierarchy are then built from.
  Result<CopcPatchOutcome> run() {
    FERLO_TRY(write(job_.header.data(), job_.header.size()));
    FERLO_TRY(write(job_.vlr_bytes.data(), job_.vlr_bytes.size()));
    // Holds the room for the chunk table's position, which write_chunk_table fills in.
    const uint8_t zero[8] = {};
    FERLO_TRY(write(zero, sizeof zero));
    // Progress is measured in the input's compressed bytes, so the total is known before any node
    // is recompressed.
    for (const Entry& c : job_.chunks) total_bytes_ += static_cast<uint64_t>(c.byte_size);
    for (size_t begin = 0; begin < job_.chunks.size();) {
      const size_t end = group_end(begin);
      FERLO_TRY(write_group(begin, end));
      begin = end;
    }
    FERLO_TRY(write_chunk_table());
    FERLO_TRY(write_evlrs());
    FERLO_TRY(finish());
    return outcome_;
  }

 private:
  Status write(const void* p, size_t n) {
    Status st = job_.out->write(p, n);
    if (!st) return make_error(format("writing {}: {}", job_.output, st.error()));
    return ok_status();
  }

  // A group starts with one chunk whatever its size and takes the next while the sum stays
  // within the bound.
  size_t group_end(size_t begin) const {
    // With a bound of 100 and chunks of 60, 30 and 20 bytes, the first group takes two chunks
    // (90), as the third would make 110.
    uint64_t bytes = static_cast<uint64_t>(job_.chunks[begin].byte_size);
    size_t end = begin + 1;
    while (end < job_.chunks.size()) {
      const uint64_t next = static_cast<uint64_t>(job_.chunks[end].byte_size);
      if (bytes + next > job_.group_bytes) break;
      bytes += next;
      ++end;
    }
    return end;
  }

  // One edited node of a group. The result is optional because the entry is listed before its pool
  // task has run.
  struct Patched {
    size_t chunk = 0;  // index into the job's chunk list
    const NodeEdits* edits = nullptr;
    std::optional<Result<std::vector<uint8_t>>> bytes;
  };

  // Handles one group in three steps: read its chunks in a single read, patch the edited ones in
  // parallel, then append all of them in file order. Nothing of the group is written before every
  // patch has succeeded.
  Status write_group(size_t begin, size_t end) {
    const Entry& first = job_.chunks[begin];
    const Entry& last = job_.chunks[end - 1];
    const uint64_t length = last.offset + static_cast<uint64_t>(last.byte_size) - first.offset;
    group_.resize(static_cast<size_t>(length));
    Status st = job_.in->read_at(first.offset, group_.data(), group_.size());
    if (!st) return make_error(format("reading {}: {}", job_.input, st.error()));

    std::vector<Patched> patched;
    // Going through the chunks in order leaves patched sorted by chunk index, which the write loop
    // below relies on. The list is complete before the tasks start, so their references into it
    // stay valid.
    for (size_t i = begin; i < end; ++i) {
      const auto it = job_.edits->nodes.find(job_.chunks[i].key);
      if (it != job_.edits->nodes.end()) patched.push_back({i, &it->second, std::nullopt});
    }
    // One task per edited node; each reads its own slice and returns its own bytes.
    pool_for_each(patched.size(), [&](size_t k) {
      Patched& p = patched[k];
      const Entry& c = job_.chunks[p.chunk];
      // Offsets in the hierarchy count from the start of the file, so the group's first offset is
      // subtracted to find the slice in the buffer.
      p.bytes =
          patch_node(group_.data() + (c.offset - first.offset), static_cast<size_t>(c.byte_size),
                     c.key, static_cast<uint64_t>(c.point_count), job_.laszip,
                     job_.hierarchy.point_format, job_.hierarchy.point_record_length, *p.edits);
    });
    // Looked at only after the tasks have finished, so the error reported is that of the first
    // failing chunk in file order, not of the task that failed first.
    for (const Patched& p : patched) {
      if (!p.bytes->ok()) return make_error(p.bytes->error());
    }

    size_t next_patched = 0;
    for (size_t i = begin; i < end; ++i) {
      const Entry& c = job_.chunks[i];
      const uint8_t* bytes = group_.data() + (c.offset - first.offset);
      uint64_t size = static_cast<uint64_t>(c.byte_size);
      // A single cursor is enough because both lists are in the same order. Without a match the
      // bytes still point at the input's chunk, which is then copied as it is.
      if (next_patched < patched.size() && patched[next_patched].chunk == i) {
        const std::vector<uint8_t>& fresh = patched[next_patched++].bytes->value();
        // The hierarchy stores a chunk's size as a signed 32-bit number, and recompressing can
        // change the size.
        if (fresh.size() > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
          return make_error(
              format("node {} compresses to {} bytes, more than a COPC hierarchy "
                     "entry can record",
                     key_text(c.key), fresh.size()));
        }
        bytes = fresh.data();
        size = fresh.size();
        ++outcome_.rewritten_nodes;
        outcome_.rewritten_points += static_cast<uint64_t>(c.point_count);
      }
      FERLO_TRY(write(bytes, static_cast<size_t>(size)));
      // An edited node keeps its point count; only its size may change.
      rows_.push_back({static_cast<uint64_t>(c.point_count), size});
      // The entry takes the place in the output, not the one in the input. If a chunk at 1008 goes
      // from 300 to 280 bytes, the next one moves from 1308 to 1288.
      entries_.push_back({c.key, offset_, static_cast<int32_t>(size), c.point_count});
      offset_ += size;
    }
    // Counts the bytes read from the input, not those written, so that the sum ends exactly at
    // total_bytes_.
    done_bytes_ += length;
    if (progress_ && !progress_(done_bytes_, std::max<uint64_t>(total_bytes_, 1))) {
      return make_error(kCancelledText);
    }
    return ok_status();
  }

  // Encodes the table in the form set by the LASzip record, which was copied unchanged with the
  // VLR block and must still describe it.
  Status write_chunk_table() {
    const bool variable = job_.laszip.chunk_size == laz::kVariableChunkSize;
    const std::vector<uint8_t> table = laz::encode_chunk_table(rows_, variable);
    Status st = job_.out->write(table.data(), table.size());
    if (st) st = job_.out->flush();
    if (!st) {
      return make_error(format("writing the chunk table of {}: {}", job_.output, st.error()));
    }
    uint8_t start[8];
    // After the last group offset_ is the end of the chunks, which is where the table has just
    // been written.
    store_le<int64_t>(start, static_cast<int64_t>(offset_));
    st = job_.out->write_at(job_.hierarchy.offset_to_point_data, start, sizeof start);
    if (!st) return make_error(format("writing {}: {}", job_.output, st.error()));
    return ok_status();
  }

  // The input's entries in key order, each node with points under its new place; nodes
  // without points keep their entries as they were.
  std::vector<uint8_t> hierarchy_page() {
    // entries_ is in file order until here. Sorting it by key allows one walk through both lists,
    // and rows_ is separate and keeps its order.
    std::sort(entries_.begin(), entries_.end(),
              [](const Entry& a, const Entry& b) { return a.key < b.key; });
    std::vector<Entry> page;
    page.reserve(job_.hierarchy.entries.size());
    size_t n = 0;
    for (const Entry& e : job_.hierarchy.entries) {
      // With input nodes A, B and C, of which B has no points, entries_ holds A and C: A is
      // replaced, B is taken from the input, and C is then matched by the next element.
      if (n < entries_.size() && entries_[n].key == e.key) {
        page.push_back(entries_[n++]);
      } else {
        page.push_back(e);
      }
    }
    return hierarchy_page_bytes(page);
  }

  // Writes the hierarchy as a single page ahead of the kept EVLRs, so that the root page is found
  // at a fixed distance from their start. It needs entries_ to be complete, so it must follow the
  // last group.
  Status write_evlrs() {
    evlr_start_ = job_.out->position();
    const std::vector<uint8_t> page = hierarchy_page();
    Vlr h;
    h.user_id = "copc";
    h.record_id = 1000;
    h.description = "COPC EPT hierarchy";
    h.data = page;
    const std::vector<uint8_t> bytes = serialize_evlr(h);
    Status st = job_.out->write(bytes.data(), bytes.size());
    if (!st) return make_error(format("writing the hierarchy of {}: {}", job_.output, st.error()));
    for (const std::vector<uint8_t>& v : job_.kept_evlrs) {
      st = job_.out->write(v.data(), v.size());
      if (!st) return make_error(format("writing a record of {}: {}", job_.output, st.error()));
    }
    uint8_t root[16];
    // The page is the EVLR's payload and so begins after its 60-byte header. Its offset and size
    // lie next to each other in the info record and are replaced in one write.
    store_le<uint64_t>(root, evlr_start_ + kEvlrHeaderBytes);
    store_le<uint64_t>(root + 8, page.size());
    st = job_.out->write_at(kRootPageAt, root, sizeof root);
    if (!st) return make_error(format("writing {}: {}", job_.output, st.error()));
    return ok_status();
  }

  // Patches a copy of the input's header and puts it over the first one. Fields not touched here,
  // the point counts among them, stay as they were, which fits because edits remove no records.
  Status finish() {
    const uint64_t end = job_.out->position();
    std::vector<uint8_t> header = job_.header;
    store_le<uint64_t>(header.data() + kEvlrStartAt, evlr_start_);
    // The records move, and no COPC point format holds wave packets: as the indexer writes it,
    // the copy claims no internal waveform data and points at none.
    const uint16_t encoding = load_le<uint16_t>(header.data() + kGlobalEncodingAt);
    store_le<uint16_t>(header.data() + kGlobalEncodingAt,
                       static_cast<uint16_t>(encoding & ~kInternalWaveforms));
    store_le<uint64_t>(header.data() + kWaveformStartAt, 0);
    // The one added is the hierarchy, which is not in the kept list because the input's old one
    // was dropped.
    store_le<uint32_t>(header.data() + kEvlrCountAt,
                       static_cast<uint32_t>(job_.kept_evlrs.size() + 1));
    Status st = job_.out->write_at(0, header.data(), header.size());
    if (!st) return make_error(format("rewriting the header of {}: {}", job_.output, st.error()));
    // A failed close counts as a failed write, and the output size is recorded only after it.
    st = job_.out->close();
    if (!st) return make_error(format("writing {}: {}", job_.output, st.error()));
    outcome_.output_size = end;
    return ok_status();
  }

  CopcPatchJob& job_;
  const ProgressCallback& progress_;
  std::vector<uint8_t> group_;
  uint64_t offset_ = 0;  // where the next chunk goes
  std::vector<laz::ChunkRow> rows_;
  std::vector<Entry> entries_;
  uint64_t total_bytes_ = 0;
  uint64_t done_bytes_ = 0;
  uint64_t evlr_start_ = 0;
  CopcPatchOutcome outcome_;
};

// Edits of nodes that hold no points land on nothing: they are counted apart, never as
// applied.
struct EditTally {
  EditCounts applied;
  uint64_t unapplied_points = 0;
  uint64_t unapplied_nodes = 0;
};

// Counts the edits by whether their node has a chunk. The test mirrors chunk_list, which leaves
// out nodes without points, so the writer never meets edits of such nodes.
EditTally tally_edits(const EditList& edits, const CopcHierarchy& h) {
  EditTally t;
  for (const auto& [key, node] : edits.nodes) {
    const auto it = std::lower_bound(h.entries.begin(), h.entries.end(), key,
                                     [](const Entry& e, const VoxelKey& k) { return e.key < k; });
    const EditCounts c = count_node_edits(node);
    if (it != h.entries.end() && it->key == key && it->point_count > 0) {
      t.applied.points += c.points;
      t.applied.deleted += c.deleted;
      t.applied.reclassified += c.reclassified;
    } else {
      // Only the points and the node are counted here; deletions and reclassifications are
      // reported for applied edits alone.
      t.unapplied_points += c.points;
      ++t.unapplied_nodes;
    }
  }
  return t;
}

// Builds the text from the edit list and the writer's outcome. The edits line counts edited
// points, while the rewritten line counts all points of the nodes that were recompressed, so the
// second number can be much larger.
std::string patch_report(const CopcPatchJob& job, const CopcPatchOutcome& done) {
  const EditTally t = tally_edits(*job.edits, job.hierarchy);
  const auto input_size = file_size(job.input);
  const double seconds = std::chrono::duration<double>(Clock::now() - job.started).count();
  std::string r;
  push_report_line(r, format("wrote {}", job.output));
  push_report_line(r, format("  edits           {} points ({} withheld, {} reclassified)",
                             t.applied.points, t.applied.deleted, t.applied.reclassified));
  if (t.unapplied_points > 0) {
    push_report_line(r, format("  WARNING: {} edited points lie in {} nodes that hold no points; "
                               "they were not applied",
                               t.unapplied_points, t.unapplied_nodes));
  }
  push_report_line(r, format("  rewritten       {} points in {} of {} nodes (the rest copied as "
                             "they were)",
                             done.rewritten_points, done.rewritten_nodes, job.chunks.size()));
  // The input's size is asked for again here. If that fails it shows as 0.0 MB, since the finished
  // output should not be lost over a line of the report.
  push_report_line(r, format("  size            {:.1f} MB -> {:.1f} MB",
                             static_cast<double>(input_size.ok() ? *input_size : 0) / 1e6,
                             static_cast<double>(done.output_size) / 1e6));
  push_report_line(r, format("  took            {:.1f} s", seconds));
  return r;
}

}  // namespace

// Does all the checking and reading before it creates the output, so a refused job leaves no file
// behind. The job keeps a pointer to edits, not a copy.
Result<CopcPatchJob> prepare_copc_patch(std::string_view input, const EditList& edits,
                                        std::string_view output) {
  if (same_path(input, output)) return make_error(same_input_output_text(output));
  if (path_exists(output)) return make_error(refuse_overwrite_text(output));
  CopcPatchJob job;
  // The time in the report runs from here and so includes reading the hierarchy and the records.
  job.started = Clock::now();
  job.input = std::string(input);
  job.output = std::string(output);
  job.edits = &edits;
  FERLO_ASSIGN(job.hierarchy, read_copc_hierarchy(input));
  FERLO_ASSIGN(job.laszip, read_laszip_record(input));
  FERLO_TRY(check_edited_nodes_exist(edits, job.hierarchy, input));
  FERLO_ASSIGN(job.chunks, chunk_list(job.hierarchy, input));
  FERLO_TRY(read_raw_header(job));
  FERLO_TRY(read_vlr_bytes(job));
  FERLO_TRY(read_kept_evlrs(job));
  auto out = OutFile::create_new(output);
  if (!out) return make_error(format("creating {}: {}", output, out.error()));
  job.out = std::make_unique<OutFile>(std::move(out).value());
  return job;
}

// Can run once per job, as it closes the job's output at the end. On failure the partial file
// stays, and removing it is up to the caller.
Result<CopcPatchOutcome> write_patched_copc(CopcPatchJob& job, const ProgressCallback& progress) {
  PatchWriter writer(job, progress);
  return writer.run();
}

Result<std::string> apply_edits(std::string_view input, const EditList& edits,
                                std::string_view output) {
  // A failure here returns without removing anything, because a file already at the output path is
  // not this run's.
  FERLO_ASSIGN(CopcPatchJob job, prepare_copc_patch(input, edits, output));
  // The empty callback means no progress reports and no way to cancel.
  auto done = write_patched_copc(job, {});
  if (!done) {
    // Lets go of the open output before its file is removed, since some platforms refuse to delete
    // an open file.
    job.out.reset();
    remove_file_quietly(output);
    return make_error(done.error());
  }
  return patch_report(job, *done);
}

}  // namespace ferlo
