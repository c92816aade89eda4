// suggest: where the two files agree about ground, over the cloud and per square tile.
#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <unordered_map>

#include "assess/assess.hpp"
#include "assess/pair.hpp"
#include "base/text.hpp"
#include "lasio/layout.hpp"
#include "vertical/declared.hpp"

namespace ferlo {
namespace {

using assess::ClassifiedPair;
using assess::GroundTable;

// Tiles below this many points are too thin to judge and are never listed.
constexpr uint64_t kListedTilePoints = 1000;

// Column and row of a tile, counted from the minimum corner in the first file's header. A point
// outside those bounds can give a negative index, hence the signed type. The ordering compares x,
// then y, and serves as the tie-break in both sorts.
struct TileKey {
  int64_t x = 0, y = 0;
  bool operator==(const TileKey&) const = default;
  auto operator<=>(const TileKey&) const = default;
};

// Multiplying x before the XOR keeps mirrored keys apart: a plain XOR would hash (1, 2) and (2, 1)
// alike. The casts to unsigned make negative indices and the overflowing product wrap in a defined
// way.
struct TileKeyHash {
  size_t operator()(const TileKey& k) const {
    return std::hash<uint64_t>()(static_cast<uint64_t>(k.x) * 0x9E3779B97F4A7C15ull ^
                                 static_cast<uint64_t>(k.y));
  }
};

// Points that neither file calls ground are counted in `points` alone. The height range covers the
// first file's ground only, whatever the second file calls those points.
struct TileTally {
  uint64_t points = 0;
  uint64_t only_first = 0;
  uint64_t only_second = 0;
  uint64_t both_ground = 0;
  // The range starts inside out, so the first ground height replaces both ends.
  double lowest = std::numeric_limits<double>::max();
  double highest = -std::numeric_limits<double>::max();
  bool has_first_ground = false;

