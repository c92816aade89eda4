#include "classify/classify.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <variant>
#include <vector>

#include "base/files.hpp"
#include "base/numeric.hpp"
#include "base/pool.hpp"
#include "base/report.hpp"
#include "base/text.hpp"
#include "classify/grids.hpp"
#include "copc/hierarchy.hpp"
#include "copc/index.hpp"
#include "csf/csf.hpp"
#include "lasio/layout.hpp"
#include "lasio/reader.hpp"
#include "lasio/rewrite.hpp"
#include "lasio/writer.hpp"
#include "ptd/ptd.hpp"
#include "vertical/declared.hpp"

namespace ferlo {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kLegacyLargestClass = 31;

std::string copc_input_text(std::string_view input) {
  return format(
      "{} is already indexed as COPC.\nClassify the point cloud before indexing it, not after -- "
      "indexing is the last step before viewing. Classifying an already-indexed file means "
      "building the octree over again from scratch, over every point in the file, on top of the "
      "classification itself.\nClassify the original point cloud instead, then build the COPC "
      "from the classified result: Classify -> (plain .laz output) -> Index (COPC).\nTo classify "
      "this file anyway, accept the confirmation in the GUI, or pass --allow-indexed-input on the "
      "command line. Either way the result is an ordinary LAZ, not COPC, even though the input "
      "was.",
      input);
}

// The classes the run writes, in the order their fit is checked.
std::vector<uint8_t> written_classes(const ClassifyParams& p) {
  std::vector<uint8_t> c = {p.ground_class};
  if (p.other_class) c.push_back(*p.other_class);
  if (p.noise) c.push_back(p.noise->class_);
  if (p.vegetation) {
    c.push_back(p.vegetation->low_class);
    c.push_back(p.vegetation->medium_class);
    c.push_back(p.vegetation->high_class);
  }
  if (p.buildings) c.push_back(p.buildings->class_);
  return c;
}

Status check_class_fit(const ClassifyParams& p, uint8_t point_format) {
  if (is_extended_format(point_format)) return ok_status();
  for (const uint8_t c : written_classes(p)) {
    if (c > kLegacyLargestClass) {
      return make_error(format(
          "class {} does not fit point format {}, which stores the class in 5 bits and can hold "
          "0 to {}.\nConvert the file to point format 6 or later, or choose a lower class.",
          c, point_format, kLegacyLargestClass));
    }
  }
  return ok_status();
}

// Only a grid over its memory ceiling is helped by a larger ceiling; other refusals (inverted
// bounds, a cloth too large to number its nodes) keep their own advice.
bool is_ceiling_refusal(std::string_view text) {
  return text.find(" is too large (limit ") != std::string_view::npos;
}

ChunkCounters to_counters(const ClassifyCounts& c) {
  ChunkCounters k;
  k.n = {c.ground,     c.under_objects,  c.not_ground,        c.noise,
         c.building,   c.low_vegetation, c.medium_vegetation, c.high_vegetation,
         c.left_alone, c.changed,        c.kept_as_ground,    0};
  return k;
}

ClassifyCounts from_counters(const ChunkCounters& k) {
  ClassifyCounts c;
  c.ground = k.n[0];
  c.under_objects = k.n[1];
  c.not_ground = k.n[2];
  c.noise = k.n[3];
  c.building = k.n[4];
  c.low_vegetation = k.n[5];
  c.medium_vegetation = k.n[6];
  c.high_vegetation = k.n[7];
  c.left_alone = k.n[8];
  c.changed = k.n[9];
  c.kept_as_ground = k.n[10];
  return c;
}

inline Xyz record_xyz(std::span<const uint8_t> rec, const AxisTransforms& t) {
  return {read_raw_i32(rec, 0) * t.x_scale + t.x_offset,
          read_raw_i32(rec, 4) * t.y_scale + t.y_offset,
          read_raw_i32(rec, 8) * t.z_scale + t.z_offset};
}

// The state shared by the passes of one run.
struct Run {
  Run(std::string_view in, std::string_view out, const ClassifyParams& params,
      const ProgressCallback& callback, const ProgressPlanHook& plan_hook)
      : input(in), output(out), p(params), progress(callback), on_plan(plan_hook) {}

