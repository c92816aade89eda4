/*
 * Decides where every point of the input lives in the octree, in a single reading of the file. A
 * point stays in the coarsest node where its voxel is still free, and its level is kept as one
 * byte in tree.levels, in file order, from which the write passes find the node again. FirstPass
 * places levels 0 to 2 on the calling thread and hands the remaining points to level-3 subtrees
 * that fill in parallel. build_copc_octree sets up the tree, runs the pass, calls finish to turn
 * counts into a sorted node list, and last cuts that list into write groups that suit the memory
 * allowance.
 */
#include "copc/octree.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>

#include "base/bytes.hpp"
#include "base/numeric.hpp"
#include "base/pool.hpp"
#include "base/text.hpp"
#include "copc/subtree.hpp"
#include "copc/voxel_grid.hpp"
#include "lasio/layout.hpp"
#include "lasio/reader.hpp"
#include "laz/laz.hpp"

namespace ferlo {
namespace {

constexpr size_t kBatchPoints = 1'000'000;
constexpr size_t kChunkPoints = 16'384;
// What the memory estimate charges for a node besides its voxel grid.
constexpr uint64_t kNodeBytes = 72;
constexpr size_t kTopNodes = 1 + 8 + 64;  // levels 0 to 2, always dense
// Headers often store the extent before it was rounded to the coordinate scale, so a
// stored point may lie up to one scale step outside it; beyond that the header is wrong.
constexpr double kCubeTolerance = 0.000001;

// A scale of 0.01 gives a tolerance of 0.01, while 0.0000001 is raised to the minimum. The
// absolute value keeps a negative scale from shrinking the cube.
double cube_tolerance(double scale) { return std::max(kCubeTolerance, std::fabs(scale)); }

// The memory of reading one batch of the input: the batch itself and, for LAZ, the two
// reads the reader decodes ahead (each a batch and the rest of a straddling chunk) with
// their decoders, counted as one more batch.
uint64_t batch_reading_bytes(const LasHeader& h) {
  // For compressed input the factor is 1 + 2 + 1: the batch, the two read ahead, and the decoders.
  // Records of 30 bytes count as 30 MB plain and 120 MB compressed.
  return uint64_t{kBatchPoints} * h.record_length * (h.compressed ? 4 : 1);
}

uint64_t saturate(unsigned __int128 v) {
  const auto max = std::numeric_limits<uint64_t>::max();
  return v > max ? max : static_cast<uint64_t>(v);
}

// Index of a level 0-2 node in the top arrays.
size_t top_index(const VoxelKey& k) {
  // The first slot of each level: one root, then 8 nodes, then 64. The key at level 2 with x 1, y
  // 3, z 0 lands on 9 + 1 + 4 * 3 = 22, and the last one, 3, 3, 3, on 72, the end of the arrays. A
  // level above 2 would read past this table.
  static constexpr size_t kLevelStart[] = {0, 1, 9};
  const size_t side = size_t{1} << k.level;
  return kLevelStart[k.level] + static_cast<size_t>(k.x) + side * static_cast<size_t>(k.y) +
         side * side * static_cast<size_t>(k.z);
}

// What one chunk of a batch found: totals, and the first point outside the cube.
struct ChunkScan {
  // Starting from infinities lets the first value of each axis replace both limits without a
  // special case.
  double lo[3] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                  std::numeric_limits<double>::infinity()};
  double hi[3] = {-std::numeric_limits<double>::infinity(),
                  -std::numeric_limits<double>::infinity(),
                  -std::numeric_limits<double>::infinity()};
  double gps_lo = std::numeric_limits<double>::infinity();
  double gps_hi = -std::numeric_limits<double>::infinity();
  bool any_gps = false;
  std::array<uint64_t, 15> by_return{};
  bool outside = false;
  Xyz outside_point{0, 0, 0};
};

class FirstPass {
 public:
  // The quantiser and the limits are taken from the tree here, so its cube, span and header must
  // be set before the pass is constructed. The tree and the callback are held by reference and
  // must outlive it.
  FirstPass(std::string_view input, CopcOctree& tree, const ProgressCallback& progress)
      : input_(input),
        tree_(tree),
        progress_(progress),
        quantise_(tree.cube, tree.span),
        log2_span_(log2_of(tree.span)) {
    const RootCube& c = tree.cube;
    const AxisTransforms& t = tree.header.transforms;
    const double tolerance[3] = {cube_tolerance(t.x_scale), cube_tolerance(t.y_scale),
                                 cube_tolerance(t.z_scale)};
    for (int a = 0; a < 3; ++a) {
      lo_[a] = c.centre[a] - c.half_size - tolerance[a];
      hi_[a] = c.centre[a] + c.half_size + tolerance[a];
    }
    subtrees_.reserve(kSubtreeCount);
    for (size_t i = 0; i < kSubtreeCount; ++i) subtrees_.emplace_back(tree.span);
    // One more than the number of subtrees, so that the end of the last range can be read as
    // starts[t + 1].
    handed_starts_.assign(kSubtreeCount + 1, 0);
    top_grids_.resize(kTopNodes);
  }

