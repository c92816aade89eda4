/*
 * Turns a point file into an indexed one and describes the run as text. index_to_copc tests the
 * span, the allowance and the absence of the output before any work starts, then write_copc builds
 * the octree, writes the file from it and hands both results to copc_index_report. The flag
 * `created` and the refusal travel down by reference, so the outermost function can decide on
 * clean-up and the caller can learn the reason. The path functions at the end work on text alone
 * and share file_name_of, which also tells them where the folder part stops.
 */
#include "copc/index.hpp"

#include <chrono>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <cmath>

#include "base/files.hpp"
#include "base/report.hpp"
#include "base/text.hpp"
#include "vertical/declared.hpp"

namespace ferlo {
namespace {

// What a pending file's name ends in.
constexpr std::string_view kPendingSuffix = ".pending-index.laz";

// The first pass's voxel grids were built by the workers in their own allocator arenas; once
// freed, that memory stays resident unless handed back, and the write passes' node buffers
// would come on top of it.
void release_freed_memory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

// A power of two has a single bit set, so clearing its lowest bit with span & (span - 1) leaves 0:
// 128 & 127 is 0, while 96 & 95 is 64 and fails. The range test comes first and also shuts out 0,
// which would pass the bit test.
bool valid_span(uint32_t span) { return span >= 8 && span <= 256 && (span & (span - 1)) == 0; }

// The input names its coordinate system only by GeoTIFF keys: COPC outputs are formats
// 6 to 8, whose readers look for a WKT record.
bool crs_only_as_geotiff(const LasHeader& h) {
  // Both record lists are searched to the end, because a WKT record in either one cancels the
  // warning wherever the GeoTIFF keys were found.
  bool geotiff = false;
  bool wkt = false;
  for (const auto* list : {&h.vlrs, &h.evlrs}) {
    for (const Vlr& v : *list) {
      geotiff = geotiff || v.record_id == 34735;
      wkt = wkt || v.record_id == 2112;
    }
  }
  return geotiff && !wkt;
}

std::string format_line(const CopcOctree& tree) {
  const CopcOutputLayout& l = tree.layout;
  // An input already in the output's record layout gets the short line; the longer text is for
  // converted records and names the old version and format.
  if (l.copy_as_is) return format("  format          LAS 1.4, point format {}", l.output_format);
  return format(
      "  format          LAS 1.4, point format {} (was {}.{} format {})\n"
      "                  COPC allows only formats 6, 7 and 8; flags, scan\n"
      "                  angle and classification are converted, not copied",
      l.output_format, tree.header.version_major, tree.header.version_minor, l.input_format);
}

// Builds one report entry of several lines; the later lines are indented to the value column.
// Passes are numbered from 1 here although the vector counts from 0.
std::string time_entry(const CopcOctree& tree, const CopcWriteStats& w) {
  std::string s =
      format("  time            {:.1f} s to build the octree", tree.stats.first_pass_seconds);
  for (size_t p = 0; p < w.passes.size(); ++p) {
    const CopcWriteStats::Pass& t = w.passes[p];
    s += format(
        "\n                  write pass {}: read {:.1f} s, route {:.1f} s, compress {:.1f} s",
        p + 1, t.read_seconds, t.route_seconds, t.compress_seconds);
  }
  s += format("\n                  {:.1f} s to close the file", w.close_seconds);
  return s;
}

void push_shape_lines(std::string& r, const CopcOctree& tree, const CopcWriteStats& w) {
  // The cube's edge divided into span voxels. A half-size of 64 with span 128 gives 2 * 64 / 128 =
  // 1.0 at the root, and ldexp(1.0, -3) gives 0.125 when the deepest level is 3.
  const double root_spacing = 2 * tree.cube.half_size / tree.span;
  // The cube and its spacing are in the cloud's own X and Y unit.
  const std::optional<std::string> unit = declared_coordinate_units(tree.header).horizontal;
  // The view points into `unit`, which has to stay alive for the rest of the function. Without a
  // declared unit the lengths are labelled as metres.
  const std::string_view u = unit ? std::string_view(*unit) : "m";
  // Levels count from 0, so a tree whose deepest level is 3 is reported as 4 deep.
  push_report_line(r, format("  octree          {}, {} deep, span {}",
                             quantity_text(tree.nodes.size(), "node", "nodes"),
                             quantity_text(tree.deepest_level + 1, "level", "levels"), tree.span));
  push_report_line(
      r, format("  spacing         {:.3f} {} at the root, halving each level to {:.4f} {}",
                root_spacing, u, std::ldexp(root_spacing, -tree.deepest_level), u));
  const RootCube& c = tree.cube;
  push_report_line(r, format("  root cube       centre {}, {}, {}, half-size {:.3f} {}",
                             fixed_decimal(c.centre[0], 3), fixed_decimal(c.centre[1], 3),
                             fixed_decimal(c.centre[2], 3), c.half_size, u));
  // The threshold printed below is worked out here from the span, 128 * 128 / 8 = 2048 points, so
  // it has to stay in step with the rule collapse_small_nodes applies.
  if (tree.stats.collapsed > 0) {
    push_report_line(r,
                     format("  collapsed       {} nodes held fewer than {} points and were merged\n"
                            "                  into their parents, so a chunk is worth a seek",
                            tree.stats.collapsed, uint64_t{tree.span} * tree.span / 8));
  }
  // The lower limit of 1 avoids dividing by zero when no chunk was written. The division is whole,
  // so 10 points in 4 chunks average 2.
  const uint64_t average = w.points_written / std::max<uint64_t>(w.chunks, 1);
  push_report_line(r, format("  chunks          {} ({} points in the largest, {} average)",
                             w.chunks, w.largest_node, average));
  push_report_line(r,
                   format("  hierarchy       {} in one page", copc_size_text(w.hierarchy_bytes)));
}

void push_cost_lines(std::string& r, const CopcOctree& tree, const CopcWriteStats& w,
                     double max_memory_gb) {
  push_report_line(
      r, format("  index memory    {} for the voxel grids, {} for the levels, of {:.1f} GB allowed",
                copc_size_text(tree.stats.voxel_grid_bytes),
                copc_size_text(tree.stats.level_capacity), max_memory_gb));
  // Each write group is one more reading of the input, so the number of groups is the number of
  // write passes.
  push_report_line(
      r, format("  passes          1 to build the octree, {} to write it", tree.groups.size()));
  push_report_line(r, time_entry(tree, w));
  // This line and the collapsed line appear only when there is something to tell, so a reader of
  // the report must not count on a fixed number of lines.
  if (tree.stats.coincident > 0) {
    push_report_line(r,
                     format("  coincident      {} points were still sharing a voxel at level {},\n"
                            "                  so they are stored together rather than dropped",
                            tree.stats.coincident, kMaxOctreeLevel));
  }
  const Bounds& e = tree.stats.extent;
  const auto at3 = [](double v) { return fixed_decimal(v, 3); };
  push_report_line(r, format("  extent          X {} .. {}\n"
                             "                  Y {} .. {}\n"
                             "                  Z {} .. {}",
                             at3(e.min_x), at3(e.max_x), at3(e.min_y), at3(e.max_y), at3(e.min_z),
                             at3(e.max_z)));
}

// Runs the two stages in order and stops at the first failure. `start` was taken by the caller
// before the build, so the reported seconds cover both stages.
Result<std::string> write_copc(std::string_view input, std::string_view output,
                               const CopcIndexParams& params, const ProgressCallback& progress,
                               CopcClock::time_point start, bool& created, CopcRefusal& refusal) {
  FERLO_ASSIGN(CopcOctree tree, build_copc_octree(input, params.max_memory_gb, params.span,
                                                  progress, start, &refusal));
  // Has to come after the build has returned, when the first pass's grids are gone, and before the
  // writer allocates its node buffers.
  release_freed_memory();
  // From here on a failure carries the general reason, since the specific ones belong to building
  // the octree.
  refusal = CopcRefusal::kOther;
  FERLO_ASSIGN(CopcWriteStats written, write_copc_output(input, output, tree, progress, created));
  const double seconds = std::chrono::duration<double>(CopcClock::now() - start).count();
  return copc_index_report(input, output, tree, written, params.max_memory_gb, seconds);
}

// The last path component (starting at `at`); false when the path has no file name.
bool file_name_of(std::string_view path, std::string_view& name, size_t& at) {
  const size_t slash = path.find_last_of('/');
  at = slash == std::string_view::npos ? 0 : slash + 1;
  name = path.substr(at);
  return !(name.empty() || name == "." || name == "..");
}

// Decodes each character and checks its value, not just the bit patterns. The bytes C3 A9 give 3,
// then 3 << 6 | 0x29 = 0xE9, which is accepted; C0 80 decodes to 0, below the two-byte minimum of
// 0x80, and is refused.
bool valid_utf8(std::string_view s) {
  // The smallest value that needs n continuation bytes, indexed by n; anything lower is an
  // overlong spelling.
  static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    uint32_t cp = c;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c >> 5) == 0x6) {
      n = 1, cp = c & 0x1Fu;
    } else if ((c >> 4) == 0xE) {
      n = 2, cp = c & 0x0Fu;
    } else if ((c >> 3) == 0x1E) {
      n = 3, cp = c & 0x07u;
    } else {
      return false;
    }
    // Refuses a character cut off by the end of the string before its continuation bytes are read.
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d >> 6) != 0x2) return false;
      cp = (cp << 6) | (d & 0x3Fu);
    }
    // Besides overlong forms this refuses values above the Unicode range and the surrogate halves,
    // which UTF-8 does not allow.
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// Bytes outside A to Z stay as they are, so UTF-8 names keep their other letters and the length
// does not change; pending_output_path relies on that when it cuts four bytes off the original.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

}  // namespace