  std::string_view input, output;
  const ClassifyParams& p;
  const ProgressCallback& progress;
  const ProgressPlanHook& on_plan;
  LasHeader header;
  // Where the points the run uses lie: the header's bounds where they are true (Bounds of the
  // grids, the cloud's height span), measured in pass 1.
  Bounds extent;
  bool extended = false;
  std::array<bool, 256> ignored{};
  ClassifyProgressPlan plan;
  Clock::time_point start;  // the report's time is measured from here
  RawPointBatch batch;
  std::vector<Xyz> xyz;

  Status report(uint64_t done) const {
    if (progress && !progress(done, plan.total)) return make_error(kCancelledText);
    return ok_status();
  }

  // Whether every pass leaves the record out: its class is ignored, or it is withheld.
  bool skipped(const uint8_t* rec) const {
    return ignored[record_class(rec, extended)] || record_withheld(rec, extended);
  }

  // The points of the batch that `pick` keeps (it may change them), in record order, in
  // xyz[0 .. n); the records are looked at in parallel slices.
  template <class Pick>
  size_t gather(Pick pick) {
    xyz.resize(batch.count);
    const uint16_t len = batch.record_length;
    const AxisTransforms t = header.transforms;
    const std::vector<size_t> kept =
        pool_map_chunks<size_t>(batch.count, kChunkRecords, [&](size_t b, size_t e) {
          size_t k = b;
          for (size_t i = b; i < e; ++i) {
            const uint8_t* rec = batch.record(i);
            if (skipped(rec)) continue;
            Xyz p = record_xyz({rec, len}, t);
            if (pick(p)) xyz[k++] = p;
          }
          return k - b;
        });
    size_t n = 0;
    for (size_t c = 0; c < kept.size(); ++c) {
      const size_t from = c * kChunkRecords;
      if (n != from && kept[c] > 0) std::memmove(&xyz[n], &xyz[from], kept[c] * sizeof(Xyz));
      n += kept[c];
    }
    return n;
  }

  // Reads the input through in batches, handing each to `on_batch`; progress after each
  // batch is `base` plus the records read in this pass, or `base` alone for a pass read
  // again, which the progress scale has no room for.
  template <class F>
  Status read_through(PointReader& reader, uint64_t base, F&& on_batch, bool counted = true) {
    for (;;) {
      Status st = reader.read_batch(batch, kBatchRecords);
      if (!st) return make_error(reading_context(input, st.error()));
      if (batch.count == 0) return ok_status();
      on_batch();
      FERLO_TRY(report(counted ? saturating_add(base, reader.records_read()) : base));
    }
  }

