// Converts every height of a point cloud between the ellipsoid and the geoid with a geoid
// grid (h = H + N, or H = h - N), declaring the new vertical datum in the header.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/progress.hpp"
#include "base/result.hpp"
#include "crs/proj_context.hpp"
#include "crs/resolve.hpp"
#include "geoid/geoid.hpp"
#include "lasio/rewrite.hpp"
#include "vertical/crs_records.hpp"

namespace ferlo {

// ToEllipsoidal adds N (h = H + N); ToOrthometric subtracts it (H = h - N).
enum class HeightDirection { ToOrthometric, ToEllipsoidal };

// Slots of the conversion's ChunkCounters; the N applied goes into lowest, highest and sum.
// kNoGridValue counts those of kOffGrid that lie within the grid's extent, where a node the
// interpolation needs holds no value; kNoPosition those the source system puts nowhere on
// the Earth (no longitude and latitude that lead back to their X and Y).
enum HeightCounter : size_t {
  kConverted = 0,
  kOffGrid = 1,
  kHeightOutOfRange = 2,
  kNoGridValue = 3,
  kNoPosition = 4
};

// The geographic system the grids are looked up in.
inline constexpr std::string_view kGeoidLookupCrs = "+proj=longlat +datum=WGS84";

// The vertical name a grid file gives: its stem, trimmed; none when that is empty or holds a
// control character, a double quote or a backslash.
std::optional<std::string> geoid_vertical_name(std::string_view grid_path);

// The unit of a cloud's heights: the vertical unit of the compound system its WKT declares,
// else of the run's system (its vertical part, its +vunits, else its linear unit: LAS heights
// follow the horizontal unit where no vertical system is declared); none means metres.
std::optional<LengthUnit> cloud_height_unit(const LasHeader& header, const ResolvedCrs& source);

// The chunk body: each record's X, Y to longitude and latitude through `to_geographic`, N
// there, the new Z. N, in metres, is applied in the heights' unit (`z_unit_metres` metres).
// A record whose position or N cannot be had is counted off grid (a position that is not
// finite, outside -180 .. 180 or -90 .. 90, or that the projection does not take back to
// within a metre of the record's X and Y is none), one whose new Z does not fit the file's Z
// scale and offset out of range; both are left unchanged. The N taken into the counters
// stays in metres. `xy_unit_metres` is the size of the X and Y unit in metres, 0 when they
// are degrees.
ChunkCounters convert_heights_chunk(uint8_t* records, size_t count, uint16_t record_length,
                                    const TransformPair& transforms,
                                    const ProjTransform& to_geographic, const GeoidGrid& grid,
                                    HeightDirection direction, double z_unit_metres = 1,
                                    double xy_unit_metres = 1);

// Returns the report text, or the error text. Without `datum` the direction's result is
// declared (msl after ToOrthometric, ellipsoidal after ToEllipsoidal).
Result<std::string> convert_heights(std::string_view input, std::string_view output,
                                    const GeoidGrid& grid, const ResolvedCrs& source,
                                    HeightDirection direction, bool keep_off_grid,
                                    std::optional<VerticalDatum> datum,
                                    const ProgressCallback& progress = {});

}  // namespace ferlo