  uint64_t differing() const { return only_first + only_second; }
  // Without the flag, a tile with no ground in the first file would subtract the inverted starting
  // values and give minus infinity.
  double relief() const { return has_first_ground ? highest - lowest : 0.0; }
};

struct CloudTally {
  uint64_t both = 0, neither = 0, only_first = 0, only_second = 0;
};

struct Tally {
  CloudTally cloud;
  std::unordered_map<TileKey, TileTally, TileKeyHash> tiles;
};

// A zero whole becomes 1, so an empty cloud reports 0% instead of dividing by zero.
double share_of(uint64_t part, uint64_t whole) {
  return static_cast<double>(part) * 100 / static_cast<double>(whole == 0 ? 1 : whole);
}

// Relies on compare_classified_pair having just checked this batch: record i of `a` and of `b`
// must be the same point. That is why the position is taken from the first file alone and `b`
// gives only its class. The counts add to `t`, so batches can be tallied one after another.
void tally_batch(const RawPointBatch& a, const RawPointBatch& b, const ClassifiedPair& pair,
                 const GroundTable& ga, const GroundTable& gb, const Bounds& bounds, double tile,
                 Tally& t) {
  for (size_t i = 0; i < a.count; ++i) {
    const uint8_t* ra = a.record(i);
    const bool in_a = ga(record_class(ra, pair.first_extended));
    const bool in_b = gb(record_class(b.record(i), pair.second_extended));
    const Xyz p = point_xyz(ra, a.record_length, pair.first_transforms);
    // With min_x 1000 and tiles of 50, x = 1120 gives 2.4 and so column 2, while x = 990 gives
    // -0.2 and column -1. The floor matters for the second case: a bare cast would cut -0.2 to 0
    // and merge the tiles on either side of the corner.
    const TileKey key{static_cast<int64_t>(std::floor((p.x - bounds.min_x) / tile)),
                      static_cast<int64_t>(std::floor((p.y - bounds.min_y) / tile))};
    // The lookup creates an empty tally for a tile not met before, so the map holds only tiles
    // that contain points.
    TileTally& tt = t.tiles[key];
    ++tt.points;
    if (in_a && in_b) {
      ++t.cloud.both;
      ++tt.both_ground;
    } else if (in_a) {
      ++t.cloud.only_first;
      ++tt.only_first;
    } else if (in_b) {
      ++t.cloud.only_second;
      ++tt.only_second;
    } else {
      ++t.cloud.neither;
    }
    // Kept apart from the chain above because the first file's ground falls in two of its
    // branches, both ground and only the first.
    if (in_a) {
      tt.lowest = std::min(tt.lowest, p.z);
      tt.highest = std::max(tt.highest, p.z);
      tt.has_first_ground = true;
    }
  }
}

using Listed = std::pair<TileKey, TileTally>;

// Ties are broken by the tile key so that a report does not depend on the map's order.
std::vector<Listed> most_differing(const Tally& t) {
  std::vector<Listed> out;
  for (const auto& kv : t.tiles) {
    // Tiles without any difference are not filtered out here; they sort last and show up when the
    // count asked for reaches them.
    if (kv.second.points >= kListedTilePoints) out.push_back(kv);
  }
  // Ranks by the number of differing points, not their share: 900 of 10,000 comes before 800 of
  // 1,000.
  std::sort(out.begin(), out.end(), [](const Listed& l, const Listed& r) {
    if (l.second.differing() != r.second.differing()) {
      return l.second.differing() > r.second.differing();
    }
    return l.first < r.first;
  });
  return out;
}

// Needs ground in the first file, as relief has no meaning without it, and at least one differing
// point, so a steep tile on which the files agree is left out.
std::vector<Listed> steepest_differing(const Tally& t) {
  std::vector<Listed> out;
  for (const auto& kv : t.tiles) {
    const TileTally& tt = kv.second;
    if (tt.points >= kListedTilePoints && tt.has_first_ground && tt.differing() > 0) {
      out.push_back(kv);
    }
  }
  std::sort(out.begin(), out.end(), [](const Listed& l, const Listed& r) {
    // strong_order ranks every double, NaN included, so the comparison stays a valid ordering for
    // std::sort whatever the heights are.
    const auto order = std::strong_order(l.second.relief(), r.second.relief());
    if (order != 0) return order > 0;
    return l.first < r.first;
  });
  return out;
}

// The tile centres of a table, printed at the file's own precision (its X and Y scales).
struct CentreColumns {
  int x_decimals = 3, y_decimals = 3;
  size_t e_width = 10, n_width = 10;  // at least the width of the columns' headings' room
};

std::string centre_text(double v, int decimals) { return fixed_decimal(v, decimals); }

// Reverses the tile index of tally_batch and adds half a tile: key 2 with tiles of 50 and a
// minimum of 1000 gives 1125. `min` must be the same corner the keys were counted from.
double centre_of(int64_t key, double tile, double min) {
  return (static_cast<double>(key) + 0.5) * tile + min;
}

// Each column as wide as its longest entry over the rows either table lists.
void widen_columns(CentreColumns& c, const std::vector<Listed>& tiles, uint64_t count, double tile,
                   const Bounds& bounds) {
  // The smaller value is taken in 64 bits before narrowing, so a count beyond the list, however
  // large, just means all tiles. push_rows must use the same limit, or it could print rows that
  // were never measured.
  const size_t n = static_cast<size_t>(std::min<uint64_t>(count, tiles.size()));
  for (size_t i = 0; i < n; ++i) {
    const TileKey& k = tiles[i].first;
    // Widths only grow, so calling this for each list in turn leaves one width that fits both.
    c.e_width =
        std::max(c.e_width, centre_text(centre_of(k.x, tile, bounds.min_x), c.x_decimals).size());
    c.n_width =
        std::max(c.n_width, centre_text(centre_of(k.y, tile, bounds.min_y), c.y_decimals).size());
  }
}

// The widths are passed as format arguments, so the headings stay over the E and N columns that
// push_rows pads to the same sizes.
std::string columns_heading(const CentreColumns& c, std::string_view height_unit) {
  return format("{:>{}} {:>{}}     points   a only   b only  differ  relief({})", "E", c.e_width,
                "N", c.n_width, height_unit);
}

void push_rows(std::string& r, const std::vector<Listed>& tiles, uint64_t count, double tile,
               const Bounds& bounds, const CentreColumns& c) {
  const size_t n = static_cast<size_t>(std::min<uint64_t>(count, tiles.size()));
  for (size_t i = 0; i < n; ++i) {
    const TileKey& k = tiles[i].first;
    const TileTally& tt = tiles[i].second;
    const std::string e = centre_text(centre_of(k.x, tile, bounds.min_x), c.x_decimals);
    const std::string nn = centre_text(centre_of(k.y, tile, bounds.min_y), c.y_decimals);
    r += format("{:>{}} {:>{}}  {:>9}  {:>8}  {:>8}  {:>5.1f}%  {:>6.1f}\n", e, c.e_width, nn,
                c.n_width, tt.points, tt.only_first, tt.only_second,
                share_of(tt.differing(), tt.points), tt.relief());
  }
}

std::string suggest_report(const GroundClassSets& sets, uint64_t points, const Tally& t,
                           double tile, uint64_t count, const LasHeader& header,
                           const AxisTransforms& transforms) {
  const Bounds& bounds = header.bounds;
  // The tiles are cut, and the relief measured, in the first file's own units.
  const CoordinateUnits units = declared_coordinate_units(header);
  const std::string_view across = units.horizontal ? std::string_view(*units.horizontal) : "m";
  const std::string_view relief_unit = units.height ? std::string_view(*units.height) : "m";
  const std::vector<Listed> most = most_differing(t), steepest = steepest_differing(t);
  CentreColumns columns;
  // The decimals must be set before the widths are measured, since a width is the length of the
  // finished text. Both lists are then measured before the first heading is written, so the two
  // tables line up.
  columns.x_decimals = scale_decimals(transforms.x_scale);
  columns.y_decimals = scale_decimals(transforms.y_scale);
  widen_columns(columns, most, count, tile, bounds);
  widen_columns(columns, steepest, count, tile, bounds);
  std::string r = format_ground_sets(sets) + "\n";
  r += format("\nover all {} points\n", points);
  // The four counts split the compared points without overlap, so these shares add up to 100%
  // apart from rounding.
  r += format("  both call ground      {:>12}  ({:.1f}%)\n", t.cloud.both,
              share_of(t.cloud.both, points));
  r += format("  both call not ground  {:>12}  ({:.1f}%)\n", t.cloud.neither,
              share_of(t.cloud.neither, points));
  r += format("  only the first        {:>12}  ({:.1f}%)  ground in the first, not the second\n",
              t.cloud.only_first, share_of(t.cloud.only_first, points));
  r += format("  only the second       {:>12}  ({:.1f}%)  ground in the second, not the first\n",
              t.cloud.only_second, share_of(t.cloud.only_second, points));
  r += "(agreement is not accuracy: two files can be wrong together)\n";
  r += format("\n{} {} tiles where they differ most (centres):\n{}\n", tile, across,
              columns_heading(columns, relief_unit));
  push_rows(r, most, count, tile, bounds, columns);
  r += format(
      "\nthe steepest tiles (most relief in the first file's ground) that differ at all:\n{}\n",
      columns_heading(columns, relief_unit));
  push_rows(r, steepest, count, tile, bounds, columns);
  r += "\nPick patches that stand for the ground you want judged: flat, a vegetated slope, a "
       "terrace,\na steep heap, equipment. Then: ferlo assess prepare A B --out DIR --patch "
       "NAME:E:N\n";
  return r;
}

}  // namespace

// Used by the suggest and prepare reports alike. The text ends without a line break, which each of
// them adds to suit its layout.
std::string format_ground_sets(const GroundClassSets& sets) {
  return format("first file calls ground: {}\nsecond file calls ground: {}",
                assess::format_class_set(sets.first), assess::format_class_set(sets.second));
}

// The tile size is checked before the pair is opened, so a bad value is refused without reading
// the points. Infinity passes the lower limit and needs its own test; it would put every point in
// one tile.
Result<std::string> assess_suggest(const std::string& first, const std::string& second,
                                   const GroundClassSets& sets, double tile, uint64_t count) {
  // Written so that NaN is refused too.
  if (!(tile >= 5) || !std::isfinite(tile)) {
    // The tile is cut in the first file's own unit, which the refusal names.
    const std::optional<std::string> unit = coordinate_units_of_file(first).horizontal;
    return make_error(format("a tile must be at least 5 {}, not {}",
                             unit ? unit_plural(*unit) : std::string("m"), tile));
  }
  const GroundTable ga = assess::ground_table(sets.first);
  const GroundTable gb = assess::ground_table(sets.second);
  FERLO_ASSIGN(ClassifiedPair pair, assess::check_same_points(first, second));
  // These bounds come from the same header that suggest_report takes its own from, so the keys and
  // the printed centres share one origin.
  const Bounds bounds = pair.first.header().bounds;
  Tally t;
  RawPointBatch a, b;
  while (true) {
    // A failed read or a pair of records at different places returns here, so no report is made
    // from part of a cloud.
    FERLO_ASSIGN(const bool more, assess::compare_classified_pair(pair, a, b));
    if (!more) break;
    tally_batch(a, b, pair, ga, gb, bounds, tile, t);
  }
  return suggest_report(sets, pair.point_count, t, tile, count, pair.first.header(),
                        pair.first_transforms);
}

}  // namespace ferlo
