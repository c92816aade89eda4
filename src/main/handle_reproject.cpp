// The reproject subcommand: both CRS arguments resolved, the vertical datum taken from
// --vertical or from the input's own WKT, the pass run straight into DST or through the
// pending file of a COPC output.
#include "crs/resolve.hpp"
#include "lasio/reader.hpp"
#include "lasio/reproject.hpp"
#include "main/copc_output.hpp"
#include "main/handlers.hpp"
#include "vertical/crs_records.hpp"
#include "vertical/declared.hpp"

namespace ferlo::cli {

namespace {

ferlo::VerticalDatum library_datum(VerticalDatum v) {
  return v == VerticalDatum::Ellipsoidal ? ferlo::VerticalDatum::Ellipsoidal
                                         : ferlo::VerticalDatum::Msl;
}

// The input's WKT (its first usable WKT record, among the VLRs and then the EVLRs); the
// reader is closed with it.
std::optional<std::string> input_wkt_text(PointReader reader) {
  return find_wkt_record(reader.header());
}

}  // namespace

Status handle_reproject(const Reproject& args, Console& console) {
  FERLO_ASSIGN(const ResolvedCrs from, resolve_crs(args.from));
  FERLO_ASSIGN(const ResolvedCrs to, resolve_crs(args.to));
  // Only to learn what the input declares; an input that does not open is the pass's to report.
  std::optional<std::string> input_wkt;
  std::optional<LasHeader> input_header;
  if (auto reader = open_point_file(args.src)) {
    input_header = reader->header();
    input_wkt = input_wkt_text(std::move(*reader));
  }

  ReprojectParams params;
  if (args.vertical) {
    params.vertical_datum = library_datum(*args.vertical);
  } else if (input_wkt) {
    params.vertical_datum = vertical_kind_of_wkt(*input_wkt);
    params.vertical_name = vertical_crs_name_in_wkt(*input_wkt);
    // A third axis of ellipsoidal heights declares them too; the target has no such axis, so
    // they are declared as the datum's own vertical system, under its own label.
    if (!params.vertical_datum && heights_declared_in_wkt(*input_wkt)) {
      params.vertical_datum = ferlo::VerticalDatum::Ellipsoidal;
    }
  }
  if (!args.vertical && !params.vertical_datum && input_header) {
    // Heights that the GeoTIFF keys alone declare are carried with that declaration too.
    if (const std::optional<DeclaredHeights> d = declared_vertical_datum(*input_header)) {
      params.vertical_datum = d->datum;
      params.vertical_name = d->name.value_or(vertical_crs_label(d->datum, std::nullopt));
    }
  }
  params.target_wkt = to.wkt;
  params.source_proj = from.proj;
  params.target_proj = to.proj;
  params.source_name = from.name;
  params.target_name = to.name;
  params.target_label = to.label;

  const std::string src = args.src;
  FERLO_ASSIGN(std::string report, run_job_then_index(args.dst, [&](const std::string& out) {
                 return reproject_file(src, out, params);
               }));
  print_report(report, console);
  return ok_status();
}

}  // namespace ferlo::cli
