/*
 * Turns a finished octree and its input file into a COPC file. The writer appends a provisional
 * header and the VLRs, then reads the input once more for each write group, routing records into
 * per-node buffers and compressing each buffer into one chunk. The chunk table, hierarchy and
 * copied EVLRs follow, and the info record and header are then overwritten with positions known
 * only at the end. The steps share the open file, the chunk rows and two offsets, so they must
 * keep the order of run(). Chunks must come out in the octree's node order, because node positions
 * are found by adding up chunk sizes.
 */
#include "copc/writer.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "base/bytes.hpp"
#include "base/files.hpp"
#include "base/pool.hpp"
#include "base/text.hpp"
#include "copc/node_router.hpp"
#include "lasio/reader.hpp"
#include "laz/chunk_table.hpp"
#include "laz/laz.hpp"
#include "vertical/crs_records.hpp"

namespace ferlo {
namespace {

// Also the distance between two progress reports while reading, and so between two chances to
// cancel.
constexpr size_t kBatchPoints = 1'000'000;
// Raw bytes handed to the compressor at once: bounds its working memory while still
// compressing many chunks in parallel.
constexpr uint64_t kCompressBatchBytes = 0xFFFFFFF;
// An EVLR's payload starts this far after its first byte; the root page's position is derived from
// it.
constexpr uint64_t kEvlrHeaderBytes = 60;
constexpr const char* kLaszipDescription = "https://laszip.org";

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Narrows a 128-bit progress figure and stops at the 64-bit maximum; a wrapped value would make
// progress jump back towards zero.
uint64_t saturate(unsigned __int128 v) {
  const auto max = std::numeric_limits<uint64_t>::max();
  return v > max ? max : static_cast<uint64_t>(v);
}

Vlr make_vlr(const char* user, uint16_t id, const char* description, std::vector<uint8_t> data) {
  Vlr v;
  v.user_id = user;
  v.record_id = id;
  v.description = description;
  v.data = std::move(data);
  return v;
}

// Starts from the record that fits the output's point format and length, then overrides the fields
// below. The chunk size is the variable marker because nodes hold different numbers of points and
// each becomes one chunk.
Result<laz::LaszipRecord> copc_laszip_record(const CopcOutputLayout& l) {
  FERLO_ASSIGN(laz::LaszipRecord r, laz::laszip_record_for(l.output_format, l.output_record_length,
                                                           laz::kVariableChunkSize));
  r.compressor = 3;
  r.coder = 0;
  r.version_major = 2;
  r.version_minor = 2;
  r.version_revision = 0;
  r.options = 0;
  r.special_evlr_count = -1;
  r.special_evlr_offset = -1;
  return r;
}

// The info placeholder, the LASzip record, then the input's records but old COPC and
// LASzip ones.
std::vector<Vlr> output_vlrs(const LasHeader& in, const laz::LaszipRecord& laszip) {
  std::vector<Vlr> vlrs;
  // Has to be the first record: write_evlrs fills it in at the fixed kCopcInfoOffset. The zeros
  // hold its room until the hierarchy's position is known.
  vlrs.push_back(make_vlr("copc", 1, "COPC info", std::vector<uint8_t>(kCopcInfoBytes, 0)));
  vlrs.push_back(make_vlr(laz::kLaszipUserId, laz::kLaszipRecordId, kLaszipDescription,
                          laz::serialize_laszip_record(laszip)));
  // The dropped records describe the input's own chunks and hierarchy and would contradict the two
  // records above.
  for (const Vlr& v : in.vlrs) {
    if (keep_on_rewrite(v)) vlrs.push_back(v);
  }
  return vlrs;
}

// Starts as a copy of the input's header, so fields not set here carry over. The counts and the
// extent come from what the octree pass gathered, not from what the input's header claims.
LasHeader output_header(const CopcOctree& tree, const std::vector<Vlr>& vlrs) {
  LasHeader h = tree.header;
  h.version_major = 1;
  h.version_minor = 4;
  // The header's field for this text is 32 bytes wide.
  h.generating_software = format("ferlo {}", kVersionText).substr(0, 32);
  h.point_format = tree.layout.output_format;
  h.record_length = tree.layout.output_record_length;
  h.extra_bytes = tree.layout.extra_bytes;
  h.compressed = true;
  h.point_count = tree.stats.points_read;
  h.counts_by_return = tree.stats.by_return;
  h.bounds = tree.stats.extent;
  h.vlrs = vlrs;
  // Both record lists must be complete before the WKT search below, since it looks through h.
  h.evlrs.clear();
  for (const Vlr& v : tree.header.evlrs) {
    if (keep_on_rewrite(v)) h.evlrs.push_back(v);
  }
  // Bit 4 says the coordinate system is given as WKT: so it is when a WKT record (2112) is
  // carried, as info and reproject find it; a math transform (2111) alone names no system.
  if (find_wkt_record(h)) h.global_encoding = static_cast<uint16_t>(h.global_encoding | 16);
  // No COPC point format holds wave packets, and the header's start of waveform data is 0:
  // nothing in the file is internal waveform data.
  h.global_encoding &= static_cast<uint16_t>(~kInternalWaveforms);
  return h;
}

// Holds the state of one write. The paths, the octree and the callback are borrowed and must
// outlive the writer. run() moves the statistics out, so an instance serves for one run.
class CopcFileWriter {
 public:
  CopcFileWriter(std::string_view input, std::string_view output, const CopcOctree& tree,
                 const ProgressCallback& progress)
      : input_(input),
        output_(output),
        tree_(tree),
        progress_(progress),
        scale_(WriteProgress::for_run(tree.header.point_count, tree.groups.size(),
                                      tree.estimated_write_passes)) {}