  Status reopen_and_read(uint64_t base, const std::function<void()>& on_batch,
                         bool counted = true) {
    FERLO_ASSIGN(PointReader reader, open_point_file(input));
    return read_through(reader, base, on_batch, counted);
  }
};

struct Surface {
  GroundSurface grid;
  uint64_t cols = 0, rows = 0, filled = 0, pits = 0;
};

Status surface_refusal(const std::string& text) {
  return make_error(is_ceiling_refusal(text) ? add_max_ram_hint(text) : text);
}

Surface surface_of(GroundSurface grid) {
  Surface s;
  std::visit(
      [&](const auto& g) {
        s.cols = g.cols;
        s.rows = g.rows;
      },
      grid);
  s.grid = std::move(grid);
  return s;
}

// The grid over the run's extent, empty.
Result<Surface> new_surface_grid(const Run& run) {
  const ClassifyParams& p = run.p;
  const Bounds& b = run.extent;
  const uint64_t limit = surface_node_limit(p.max_ram_gb);
  if (p.tin) {
    auto g = new_tin_grid(b.min_x, b.min_y, b.max_x, b.max_y, p.cloth_resolution, limit);
    if (!g) return surface_refusal(g.error()).take_error();
    return surface_of(std::move(g).value());
  }
  auto g = new_cloth_raster(b.min_x, b.min_y, b.max_x, b.max_y, p.cloth_resolution, limit);
  if (!g) return surface_refusal(g.error()).take_error();
  return surface_of(std::move(g).value());
}

// Per axis, the header's range where it holds every point the run uses and reaches less than
// one cloth cell past them; otherwise the points' own. A true header keeps the grid it always
// had; one that claims too much, or too little, costs nothing.
Bounds surface_extent(const Bounds& header, const Bounds& points, double cell) {
  auto pick = [cell](double h_lo, double h_hi, double p_lo, double p_hi, double& lo, double& hi) {
    const bool holds = h_lo <= p_lo && h_hi >= p_hi;
    const bool close = p_lo - h_lo < cell && h_hi - p_hi < cell;
    lo = holds && close ? h_lo : p_lo;
    hi = holds && close ? h_hi : p_hi;
  };
  Bounds b;
  pick(header.min_x, header.max_x, points.min_x, points.max_x, b.min_x, b.max_x);
  pick(header.min_y, header.max_y, points.min_y, points.max_y, b.min_y, b.max_y);
  pick(header.min_z, header.max_z, points.min_z, points.max_z, b.min_z, b.max_z);
  return b;
}

// Pass 1 on the reader opened first: every point that is neither ignored nor withheld is
// offered to the surface grid, while their extent is measured. The grid is laid over that
// extent: the window the points filled becomes it when it stands on the same nodes, and
// otherwise the points are read once more into a grid laid anew.
Result<Surface> fill_surface(Run& run, PointReader& reader) {
  const ClassifyParams& p = run.p;
  SurfaceWindow window(p.tin.has_value(), run.header.bounds, p.cloth_resolution,
                       surface_node_limit(p.max_ram_gb));
  FERLO_TRY(run.read_through(reader, 0, [&] {
    const size_t n = run.gather([](Xyz&) { return true; });
    window.add_points(run.xyz.data(), n);
  }));
  if (!window.any_point()) {
    if (reader.records_read() == 0) {
      return make_error(format("{} holds no points, so there is no surface to build", run.input));
    }
    return make_error(
        "every point is withheld or in an ignored class, so there is no surface to build");
  }
  run.extent = surface_extent(run.header.bounds, window.extent(), p.cloth_resolution);
  if (window.holds_grid_over(run.extent)) {
    auto grid = window.into_grid(run.extent);
    if (!grid) return surface_refusal(grid.error()).take_error();
    return surface_of(std::move(grid).value());
  }
  FERLO_ASSIGN(Surface s, new_surface_grid(run));
  FERLO_TRY(run.reopen_and_read(
      run.plan.count,
      [&] {
        const size_t n = run.gather([](Xyz&) { return true; });
        if (auto* raster = std::get_if<ClothRaster>(&s.grid)) {
          cloth_raster_add_points(*raster, run.xyz.data(), n);
        } else {
          tin_grid_add_points(std::get<TinGrid>(s.grid), run.xyz.data(), n);
        }
      },
      false));
  return s;
}

// Despikes the grid when asked and runs the ground filter on it; the grid is released.
Result<ClothSurface> ground_filter(Run& run, Surface& s) {
  const ClassifyParams& p = run.p;
  if (auto* raster = std::get_if<ClothRaster>(&s.grid)) {
    s.filled = filled_nodes(raster->z);
    if (p.despike) s.pits = despike_cloth_raster(*raster, *p.despike);
    auto surface = run_csf(*raster, p.csf);
    s.grid = ClothRaster{};
    return surface;
  }
  TinGrid& grid = std::get<TinGrid>(s.grid);
  s.filled = filled_nodes(grid.z);
  if (p.despike) s.pits = despike_tin_grid(grid, *p.despike);
  // Its texts name the blocks in the cloud's own unit.
  const std::optional<std::string> unit = declared_coordinate_units(run.header).horizontal;
  auto surface = ptd_ground(grid, *p.tin, p.csf.threshold,
                            PtdProgress{run.progress, run.plan.count, run.plan.passes},
                            unit ? std::string_view(*unit) : std::string_view("m"));
  s.grid = TinGrid{};
  return surface;
}

Status still_falling(const Run& run, const ClothSurface& s) {
  if (s.settled || s.last_move_near_points < 0.5 * run.p.csf.pull || run.p.accept_unsettled) {
    return ok_status();
  }
  return make_error(format(
      "the cloth was still falling after {} iterations ({:.2f} a step), so some of the terrain was "
      "never reached and would be left out of the ground.\nThis cloud spans {} in height. Raise "
      "--iterations.",
      s.iterations, s.last_move_near_points, run.extent.max_z - run.extent.min_z));
}

// Pass 2: the points at least the minimum height above the ground, into the building grid.
Result<BuildingMask> find_buildings(Run& run, const ClothSurface& surface) {
  const BuildingSettings& bs = *run.p.buildings;
  const Bounds& b = run.extent;
  auto grid =
      new_building_grid(b.min_x, b.min_y, b.min_z, b.max_x, b.max_y, bs.cell, bs.max_ram_gb);
  if (!grid) {
    return make_error(is_ceiling_refusal(grid.error()) ? add_building_ram_hint(grid.error())
                                                       : grid.error());
  }
  FERLO_TRY(run.reopen_and_read(run.plan.building_offset, [&] {
    const size_t n = run.gather(
        [&](Xyz& p) { return p.z - cloth_height_at(surface, p.x, p.y) >= bs.min_height; });
    add_points_to_building_grid(*grid, run.xyz.data(), n);
  }));
  return detect_buildings(std::move(grid).value(), bs.flatness, bs.min_area);
}

// Pass 3: the height above the ground of every point that is not near it, into the overhang
// grid.
Result<OverhangGrid> find_overhangs(Run& run, const ClothSurface& surface) {
  const Bounds& b = run.extent;
  FERLO_ASSIGN(OverhangGrid grid,
               new_overhang_grid(b.min_x, b.min_y, b.max_x, b.max_y, *run.p.overhang));
  FERLO_TRY(run.reopen_and_read(run.plan.overhang_offset, [&] {
    const size_t n = run.gather([&](Xyz& p) {
      if (is_near_cloth(surface, p.x, p.y, p.z)) return false;
      p.z -= cloth_height_at(surface, p.x, p.y);
      return true;
    });
    overhang_grid_add_points(grid, run.xyz.data(), n);
  }));
  return grid;
}

// Opens the input, checks its classes, and fills the surface grid from it (pass 1).
Result<Surface> first_pass(Run& run) {
  FERLO_ASSIGN(PointReader reader, open_point_file(run.input));
  run.header = reader.header();
  // A scale that holds no position would lay every point on one spot of the surface.
  FERLO_TRY(check_scale_holds_positions(run.input, run.header));
  run.extended = is_extended_format(run.header.point_format);
  FERLO_TRY(check_class_fit(run.p, run.header.point_format));
  for (const uint8_t c : run.p.ignore_classes) run.ignored[c] = true;
  run.start = Clock::now();
  run.plan = classify_progress_plan(run.header.point_count, run.p);
  if (run.on_plan && !run.on_plan(run.plan)) return make_error(kCancelledText);
  return fill_surface(run, reader);
}

ClassifyContext context_of(const Run& run, const ClothSurface& surface,
                           const std::optional<BuildingMask>& mask,
                           const std::optional<OverhangGrid>& overhang) {
  const ClassifyParams& p = run.p;
  ClassifyContext c;
  c.overhang_present = overhang.has_value();
  c.overhang_height = p.overhang ? p.overhang->height : 0;
  c.noise = p.noise;
  c.vegetation = p.vegetation;
  c.ignored = run.ignored;
  c.surface = &surface;
  c.overhang = overhang ? &*overhang : nullptr;
  c.buildings = mask ? &*mask : nullptr;
  c.buildings_enabled = p.buildings.has_value();
  c.building_class = p.buildings ? p.buildings->class_ : 0;
  c.other_class = p.other_class;
  c.extended = run.extended;
  c.only_unclassified = p.only_unclassified;
  c.ground_class = p.ground_class;
  return c;
}

}  // namespace