  // An empty batch marks the end of the file. Memory is checked after each batch is placed, so the
  // estimate can pass the allowance by what one batch adds before the run stops. A read error
  // leaves the refusal at its general value.
  Status run(PointReader& reader) {
    RawPointBatch batch;
    for (;;) {
      Status st = reader.read_batch(batch, kBatchPoints);
      if (!st) return make_error(format("reading {}: {}", input_, st.error()));
      if (batch.count == 0) break;
      FERLO_TRY(take_batch(batch));
      FERLO_TRY(check_memory());
      FERLO_TRY(report_progress());
    }
    return ok_status();
  }

  // What stopped the pass, when something in the file or the allowance did.
  CopcRefusal refusal() const { return refusal_; }

  // Must run once, after the last batch. The byte counts and coincident points are collected
  // first, because clearing the subtrees and grids discards them; the clearing itself frees that
  // memory before the node list is built.
  void finish() {
    OctreeStats& s = tree_.stats;
    NodeCountMap counts;
    for (size_t i = 0; i < kTopNodes; ++i) {
      if (top_counts_[i] > 0) counts.emplace(top_keys_[i], top_counts_[i]);
    }
    uint64_t grid_bytes = top_bytes_;
    for (const Subtree& t : subtrees_) {
      // Subtree nodes start at level 3 and the top arrays stop at level 2, so the two sources do
      // not share a key.
      for (const Subtree::Node& n : t.nodes()) counts.emplace(n.key, n.count);
      grid_bytes += t.account();
      s.coincident += t.coincident();
    }
    subtrees_.clear();
    top_grids_.clear();
    s.voxel_grid_bytes = grid_bytes;
    s.level_capacity = tree_.levels.capacity();
    tree_.collapse = collapse_small_nodes(counts, tree_.span);
    s.collapsed = tree_.collapse.size();
    tree_.nodes.reserve(counts.size());
    for (const auto& [key, n] : counts) tree_.nodes.push_back({key, n});
    // Key order puts the root first, which NodeRouter::first_mismatch relies on, and lets a write
    // group be a plain range of indices.
    std::sort(tree_.nodes.begin(), tree_.nodes.end(),
              [](const NodeCount& a, const NodeCount& b) { return a.key < b.key; });
    // Without GPS times both ends are set to 0, so no leftover start value reaches the output.
    if (!s.has_gps_time) s.gps_time_min = s.gps_time_max = 0;
  }

 private:
  // The order of steps matters: scan fills quantised_, place_top_levels reads it and groups what
  // is left, and the subtrees finish those points. The level bytes are appended only after the
  // parallel loop has ended, which keeps tree.levels in file order.
  Status take_batch(const RawPointBatch& batch) {
    quantised_.resize(batch.count);
    batch_levels_.assign(batch.count, 0);
    FERLO_TRY(scan(batch));
    place_top_levels(batch.count);
    // The ranges of handed_ do not overlap and each batch index occurs once, so the subtrees can
    // share the level array without locks.
    pool_for_each(kSubtreeCount, [&](size_t i) {
      const uint32_t begin = handed_starts_[i], end = handed_starts_[i + 1];
      if (end > begin) {
        subtrees_[i].fill_voxel_grids(quantised_.data(), handed_.data() + begin, end - begin,
                                      batch_levels_.data());
      }
    });
    tree_.levels.insert(tree_.levels.end(), batch_levels_.begin(), batch_levels_.end());
    tree_.stats.points_read += batch.count;
    return ok_status();
  }

