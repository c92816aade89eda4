// The ldp subcommand's import road: every definition of an LDP JSON backup read and checked,
// then reported and, with --save, saved as presets one by one.
#include "angle/angle.hpp"
#include "base/report.hpp"
#include "base/text.hpp"
#include "crs/ldp.hpp"
#include "ldpjson/ldpjson.hpp"
#include "main/handlers.hpp"

namespace ferlo::cli {

namespace {

// With --save, the note of each preset is its description: checked for every definition
// before anything is printed or saved.
Status check_descriptions(std::string_view path, const LdpBackup& defs) {
  for (const LdpDefinition& d : defs) {
    if (Status st = check_preset_field("the description", d.description); !st) {
      return make_error(text_context(path, text_context(d.name, st.error())));
    }
  }
  return ok_status();
}

// (Adding 0.0 turns -0 into +0 where a sign is printed.)
void print_entry(const LdpDefinition& d, Console& console) {
  auto line = [&](const std::string& text) { console.out(text + "\n"); };
  line(d.name);
  line(report_line("origin", ferlo::format("Lat {}   Lon {}", format_dms(d.lat_origin_dd),
                                           format_dms(d.lon_origin_dd))));
  line(report_line("scale factor",
                   ferlo::format("{:.9f}  ({:+.2f} ppm)", d.k0, (d.k0 - 1) * 1e6 + 0.0)));
  line(report_line("surface", ferlo::format("{:+.3f} m ellipsoidal", ldp_surface_height(d) + 0.0)));
  line("  " + ldp_proj_string(d));
}

}  // namespace

Status run_ldp_import(const std::string& path, bool save, Console& console) {
  FERLO_ASSIGN(const LdpBackup defs, read_ldp_backup(path));
  if (save) FERLO_TRY(check_descriptions(path, defs));
  console.out(ferlo::format("{}\n  {} definition(s)\n\n", path, defs.size()));
  for (const LdpDefinition& d : defs) {
    print_entry(d, console);
    if (save) {
      const std::string code = ferlo::format("my:{}", d.name);
      const std::string note = d.description.empty() ? ldp_note("imported LDP", d) : d.description;
      FERLO_ASSIGN(const std::string saved,
                   save_ldp_preset(code, d.name, note, ldp_proj_string(d), ldp_wkt(d)));
      console.out(
          ferlo::format("  saved to {}   use it as:  --to {}\n", saved, code_for_shell(code)));
    }
    console.out("\n");
  }
  if (!save) console.out("Not saved. Add --save to keep them.\n");
  return ok_status();
}

}  // namespace ferlo::cli
