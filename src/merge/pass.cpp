/*
 * Carries out a finished merge plan: it builds the output header, creates the file, then streams
 * the inputs through it one batch at a time. Each batch is read, has its coordinates converted in
 * place, is cut to the output record length if the input's is longer, and is written. The batch
 * buffers and running counts live in one run object for the whole pass. Points that do not fit are
 * counted rather than stopping the pass, and the count is judged only once the file is closed.
 * After the file is created, every failure goes through one cleanup path that closes and removes
 * it.
 */
#include "merge/pass.hpp"

#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>

#include "base/files.hpp"
#include "base/pool.hpp"
#include "base/report.hpp"
#include "base/text.hpp"
#include "base/version.hpp"
#include "lasio/layout.hpp"
#include "lasio/reader.hpp"
#include "lasio/rewrite.hpp"
#include "lasio/writer.hpp"

namespace ferlo {
namespace {

// One axis of a record: new raw = round((raw * s_in + o_in - o_out) / s_out), computed in
// that order; false (and the field untouched) when it does not fit 32 bits.
inline bool retag_axis(uint8_t* field, double s_in, double o_in, double s_out, double o_out) {
  // With raw 1000, input scale 0.01 and offset 500, output scale 0.001 and offset 0, the position
  // is 510 and the new raw value 510000. Halves round away from zero.
  const double v = std::round(((read_i32(field) * s_in) + o_in - o_out) / s_out);
  // Written so that a NaN counts as not fitting too.
  if (!(v <= 2147483647.0 && v >= -2147483648.0)) return false;
  // The range test has to come first, because converting an out-of-range double to int32_t is
  // undefined behaviour.
  write_i32(field, static_cast<int32_t>(v));
  return true;
}

uint64_t retag_records(uint8_t* records, size_t count, uint16_t record_length,
                       const TransformPair& t) {
  const AxisTransforms& a = t.input;
  const AxisTransforms& b = t.output;
  uint64_t misfits = 0;
  for (size_t i = 0; i < count; ++i) {
    uint8_t* r = records + i * record_length;
    // The three axes, stored as 32-bit integers at bytes 0, 4 and 8, are each converted before the
    // results are combined. Joining the calls with && would skip Y and Z after a misfit in X. A
    // record counts once however many of its axes fail.
    const bool x = retag_axis(r, a.x_scale, a.x_offset, b.x_scale, b.x_offset);
    const bool y = retag_axis(r + 4, a.y_scale, a.y_offset, b.y_scale, b.y_offset);
    const bool z = retag_axis(r + 8, a.z_scale, a.z_offset, b.z_scale, b.z_offset);
    misfits += !(x && y && z);
  }
  return misfits;
}

std::string layout_text(uint8_t point_format, uint16_t extra_bytes) {
  if (extra_bytes > 0) {
    return format("point format {} with {} extra bytes per point", point_format, extra_bytes);
  }
  return format("point format {}", point_format);
}

// The output header: the plan's template with this program's name, the plan's transforms and
// version, and the plan's system as its only CRS records.
Result<LasHeader> merged_output_header(const MergePlan& plan) {
  // Works on a copy, so the plan stays as it was for the report.
  LasHeader h = plan.header;
  h.generating_software = format("ferlo {}", kVersionText);
  h.transforms = plan.transforms;
  h.version_major = plan.output_version.major;
  h.version_minor = plan.output_version.minor;
  Status built = validate_header(h);
  if (!built) return make_error(format("building the merged header: {}", built.error()));
  FERLO_ASSIGN(h, strip_crs_records(h, plan.crs_wkt, std::nullopt));
  if (plan.crs_keys) {
    // The first input's own records, as it wrote them: rebuilding them from the decoded keys
    // could lose values kept where this reader does not look.
    for (const Vlr& v : plan.crs_keys->records) h.vlrs.push_back(v);
    // The appended records change a header that was already checked, so it is checked again.
    Status valid = validate_header(h);
    if (!valid) return make_error(format("building the merged header: {}", valid.error()));
  }
  return h;
}

// One run of the pass: the writer, the counts and what each input needs.
class MergeRun {
 public:
  // Holds references and a view, not copies: the plan, output path, writer and callback must all
  // outlive the run.
  MergeRun(const MergePlan& plan, std::string_view output, PointWriter& writer,
           const ProgressCallback& progress)
      : plan_(plan), output_(output), writer_(writer), progress_(progress) {}

  Status all_inputs() {
    // The first input that fails ends the run, and later inputs are not opened.
    for (const std::string& path : plan_.inputs) FERLO_TRY(one_input(path));
    Status w = writer_.finish_writes();
    if (!w) return make_error(writing_context(output_, w.error()));
    return ok_status();
  }
  uint64_t written() const { return written_; }
  uint64_t misfits() const { return misfits_; }