  // Checks, totals and quantised coordinates of every record, in parallel chunks.
  Status scan(const RawPointBatch& batch) {
    // Each chunk gathers its own totals and writes only its own entries of quantised_; the totals
    // are merged afterwards on the calling thread.
    const uint16_t len = batch.record_length;
    const bool extended = is_extended_format(batch.point_format);
    const int gps_at = tree_.layout.gps_time_at;
    const AxisTransforms& t = batch.transforms;
    auto chunks = pool_map_chunks<ChunkScan>(batch.count, kChunkPoints, [&](size_t b, size_t e) {
      ChunkScan cs;
      for (size_t i = b; i < e; ++i) {
        const uint8_t* rec = batch.record(i);
        const Xyz p = point_xyz(rec, len, t);
        const double v[3] = {p.x, p.y, p.z};
        for (int a = 0; a < 3; ++a) {
          // Written as a negated test so that NaN, for which both comparisons are false, also
          // counts as outside.
          if (!(v[a] >= lo_[a] && v[a] <= hi_[a])) {
            cs.outside = true;
            cs.outside_point = p;
            // Ends this chunk only. The whole batch is refused later, when the chunk results are
            // examined.
            return cs;
          }
          cs.lo[a] = std::min(cs.lo[a], v[a]);
          cs.hi[a] = std::max(cs.hi[a], v[a]);
          quantised_[i].q[a] = quantise_(a, v[a]);
        }
        const unsigned rn = record_return_number(rec, extended);
        // Return 1 is counted in slot 0 and return 15 in slot 14. A return number of 0 is left out
        // of the counts.
        if (rn >= 1) ++cs.by_return[rn - 1];
        // A negative position means the point format carries no GPS time.
        if (gps_at >= 0) {
          const double g = load_le<double>(rec + gps_at);
          cs.any_gps = true;
          if (g < cs.gps_lo) cs.gps_lo = g;
          if (g > cs.gps_hi) cs.gps_hi = g;
        }
      }
      return cs;
    });
    for (const ChunkScan& cs : chunks) {
      if (cs.outside) return outside_error(cs.outside_point);
      merge_totals(cs);
    }
    return ok_status();
  }

  // The two flags make the first chunk set the limits outright, so the result does not depend on
  // what the stats held before.
  void merge_totals(const ChunkScan& cs) {
    OctreeStats& s = tree_.stats;
    double* lo[3] = {&s.extent.min_x, &s.extent.min_y, &s.extent.min_z};
    double* hi[3] = {&s.extent.max_x, &s.extent.max_y, &s.extent.max_z};
    for (int a = 0; a < 3; ++a) {
      if (!any_extent_ || cs.lo[a] < *lo[a]) *lo[a] = cs.lo[a];
      if (!any_extent_ || cs.hi[a] > *hi[a]) *hi[a] = cs.hi[a];
    }
    any_extent_ = true;
    for (size_t r = 0; r < 15; ++r) s.by_return[r] += cs.by_return[r];
    if (cs.any_gps) {
      if (!s.has_gps_time || cs.gps_lo < s.gps_time_min) s.gps_time_min = cs.gps_lo;
      if (!s.has_gps_time || cs.gps_hi > s.gps_time_max) s.gps_time_max = cs.gps_hi;
      s.has_gps_time = true;
    }
  }

  Error outside_error(const Xyz& p) {
    // The reason is the file itself: a larger allowance would not help.
    refusal_ = CopcRefusal::kFile;
    const Bounds& b = tree_.header.bounds;
    return make_error(format(
        "a point lies outside the extent the file's own header declares.\n"
        "  the point    {}, {}, {}\n"
        "  the header   X {} .. {}\n"
        "               Y {} .. {}\n"
        "               Z {} .. {}\n"
        "  The octree is built on that extent, so it has to be right.\n"
        "  The file needs rewriting with a correct header before it\n"
        "  can be indexed. To see what the header claims, run\n"
        "  `ferlo info` on it:\n"
        "    {}",
        fixed_decimal(p.x, 3), fixed_decimal(p.y, 3), fixed_decimal(p.z, 3),
        fixed_decimal(b.min_x, 3), fixed_decimal(b.max_x, 3), fixed_decimal(b.min_y, 3),
        fixed_decimal(b.max_y, 3), fixed_decimal(b.min_z, 3), fixed_decimal(b.max_z, 3), input_));
  }

