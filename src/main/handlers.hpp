// The subcommand handlers and the one run of the program.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "classify/params.hpp"
#include "main/records.hpp"

namespace ferlo::cli {

// Where a run writes: standard output and standard error, or a test's buffers.
struct Console {
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;
};

// One handler per subcommand: writes its results to `console.out` and returns success, or
// returns the run's one error text.
Status handle_height(const Height& args, Console& console);
Status handle_classify(const Classify& args, Console& console);
Status handle_index(const Index& args, Console& console);
Status handle_info(const Info& args, Console& console);
Status handle_crs(const Crs& args, Console& console);
Status handle_zones(const Zones& args, Console& console);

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
