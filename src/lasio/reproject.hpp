// Reprojects the X and Y of a point cloud into another coordinate system; Z is never touched.
// The header's X/Y offsets move to the centre of the new extent (whole kilometres) and its CRS
// records are replaced by the target's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/progress.hpp"
#include "base/result.hpp"
#include "crs/proj_context.hpp"
#include "lasio/rewrite.hpp"
#include "vertical/crs_records.hpp"

namespace ferlo {

struct ReprojectParams {
  // The target's WKT, written into the output header with the declared vertical datum (in
  // the unit the input's heights are in: they are carried unchanged). None (a target given as
  // a PROJ string): the WKT PROJ makes of the target PROJ string, with keys from GDAL's writer;
  // no CRS at all only where PROJ can make no WKT of it.
  std::optional<std::string> target_wkt;
  // The vertical CRS named in the input's own WKT, when the datum was taken from there.
  std::optional<std::string> vertical_name;
  std::string source_proj;  // checked PROJ strings (ResolvedCrs)
  std::string target_proj;
  std::string source_name;  // display names, for the report
  std::string target_name;
  std::string target_label;                     // catalogue code, "ldp:<province>" or the PROJ text
  std::optional<VerticalDatum> vertical_datum;  // what the heights are declared to be
};

// Slots of the pass's ChunkCounters; the extent of the stored X and Y goes into x and y.
enum ReprojectCounter : size_t { kReprojected = 0, kProjectionFailed = 1, kXyOutOfRange = 2 };

// The chunk body: every record's X and Y from the input's transforms through `proj`, stored
// under the output's. A point PROJ cannot transform is counted failed and left unchanged;
// one whose new raw X or Y is not a 32-bit integer (a non-finite result included) is counted
// out of range, its X possibly already rewritten (the run fails anyway).
ChunkCounters reproject_chunk(uint8_t* records, size_t count, uint16_t record_length,
                              const TransformPair& transforms, const ProjTransform& proj);

// Returns the report text, or the error text; the output exists only after success.
Result<std::string> reproject_file(std::string_view input, std::string_view output,
                                   const ReprojectParams& params,
                                   const ProgressCallback& progress = {});

}  // namespace ferlo
