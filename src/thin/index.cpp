#include "thin/index.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/report.hpp"
#include "base/text.hpp"
#include "lasio/layout.hpp"
#include "lasio/reader.hpp"
#include "lasio/rewrite.hpp"

namespace ferlo::thin {
namespace {

double world_x(const uint8_t* r, const AxisTransforms& t) {
  return read_i32(r) * t.x_scale + t.x_offset;
}
double world_y(const uint8_t* r, const AxisTransforms& t) {
  return read_i32(r + 4) * t.y_scale + t.y_offset;
}
double world_z(const uint8_t* r, const AxisTransforms& t) {
  return read_i32(r + 8) * t.z_scale + t.z_offset;
}

// n + 1, saturating.
uint64_t plus_one(uint64_t n) { return n == std::numeric_limits<uint64_t>::max() ? n : n + 1; }

uint64_t times(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<uint64_t>::max() : r;
}

// The number of cells of side `cell` that cover [lo, hi].
uint64_t cells_across(double lo, double hi, double cell) {
  return plus_one(cell_index_u64(std::floor((hi - lo) / cell)));
}

// The extent grown to take in one point.
void widen(Bounds& b, double x, double y, double z) {
  b.min_x = std::min(b.min_x, x);
  b.max_x = std::max(b.max_x, x);
  b.min_y = std::min(b.min_y, y);
  b.max_y = std::max(b.max_y, y);
  b.min_z = std::min(b.min_z, z);
  b.max_z = std::max(b.max_z, z);
}

}  // namespace

int32_t cell_index_i32(double v) {
  const double f = std::floor(v);
  if (f != f) return 0;
  if (f <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  if (f >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(f);
}

uint64_t cell_index_u64(double v) {
  const double f = std::floor(v);
  if (!(f >= 0)) return 0;
  if (f >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(f);
}

uint64_t allowance_bytes(double max_index_gb) {
  const double b = max_index_gb * 1e9;
  if (!(b > 0)) return 0;
  if (b >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(b);
}

// ---- By density ----

DensityIndex::DensityIndex(const ByDensity& m, const AxisTransforms& t, uint64_t allowance,
                           double max_index_gb)
    : distance_(m.distance),
      dz_(m.dz),
      distance2_(m.distance * m.distance),
      t_(t),
      allowance_(allowance),
      max_index_gb_(max_index_gb) {}

void DensityIndex::load_block(const PlanKey& centre) {
  const int64_t sx = int64_t{centre.ix} - block_centre_.ix;
  const int64_t sy = int64_t{centre.iy} - block_centre_.iy;
  const bool step = block_valid_ && block_generation_ == cells_.generation() && sx >= -1 &&
                    sx <= 1 && sy >= -1 && sy <= 1;
  uint64_t seen[9];
  std::copy(std::begin(block_), std::end(block_), seen);
  for (int64_t dx = -1; dx <= 1; ++dx) {
    for (int64_t dy = -1; dy <= 1; ++dy) {
      const int64_t ox = dx + sx, oy = dy + sy;  // the same cell seen from the old centre
      uint64_t& slot = block_[(dx + 1) * 3 + (dy + 1)];
      if (step && ox >= -1 && ox <= 1 && oy >= -1 && oy <= 1) {
        slot = seen[(ox + 1) * 3 + (oy + 1)];
        continue;
      }
      // Neighbours of a saturated index lie outside the 32-bit range: no cell is there.
      const int64_t kx = int64_t{centre.ix} + dx, ky = int64_t{centre.iy} + dy;
      const bool inside =
          kx >= std::numeric_limits<int32_t>::min() && kx <= std::numeric_limits<int32_t>::max() &&
          ky >= std::numeric_limits<int32_t>::min() && ky <= std::numeric_limits<int32_t>::max();
      slot = inside ? cells_.find({static_cast<int32_t>(kx), static_cast<int32_t>(ky)}) : kNone;
    }
  }
  block_centre_ = centre;
  block_valid_ = true;
  block_generation_ = cells_.generation();
}

bool DensityIndex::near_a_kept_point(uint64_t slot, double x, double y, double z) {
  const AxisTransforms& t = t_;
  for (uint64_t p = cells_.value(slot); p != kNone;) {
    const KeptPoint& q = points_[p];
    if (std::fabs(z - (q.z * t.z_scale + t.z_offset)) < dz_) {
      const double ex = x - (q.x * t.x_scale + t.x_offset);
      const double ey = y - (q.y * t.y_scale + t.y_offset);
      if (ex * ex + ey * ey < distance2_) return true;
    }
    p = q.next;
  }
  return false;
}

Verdict DensityIndex::decide(const uint8_t* record) {
  const double x = world_x(record, t_), y = world_y(record, t_), z = world_z(record, t_);
  const PlanKey key{cell_index_i32(x / distance_), cell_index_i32(y / distance_)};
  const bool same_block =
      block_valid_ && block_centre_ == key && block_generation_ == cells_.generation();
  uint64_t own = kNone;
  if (cells_.size() > 0) {
    if (!same_block) load_block(key);
    // Its own cell first: the likeliest to hold a kept point near it.
    own = block_[kOwn];
    if (own != kNone && near_a_kept_point(own, x, y, z)) return Verdict::Thinned;
    for (int k = 0; k < 9; ++k) {
      if (k != kOwn && block_[k] != kNone && near_a_kept_point(block_[k], x, y, z)) {
        return Verdict::Thinned;
      }
    }
  }
  const uint64_t point = points_.size();
  uint64_t before = kNone;
  if (own == kNone) {
    own = cells_.insert(key, point);
    // Slots move when the table grows; otherwise the block stays as it was, with its own
    // cell now present.
    if (block_valid_ && block_centre_ == key && block_generation_ == cells_.generation()) {
      block_[kOwn] = own;
    }
  } else {
    before = cells_.value(own);
    cells_.value(own) = point;
  }
  points_.push(KeptPoint{read_i32(record), read_i32(record + 4), read_i32(record + 8), before});
  ++kept_;
  if (kept_ % 65'536 == 0 && estimate_bytes() > allowance_) return Verdict::Failed;
  return Verdict::Kept;
}

std::string DensityIndex::error() const {
  return format(
      "the index has reached {:.2f} GB after keeping {} points, over the {:.2f} GB allowed.\n"
      "By-density thinning holds every point it keeps, so the memory is set by how much "
      "survives. Use a larger --distance or --dz, or raise --max-index-gb if the machine has "
      "the memory.",
      static_cast<double>(estimate_bytes()) / 1e9, kept_, max_index_gb_);
}

// ---- Occupancy maps ----

Result<OccupancyMap> check_occupancy_map_size(uint64_t cells) {
  const uint64_t bytes = cells / 8 + (cells % 8 != 0);
  if (bytes > kMaxOccupancyBytes) {
    // A count past 64 bits makes the size a floor only.
    const bool overflowed = cells == std::numeric_limits<uint64_t>::max();
    return make_error(format(
        "that cell size needs {} cells over this cloud's extent, which is {}{:.1f} GB of "
        "occupancy map.\nUse a larger cell, or the by-density method, which costs memory per "
        "*kept* point rather than per cell.",
        count_text(cells), overflowed ? "more than " : "", static_cast<double>(bytes) / 1e9));
  }
  OccupancyMap map;
  map.words.assign(cells / 64 + (cells % 64 != 0), 0);
  return map;
}

namespace {

// The extent widened by one scale step of each axis. Some writers store the bounds of the
// coordinates before they were rounded to the scale, so a true header may lie up to a step
// inside its outermost points; a point that near is no sign of bounds that are not the
// points', and its edge cell is where it belongs.
Bounds widened_by_a_step(const Bounds& b, const AxisTransforms& t) {
  const double sx = std::fabs(t.x_scale), sy = std::fabs(t.y_scale), sz = std::fabs(t.z_scale);
  return {b.min_x - sx, b.max_x + sx, b.min_y - sy, b.max_y + sy, b.min_z - sz, b.max_z + sz};
}

// Whether `v` lies within [lo, hi]; false for no number.
inline bool within(double v, double lo, double hi) { return v >= lo && v <= hi; }

}  // namespace

GridIndex2D::GridIndex2D(OccupancyMap map, double cell, uint64_t nx, uint64_t ny,
                         const Bounds& extent, const AxisTransforms& t)
    : map_(std::move(map)),
      cell_(cell),
      nx_(nx),
      ny_(ny),
      min_x_(extent.min_x),
      min_y_(extent.min_y),
      reach_(widened_by_a_step(extent, t)),
      t_(t) {}

Verdict GridIndex2D::decide(const uint8_t* record) {
  const double x = world_x(record, t_), y = world_y(record, t_);
  outside_ |= !(within(x, reach_.min_x, reach_.max_x) && within(y, reach_.min_y, reach_.max_y));
  // Clamped per axis: a point beyond the extent takes the nearest cell of that axis rather
  // than a bit past the end of its row or of the map.
  const uint64_t ix = std::min(cell_index_u64((x - min_x_) / cell_), nx_ - 1);
  const uint64_t iy = std::min(cell_index_u64((y - min_y_) / cell_), ny_ - 1);
  return map_.claim(iy * nx_ + ix) ? Verdict::Kept : Verdict::Thinned;
}

GridIndex3D::GridIndex3D(OccupancyMap map, double cell, uint64_t nx, uint64_t ny, uint64_t nz,
                         const Bounds& extent, const AxisTransforms& t)
    : map_(std::move(map)),
      cell_(cell),
      nx_(nx),
      ny_(ny),
      nz_(nz),
      min_x_(extent.min_x),
      min_y_(extent.min_y),
      min_z_(extent.min_z),
      reach_(widened_by_a_step(extent, t)),
      t_(t) {}

Verdict GridIndex3D::decide(const uint8_t* record) {
  const double x = world_x(record, t_), y = world_y(record, t_), z = world_z(record, t_);
  outside_ |= !(within(x, reach_.min_x, reach_.max_x) && within(y, reach_.min_y, reach_.max_y) &&
                within(z, reach_.min_z, reach_.max_z));
  const uint64_t ix = std::min(cell_index_u64((x - min_x_) / cell_), nx_ - 1);
  const uint64_t iy = std::min(cell_index_u64((y - min_y_) / cell_), ny_ - 1);
  const uint64_t iz = std::min(cell_index_u64((z - min_z_) / cell_), nz_ - 1);
  return map_.claim((iz * ny_ + iy) * nx_ + ix) ? Verdict::Kept : Verdict::Thinned;
}

Result<ThinIndex> make_thin_index(const ThinParams& params, const LasHeader& header,
                                  uint64_t allowance) {
  return make_thin_index(params, header, header.bounds, allowance);
}

Result<ThinIndex> make_thin_index(const ThinParams& params, const LasHeader& header,
                                  const Bounds& b, uint64_t allowance) {
  if (const auto* d = std::get_if<ByDensity>(&params.method)) {
    return ThinIndex{std::in_place_type<DensityIndex>, *d, header.transforms, allowance,
                     params.max_index_gb};
  }
  if (const auto* g = std::get_if<Grid2D>(&params.method)) {
    const uint64_t nx = cells_across(b.min_x, b.max_x, g->cell);
    const uint64_t ny = cells_across(b.min_y, b.max_y, g->cell);
    FERLO_ASSIGN(OccupancyMap map, check_occupancy_map_size(times(nx, ny)));
    return ThinIndex{
        std::in_place_type<GridIndex2D>, std::move(map), g->cell, nx, ny, b, header.transforms};
  }
  if (const auto* g = std::get_if<Grid3D>(&params.method)) {
    const uint64_t nx = cells_across(b.min_x, b.max_x, g->cell);
    const uint64_t ny = cells_across(b.min_y, b.max_y, g->cell);
    const uint64_t nz = cells_across(b.min_z, b.max_z, g->cell);
    FERLO_ASSIGN(OccupancyMap map, check_occupancy_map_size(times(times(nx, ny), nz)));
    return ThinIndex{
        std::in_place_type<GridIndex3D>, std::move(map), g->cell, nx, ny, nz, b, header.transforms};
  }
  return ThinIndex{OrderCounter{std::get<ByOrder>(params.method).every, 0}};
}

bool uses_occupancy_map(const ThinMethod& method) {
  return std::holds_alternative<Grid2D>(method) || std::holds_alternative<Grid3D>(method);
}

Result<Bounds> measure_point_extent(std::string_view input, const ProgressCallback& progress,
                                    uint64_t progress_total) {
  FERLO_ASSIGN(PointReader reader, open_point_file(input));
  const AxisTransforms t = reader.header().transforms;
  constexpr double inf = std::numeric_limits<double>::infinity();
  Bounds b{inf, -inf, inf, -inf, inf, -inf};
  RawPointBatch batch;
  for (;;) {
    Status st = reader.read_batch(batch, kBatchRecords);
    if (!st) return make_error(reading_context(input, st.error()));
    if (batch.count == 0) break;
    for (size_t i = 0; i < batch.count; ++i) {
      const uint8_t* r = batch.record(i);
      const double x = world_x(r, t), y = world_y(r, t), z = world_z(r, t);
      widen(b, x, y, z);
    }
    if (progress && !progress(reader.records_read(), progress_total)) {
      return make_error(kCancelledText);
    }
  }
  return b;
}

// ---- Cell pick ----

CellSizes cell_sizes(const ThinMethod& method) {
  if (const auto* d = std::get_if<ByDensity>(&method)) return {d->distance, d->dz};
  if (const auto* g = std::get_if<Grid2D>(&method)) {
    return {g->cell, std::numeric_limits<double>::infinity()};
  }
  if (const auto* g = std::get_if<Grid3D>(&method)) return {g->cell, g->cell};
  return {};
}

CellPick::CellPick(CellSizes sizes, Keep keep, uint64_t cells, std::vector<uint64_t> winners)
    : sizes_(sizes), keep_(keep), cells_(cells), winners_(std::move(winners)) {}

namespace {

// The best point of a cell so far, in 28 bytes (the score and the index kept as 32-bit
// words, so the entry needs no 8-byte alignment): the table stays near the 40 bytes a cell
// that the ceiling counts.
struct PickEntry {
  CubeKey key;
  uint32_t words[4];

  PickEntry() = default;
  PickEntry(const CubeKey& k, double score, uint64_t index) : key(k) { set(score, index); }
  double score() const {
    double s;
    std::memcpy(&s, words, 8);
    return s;
  }
  uint64_t index() const {
    uint64_t i;
    std::memcpy(&i, words + 2, 8);
    return i;
  }
  void set(double score, uint64_t index) {
    std::memcpy(words, &score, 8);
    std::memcpy(words + 2, &index, 8);
  }
};
static_assert(sizeof(PickEntry) == 28);

// The cells of a keep rule's first read, laid from `origin`. It also measures the extent of
// every record it is shown, and notes where the cells cannot be those of a grid over the
// points: a considered point outside `reach` (the header's bounds and a scale step more, on the
// axes the cells have), or a cell index at the 32-bit limit (bounds far from the points).
class PickBuilder {
 public:
  PickBuilder(const ThinParams& p, const AxisTransforms& t, const Bounds& origin,
              const Bounds& reach)
      : sizes_(cell_sizes(p.method)),
        keep_(p.keep),
        t_(t),
        min_x_(origin.min_x),
        min_y_(origin.min_y),
        min_z_(origin.min_z),
        flat_(!std::isfinite(sizes_.v)),
        reach_(reach) {}

  // Every record of the file, considered or not: the extent is all the points'.
  void measure(const uint8_t* record) {
    widen(extent_, world_x(record, t_), world_y(record, t_), world_z(record, t_));
  }

  void add(const uint8_t* record, uint64_t index) {
    const double x = world_x(record, t_), y = world_y(record, t_), z = world_z(record, t_);
    const CubeKey key{cell_index_i32((x - min_x_) / sizes_.h),
                      cell_index_i32((y - min_y_) / sizes_.h),
                      flat_ ? 0 : cell_index_i32((z - min_z_) / sizes_.v)};
    outside_ |= !(within(x, reach_.min_x, reach_.max_x) && within(y, reach_.min_y, reach_.max_y) &&
                  (flat_ || within(z, reach_.min_z, reach_.max_z)));
    saturated_ |= at_limit(key.ix) || at_limit(key.iy) || at_limit(key.iz);
    double score;
    if (keep_ == Keep::Central) {
      const double cx = min_x_ + (key.ix + 0.5) * sizes_.h;
      const double cy = min_y_ + (key.iy + 0.5) * sizes_.h;
      score = (x - cx) * (x - cx) + (y - cy) * (y - cy);
    } else {
      score = keep_ == Keep::Lowest ? z : -z;
    }
    const uint64_t n = cells_.find(key);
    if (n == CubeCellTable<PickEntry>::kNone) {
      cells_.insert(PickEntry{key, score, index});
      return;
    }
    PickEntry& e = cells_[n];
    const double stored = e.score();
    // Points come in file order, so an equal score keeps the earlier point; a NaN score
    // neither replaces nor is replaced.
    if (stored > score || (stored == score && index < e.index())) e.set(score, index);
  }

  uint64_t cells() const { return cells_.size(); }
  // Whether the cells were not laid over the points: laid again from their own extent.
  bool not_over_the_points() const { return outside_ || saturated_; }
  const Bounds& extent() const { return extent_; }
  // Whether cells laid from `b` start where these do, on every axis they have.
  bool same_origin(const Bounds& b) const {
    return b.min_x == min_x_ && b.min_y == min_y_ && (flat_ || b.min_z == min_z_);
  }

  CellPick finish() {
    std::vector<uint64_t> winners(cells_.size());
    for (uint64_t n = 0; n < cells_.size(); ++n) winners[n] = cells_[n].index();
    std::sort(winners.begin(), winners.end());
    const uint64_t count = cells_.size();
    const uint64_t bytes = cells_.bytes();
    cells_ = {};
    CellPick pick(sizes_, keep_, count, std::move(winners));
    pick.set_table_bytes(bytes);
    return pick;
  }

 private:
  static bool at_limit(int32_t i) {
    return i == std::numeric_limits<int32_t>::max() || i == std::numeric_limits<int32_t>::min();
  }

  CellSizes sizes_;
  Keep keep_;
  AxisTransforms t_;
  double min_x_, min_y_, min_z_;
  bool flat_;  // no vertical cells: a 2D grid's cell is a whole column
  Bounds reach_;
  CubeCellTable<PickEntry> cells_;
  Bounds extent_{kInf, -kInf, kInf, -kInf, kInf, -kInf};
  bool outside_ = false;
  bool saturated_ = false;
  static constexpr double kInf = std::numeric_limits<double>::infinity();
};

std::string pick_ceiling_text(Keep keep, uint64_t estimate, uint64_t records, double max_gb) {
  return format(
      "choosing {} needs one entry per cell, and that has reached\n"
      "  {:.2f} GB after {} points, over the {:.2f} GB allowed.\n"
      "  It is costing {} bytes a cell, so use larger cells -- a bigger\n"
      "  --distance or --dz, or a bigger --grid -- or raise\n"
      "  --max-index-gb if the machine has the memory.",
      keep_text(keep), static_cast<double>(estimate) / 1e9, records, max_gb, kPickBytesPerCell);
}

}  // namespace

namespace {

// One complete read of the input into `builder`. Progress is the records read, or `fixed`
// alone for a read again that the progress scale has no room for.
Status read_into_pick(std::string_view input, const ThinParams& params, uint64_t allowance,
                      const ProgressCallback& progress, uint64_t progress_total,
                      std::optional<uint64_t> fixed, PickBuilder& builder) {
  FERLO_ASSIGN(PointReader reader, open_point_file(input));
  bool selected[256];
  std::fill(std::begin(selected), std::end(selected), !params.from_class.has_value());
  if (params.from_class) {
    for (uint8_t c : *params.from_class) selected[c] = true;
  }
  const bool extended = is_extended_format(reader.header().point_format);
  RawPointBatch batch;
  for (;;) {
    const uint64_t first = reader.records_read();
    Status st = reader.read_batch(batch, kBatchRecords);
    if (!st) return make_error(reading_context(input, st.error()));
    if (batch.count == 0) break;
    for (size_t i = 0; i < batch.count; ++i) {
      const uint8_t* r = batch.record(i);
      builder.measure(r);
      if (selected[record_class(r, extended)]) builder.add(r, first + i);
    }
    const uint64_t estimate = builder.cells() * kPickBytesPerCell;
    if (estimate > allowance) {
      return make_error(
          pick_ceiling_text(params.keep, estimate, reader.records_read(), params.max_index_gb));
    }
    const uint64_t done = fixed ? *fixed : reader.records_read();
    if (progress && !progress(done, progress_total)) return make_error(kCancelledText);
  }
  return ok_status();
}

}  // namespace

Result<CellPick> build_cell_pick(std::string_view input, const ThinParams& params,
                                 const LasHeader& header, uint64_t allowance,
                                 const ProgressCallback& progress, uint64_t progress_total) {
  const Bounds reach = widened_by_a_step(header.bounds, header.transforms);
  PickBuilder builder(params, header.transforms, header.bounds, reach);
  FERLO_TRY(
      read_into_pick(input, params, allowance, progress, progress_total, std::nullopt, builder));
  if (!builder.not_over_the_points()) return builder.finish();
  // The header's bounds are not the points': the cells are laid over the points' own extent,
  // as a grid that keeps the first point lays them, in one more read where they start
  // elsewhere.
  const Bounds measured = builder.extent();
  if (builder.same_origin(measured)) {
    CellPick pick = builder.finish();
    pick.set_measured_extent(measured);
    return pick;
  }
  PickBuilder again(params, header.transforms, measured,
                    widened_by_a_step(measured, header.transforms));
  FERLO_TRY(read_into_pick(input, params, allowance, progress, progress_total,
                           std::min(header.point_count, progress_total), again));
  CellPick pick = again.finish();
  pick.set_measured_extent(measured);
  return pick;
}

}  // namespace ferlo::thin
