#include "thin/pass.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <type_traits>

#include "base/files.hpp"
#include "base/report.hpp"
#include "base/text.hpp"
#include "lasio/layout.hpp"
#include "lasio/reader.hpp"
#include "lasio/rewrite.hpp"
#include "lasio/writer.hpp"
#include "thin/csv.hpp"
#include "thin/index.hpp"
#include "thin/report.hpp"

namespace ferlo::thin {
namespace {

// Where the survivors go: a point file, or E,N,Z text.
struct Sink {
  std::optional<PointWriter> points;
  std::optional<OutFile> csv;
  CsvDecimals decimals;
  std::string text;  // one batch's rows
};

// Removes the output on every way out but success, once this run has created it. Declared
// before the sink, so the sink's file is closed first.
struct RemoveUnlessDone {
  std::string path;
  bool created = false;
  bool done = false;
  ~RemoveUnlessDone() {
    if (created && !done) remove_file_quietly(path);
  }
};

LasHeader output_header(const LasHeader& in, bool& raised) {
  LasHeader h = in;
  std::erase_if(h.vlrs, [](const Vlr& v) { return !keep_on_rewrite(v); });
  std::erase_if(h.evlrs, [](const Vlr& v) { return !keep_on_rewrite(v); });
  raised = h.version_major == 1 && h.version_minor < 4;
  if (raised) h.version_minor = 4;
  return h;
}

// Creates the output file; `created` tells whether this call made it (even when it then
// failed to write its first bytes).
Status create_sink(std::string_view output, const LasHeader& in, bool csv_header, Sink& sink,
                   bool& raised, bool& created) {
  raised = false;
  if (is_csv_output(output)) {
    sink.decimals = csv_decimals(in.transforms);
    auto f = OutFile::create_new(output);
    if (!f) return make_error(with_path_context(output, f.error()));
    created = true;
    sink.csv.emplace(std::move(f).value());
    if (csv_header) {
      Status w = sink.csv->write("E,N,Z\r\n", 7);
      if (!w) return make_error(writing_context(output, w.error()));
    }
    return ok_status();
  }
  LasHeader h = output_header(in, raised);
  LasHeader checked = h;
  Status valid = validate_header(checked);
  if (!valid) return make_error(format("preparing the header for {}: {}", output, valid.error()));
  // A writer that fails to start removes the file it made itself.
  auto w = PointWriter::create(output, h);
  if (!w) return make_error(with_path_context(output, w.error()));
  created = true;
  sink.points.emplace(std::move(w).value());
  return ok_status();
}

// The main read: every record in file order through the decision structure; the records to
// write are moved to the front of the batch, which is then written whole.
class MainRead {
 public:
  MainRead(std::string_view input, std::string_view output, const ThinParams& p,
           PointReader& reader, Sink& sink, ThinCounters& counters)
      : input_(input), output_(output), p_(p), reader_(reader), sink_(sink), c_(counters) {
    filtered_ = p.from_class.has_value();
    std::memset(selected_, 0, sizeof selected_);
    if (p.from_class) {
      for (uint8_t k : *p.from_class) selected_[k] = true;
    }
    extended_ = is_extended_format(reader.header().point_format);
    if (const auto* r = std::get_if<Reclassify>(&p.thinned)) {
      action_ = Action::Reclassify;
      to_class_ = r->class_code;
    } else if (std::holds_alternative<Withhold>(p.thinned)) {
      action_ = Action::Withhold;
    }
  }

  // `base` and `total` place this read on the progress scale.
  template <class Decider>
  Status run(Decider& d, const ProgressCallback& progress, uint64_t base, uint64_t total) {
    RawPointBatch batch;
    for (;;) {
      const uint64_t first = reader_.records_read();
      Status st = reader_.read_batch(batch, kBatchRecords);
      if (!st) return make_error(reading_context(input_, st.error()));
      if (batch.count == 0) break;
      c_.points_read += batch.count;
      FERLO_TRY(compact(batch, first, d));
      if constexpr (requires { d.outside(); }) {
        // A point outside the grid's extent: what this read decides is not a grid over the
        // points, so it stops here, its batch unwritten, for the caller to read again.
        if (stop_when_outside_ && d.outside()) {
          stopped_at_ = base + first;
          return ok_status();
        }
      }
      FERLO_TRY(write(batch));
      if (progress && !progress(base + reader_.records_read(), total)) {
        return make_error(kCancelledText);
      }
    }
    return ok_status();
  }

  // A grid's read stops at the first batch with a point outside the grid's extent.
  void stop_when_outside() { stop_when_outside_ = true; }
  // Where on the progress scale a stopped read had reached; none when it read to the end.
  const std::optional<uint64_t>& stopped_at() const { return stopped_at_; }

