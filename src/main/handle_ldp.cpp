// The ldp subcommand's design road: a site low-distortion projection from an origin and a
// scale factor or a site height, its report, and optionally a preset and a JSON backup.
#include <algorithm>
#include <cmath>
#include <optional>

#include "angle/angle.hpp"
#include "base/files.hpp"
#include "base/report.hpp"
#include "base/text.hpp"
#include "crs/catalogue.hpp"
#include "crs/ldp.hpp"
#include "geoid/geoid.hpp"
#include "ldpjson/ldpjson.hpp"
#include "main/handlers.hpp"

namespace ferlo::cli {

namespace {

struct Origin {
  double lon = 0, lat = 0;
};

Result<double> origin_angle(const std::string& text, std::string_view which,
                            Status (*in_range)(double)) {
  Result<double> angle = parse_angle(text);
  if (!angle) return make_error(ferlo::format("--at {}: {}", which, angle.error()));
  if (Status st = in_range(*angle); !st) {
    return make_error(ferlo::format("--at {}: {}", which, st.error()));
  }
  return *angle;
}

Result<Origin> read_origin(const Ldp& args) {
  if (args.at.size() != 2) return make_error("--at needs a longitude and a latitude");
  Origin o;
  FERLO_ASSIGN(o.lon, origin_angle(args.at[0], "longitude", check_longitude));
  FERLO_ASSIGN(o.lat, origin_angle(args.at[1], "latitude", check_latitude));
  return o;
}

// The export never replaces a file: not what the run reads (the geoid grid, the presets
// file), nor any other.
Status check_export_path(const Ldp& args) {
  if (!args.export_) return ok_status();
  const std::string& out = *args.export_;
  if (args.geoid && same_file(*args.geoid, out)) return make_error(same_input_output_text(out));
  if (const auto presets = presets_path(); presets && same_file(*presets, out)) {
    return make_error(
        ferlo::format("{} is the presets file; export the backup to a file of its own", out));
  }
  // Refused before the report and the save, so that a run that cannot export changes nothing.
  if (path_exists(out)) return make_error(refuse_overwrite_text(out));
  return ok_status();
}

Status check_offsets(const Ldp& args) {
  if (Status st = check_false_offset(args.false_easting); !st) {
    return make_error(ferlo::format("--false-easting: {}", st.error()));
  }
  if (Status st = check_false_offset(args.false_northing); !st) {
    return make_error(ferlo::format("--false-northing: {}", st.error()));
  }
  return ok_status();
}

// N at the site from the geoid grid, for an MSL --height; none for an ellipsoidal one.
Result<std::optional<double>> site_geoid_n(const Ldp& args, const Origin& o) {
  if (args.height_is == VerticalDatum::Ellipsoidal) return std::optional<double>();
  if (!args.geoid) {
    return make_error(
        "--height is MSL, so --geoid is needed to convert it to an ellipsoidal height.\n"
        "Pass --height-is ellipsoidal if it already is one.");
  }
  FERLO_ASSIGN(const GeoidGrid grid, open_geoid_grid(*args.geoid, 1.0));
  const std::optional<double> n = geoid_n_at(grid, o.lon, o.lat);
  if (!n) {
    return make_error(ferlo::format(
        "lon {}, lat {} is outside {}\n  covers lon {:.4f} .. {:.4f}, lat {:.4f} .. {:.4f}", o.lon,
        o.lat, *args.geoid, grid.lon0, grid.lon_east(), grid.lat0, grid.lat_north()));
  }
  return n;
}

// Whether the scale factor is worked through the geoid grid: an MSL --height with --geoid.
bool reads_geoid(const Ldp& args) {
  return !args.k0 && args.height && args.height_is != VerticalDatum::Ellipsoidal && args.geoid;
}

// The scale factor, and N where it was worked from an MSL height through the geoid.
struct SiteScale {
  double k0 = 1;
  std::optional<double> geoid_n;
};

// A refusal of the site height names the option it came from.
Result<double> option_named(Result<double> k0) {
  if (k0 || !k0.error().starts_with("height ")) return k0;
  return make_error("--" + k0.error());
}

// Nothing is printed here: the geoid lines wait until every check has passed.
Result<SiteScale> scale_factor(const Ldp& args, const Origin& o) {
  SiteScale s;
  if (args.k0) {
    if (Status st = check_k0(*args.k0); !st) return make_error("--" + st.error());
    s.k0 = *args.k0;
    return s;
  }
  if (!args.height) return make_error("--k0 or --height is needed");
  FERLO_ASSIGN(s.geoid_n, site_geoid_n(args, o));
  // Worked from h, after the geoid, as the scale factor is; a refusal quotes --height as given.
  FERLO_ASSIGN(s.k0,
               option_named(ldp_k0_for_site_height(*args.height, s.geoid_n.value_or(0), o.lat)));
  return s;
}

void print_geoid_lines(double height, double n, Console& console) {
  console.out(report_line("geoid", ferlo::format("N = {:+.3f} m at the site", n)) + "\n");
  console.out(report_line("height",
                          ferlo::format("{:.3f} MSL  ->  {:.3f} ellipsoidal", height, height + n)) +
              "\n");
}

// -0 prints as +0 where a sign is shown.
double signed_zero_free(double v) { return v + 0.0; }

void print_design(const LdpDefinition& d, double extent, Console& console) {
  auto line = [&](const std::string& text) { console.out(text + "\n"); };
  const double r = ldp_mean_radius(d.lat_origin_dd);
  line(report_line("origin", ferlo::format("Lat {}   Lon {}", format_dms(d.lat_origin_dd),
                                           format_dms(d.lon_origin_dd))));
  line(ferlo::format("{}{:.8f}, {:.8f} dd", kContinuation, d.lat_origin_dd, d.lon_origin_dd));
  line(report_line("scale factor", ferlo::format("{:.9f}  ({:+.2f} ppm)", d.k0,
                                                 signed_zero_free((d.k0 - 1) * 1e6))));
  line(report_line(
      "surface", ferlo::format("{:+.3f} m ellipsoidal", signed_zero_free(ldp_surface_height(d)))));
  const double growth = extent * extent / (2 * r * r) * 1e6;
  line(ferlo::format("  at {:.0f} m out    {:+.4f} ppm, i.e. {:+.4f} mm per km", extent, growth,
                     growth));
  line("");
  line(ldp_proj_string(d));
}

}  // namespace

std::string ldp_note(std::string_view lead, const LdpDefinition& d) {
  return ferlo::format("{}, surface {:+.1f} m", lead, signed_zero_free(ldp_surface_height(d)));
}

std::string code_for_shell(std::string_view code) {
  const auto plain = [](unsigned char c) {
    return c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9') ||
           std::string_view("@%+=:,./-_").find(static_cast<char>(c)) != std::string_view::npos;
  };
  if (!code.empty() && std::all_of(code.begin(), code.end(), plain)) return std::string(code);
  std::string quoted = "'";
  for (const char c : code) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

Status run_ldp_design(const Ldp& args, Console& console) {
  const std::string& name = *args.name;
  if (Status st = check_ldp_name(name); !st) {
    return make_error(ferlo::format("--name: {}", st.error()));
  }
  FERLO_TRY(check_export_path(args));
  FERLO_ASSIGN(const Origin origin, read_origin(args));
  FERLO_TRY(check_offsets(args));
  if (Status st = check_ldp_extent(args.extent); !st) return make_error("--" + st.error());
  // A height that is no number gives no scale factor: refused before the geoid is opened.
  if (args.height) {
    if (Status st = check_site_height(*args.height); !st) return make_error("--" + st.error());
  }
  const auto design = [&](double k0) {
    LdpDefinition d;
    d.name = name;
    d.projection_type = args.type == ProjectionType::Lcc ? LdpProjection::LCC : LdpProjection::TM;
    d.lon_origin_dd = origin.lon;
    d.lat_origin_dd = origin.lat;
    d.k0 = k0;
    d.false_easting = args.false_easting;
    d.false_northing = args.false_northing;
    return d;
  };
  // A cone that cannot be had is the origin's fault: refused before the geoid grid is read
  // for the scale factor (and again below, with the scale factor worked out).
  if (reads_geoid(args)) {
    if (Status st = check_ldp_cone(design(1.0)); !st)
      return make_error("--type lcc: " + st.error());
  }
  FERLO_ASSIGN(const SiteScale scale, scale_factor(args, origin));
  const LdpDefinition d = design(scale.k0);
  FERLO_TRY(check_ldp_numbers(d));
  if (Status st = check_ldp_cone(d); !st) return make_error("--type lcc: " + st.error());
  if (scale.geoid_n) print_geoid_lines(*args.height, *scale.geoid_n, console);
  print_design(d, args.extent, console);

  const std::string note = ldp_note("site LDP", d);
  if (args.save) {
    const std::string code = ferlo::format("my:{}", name);
    FERLO_ASSIGN(const std::string path,
                 save_ldp_preset(code, name, note, ldp_proj_string(d), ldp_wkt(d)));
    console.out(ferlo::format("\nsaved to {}\nuse it as:  --to {}\n", path, code_for_shell(code)));
  } else {
    console.out("\nNot saved. Add --save to keep it, or paste the string above into --to.\n");
  }
  if (args.export_) {
    LdpDefinition exported = d;
    exported.description = note;
    FERLO_TRY(write_ldp_backup(*args.export_, exported));
    console.out(ferlo::format("exported to {}\n", *args.export_));
  }
  return ok_status();
}

Status handle_ldp(const Ldp& args, Console& console) {
  if (args.import_) return run_ldp_import(*args.import_, args.save, console);
  if (!args.name) return make_error("--name is needed, or --import a file");
  return run_ldp_design(args, console);
}

}  // namespace ferlo::cli
