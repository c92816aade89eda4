// The info subcommand: what a point file declares about itself, from its header and
// records only (and, for a COPC file, its hierarchy pages). No point is read.
#include <algorithm>

#include "base/files.hpp"
#include "base/report.hpp"
#include "base/text.hpp"
#include "copc/hierarchy.hpp"
#include "crs/proj_context.hpp"
#include "inspect/inspect.hpp"
#include "lasio/reader.hpp"
#include "laz/laz.hpp"
#include "main/handlers.hpp"
#include "vertical/declared.hpp"

namespace ferlo::cli {

namespace {

std::string continuation(std::string_view value) {
  return std::string(kContinuation) + std::string(value);
}

// `unit`: of the cloud's X and Y, where it is not the metre.
std::string copc_line(const std::string& path, const std::optional<std::string>& unit) {
  auto h = read_copc_hierarchy(path);
  if (!h) {
    if (!has_copc_mark(path))
      return report_line("COPC index", "none - every reader builds its own each time");
    // A COPC file whose index does not read is damaged, not without one: every reader of it
    // refuses it with this reason.
    return report_line("COPC index", "damaged - every reader refuses it:") + "\n" +
           continuation(h.error());
  }
  int32_t top = -1;
  for (const auto& e : h->entries) top = std::max(top, e.key.level);
  const int64_t levels = h->entries.empty() ? 1 : int64_t{top} + 1;
  return report_line("COPC index",
                     ferlo::format("yes - {}, {}, {:.3f} {} spacing at the root",
                                   quantity_text(h->entries.size(), "octree node", "octree nodes"),
                                   quantity_text(static_cast<uint64_t>(levels), "level", "levels"),
                                   h->spacing, unit ? std::string_view(*unit) : "m"));
}

// How far a 32-bit raw value reaches from the offset at `scale`, in the larger unit a surveyor
// gives such a distance in: kilometres where X and Y are metres (or nothing says otherwise),
// miles where they are feet (international or US survey: 5280 of that foot), else the unit
// itself (a degree has no larger unit).
std::string reach_text(double scale, const std::optional<std::string>& unit, uint16_t unit_code) {
  constexpr double kRawReach = 2147483647.0;
  const double reach = scale * kRawReach;
  if (!unit) return fixed_decimal(reach / 1000, 0) + " km";
  if (unit_code == 9002 || unit_code == 9003) return fixed_decimal(reach / 5280, 0) + " mi";
  return fixed_decimal(reach, 0) + " " + *unit;
}

// `unit_code`: the EPSG code of the unit of X and Y (0 when it has none, or nothing is
// declared).
void header_lines(const std::string& path, const HeaderSummary& s,
                  const std::optional<std::string>& unit, uint16_t unit_code,
                  const Console& console) {
  auto line = [&](const std::string& text) { console.out(text + "\n"); };
  const auto size = file_size(path);
  const double megabytes = static_cast<double>(size.ok() ? *size : 0) / 1e6;
  line(path);
  line(report_line("file",
                   ferlo::format("LAS {} {}, {:.1f} MB", s.version,
                                 s.compressed ? "LAZ-compressed" : "uncompressed", megabytes)));
  line(report_line("points", ferlo::format("{}, format {}{}{}", s.point_count, s.point_format,
                                           s.has_colour ? ", RGB" : ", no colour",
                                           s.has_gps_time ? ", GPS time" : "")));
  if (s.extra_bytes != 0)
    line(report_line("extra bytes", ferlo::format("{} per point", s.extra_bytes)));
  const auto& b = s.bounds;
  // Three decimals, and no minus sign before a value that rounds to zero.
  const auto at3 = [](double v) { return fixed_decimal(v, 3); };
  line(report_line("extent", ferlo::format("X {} .. {}", at3(b[0]), at3(b[3]))));
  line(continuation(ferlo::format("Y {} .. {}", at3(b[1]), at3(b[4]))));
  line(continuation(ferlo::format("Z {} .. {}", at3(b[2]), at3(b[5]))));
  line(report_line("scale", ferlo::format("{} {} {}", s.scale[0], s.scale[1], s.scale[2])));
  line(report_line(
      "offset", ferlo::format("{} {} {}", at3(s.offset[0]), at3(s.offset[1]), at3(s.offset[2]))));
  line(report_line("reach", ferlo::format("{} in X, {} in Y from that offset",
                                          reach_text(s.scale[0], unit, unit_code),
                                          reach_text(s.scale[1], unit, unit_code))));
  if (!s.generating_software.empty()) line(report_line("written by", s.generating_software));
  if (!s.system_identifier.empty()) line(report_line("system id", s.system_identifier));
  if (s.created) line(report_line("created", *s.created));
  line(copc_line(path, unit));
  line("");
}

// `height_unit`: of the cloud's heights, where it is not the metre; `unit_refused`: why the
// records' unit of the heights is refused, where it is.
void crs_lines(const HeaderSummary& s, const std::optional<std::string>& height_unit,
               const std::optional<std::string>& unit_refused, bool whole_wkt,
               const Console& console) {
  auto line = [&](const std::string& text) { console.out(text + "\n"); };
  if (!s.wkt && !s.has_geotiff_keys) {
    line(report_line("CRS", "NONE DECLARED"));
    line(continuation("Nothing in this file says what its coordinates mean,"));
    line(continuation("so whatever reads it next will assume something."));
  } else {
    if (!s.wkt) {
      line(report_line("CRS", "stated in the GeoTIFF keys, with no WKT"));
    } else if (auto name = wkt_crs_name(s)) {
      line(report_line("CRS", *name));
    } else {
      line(report_line("CRS", "stated in a WKT record that gives no name"));
    }
    if (s.epsg_found && s.epsg_code == 32767) {
      line(report_line("EPSG code", "user-defined (none) - stated by parameters"));
    } else if (s.epsg_found && s.epsg_code != 0) {
      line(report_line("EPSG code", ferlo::format("{}", s.epsg_code)));
    }
    line(report_line("records", !s.wkt               ? "GeoTIFF keys only"
                                : s.has_geotiff_keys ? "WKT and GeoTIFF keys"
                                                     : "WKT only"));
    // Every reader takes the first WKT record alone: what another one declares (its heights
    // among it) is read by none, and the report above is the first one's. Copies of the first
    // (liblas writes one beside the LASF_Projection record) declare nothing else.
    if (s.wkt_records_differ) {
      const size_t others = s.wkt_records - 1;
      line(report_line("WKT records", ferlo::format("{}; the first, {}, is the one read",
                                                    s.wkt_records, s.wkt_record)));
      line(continuation(ferlo::format("and nothing the {} {} is used, heights included",
                                      others == 1 ? "other" : "others",
                                      others == 1 ? "declares" : "declare")));
    }
  }
  if (!s.vertical_datum) {
    line(report_line("heights", "not declared -- MSL or ellipsoidal is not stated"));
  } else {
    const std::string declared =
        s.vertical_name ? *s.vertical_name : vertical_crs_label(*s.vertical_datum, std::nullopt);
    line(report_line("heights", "declared as " + declared));
  }
  if (height_unit) line(continuation("in " + *height_unit));
  if (unit_refused) line("  WARNING: " + *unit_refused);
  if (whole_wkt) {
    line("");
    line(s.wkt ? *s.wkt : std::string("(no WKT record in this file)"));
  } else if (s.wkt) {
    line("");
    line("  --wkt prints the whole record.");
  }
}

// The old form of LAZ (compressor 1, items in version 1), checked as its current
// equivalent: everything else about the record must still be sound.
bool is_old_but_sound(const laz::LaszipRecord& rec, uint8_t point_format, uint16_t record_length) {
  laz::LaszipRecord current = rec;
  if (current.compressor == 1) {
    current.compressor = point_format >= 6 ? 3 : 2;
    current.chunk_size = laz::kDefaultChunkSize;  // one stream: there are no chunks
  }
  for (laz::LaszipItem& item : current.items) item.version = item.version == 1 ? 2 : item.version;
  return laz::check_laszip_record(current, point_format, record_length).ok();
}

// The header and its records, checked as the point reader checks them, but without setting
// up the decoder: a LAZ file of the old unchunked kind still says what it declares, and
// nothing past the records (not even the chunk table) is read.
Result<LasHeader> read_header_for_info(const std::string& path) {
  auto header = read_las_header(path);
  if (!header) return make_error(with_path_context(path, header.error()));
  if (!header->compressed) return std::move(header).value();
  for (const Vlr& v : header->vlrs) {
    if (v.record_id != laz::kLaszipRecordId || v.user_id != laz::kLaszipUserId) continue;
    auto rec = laz::parse_laszip_record(v.data.data(), v.data.size());
    if (!rec) return make_error(with_path_context(path, rec.error()));
    Status st = laz::check_laszip_record(*rec, header->point_format, header->record_length);
    if (!st && is_old_but_sound(*rec, header->point_format, header->record_length))
      st = ok_status();
    if (!st) return make_error(with_path_context(path, st.error()));
    break;
  }
  return std::move(header).value();
}

}  // namespace

Status handle_info(const Info& args, Console& console) {
  FERLO_ASSIGN(LasHeader header, read_header_for_info(args.file));
  const HeaderSummary summary = inspect_header(header);
  const CoordinateUnits units = declared_coordinate_units(header);
  // A unit every pass that moves or carries the heights refuses is said as such, never shown
  // as the heights' unit; the record itself follows with --wkt.
  std::optional<std::string> unit_refused;
  if (const Result<std::optional<LengthUnit>> unit = read_height_unit(header); !unit) {
    unit_refused = unit.error().substr(0, unit.error().find('\n'));
  }
  const std::optional<DeclaredSystem> declared = declared_horizontal_crs(header);
  const std::optional<LengthUnit> length =
      declared ? crs_horizontal_length_unit(declared->definition) : std::nullopt;
  const uint16_t unit_code = length ? length_unit_code_of_size(length->metres) : 0;
  header_lines(args.file, summary, units.horizontal, unit_code, console);
  crs_lines(summary, units.height, unit_refused, args.wkt, console);
  return ok_status();
}

}  // namespace ferlo::cli