  // Stops at the first failing step. The hierarchy is built only after close_compressor has
  // confirmed one chunk row per node, since hierarchy_page indexes the rows by node without
  // checking their number.
  Result<CopcWriteStats> run(bool& created) {
    FERLO_ASSIGN(laszip_, copc_laszip_record(tree_.layout));
    header_ = output_header(tree_, output_vlrs(tree_.header, laszip_));
    FERLO_TRY(create(created));
    FERLO_TRY(write_prologue());
    for (size_t p = 0; p < tree_.groups.size(); ++p) FERLO_TRY(write_pass(p));
    const Clock::time_point close_start = Clock::now();
    FERLO_TRY(close_compressor());
    FERLO_ASSIGN(std::vector<uint8_t> page, hierarchy_page(chunks_->rows()));
    FERLO_TRY(write_evlrs(page));
    FERLO_TRY(finish_header());
    stats_.close_seconds = seconds_since(close_start);
    return std::move(stats_);
  }

 private:
  Status create(bool& created) {
    auto out = OutFile::create_new(output_);
    if (!out) return make_error(format("{}: {}", output_, out.error()));
    // Set as soon as the file exists, so the caller learns of it even when a later step fails.
    created = true;
    out_ = std::make_unique<OutFile>(std::move(out).value());
    return ok_status();
  }

  // Works out where the point data starts before writing a byte, because the header comes first
  // and must state it. The sum is 375 bytes of header plus 54 bytes and the payload for each VLR:
  // payloads of 160 and 46 bytes give 375 + 214 + 100 = 689.
  Status write_prologue() {
    uint64_t offset = 375;
    for (const Vlr& v : header_.vlrs) offset += 54 + v.data.size();
    // The header stores this offset in 32 bits, so a larger sum would be cut off by the cast
    // below.
    if (offset > 0xFFFFFFFFu) {
      return make_error(
          format("writing the header of {}: the VLRs hold {} bytes, more than a "
                 "LAS header can point past",
                 output_, offset));
    }
    point_data_offset_ = static_cast<uint32_t>(offset);
    FERLO_TRY(write_fixed_header(false, "writing the header of {}: {}"));
    for (const Vlr& v : header_.vlrs) {
      const std::vector<uint8_t> bytes = serialize_vlr(v);
      Status st = out_->write(bytes.data(), bytes.size());
      if (!st) return make_error(format("writing a record of {}: {}", output_, st.error()));
    }
    // One chunk per node; the compressor patches in the chunk table's position at the end.
    auto chunks = laz::ChunkedWriter::create(*out_, tree_.layout.output_record_length, laszip_);
    if (!chunks) {
      return make_error(format("starting the compressor for {}: {}", output_, chunks.error()));
    }
    chunks_ = std::move(chunks).value();
    return ok_status();
  }