  // Levels 0 to 2 in file order on this thread; the rest go to their level-3 subtree. The
  // points handed on lie in one array, grouped by subtree and in file order within each, so
  // the batch's working memory does not depend on how the points spread over the subtrees.
  void place_top_levels(size_t count) {
    // Stands for a point that waits for a subtree; it cannot be confused with the levels 0 to 2
    // set here.
    constexpr uint8_t kHanded = 0xFF;
    std::fill(handed_starts_.begin(), handed_starts_.end(), 0);
    for (size_t i = 0; i < count; ++i) {
      const Quantised& p = quantised_[i];
      int level = 0;
      // Tries the root first and goes one level down each time the voxel is taken. The first point
      // in a voxel keeps it, so the result depends on file order, and this loop must stay on one
      // thread.
      for (; level < kSubtreeLevel; ++level) {
        const VoxelKey key = node_at(p, level, log2_span_);
        const size_t at = top_index(key);
        if (!top_grids_[at]) open_top_node(at, key);
        int64_t unused = 0;
        // True when the voxel was free: the point then belongs to this node and the search ends.
        if (top_grids_[at]->test_and_set(voxel_at(p, level, log2_span_), unused)) {
          ++top_counts_[at];
          batch_levels_[i] = static_cast<uint8_t>(level);
          break;
        }
      }
      if (level == kSubtreeLevel) {
        batch_levels_[i] = kHanded;
        // Counts one place further on, so that the sums below turn the counts into start
        // positions.
        ++handed_starts_[subtree_of(p, log2_span_) + 1];
      }
    }
    // Running sums: if the first three subtrees receive 2, 0 and 3 points, the starts become 0, 2,
    // 2, 5, and the second range is empty.
    for (size_t t = 0; t < kSubtreeCount; ++t) handed_starts_[t + 1] += handed_starts_[t];
    handed_.resize(handed_starts_[kSubtreeCount]);
    std::vector<uint32_t>& next = handed_next_;
    // The write positions are a copy, because take_batch still needs the starts unchanged to find
    // each range.
    next.assign(handed_starts_.begin(), handed_starts_.end() - 1);
    for (size_t i = 0; i < count; ++i) {
      if (batch_levels_[i] != kHanded) continue;
      // Going through the batch in order keeps the points of each subtree in file order. The
      // subtree worked out here has to agree with the one counted above, or ranges would overrun.
      handed_[next[subtree_of(quantised_[i], log2_span_)]++] = static_cast<uint32_t>(i);
    }
  }

  void open_top_node(size_t at, const VoxelKey& key) {
    // Made when the first point reaches the node, so empty regions cost nothing. The key is noted
    // for finish, since the array index alone is not turned back into a key.
    top_grids_[at] = std::make_unique<VoxelGrid>(tree_.span, true);
    top_keys_[at] = key;
    top_bytes_ += VoxelGrid::dense_bytes(tree_.span) + kNodeBytes;
    ++top_nodes_;
  }

  uint64_t memory_estimate() const {
    uint64_t nodes = top_nodes_;
    uint64_t accounts = 0;
    for (const Subtree& t : subtrees_) {
      nodes += t.nodes().size();
      accounts += t.account();
    }
    // The level array counts in full from the first batch, because reserve_levels has already
    // sized it for every point the header declares.
    return top_bytes_ + accounts + tree_.levels.capacity() + kNodeBytes * nodes;
  }

  Status check_memory() {
    const uint64_t estimate = memory_estimate();
    if (estimate <= tree_.allowance_bytes) return ok_status();
    refusal_ = CopcRefusal::kAllowance;
    const uint64_t done = tree_.stats.points_read;
    const uint64_t total = tree_.header.point_count;
    // Scales the cost so far to the whole file. With 5 GB after 10 million of 40 million points, a
    // point costs 500 bytes, the file about 20 GB, and the advice is 21 GB. `done` is above 0
    // because run checks memory only after a batch that held points.
    const double per_point = static_cast<double>(estimate) / static_cast<double>(done);
    const double whole_gb = static_cast<double>(total) * per_point / 1e9;
    const double suggest = std::ceil(whole_gb) + 1;
    return make_error(
        format("the octree index has reached {:.2f} GB after {} of {} points,\n"
               "  over the {:.2f} GB allowed.\n"
               "  It is costing {} bytes a point, so the whole file needs\n"
               "  about {:.1f} GB.\n"
               "  Raise the allowance to {} GB or more: \"Thin index (GB)\" in\n"
               "  Settings, or --max-memory-gb on the command line.",
               static_cast<double>(estimate) / 1e9, done, total,
               static_cast<double>(tree_.allowance_bytes) / 1e9, per_point, whole_gb, suggest));
  }