uint8_t raw_point_class(bool extended, std::span<const uint8_t> record) {
  if (record.size() < (extended ? 17u : 16u)) std::abort();
  return record_class(record.data(), extended);
}

int32_t read_raw_i32(std::span<const uint8_t> record, size_t offset) {
  if (offset > record.size() || record.size() - offset < 4) std::abort();
  return read_i32(record.data() + offset);
}

ClassifyCounts classify_chunk(uint8_t* records, size_t count, uint16_t record_length,
                              const AxisTransforms& t, const ClassifyContext& ctx) {
  ClassifyCounts n;
  const ClothSurface& s = *ctx.surface;
  const float overhang_height = static_cast<float>(ctx.overhang_height);
  for (size_t i = 0; i < count; ++i) {
    uint8_t* rec = records + i * record_length;
    const std::span<const uint8_t> view(rec, record_length);
    const uint8_t cls = raw_point_class(ctx.extended, view);
    if (ctx.ignored[cls] || record_withheld(rec, ctx.extended) ||
        (ctx.only_unclassified && cls >= 2)) {
      ++n.left_alone;
      continue;
    }
    const Xyz p = record_xyz(view, t);
    const double h = p.z - cloth_height_at(s, p.x, p.y);
    const bool near = s.threshold + surface_allowance_at(s, p.x, p.y) > std::fabs(h);
    const bool under = near && ctx.overhang_present && ctx.overhang != nullptr &&
                       overhang_covers(*ctx.overhang, p.x, p.y, overhang_height);
    n.under_objects += under;
    int to = -1;  // the class a rule gives, or none
    if (near && !under) {
      to = ctx.ground_class;
      ++n.ground;
    } else if (ctx.noise && h < -ctx.noise->margin) {
      to = ctx.noise->class_;
      ++n.noise;
    } else if (ctx.buildings_enabled && ctx.buildings != nullptr &&
               is_building_at(*ctx.buildings, p.x, p.y)) {
      to = ctx.building_class;
      ++n.building;
    } else if (ctx.vegetation) {
      const VegetationBands& v = *ctx.vegetation;
      if (h <= v.low_high) {
        to = v.low_class;
        ++n.low_vegetation;
      } else if (h <= v.medium_high) {
        to = v.medium_class;
        ++n.medium_vegetation;
      } else {
        to = v.high_class;
        ++n.high_vegetation;
      }
    } else {
      ++n.not_ground;
      if (ctx.other_class) {
        to = *ctx.other_class;
      } else if (cls == ctx.ground_class) {
        ++n.kept_as_ground;
      }
    }
    if (to >= 0 && to != cls) {
      set_record_class(rec, ctx.extended, static_cast<uint8_t>(to));
      ++n.changed;
    }
  }
  return n;
}

