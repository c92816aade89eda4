// The two binary grid formats: GTX (a 40-byte header in either byte order, then the nodes)
// and Trimble GGF (a little-endian header, the nodes at the end of the file).
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/text.hpp"
#include "geoid/grid_source.hpp"

namespace ferlo {
namespace {

// Turns the two binary layouts into a GeoidGrid. Both readers go the same way: check the source
// against the fixed header length, decode the header, test it with plausible, compare the node
// count with the bytes at hand, and only then let read_nodes allocate and fill the values. That
// order matters, because the unsigned arithmetic on rows, columns and sizes relies on the checks
// before it.
constexpr uint64_t kGtxHeader = 40;
constexpr uint64_t kGgfHeader = 104;

inline uint32_t swap_bytes(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t swap_bytes(uint64_t v) { return __builtin_bswap64(v); }

// Copies the bytes out first, so p needs no alignment. T has to be 4 or 8 bytes wide, since
// bit_cast accepts only equal sizes.
template <class T>
T load(const uint8_t* p, bool big_endian) {
  using U = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;
  U u;
  std::memcpy(&u, p, sizeof u);
  if (big_endian != (std::endian::native == std::endian::big)) u = swap_bytes(u);
  return std::bit_cast<T>(u);
}

// The limits every reader applies before it takes the node memory; not-a-number fails them.
bool plausible(double lat0, double lon0, double dlat, double dlon, int64_t rows, int64_t cols) {
  // The tests for at least 2 rows and columns come before the casts, so a negative count never
  // turns into a huge unsigned one. Two 32-bit counts multiply to less than 2^62, so the product
  // cannot wrap.
  return std::fabs(lat0) <= 90 && std::fabs(lon0) <= 360 && dlat > 0 && dlat <= 10 && dlon > 0 &&
         dlon <= 10 && rows >= 2 && cols >= 2 &&
         static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols) < kMaxGridNodes;
}

struct GtxHeader {
  double lat0, lon0, dlat, dlon;
  int32_t rows, cols;
};

// The braces fill GtxHeader by position, so its members must stay in this order: four doubles and
// two 32-bit counts, 4 * 8 + 2 * 4 = 40 bytes.
GtxHeader gtx_header(const uint8_t* h, bool big) {
  return {load<double>(h, big),      load<double>(h + 8, big),   load<double>(h + 16, big),
          load<double>(h + 24, big), load<int32_t>(h + 32, big), load<int32_t>(h + 36, big)};
}

bool plausible(const GtxHeader& g) {
  return plausible(g.lat0, g.lon0, g.dlat, g.dlon, g.rows, g.cols);
}

// Reads n floats at `offset` into the grid's memory, in the file's byte order; nodes that are
// not finite, or hold `void_value`, become NaN.
Status read_nodes(const GridSource& src, uint64_t offset, uint64_t n, bool big_endian,
                  std::optional<float> void_value, std::vector<float>& out) {
  // This allocates before the source checks its bounds, so callers compare n with the source's
  // size first.
  out.assign(n, 0.0f);
  FERLO_TRY(src.read(offset, out.data(), n * sizeof(float)));
  const bool swap = big_endian != (std::endian::native == std::endian::big);
  for (float& v : out) {
    if (swap) v = std::bit_cast<float>(swap_bytes(std::bit_cast<uint32_t>(v)));
    // The void test is an exact comparison and works only once the bytes are in native order.
    if (!std::isfinite(v) || (void_value && v == *void_value)) {
      v = std::numeric_limits<float>::quiet_NaN();
    }
  }
  return ok_status();
}

// round(span / step) + 1, halves away from zero, NaN as 0, within the signed 32-bit range.
int64_t node_count(double span, double step) {
  // Rounding absorbs division error: a span of 0.3 at step 0.1 divides to just under 3, and still
  // gives 4 nodes.
  double q = std::round(span / step);
  if (std::isnan(q)) q = 0;
  q += 1;
  // Without the clamp, an infinite or huge quotient would make the integer cast undefined.
  q = std::clamp(q, double(std::numeric_limits<int32_t>::min()),
                 double(std::numeric_limits<int32_t>::max()));
  return static_cast<int64_t>(q);
}

}  // namespace

Result<GeoidGrid> read_gtx_grid(std::string_view path, const GridSource& src, double sign) {
  if (src.size() < kGtxHeader) return make_error(format("{} is too short to be a GTX file", path));
  uint8_t h[kGtxHeader];
  if (Status st = src.read(0, h, sizeof h); !st)
    return make_error(format("{}: {}", path, st.error()));
  // The standard's byte order first; a file that reads plausibly both ways is big-endian.
  bool big = true;
  GtxHeader g = gtx_header(h, true);
  if (!plausible(g)) {
    big = false;
    g = gtx_header(h, false);
    if (!plausible(g)) {
      return make_error(
          format("{} does not have a readable GTX header in either byte order", path));
    }
  }
  const uint64_t rows = static_cast<uint64_t>(g.rows), cols = static_cast<uint64_t>(g.cols);
  const uint64_t n = rows * cols;
  // Bytes after the last node are tolerated. A 3 x 4 grid needs 48 bytes after the header, so 88
  // in all.
  if (src.size() - kGtxHeader < 4 * n) {
    return make_error(format("{} declares {}x{} values but holds only {} bytes of data", path, rows,
                             cols, src.size() - kGtxHeader));
  }
  GeoidGrid grid{std::string(path), {}, g.lat0, g.lon0, g.dlat, g.dlon, rows, cols, sign};
  if (Status st = read_nodes(src, kGtxHeader, n, big, kGtxVoid, grid.values); !st) {
    return make_error(format("{}: {}", path, st.error()));
  }
  return grid;
}

Result<GeoidGrid> read_ggf_grid(std::string_view path, const GridSource& src, double sign) {
  const uint64_t size = src.size();
  if (size < kGgfHeader) return make_error(format("{} is too short to be a GGF file", path));
  uint8_t h[kGgfHeader];
  if (Status st = src.read(0, h, sizeof h); !st)
    return make_error(format("{}: {}", path, st.error()));
  if (std::memcmp(h + 2, "TNL GRID FILE", 13) != 0) {
    return make_error(
        format("{} does not carry the \"TNL GRID FILE\" marker of a Trimble grid", path));
  }
  const double south = load<double>(h + 48, false), north = load<double>(h + 56, false);
  const double west = load<double>(h + 64, false), east = load<double>(h + 72, false);
  const double dlat = load<double>(h + 80, false), dlon = load<double>(h + 88, false);
  const int32_t rows = load<int32_t>(h + 96, false), cols = load<int32_t>(h + 100, false);
  if (!plausible(south, west, dlat, dlon, rows, cols)) {
    return make_error(format(
        "{}: the GGF header describes lat {} .. {}, lon {} .. {}, {} x {}, {} x {}, which is not a "
        "grid on Earth",
        path, south, north, west, east, dlat, dlon, rows, cols));
  }
  // The plausibility test leaves out north and east, so they are checked here. Both edges carry
  // nodes: 40 to 41 at 0.25 gives 5 rows. A NaN extent gives 1, which never matches a count of at
  // least 2.
  const int64_t rows_from_extent = node_count(north - south, dlat);
  const int64_t cols_from_extent = node_count(east - west, dlon);
  if (rows_from_extent != rows || cols_from_extent != cols) {
    return make_error(
        format("{}: the header declares {} x {} nodes, but its extent and spacing come to {} x {}",
               path, rows, cols, rows_from_extent, cols_from_extent));
  }
  const uint64_t n = uint64_t(rows) * uint64_t(cols);
  // Must precede the subtraction below, which would otherwise wrap around.
  if (size < 4 * n) return make_error(short_grid_error(path, uint64_t(rows), uint64_t(cols), size));
  // Counting back from the end skips whatever lies between header and nodes: 5 x 5 nodes take 100
  // bytes, so in a 300-byte file they start at 200.
  const uint64_t start = size - 4 * n;
  if (start < kGgfHeader) {
    return make_error(format("{} declares more nodes than it has room for", path));
  }
  GeoidGrid grid{std::string(path), {},  south, west, dlat, dlon, uint64_t(rows),
                 uint64_t(cols),    sign};
  // No void value is passed, so only nodes that are not finite become NaN.
  if (Status st = read_nodes(src, start, n, false, std::nullopt, grid.values); !st) {
    return make_error(format("{}: {}", path, st.error()));
  }
  return grid;
}

}  // namespace ferlo