 private:
  // The plan was made from the headers; a file changed since then must not be copied with a
  // record length the output does not have.
  Status check_still_planned(const std::string& path, const LasHeader& in) const {
    const LasHeader& out = writer_.header();
    const bool dropping = plan_.extra_bytes_dropped > 0;
    // A longer input record is accepted only when extra bytes are being dropped. A shorter one is
    // refused in either case, since cutting to the output length would read past the end of each
    // record.
    if (in.point_format == out.point_format &&
        (in.record_length == out.record_length ||
         (dropping && in.record_length > out.record_length))) {
      return ok_status();
    }
    return make_error(
        format("{} has changed since the merge was planned: it is now {}, and the "
               "merged file is {}. Run the merge again.",
               path, layout_text(in.point_format, in.extra_bytes),
               layout_text(out.point_format, out.extra_bytes)));
  }

  Status one_input(const std::string& path) {
    FERLO_ASSIGN(PointReader reader, open_point_file(path));
    FERLO_TRY(check_still_planned(path, reader.header()));
    const LasHeader& out = writer_.header();
    // Built anew for each input, because each file has its own scale and offset while the output's
    // stay fixed.
    const TransformPair pair{reader.header().transforms, out.transforms};
    const bool same_length = reader.header().record_length == out.record_length;
    for (;;) {
      Status st = reader.read_batch(batch_, kBatchRecords);
      if (!st) return make_error(reading_context(path, st.error()));
      // An empty batch marks the end of the input, so a file without points passes through and
      // writes nothing.
      if (batch_.count == 0) return ok_status();
      // Converting before the cut is harmless to the result: the coordinates fill the first 12
      // bytes of a record, and the copy keeps the front.
      misfits_ += retag_chunks_parallel(batch_, pair);
      RawPointBatch& tagged = same_length ? batch_ : copied_;
      if (!same_length) copy_records_to_layout_parallel(batch_, copied_, out.record_length);
      // The bytes now hold values in the output's scale, but the batch still describes the
      // input's, whether it was used directly or copied. The description must be corrected before
      // the writer sees it.
      tagged.transforms = out.transforms;
      tagged.point_format = out.point_format;
      if (tagged.bytes.size() < tagged.count * size_t{out.record_length}) {
        return make_error(retag_context(path, "the batch is shorter than its records"));
      }
      // Taken before the batch is handed to the writer, so the tally does not depend on the state
      // the batch is left in.
      const size_t count = tagged.count;
      Status w = writer_.write_batch(tagged);
      if (!w) return make_error(writing_context(output_, w.error()));
      written_ += count;
      // The count already includes this batch. Cancelling returns an ordinary error, so the caller
      // removes the output as for any other failure.
      if (progress_ && !progress_(written_, plan_.total_points)) {
        return make_error(kCancelledText);
      }
    }
  }