std::string copc_size_text(uint64_t bytes) {
  const double b = static_cast<double>(bytes);
  if (bytes < 1'048'576) return format("{:.1f} KB", b / 1024);
  if (bytes < 1'073'741'824) return format("{:.1f} MB", b / 1'048'576);
  return format("{:.2f} GB", b / 1'073'741'824);
}

std::string copc_index_report(std::string_view input, std::string_view output,
                              const CopcOctree& tree, const CopcWriteStats& w, double max_memory_gb,
                              double seconds) {
  std::string r;
  push_report_line(r, format("wrote {}", output));
  push_report_line(r, format("  points          {}", w.points_written));
  push_report_line(r, format_line(tree));
  if (crs_only_as_geotiff(tree.header)) {
    push_report_line(r,
                     "  WARNING: the input gives its coordinate system only as GeoTIFF keys, "
                     "which are copied; COPC readers look for a WKT record and may show none");
  }
  push_shape_lines(r, tree, w);
  push_cost_lines(r, tree, w, max_memory_gb);
  // The input is measured only now, for information; if that fails the report shows a size of 0
  // and the run still succeeds.
  auto input_size = file_size(input);
  push_report_line(r, format("  size            {} (input {})", copc_size_text(w.file_size),
                             copc_size_text(input_size ? *input_size : 0)));
  push_report_line(r, format_took_line(w.points_written, seconds));
  return r;
}

Result<std::string> index_to_copc(std::string_view input, std::string_view output,
                                  const CopcIndexParams& params, const ProgressCallback& progress) {
  CopcRefusal unused = CopcRefusal::kOther;
  return index_to_copc(input, output, params, progress, unused);
}

Result<std::string> index_to_copc(std::string_view input, std::string_view output,
                                  const CopcIndexParams& params, const ProgressCallback& progress,
                                  CopcRefusal& refusal) {
  refusal = CopcRefusal::kOther;
  if (!valid_span(params.span)) {
    return make_error(
        format("span is {}; it must be a power of two between 8 and 256.\n"
               "  It is the number of voxels per axis in an octree node, so it\n"
               "  sets how many points a node holds -- and therefore how big\n"
               "  one chunk of the output is.",
               params.span));
  }
  // The finite test is needed besides the comparison, because infinity is greater than 0; NaN
  // fails it too.
  if (!(std::isfinite(params.max_memory_gb) && params.max_memory_gb > 0)) {
    refusal = CopcRefusal::kAllowance;
    return make_error("the memory allowance must be a positive number of gigabytes");
  }
  // Tested before anything is read, so a refused overwrite costs no indexing time and leaves the
  // existing file alone, `created` not being in play yet.
  if (path_exists(output)) return make_error(refuse_overwrite_text(output));
  const CopcClock::time_point start = CopcClock::now();
  bool created = false;
  auto report = write_copc(input, output, params, progress, start, created, refusal);
  // Only a file this run made is removed: one that appeared meanwhile is someone else's.
  if (!report && created) remove_file_quietly(output);
  return report;
}

bool is_copc_output_path(std::string_view path) {
  std::string_view name;
  size_t at = 0;
  if (!file_name_of(path, name, at) || !valid_utf8(name)) return false;
  // Only the file name is examined, so a folder called "copc" does not count. "Scan.COPC.LAZ"
  // passes, and so does "copc.laz".
  const std::string lower = ascii_lower(name);
  return lower.size() >= 4 && lower.ends_with(".laz") && lower.find("copc") != std::string::npos;
}

// "out/scan.copc.laz" becomes "out/scan.copc.pending-index.laz", "out/" becomes
// "out/output.pending-index.laz" and ".." becomes "../output.pending-index.laz". The folder is
// kept in each case, so the pending file lies beside or inside the place the caller named.
std::string pending_output_path(std::string_view path) {
  std::string_view name;
  size_t at = 0;
  std::string folder;
  if (file_name_of(path, name, at)) {
    folder = path.substr(0, at);
  } else if (name.empty()) {
    folder = path;  // the path ends in a separator (or is empty)
  } else {
    folder = std::string(path) + "/";  // "." or "..": the name goes inside
  }
  // A name that is not valid UTF-8 is replaced as well, but its folder is kept as given.
  if (!file_name_of(path, name, at) || !valid_utf8(name)) name = "output.laz";
  std::string stem(name);
  // The ending is matched without regard to case but cut from the original text, so the stem keeps
  // its capitals.
  if (ascii_lower(stem).ends_with(".laz")) stem.resize(stem.size() - 4);
  return folder + stem + std::string(kPendingSuffix);
}

bool is_pending_output_path(std::string_view path) {
  std::string_view name;
  size_t at = 0;
  // The suffix is compared exactly as pending_output_path writes it, in lower case.
  return file_name_of(path, name, at) && name.size() > kPendingSuffix.size() &&
         name.ends_with(kPendingSuffix);
}

}  // namespace ferlo