Result<ClassifiedOutput> write_classified(std::string_view input, std::string_view output,
                                          const ClassifyContext& ctx,
                                          const ProgressCallback& progress, uint64_t points,
                                          uint64_t passes, uint64_t progress_offset) {
  ChunkBody body = [&ctx](uint8_t* records, size_t count, uint16_t len, const TransformPair& t) {
    return to_counters(classify_chunk(records, count, len, t.input, ctx));
  };
  ProgressCallback each_batch;
  if (progress) {
    uint64_t total = 0;
    if (!checked_mul(points, passes, total)) total = UINT64_MAX;
    each_batch = [&progress, total, progress_offset](uint64_t written, uint64_t) {
      return progress(saturating_add(progress_offset, written), total);
    };
  }
  FERLO_ASSIGN(RewriteOutcome out, rewrite_point_file(input, output, {}, body, each_batch));
  return ClassifiedOutput{out.input_header.point_count, from_counters(out.totals)};
}

namespace {

// The ceilings bound what the grids book, but a ceiling above what the machine holds lets the
// filters' own working arrays fail to allocate: that is a refusal with a text, never a crash.
// It can only happen before the output pass, so there is no output to remove.
template <typename Stage>
auto within_memory(const char* what, const char* hint, Stage&& stage) -> decltype(stage()) {
  try {
    return stage();
  } catch (const std::bad_alloc&) {
    return make_error(format("{} needs more memory than this machine can give; {}", what, hint));
  }
}

}  // namespace

