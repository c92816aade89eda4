/*
 * Copies a point file to a new one, letting a caller-supplied body change the records in place and
 * a caller-supplied edit change the header. The header is settled first: edited, stripped of
 * records that must not carry over, validated and held to the input's scales. Batches then go in
 * file order through read, transform on the pool, retag if an offset moved, and write. A body
 * cannot stop the run: it reports trouble in its counters, so a caller must look at the totals
 * even on success, as reproject_file does.
 */
#include "lasio/rewrite.hpp"

#include <chrono>

#include "base/pool.hpp"
#include "base/report.hpp"
#include "lasio/reader.hpp"
#include "lasio/writer.hpp"

namespace ferlo {
namespace {

// Runs the chunk body over slices of the batch on the pool; sums in slice order.
ChunkCounters transform_batch(RawPointBatch& batch, const ChunkBody& body,
                              const TransformPair& transforms) {
  const uint16_t len = batch.record_length;
  // The body gets a pointer to record b and the count e - b, so a slice from 100 to 150 is 50
  // records. Slices may run at the same time, so a body must not share unguarded state between
  // calls.
  auto parts = pool_map_chunks<ChunkCounters>(batch.count, kChunkRecords, [&](size_t b, size_t e) {
    return body(batch.record(b), e - b, len, transforms);
  });
  ChunkCounters sum;
  for (const ChunkCounters& c : parts) sum += c;
  return sum;
}

// Offsets alone decide, because rewrite_point_file has already refused any difference in scale.
bool offsets_moved(const AxisTransforms& a, const AxisTransforms& b) {
  return a.x_offset != b.x_offset || a.y_offset != b.y_offset || a.z_offset != b.z_offset;
}

// The records were rewritten for the output's transforms already: only the batch's tag
// changes, in place.
Status retag(const LasHeader& out_header, RawPointBatch& batch) {
  // The header edit is free to change the layout, but the record bytes are still laid out as they
  // were read.
  if (batch.record_length != out_header.record_length ||
      batch.point_format != out_header.point_format) {
    return make_error("the output's point format or record length differs from the input's");
  }
  batch.transforms = out_header.transforms;
  return ok_status();
}

struct Pipeline {
  std::string_view input, output;
  const ChunkBody& body;
  const ProgressCallback& progress;
  PointReader& reader;
  PointWriter& writer;

  Status run(ChunkCounters& totals) {
    const LasHeader& in_h = reader.header();
    const LasHeader& out_h = writer.header();
    const TransformPair pair{in_h.transforms, out_h.transforms};
    const bool moved = offsets_moved(in_h.transforms, out_h.transforms);
    RawPointBatch batch;
    for (;;) {
      Status st = reader.read_batch(batch, kBatchRecords);
      if (!st) return make_error(reading_context(input, st.error()));
      if (batch.count == 0) break;
      totals += transform_batch(batch, body, pair);
      if (moved) {
        Status r = retag(out_h, batch);
        if (!r) return make_error(retag_context(output, r.error()));
      }
      Status w = writer.write_batch(batch);
      if (!w) return make_error(writing_context(output, w.error()));
      // Asked after the write, the last batch included, so a false answer there still fails the
      // run and the finished output is removed.
      if (progress && !progress(reader.records_read(), in_h.point_count)) {
        return make_error(kCancelledText);
      }
    }
    Status w = writer.finish_writes();
    if (!w) return make_error(writing_context(output, w.error()));
    Status c = writer.close();
    if (!c) return make_error(closing_context(output, c.error()));
    return ok_status();
  }
};

}  // namespace

Result<LasHeader> header_to_rewrite(std::string_view input, std::string_view output) {
  if (path_exists(output)) return make_error(refuse_overwrite_text(output));
  LasHeader h;
  {
    FERLO_ASSIGN(PointReader reader, open_point_file(input));
    h = reader.header();
  }
  FERLO_TRY(check_scale_holds_positions(input, h));
  return h;
}

Result<RewriteOutcome> rewrite_point_file(std::string_view input, std::string_view output,
                                          const HeaderEdit& edit, const ChunkBody& body,
                                          const ProgressCallback& progress) {
  if (path_exists(output)) return make_error(refuse_overwrite_text(output));
  FERLO_ASSIGN(PointReader reader, open_point_file(input));
  // A copy, since the reader's own header must keep the input's transforms for decoding the raw
  // coordinates.
  LasHeader out_header = reader.header();
  if (edit) {
    Status st = edit(out_header);
    if (!st) return make_error(with_path_context(output, st.error()));
  }
  // Filtering comes after the edit, so records the edit added are held to the same rule.
  std::erase_if(out_header.vlrs, [](const Vlr& v) { return !keep_on_rewrite(v); });
  std::erase_if(out_header.evlrs, [](const Vlr& v) { return !keep_on_rewrite(v); });
  Status valid = validate_header(out_header);
  if (!valid) return make_error(with_path_context(output, valid.error()));
  const AxisTransforms& a = reader.header().transforms;
  const AxisTransforms& b = out_header.transforms;
  if (a.x_scale != b.x_scale || a.y_scale != b.y_scale || a.z_scale != b.z_scale) {
    return make_error("output scale must match the input's");
  }
  // From here on the output exists only if this call created it, and a failure removes it.
  auto writer = PointWriter::create(output, out_header);
  if (!writer) return make_error(with_path_context(output, writer.error()));

  const auto start = std::chrono::steady_clock::now();
  RewriteOutcome outcome;
  Pipeline p{input, output, body, progress, reader, *writer};
  Status st = p.run(outcome.totals);
  if (!st) {
    writer = make_error("");  // drops the writer, closing its file, before removing it
    remove_file_quietly(output);
    return make_error(st.error());
  }
  // The time covers the pipeline up to closing the output, not opening the input or preparing the
  // header.
  const auto took = std::chrono::steady_clock::now() - start;
  outcome.seconds = std::chrono::duration<double>(took).count();
  outcome.input_header = reader.header();
  outcome.output_header = writer->header();
  return outcome;
}

}  // namespace ferlo