  Status close() {
    if (sink_.csv) {
      Status s = sink_.csv->close();
      if (!s) return make_error(closing_context(output_, s.error()));
      return ok_status();
    }
    Status w = sink_.points->finish_writes();
    if (!w) return make_error(writing_context(output_, w.error()));
    Status s = sink_.points->close();
    if (!s) {
      return make_error(format(
          "closing {}: {}\nThe partial file may still be on disk; it is not a usable point cloud.",
          output_, s.error()));
    }
    return ok_status();
  }

 private:
  enum class Action { Delete, Reclassify, Withhold };

  template <class Decider>
  Status compact(RawPointBatch& b, uint64_t first, Decider& d) {
    const size_t len = b.record_length;
    size_t w = 0;
    for (size_t i = 0; i < b.count; ++i) {
      uint8_t* r = b.record(i);
      bool write = true;
      if (filtered_ && !selected_[record_class(r, extended_)]) {
        write = p_.keep_others;
        ++(write ? c_.others_copied : c_.others_left_out);
      } else {
        ++c_.considered;
        Verdict v;
        if constexpr (std::is_same_v<Decider, CellPick>) {
          v = d.decide(r, first + i);
        } else {
          v = d.decide(r);
        }
        if (v == Verdict::Kept) {
          ++c_.kept;
        } else if (v == Verdict::Failed) {
          if constexpr (std::is_same_v<Decider, DensityIndex>) return make_error(d.error());
          return make_error("the thinning index failed");
        } else if (action_ == Action::Delete) {
          write = false;
        } else {
          if (action_ == Action::Reclassify) {
            set_record_class(r, extended_, to_class_);
          } else {
            set_record_withheld(r, extended_);
          }
          ++c_.thinned_written;
        }
      }
      if (!write) continue;
      if (w != i) std::memcpy(b.record(w), r, len);
      ++w;
    }
    b.count = w;
    c_.written += w;
    return ok_status();
  }

  Status write(RawPointBatch& b) {
    if (b.count == 0) return ok_status();
    if (sink_.points) {
      Status w = sink_.points->write_batch(b);
      if (!w) return make_error(writing_context(output_, w.error()));
      return ok_status();
    }
    sink_.text.clear();
    append_csv_rows(sink_.text, b.bytes.data(), b.count, b.record_length, b.transforms,
                    sink_.decimals);
    Status w = sink_.csv->write(sink_.text.data(), sink_.text.size());
    if (!w) return make_error(writing_context(output_, w.error()));
    return ok_status();
  }