std::string add_max_ram_hint(std::string_view text) {
  return std::string(text) + "\nOr raise --max-ram-gb.";
}

std::string add_building_ram_hint(std::string_view text) {
  return std::string(text) + "\nOr raise --building-max-ram-gb.";
}

ClassifyProgressPlan classify_progress_plan(uint64_t count, const ClassifyParams& params) {
  ClassifyProgressPlan plan;
  plan.count = count;
  plan.passes = 2 + (params.buildings ? 1 : 0) + (params.overhang ? 1 : 0);
  if (!checked_mul(count, plan.passes, plan.total)) plan.total = UINT64_MAX;
  plan.building_offset = count;
  plan.overhang_offset = saturating_add(count, params.buildings ? count : 0);
  if (!checked_mul(count, plan.passes - 1, plan.writing_offset)) plan.writing_offset = UINT64_MAX;
  return plan;
}

Result<std::string> classify_file(std::string_view input, std::string_view output,
                                  const ClassifyParams& params, const ProgressCallback& progress) {
  return classify_steps(input, output, params, progress, {});
}

Result<std::string> classify_steps(std::string_view input, std::string_view output,
                                   const ClassifyParams& params, const ProgressCallback& progress,
                                   const ProgressPlanHook& on_plan) {
  FERLO_TRY(check_classify_params(params));
  if (same_path(input, output)) return make_error(same_input_output_text(output));
  if (path_exists(output)) return make_error(refuse_overwrite_text(output));
  // The output is created only after the whole cloth has settled: a folder that is not there
  // is refused now, before the input is read.
  if (Status st = check_output_folder(output); !st) {
    return make_error(with_path_context(output, st.error()));
  }
  const bool copc = read_copc_hierarchy(input).ok();
  if (copc && !params.allow_indexed_input) return make_error(copc_input_text(input));
  Run run(input, output, params, progress, on_plan);
  FERLO_ASSIGN(Surface grid, first_pass(run));
  const auto start = run.start;
  FERLO_ASSIGN(const ClothSurface surface,
               within_memory("the ground filter", "use a coarser cloth resolution",
                             [&] { return ground_filter(run, grid); }));
  FERLO_TRY(still_falling(run, surface));
  FERLO_TRY(run.report(run.plan.count));

  std::optional<BuildingMask> mask;
  if (params.buildings) {
    FERLO_ASSIGN(mask, within_memory("the building grid", "use a coarser --building-cell",
                                     [&] { return find_buildings(run, surface); }));
  }
  std::optional<OverhangGrid> overhang;
  if (params.overhang) {
    FERLO_ASSIGN(overhang, within_memory("the overhang grid", "use a coarser --overhang-cell",
                                         [&] { return find_overhangs(run, surface); }));
  }
  run.batch = {};
  run.xyz = {};

  const ClassifyContext ctx = context_of(run, surface, mask, overhang);
  const ClassifyProgressPlan& plan = run.plan;
  FERLO_ASSIGN(
      const ClassifiedOutput written,
      write_classified(input, output, ctx, progress, plan.count, plan.passes, plan.writing_offset));

  ClassifyRun report;
  report.output = std::string(output);
  report.params = &params;
  report.cols = grid.cols;
  report.rows = grid.rows;
  report.filled_nodes = grid.filled;
  report.pits_lifted = grid.pits;
  report.surface = &surface;
  report.points = run.plan.count;
  report.counts = written.counts;
  report.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  report.input_was_copc = copc;
  report.output_is_las = !is_laz_path(output);
  report.output_indexed_next = is_pending_output_path(output);
  report.unit = declared_coordinate_units(run.header).horizontal;
  return print_classify_report(report);
}

}  // namespace ferlo