  const MergePlan& plan_;
  std::string_view output_;
  PointWriter& writer_;
  const ProgressCallback& progress_;
  RawPointBatch batch_, copied_;  // reused from batch to batch
  uint64_t written_ = 0;
  uint64_t misfits_ = 0;
};

}  // namespace

uint64_t retag_chunks_parallel(RawPointBatch& batch, const TransformPair& transforms) {
  const uint16_t len = batch.record_length;
  // Each chunk covers its own records, from b up to but not including e, and returns its own
  // count. The counts are added afterwards, so the parallel work shares no counter.
  const auto parts = pool_map_chunks<uint64_t>(batch.count, kChunkRecords, [&](size_t b, size_t e) {
    return retag_records(batch.record(b), e - b, len, transforms);
  });
  uint64_t sum = 0;
  for (uint64_t n : parts) sum += n;
  return sum;
}

// The record length must not exceed that of the input batch, because that many bytes are read from
// each source record.
void copy_records_to_layout_parallel(const RawPointBatch& in, RawPointBatch& out,
                                     uint16_t record_length) {
  // Every byte of the buffer is written below, so it need not be cleared first.
  out.bytes.resize(in.count * size_t{record_length});
  out.count = in.count;
  out.record_length = record_length;
  out.layout = in.layout;
  out.point_format = in.point_format;
  out.transforms = in.transforms;
  // Rounds up so that a partial last chunk is included: 10 records in chunks of 4 would give 3
  // chunks, the last one trimmed to records 8 and 9. No records give no chunks.
  const size_t chunks = (in.count + kChunkRecords - 1) / kChunkRecords;
  pool_for_each(chunks, [&](size_t c) {
    const size_t begin = c * kChunkRecords;
    const size_t end = std::min(in.count, begin + kChunkRecords);
    for (size_t i = begin; i < end; ++i) std::memcpy(out.record(i), in.record(i), record_length);
  });
}

std::string print_merge_report(const MergePlan& plan, std::string_view output,
                               uint64_t points_written, double seconds) {
  std::string r;
  push_report_line(r, format("wrote {}", output));
  push_report_line(r, report_line("merged", format("{} files", plan.inputs.size())));
  push_report_line(
      r, report_line("format", format("LAS {}.{}, point format {}", plan.output_version.major,
                                      plan.output_version.minor, plan.header.point_format)));
  // Appears only when the output version is above the highest version among the inputs.
  if (plan.highest_input_version < plan.output_version) {
    push_report_line(r, format("{}inputs were LAS {}.{}; 1.4 is written because only it can\n{}"
                               "record more than 5 returns or more than 4.3 billion points",
                               kContinuation, plan.highest_input_version.major,
                               plan.highest_input_version.minor, kContinuation));
  }
  if (plan.extra_bytes_dropped > 0) {
    push_report_line(
        r, report_line("extra bytes", format("dropped; the output carries none (the inputs held up "
                                             "to {} per point)",
                                             plan.extra_bytes_dropped)));
  }
  push_report_line(r, report_line("points", format("{}", points_written)));
  push_report_line(r, merge_extent_text(plan.extent));
  push_report_line(r, report_line("scale", format_merge_scale(plan, plan.scales_differ)));
  push_report_line(
      r, report_line("xy offset", format("{:.3f}, {:.3f}  (centred on the merged extent)",
                                         plan.transforms.x_offset, plan.transforms.y_offset)));
  push_report_line(r, report_line("CRS", plan.has_crs() ? "taken from the inputs, which agree"
                                                        : "none; no input declared one"));
  // Without any system the line above already says so, and this note would add nothing.
  if (plan.has_crs() && plan.inputs_without_crs > 0) {
    push_report_line(r, report_line("note", format("{} input(s) declared no CRS and were assumed "
                                                   "to match",
                                                   plan.inputs_without_crs)));
  }
  // The declared name is preferred, then a general label for the kind of datum, then a statement
  // that nothing was declared.
  if (plan.vertical_name) {
    push_report_line(r, report_line("heights", format("{}, unchanged", *plan.vertical_name)));
  } else if (plan.vertical_kind) {
    push_report_line(
        r, report_line("heights", format("{}, unchanged",
                                         vertical_crs_label(*plan.vertical_kind, std::nullopt))));
  } else {
    push_report_line(r, report_line("heights", "untouched, vertical datum not declared"));
  }
  if (plan.vertical_mismatch) push_report_line(r, vertical_mismatch_warning(plan));
  push_report_line(r,
                   report_line("overlap", "not resolved; a point in two inputs is written twice"));
  for (const std::string& w : plan.wkt_warnings) push_report_line(r, w);
  push_report_line(r, format_took_line(points_written, seconds));
  return r;
}

Result<std::string> merge_files(const MergePlan& plan, std::string_view output,
                                const ProgressCallback& progress) {
  // Comes before the test for an existing output: an input used as the output exists too, and
  // would otherwise get the less specific overwrite message.
  for (const std::string& in : plan.inputs) {
    if (same_path(in, output))
      return make_error(format("{} is both an input and the output", output));
  }
  if (path_exists(output)) return make_error(refuse_overwrite_text(output));
  // Built before the file is created, so a header that fails validation leaves nothing to clean
  // up.
  FERLO_ASSIGN(const LasHeader header, merged_output_header(plan));
  // From here on the output exists only if this call created it, and a failure removes it.
  std::optional<PointWriter> writer;
  {
    auto created = PointWriter::create(output, header);
    if (!created) return make_error(with_path_context(output, created.error()));
    writer.emplace(std::move(created).value());
  }
  // Every error return after the file is created must go through here, or a partial output would
  // stay on disk.
  const auto fail = [&](std::string text) -> Result<std::string> {
    writer.reset();  // closes the file (waiting for its writes) before it is removed
    remove_file_quietly(output);
    return make_error(std::move(text));
  };
  const auto start = std::chrono::steady_clock::now();
  MergeRun run(plan, output, *writer, progress);
  Status st = run.all_inputs();
  if (!st) return fail(st.error());
  Status closed = writer->close();
  if (!closed) {
    // The message allows for a removal that did not succeed, since the cleanup does not report its
    // outcome.
    return fail(
        format("closing {}: {}\nThe partial file may still be on disk; it is not a usable "
               "point cloud.",
               output, closed.error()));
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // One misfit is enough to discard the whole file. A coordinate that did not fit keeps its old
  // raw value, which would decode to a wrong position under the output's scale and offset.
  if (run.misfits() > 0) {
    return fail(
        format("{} points did not fit the merged header, although every input's declared "
               "bounds did.\nAt least one input's header disagrees with its own points; "
               "check them with `ferlo info`.",
               run.misfits()));
  }
  return print_merge_report(plan, output, run.written(), seconds);
}

}  // namespace ferlo