  // First with no EVLRs; rewritten at the end with where they start and how many there are.
  Status write_fixed_header(bool final, const char* context) {
    const uint64_t evlr_start = final ? evlr_start_ : 0;
    // Counts the hierarchy plus the copied EVLRs: two copied ones give 3.
    const uint32_t evlr_count = final ? static_cast<uint32_t>(1 + header_.evlrs.size()) : 0;
    const std::vector<uint8_t> bytes = serialize_fixed_header(
        header_, point_data_offset_, static_cast<uint32_t>(header_.vlrs.size()), evlr_start,
        evlr_count, 0);
    // The final header is as long as the first, so it overwrites it in place and leaves the VLRs
    // behind it untouched.
    Status st = final ? out_->write_at(0, bytes.data(), bytes.size())
                      : out_->write(bytes.data(), bytes.size());
    if (!st) return make_error(fmt::format(fmt::runtime(context), output_, st.error()));
    return ok_status();
  }

  // The router and its buffers live only for this call, so one group's records are held at a time.
  // Arrivals are checked before compression, so a miscounted group adds no chunk to the file. The
  // time of that check counts as compression time.
  Status write_pass(size_t p) {
    const WriteGroup g = tree_.groups[p];
    CopcWriteStats::Pass times;
    NodeRouter router(tree_, g);
    FERLO_TRY(gather(p, router, times));
    const Clock::time_point compress_start = Clock::now();
    FERLO_TRY(check_arrivals(router));
    FERLO_TRY(compress_group(p, router));
    times.compress_seconds = seconds_since(compress_start);
    stats_.passes.push_back(times);
    return ok_status();
  }

  // Each pass reopens the input and hands the router all its records, not just those of the group.
  Status gather(size_t p, NodeRouter& router, CopcWriteStats::Pass& times) {
    FERLO_ASSIGN(PointReader reader, open_point_file(input_));
    FERLO_TRY(check_same_records(reader.header()));
    RawPointBatch batch;
    uint64_t read_in_pass = 0;
    for (;;) {
      const Clock::time_point read_start = Clock::now();
      Status st = reader.read_batch(batch, kBatchPoints);
      if (!st) return make_error(format("reading {}: {}", input_, st.error()));
      times.read_seconds += seconds_since(read_start);
      if (batch.count == 0) break;
      const Clock::time_point route_start = Clock::now();
      // Here read_in_pass is still the index of the batch's first record: 0 for the first batch,
      // 1,000,000 for the second if the first was full. It may be raised only after routing.
      router.route_batch(batch, read_in_pass);
      times.route_seconds += seconds_since(route_start);
      read_in_pass += batch.count;
      FERLO_TRY(report(scale_.after_read(p, read_in_pass)));
    }
    return ok_status();
  }

  // Routing reads records by the first pass's layout, so a file whose records changed
  // shape is refused before any is read.
  Status check_same_records(const LasHeader& now) const {
    const LasHeader& then = tree_.header;
    if (now.point_format == then.point_format && now.record_length == then.record_length) {
      return ok_status();
    }
    return make_error(
        format("{} now holds point format {} records of {} bytes; the octree was built\n"
               "  from point format {} records of {} bytes. The two passes over it\n"
               "  disagree, which means the file changed underneath the run.",
               input_, now.point_format, now.record_length, then.point_format, then.record_length));
  }

  // The hierarchy takes its counts from the octree, so a node that received another number of
  // records would be described wrongly. The totals are added only once the whole group has
  // matched.
  Status check_arrivals(const NodeRouter& router) {
    if (auto bad = router.first_mismatch()) {
      return make_error(
          format("node {} was counted with {} points but {} arrived.\n"
                 "                       The two passes over {} disagree, which means the file\n"
                 "                       changed underneath the run.",
                 key_text(bad->key), bad->counted, bad->arrived, input_));
    }
    for (size_t i = 0; i < router.node_count(); ++i) {
      const uint64_t n = router.node(i).count;
      stats_.points_written += n;
      stats_.largest_node = std::max(stats_.largest_node, n);
    }
    return ok_status();
  }

  Status compress_group(size_t p, NodeRouter& router) {
    const size_t n = router.node_count();
    uint64_t pass_bytes = 0;
    // Summed before any buffer is released, as the fixed whole against which progress is measured.
    for (size_t i = 0; i < n; ++i) pass_bytes += router.buffer_bytes(i);
    uint64_t done_bytes = 0;
    for (size_t begin = 0; begin < n;) {
      // A batch takes nodes until its sum passes the bound, so the last node can carry it over,
      // and a node larger than the bound still gets through. Nodes of 200, 100 and 50 million
      // bytes make a first batch of two (300 million) and a second of one.
      size_t end = begin;
      uint64_t bytes = 0;
      while (end < n && bytes <= kCompressBatchBytes) bytes += router.buffer_bytes(end++);
      FERLO_TRY(compress_nodes(router, begin, end));
      done_bytes += bytes;
      FERLO_TRY(report(scale_.after_compress(p, done_bytes, pass_bytes)));
      begin = end;
    }
    return ok_status();
  }

