// The subcommand handlers and the one run of the program.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "assess/assess.hpp"
#include "base/result.hpp"
#include "classify/params.hpp"
#include "crs/ldp.hpp"
#include "geoid/geoid.hpp"
#include "main/records.hpp"
#include "thin/params.hpp"

namespace ferlo::cli {

// Where a run writes: standard output and standard error, or a test's buffers.
struct Console {
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;
  // Both reach the same file or terminal (`2>&1 | tee log`, or a terminal alone), where a line
  // written to both would be read twice.
  bool one_destination = false;
};

// Prints the report on standard output and, on standard error as well, each of its warnings
// that the input's own records say otherwise ("WARNING: the input declares ..."), so that a
// report sent to a file still shows them; not where both outputs reach one destination.
void print_report(std::string_view report, Console& console);

// One handler per subcommand: writes its results to `console.out` and returns success, or
// returns the run's one error text.
Status handle_height(const Height& args, Console& console);
Status handle_thin(const Thin& args, Console& console);
Status handle_classify(const Classify& args, Console& console);
Status handle_reproject(const Reproject& args, Console& console);
Status handle_colorize(const Colorize& args, Console& console);
Status handle_index(const Index& args, Console& console);
Status handle_apply_edits(const ApplyEdits& args, Console& console);
Status handle_info(const Info& args, Console& console);
Status handle_crs(const Crs& args, Console& console);
Status handle_zones(const Zones& args, Console& console);
Status handle_ortho(const Ortho& args, Console& console);
Status handle_merge(const Merge& args, Console& console);
Status handle_geoid(const Geoid& args, Console& console);
Status handle_ldp(const Ldp& args, Console& console);
Status handle_assess(const Assess& args, Console& console);

// The two roads of ldp: a design from --name, --at and --k0 or --height; the definitions of
// an LDP JSON backup (--import).
Status run_ldp_design(const Ldp& args, Console& console);
Status run_ldp_import(const std::string& path, bool save, Console& console);

// A preset's note: "{lead}, surface {:+.1} m" with the definition's surface height.
std::string ldp_note(std::string_view lead, const LdpDefinition& d);

// A preset code as it can be pasted after --to into a shell: as it is when it holds only
// letters, digits and @%+=:,./-_ (or non-ASCII text), else in single quotes ('my:Site A'),
// a single quote in it written '\''.
std::string code_for_shell(std::string_view code);

// The assess arm's conversions: the two ground-class sets (each needs a class), and the
// --patch values in order (NAME:E:N takes the --size value).
Result<GroundClassSets> assess_ground_sets(const std::string& a_ground,
                                           const std::string& b_ground);
Result<std::vector<PatchSpec>> assess_patches_of(const Prepare& args);

// The probe report of `height --probe`: the grid's extent, then N at the point with what each
// direction of conversion would do there; an error when the grid gives no N there.
Status print_geoid_probe(const GeoidGrid& grid, double lon, double lat, Console& console);
// On standard error, the warning that no geoid anywhere reaches an N as far from 0 as `n` (the
// probe's value, or the largest of a grid's): a grid in other units or with its sign wrong.
void warn_if_implausible_n(double n, Console& console);

// Two grids compared at the nodes of the first, walked south to north and west to east.
struct GridComparison {
  double largest_lon = 0, largest_lat = 0;  // where |difference| is largest (first such node)
  uint64_t compared = 0;
  uint64_t outside = 0;                               // nodes where either grid gives no N
  double lowest = 0, highest = 0, mean = 0, rms = 0;  // of N(first) - N(second), metres
};
GridComparison compare_geoid_grids(const GeoidGrid& first, const GeoidGrid& second);

// The thin arm's conversions: a target density in points per square metre as the 2D grid
// of cell 1/sqrt(density) (shared with the desktop program); the whole thin parameter record
// of a `Thin` record.
using thin::grid_for_density;
Result<thin::ThinParams> thin_params_of(const Thin& args);

// The classification record of a classify command line: its classes read in order (the
// first text that is no class ends it), every number passed on as typed.
Result<ClassifyParams> classify_params_from(const Classify& args);

// Runs the handler of the subcommand's variant.
Status dispatch(const CliSubcommand& subcommand, Console& console);

// Parses a whole command line (program name first) into the top-level record, or into the
// text and exit code with which the run ends here (help, version, refusals).
std::variant<Cli, Refusal> parse_cli(const std::vector<std::string>& argv);

// One invocation from the argument list to the exit code: parse, convert, size the worker
// pool, dispatch, and report an error as "error: " and its text.
int run_cli(const std::vector<std::string>& argv, Console& console);

}  // namespace ferlo::cli