  Status report_progress() const {
    if (!progress_) return ok_status();
    const uint64_t p = tree_.header.point_count;
    // Progress covers the write passes too: 10 million points and 2 expected write passes make a
    // total of 30 million. The product is formed in 128 bits and capped at the 64-bit maximum.
    const uint64_t total =
        saturate(static_cast<unsigned __int128>(tree_.estimated_write_passes + 1) * p);
    // A callback that returns false cancels the run, which ends as an error with the shared
    // cancellation text.
    if (!progress_(tree_.stats.points_read, total)) return make_error(kCancelledText);
    return ok_status();
  }

  std::string_view input_;
  CopcOctree& tree_;
  const ProgressCallback& progress_;
  Quantiser quantise_;
  int log2_span_;
  double lo_[3];
  double hi_[3];
  bool any_extent_ = false;
  std::vector<Quantised> quantised_;  // one batch, reused
  // The level of each point in the batch, or the hand-over mark until its subtree has placed it.
  std::vector<uint8_t> batch_levels_;
  // Batch indices handed to the subtrees: subtree t's are [starts[t], starts[t + 1]).
  std::vector<uint32_t> handed_;
  std::vector<uint32_t> handed_starts_;
  // The next free place in each subtree's range; a member so that its memory is reused between
  // batches.
  std::vector<uint32_t> handed_next_;
  std::vector<Subtree> subtrees_;
  std::vector<std::unique_ptr<VoxelGrid>> top_grids_;
  std::array<VoxelKey, kTopNodes> top_keys_{};
  std::array<uint64_t, kTopNodes> top_counts_{};
  uint64_t top_bytes_ = 0;
  uint64_t top_nodes_ = 0;
  CopcRefusal refusal_ = CopcRefusal::kOther;
};

// Takes the whole level array, one byte a point, before reading starts, so a shortage shows at
// once and not halfway through. 2 billion points are reported as 2000 MB.
Status reserve_levels(CopcOctree& tree) {
  const uint64_t n = tree.header.point_count;
  try {
    if (n > tree.levels.max_size()) throw std::length_error("too many points");
    // Both a length error and a failed allocation derive from std::exception and end in the same
    // message.
    tree.levels.reserve(static_cast<size_t>(n));
  } catch (const std::exception&) {
    return make_error(format("{} points need {} MB just to index; there is not that much memory", n,
                             n / 1'000'000));
  }
  return ok_status();
}

}  // namespace

// A hierarchy entry stores its count as a signed 32-bit number, in which -1 already means a child
// page, so an oversized node has to stop the run before writing.
Status check_entry_limits(const std::vector<NodeCount>& nodes) {
  for (const NodeCount& n : nodes) {
    if (n.count > kMaxNodePoints) {
      return make_error(format(
          "node {} would hold {} points, more than the {} a COPC hierarchy entry can count.\n"
          "  Points on one spot cannot be split into deeper nodes, so a\n"
          "  file with this many coincident points cannot be indexed;\n"
          "  remove the duplicates (for example by thinning) first.",
          key_text(n.key), n.count, kMaxNodePoints));
    }
  }
  return ok_status();
}

namespace {

// Needs the finished node list and the level capacity that finish records. It takes the fixed
// costs of a pass off the allowance and leaves the rest for node buffers.
void plan_write_groups(CopcOctree& tree) {
  uint64_t largest = 0;
  int deepest = 0;
  for (const NodeCount& n : tree.nodes) {
    largest = std::max(largest, n.count * tree.layout.output_record_length);
    deepest = std::max(deepest, n.key.level);
  }
  tree.deepest_level = deepest;
  // A write pass holds, besides the node buffers, the level array, a batch being read and
  // routed, and the chunks being compressed with their encoders.
  const uint64_t routing = uint64_t{kBatchPoints} * sizeof(uint32_t);
  const uint64_t compressing =
      laz::chunks_compressed_at_once() * (laz::kEncoderWorkingBytes + largest);
  const uint64_t held =
      tree.stats.level_capacity + batch_reading_bytes(tree.header) + routing + compressing;
  uint64_t budget = tree.allowance_bytes > held ? tree.allowance_bytes - held : 0;
  // A single node cannot be split between passes, so the budget is at least the largest node. With
  // 4 GB allowed and 1.5 GB held, 2.5 GB remain; with 5 GB held, the largest node alone sets the
  // budget, and the pass may exceed the allowance.
  budget = std::max(budget, largest);
  tree.groups = cut_write_groups(tree.nodes, tree.layout.output_record_length, budget);
}

}  // namespace