  // Compresses nodes [begin, end) in parallel, one chunk each, and writes them in order.
  Status compress_nodes(NodeRouter& router, size_t begin, size_t end) {
    std::vector<std::pair<const uint8_t*, size_t>> nodes;
    for (size_t i = begin; i < end; ++i) {
      nodes.emplace_back(router.buffer(i), static_cast<size_t>(router.node(i).count));
    }
    // New rows go after those of earlier batches, so row r belongs to node begin + (r -
    // first_row). With 10 rows before and begin at 4, row 12 is node 6.
    const size_t first_row = chunks_->rows().size();
    Status st = chunks_->write_chunks(nodes);
    // Done on failure too. The pointers gathered above must not be used from here on.
    for (size_t i = begin; i < end; ++i) router.release(i);
    if (!st) return make_error(format("compressing {}: {}", output_, st.error()));
    const std::vector<laz::ChunkRow>& rows = chunks_->rows();
    // The chunk is already in the file by now. The error ends the run, where hierarchy_page would
    // otherwise cut the size to a wrong 32-bit value.
    for (size_t r = first_row; r < rows.size(); ++r) {
      if (rows[r].bytes > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        return make_error(format(
            "node {} compresses to {} bytes, more than the 2147483647 a COPC hierarchy entry "
            "can record; a smaller span gives smaller nodes",
            key_text(router.node(begin + (r - first_row)).key), rows[r].bytes));
      }
    }
    return ok_status();
  }

  Status close_compressor() {
    Status st = chunks_->finish();
    if (st) st = out_->flush();
    if (!st) return make_error(format("closing the compressor for {}: {}", output_, st.error()));
    // Checked over all passes together: a node left out or written twice by the groups would shift
    // the offsets of the nodes after it.
    if (chunks_->rows().size() != tree_.nodes.size()) {
      return make_error(format("{} chunks were written for {} nodes", chunks_->rows().size(),
                               tree_.nodes.size()));
    }
    return ok_status();
  }

  // Gives each node its place by walking the chunks from the first one, which lies 8 bytes into
  // the point data, behind the chunk table's position. With point data at 1000 and chunks of 300
  // and 200 bytes, the nodes start at 1008 and 1308.
  Result<std::vector<uint8_t>> hierarchy_page(const std::vector<laz::ChunkRow>& rows) {
    std::vector<Entry> entries(tree_.nodes.size());
    uint64_t offset = uint64_t{point_data_offset_} + 8;
    for (size_t i = 0; i < entries.size(); ++i) {
      const NodeCount& node = tree_.nodes[i];
      // Row i must describe node i. Differing counts reveal chunks written in another order, which
      // would give nodes each other's offsets.
      if (rows[i].points != node.count) {
        return make_error(format("node {} holds {} points but {} were written", key_text(node.key),
                                 node.count, rows[i].points));
      }
      entries[i] = {node.key, offset, static_cast<int32_t>(rows[i].bytes),
                    static_cast<int32_t>(node.count)};
      offset += rows[i].bytes;
    }
    stats_.chunks = entries.size();
    return hierarchy_page_bytes(entries);
  }

  Status write_evlrs(const std::vector<uint8_t>& page) {
    // Taken before anything is appended, since the final header and the root page's offset both
    // build on it.
    evlr_start_ = out_->position();
    stats_.hierarchy_bytes = page.size();
    const std::vector<uint8_t> hierarchy =
        serialize_evlr(make_vlr("copc", 1000, "COPC EPT hierarchy", page));
    Status st = out_->write(hierarchy.data(), hierarchy.size());
    if (!st) return make_error(format("writing the hierarchy of {}: {}", output_, st.error()));
    for (const Vlr& v : header_.evlrs) {
      const std::vector<uint8_t> bytes = serialize_evlr(v);
      st = out_->write(bytes.data(), bytes.size());
      if (!st) return make_error(format("writing a record of {}: {}", output_, st.error()));
    }
    CopcInfo info;
    info.centre = tree_.cube.centre;
    info.half_size = tree_.cube.half_size;
    // The cube's full side divided into span steps: a half size of 512 and a span of 128 give a
    // spacing of 8.
    info.spacing = 2 * tree_.cube.half_size / tree_.span;
    info.root_page_offset = evlr_start_ + kEvlrHeaderBytes;
    info.root_page_size = page.size();
    // Without GPS times the range keeps the defaults of CopcInfo.
    if (tree_.stats.has_gps_time) {
      info.gps_time_min = tree_.stats.gps_time_min;
      info.gps_time_max = tree_.stats.gps_time_max;
    }
    const std::vector<uint8_t> bytes = copc_info_bytes(info);
    st = out_->write_at(kCopcInfoOffset, bytes.data(), bytes.size());
    if (!st) return make_error(format("{}: {}", output_, st.error()));
    return ok_status();
  }