  std::string_view input_, output_;
  const ThinParams& p_;
  PointReader& reader_;
  Sink& sink_;
  ThinCounters& c_;
  bool filtered_ = false;
  bool selected_[256];
  bool extended_ = false;
  Action action_ = Action::Delete;
  uint8_t to_class_ = 0;
  bool stop_when_outside_ = false;
  std::optional<uint64_t> stopped_at_;
};

// Closes and removes what a stopped read wrote, so that the output can be made again.
void drop_output(Sink& sink, RemoveUnlessDone& guard) {
  sink.points.reset();
  sink.csv.reset();
  if (guard.created) remove_file_quietly(guard.path);
  guard.created = false;
}

// Progress callbacks for the reads after one that stopped at `reached`, so that the one scale
// never goes back: the measuring read stays there, and the main read again stays there until
// it passes it.
ProgressCallback stays_at(const ProgressCallback& progress, uint64_t reached) {
  if (!progress) return {};
  return [&progress, reached](uint64_t, uint64_t total) { return progress(reached, total); };
}
ProgressCallback from_at(const ProgressCallback& progress, uint64_t reached) {
  if (!progress) return {};
  return [&progress, reached](uint64_t done, uint64_t total) {
    return progress(std::max(done, reached), total);
  };
}

// Whether the bounds can be those of points on every axis the grid has: finite, and each
// minimum at most its maximum. Bounds that cannot be would put every point in one cell.
bool spans_points(const Bounds& b, const ThinMethod& method) {
  auto axis = [](double lo, double hi) {
    return std::isfinite(lo) && std::isfinite(hi) && lo <= hi;
  };
  const bool plan = axis(b.min_x, b.max_x) && axis(b.min_y, b.max_y);
  return plan && (!std::holds_alternative<Grid3D>(method) || axis(b.min_z, b.max_z));
}

Status check_class_fit(const ThinParams& p, uint8_t point_format) {
  const auto* r = std::get_if<Reclassify>(&p.thinned);
  if (!r || is_extended_format(point_format) || r->class_code <= 31) return ok_status();
  return make_error(
      format("class {} does not fit point format {}, which stores the class in 5 bits and can "
             "hold 0 to {}.\nUse --withhold instead, or convert the file to point format 6 or "
             "later.",
             r->class_code, point_format, 31));
}

}  // namespace

Result<std::string> thin_file(std::string_view input, std::string_view output,
                              const ThinParams& params, const ProgressCallback& progress) {
  // The run's clock: the report's time covers the whole run, a cell pick's first read too.
  const auto start = std::chrono::steady_clock::now();
  FERLO_ASSIGN(PointReader reader, open_point_file(input));
  const LasHeader& in = reader.header();
  // A scale that holds no position would put every point on one spot: nothing is read.
  FERLO_TRY(check_scale_holds_positions(input, in));
  FERLO_TRY(check_class_fit(params, in.point_format));
  if (!(params.max_index_gb > 0) || !std::isfinite(params.max_index_gb)) {
    return make_error(format("{} is not a memory ceiling in gigabytes", params.max_index_gb));
  }
  const uint64_t allowance = allowance_bytes(params.max_index_gb);

  // The decision structure comes before the output: a cell pick's first read, or an
  // occupancy map, can be refused without any file having been made.
  const bool picks = params.keep != Keep::First && !std::holds_alternative<ByOrder>(params.method);
  uint64_t reads = picks ? 2 : 1;
  uint64_t total = in.point_count * reads;
  std::optional<CellPick> pick;
  std::optional<ThinIndex> index;
  // Set when the header's bounds would refuse the grid's map, cannot be any points' (not
  // finite, or a minimum above its maximum) or leave points outside, and the points' own
  // extent, measured in a read of its own, sized it instead.
  std::optional<Bounds> measured;
  if (picks) {
    FERLO_ASSIGN(CellPick p, build_cell_pick(input, params, in, allowance, progress, total));
    measured = p.measured_extent();
    pick.emplace(std::move(p));
  } else {
    Result<ThinIndex> i = make_thin_index(params, in, allowance);
    if (uses_occupancy_map(params.method) &&
        (!i || (in.point_count > 0 && !spans_points(in.bounds, params.method)))) {
      // A header's bounds are not always the points' (some writers store them unscaled): the
      // grid is sized by where the points are, and refused only when that is too large.
      reads = 2;
      total = in.point_count * reads;
      FERLO_ASSIGN(const Bounds extent, measure_point_extent(input, progress, total));
      i = make_thin_index(params, in, extent, allowance);
      measured = extent;
    }
    if (!i) return std::move(i).take_error();
    index.emplace(std::move(i).value());
  }

  RemoveUnlessDone guard{std::string(output)};
  Sink sink;
  bool raised = false;
  FERLO_TRY(create_sink(output, in, params.csv_header, sink, raised, guard.created));

  ThinCounters counters;
  MainRead main(input, output, params, reader, sink, counters);
  const uint64_t base = reads == 2 ? in.point_count : 0;
  if (pick) {
    FERLO_TRY(main.run(*pick, progress, base, total));
  } else {
    // A grid over the header's bounds stops at a point outside them: they are not the
    // points' (a header that was not updated when points were added), and the points outside
    // would all be thinned into the edge cells.
    if (uses_occupancy_map(params.method) && !measured) main.stop_when_outside();
    FERLO_TRY(std::visit([&](auto& d) { return main.run(d, progress, base, total); }, *index));
  }
  if (const std::optional<uint64_t> reached = main.stopped_at()) {
    // The output is dropped and the run made again over the points' own extent, measured in
    // a read of its own; where even that is too large for the map, the refusal stands.
    drop_output(sink, guard);
    index.reset();  // its map is freed before the next is made
    FERLO_ASSIGN(const Bounds extent,
                 measure_point_extent(input, stays_at(progress, *reached), total));
    FERLO_ASSIGN(ThinIndex again, make_thin_index(params, in, extent, allowance));
    index.emplace(std::move(again));
    measured = extent;
    FERLO_ASSIGN(PointReader reread, open_point_file(input));
    FERLO_TRY(create_sink(output, in, params.csv_header, sink, raised, guard.created));
    counters = {};
    MainRead redo(input, output, params, reread, sink, counters);
    const ProgressCallback passes = from_at(progress, *reached);
    FERLO_TRY(std::visit([&](auto& d) { return redo.run(d, passes, 0, total); }, *index));
    FERLO_TRY(redo.close());
  } else {
    FERLO_TRY(main.close());
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  guard.done = true;

  const bool csv = sink.csv.has_value();
  std::string report =
      print_thin_report(output, params, index ? &*index : nullptr, pick ? &*pick : nullptr,
                        counters, raised && !csv, seconds, declared_coordinate_units(in), measured);
  if (csv) {
    const CsvDecimals& d = sink.decimals;
    report += format("  format          CSV, one E,N,Z row per point ({}, {}, {} decimals){}\n",
                     d.x, d.y, d.z, params.csv_header ? ", with a header row" : "");
  }
  return report;
}

}  // namespace ferlo::thin