// Decimal gigabytes, so 4.0 gives 4,000,000,000 bytes; values too large for 64 bits are capped.
uint64_t allowance_bytes_of(double gigabytes) { return saturating_u64(gigabytes * 1e9); }

// A forecast for the progress total, made before any node is known; the real number comes from
// plan_write_groups. The level array's byte per point is taken off first. With 38-byte records,
// 200 million points and 4 GB, 7.6 GB divided by 3.8 GB gives 2 passes.
uint64_t estimate_write_passes(uint16_t output_record_length, uint64_t points,
                               uint64_t allowance_bytes) {
  const uint64_t room = allowance_bytes > points ? allowance_bytes - points : 0;
  // The minimum of 1 prevents a division by zero when the level array alone uses up the allowance.
  const unsigned __int128 divisor = std::max<uint64_t>(room, 1);
  const unsigned __int128 bytes = static_cast<unsigned __int128>(output_record_length) * points;
  return std::max<uint64_t>(saturate((bytes + divisor - 1) / divisor), 1);
}

Result<CopcOctree> build_copc_octree(std::string_view input, double max_memory_gb, uint32_t span,
                                     const ProgressCallback& progress, CopcClock::time_point start,
                                     CopcRefusal* refusal) {
  CopcRefusal unused = CopcRefusal::kOther;
  // Callers may pass null; the reasons then go to a local variable, so the code below needs no
  // checks.
  CopcRefusal& why = refusal != nullptr ? *refusal : unused;
  why = CopcRefusal::kOther;
  FERLO_ASSIGN(PointReader reader, open_point_file(input));
  CopcOctree tree;
  tree.header = reader.header();
  // An octree over points that hold no position would index a cloud that is not there.
  FERLO_TRY(check_scale_holds_positions(input, tree.header));
  auto layout = copc_output_format(tree.header.point_format, tree.header.record_length);
  if (!layout) {
    // An unsupported layout is blamed on waveforms when the format carries them, and otherwise on
    // the file.
    why =
        carries_waveforms(tree.header.point_format) ? CopcRefusal::kWaveforms : CopcRefusal::kFile;
    return std::move(layout).take_error();
  }
  tree.layout = *layout;
  // Stops on the header's word before memory is reserved. The later test of points_read covers a
  // header that promises points which the reader does not deliver.
  if (tree.header.point_count == 0) {
    why = CopcRefusal::kNoPoints;
    return make_error(format("{} holds no points", input));
  }
  tree.span = span;
  tree.allowance_bytes = allowance_bytes_of(max_memory_gb);
  tree.cube = root_cube_for(tree.header.bounds);
  tree.estimated_write_passes = estimate_write_passes(
      tree.layout.output_record_length, tree.header.point_count, tree.allowance_bytes);
  FERLO_TRY(reserve_levels(tree));

  FirstPass pass(input, tree, progress);
  if (Status run = pass.run(reader); !run) {
    // Copied before returning, because the pass and its reason go out of scope here.
    why = pass.refusal();
    return std::move(run).take_error();
  }
  if (tree.stats.points_read == 0) {
    why = CopcRefusal::kNoPoints;
    return make_error(format("{} holds no points", input));
  }
  pass.finish();
  // Comes after finish because the node list is empty until then, and after merging, so the counts
  // tested are those the file would store.
  if (Status limits = check_entry_limits(tree.nodes); !limits) {
    why = CopcRefusal::kFile;
    return std::move(limits).take_error();
  }
  plan_write_groups(tree);
  // Measured from the caller's start, so opening the file and planning the groups are included.
  tree.stats.first_pass_seconds = std::chrono::duration<double>(CopcClock::now() - start).count();
  return tree;
}

}  // namespace ferlo