  // Until this has run, the header in the file declares no EVLRs. A failed close fails the run as
  // well, since it can be the first sign that data did not reach the file.
  Status finish_header() {
    const uint64_t end = out_->position();
    FERLO_TRY(write_fixed_header(true, "rewriting the header of {}: {}"));
    Status st = out_->close();
    if (!st) return make_error(format("{}: {}", output_, st.error()));
    stats_.file_size = end;
    return ok_status();
  }

  // An empty callback means no reporting. One that returns false cancels the run, and the
  // cancellation travels up like any other error.
  Status report(uint64_t done) const {
    if (progress_ && !progress_(done, scale_.total)) return make_error(kCancelledText);
    return ok_status();
  }

  std::string_view input_;
  std::string_view output_;
  const CopcOctree& tree_;
  const ProgressCallback& progress_;
  WriteProgress scale_;
  laz::LaszipRecord laszip_;
  LasHeader header_;
  std::unique_ptr<OutFile> out_;
  std::unique_ptr<laz::ChunkedWriter> chunks_;
  // Set by write_prologue; both header writes and the hierarchy's offsets depend on it.
  uint32_t point_data_offset_ = 0;
  uint64_t evlr_start_ = 0;
  CopcWriteStats stats_;
};

}  // namespace

// The added one is the share that lies ahead of the first write pass, where after_read starts at 1
// * points. Taking the larger of the real and the estimated pass count keeps the total from
// falling below what the passes report. With 1000 points, 2 groups and an estimate of 3, the total
// is 4000.
WriteProgress WriteProgress::for_run(uint64_t points, size_t groups, uint64_t estimated_passes) {
  WriteProgress w;
  w.points = points;
  const unsigned __int128 passes =
      std::max<unsigned __int128>(static_cast<unsigned __int128>(groups) + 1,
                                  static_cast<unsigned __int128>(estimated_passes) + 1);
  w.total = saturate(passes * points);
  return w;
}

// Reading makes up 65 percent of a pass. With 1000 points, 500 of them read in pass 1, the result
// is 2000 + 325 = 2325.
uint64_t WriteProgress::after_read(size_t pass, uint64_t read_in_pass) const {
  const unsigned __int128 base = static_cast<unsigned __int128>(pass + 1) * points;
  return saturate(base + static_cast<unsigned __int128>(read_in_pass) * 65 / 100);
}

// Continues where after_read ends and spreads the other 35 percent over the pass's raw bytes. With
// 1000 points and half the bytes done in pass 1, the result is 2000 + 650 + 175 = 2825. Both
// shares round down, so a pass can end one short of the next pass's start: 10 points give 6 + 3 =
// 9.
uint64_t WriteProgress::after_compress(size_t pass, uint64_t bytes_done,
                                       uint64_t bytes_in_pass) const {
  const unsigned __int128 base = static_cast<unsigned __int128>(pass + 1) * points;
  const unsigned __int128 read_part = static_cast<unsigned __int128>(points) * 65 / 100;
  const unsigned __int128 share = static_cast<unsigned __int128>(points) * 35 / 100;
  // The lower limit of 1 avoids a division by zero when a pass has no bytes.
  const unsigned __int128 compressed =
      static_cast<unsigned __int128>(bytes_done) * share / std::max<uint64_t>(bytes_in_pass, 1);
  return saturate(base + read_part + compressed);
}

Result<CopcWriteStats> write_copc_output(std::string_view input, std::string_view output,
                                         const CopcOctree& tree, const ProgressCallback& progress,
                                         bool& created) {
  // Cleared first, so the caller never reads a stale value when creating the file fails.
  created = false;
  CopcFileWriter writer(input, output, tree, progress);
  return writer.run(created);
}

}  // namespace ferlo
