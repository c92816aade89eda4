// One run of `ferlo`: definition, parse, record, worker pool, handler, exit code.
#include <thread>

#include "base/pool.hpp"
#include "base/text.hpp"
#include "main/definition.hpp"
#include "main/handlers.hpp"

namespace ferlo::cli {

Status dispatch(const CliSubcommand& subcommand, Console& console) {
  switch (subcommand.index()) {
    case 0:
      return handle_height(std::get<Height>(subcommand), console);
    case 1:
      return handle_reproject(std::get<Reproject>(subcommand), console);
    case 2:
      return handle_thin(std::get<Thin>(subcommand), console);
    case 3:
      return handle_classify(std::get<Classify>(subcommand), console);
    case 4:
      return handle_index(std::get<Index>(subcommand), console);
    case 5:
      return handle_apply_edits(std::get<ApplyEdits>(subcommand), console);
    case 6:
      return handle_assess(std::get<Assess>(subcommand), console);
    case 7:
      return handle_merge(std::get<Merge>(subcommand), console);
    case 8:
      return handle_colorize(std::get<Colorize>(subcommand), console);
    case 9:
      return handle_ortho(std::get<Ortho>(subcommand), console);
    case 10:
      return handle_ldp(std::get<Ldp>(subcommand), console);
    case 11:
      return handle_geoid(std::get<Geoid>(subcommand), console);
    case 12:
      return handle_info(std::get<Info>(subcommand), console);
    case 13:
      return handle_crs(std::get<Crs>(subcommand), console);
    case 14:
      return handle_zones(std::get<Zones>(subcommand), console);
  }
  return make_error("unknown subcommand");
}

std::variant<Cli, Refusal> parse_cli(const std::vector<std::string>& argv) {
  const CommandDef root = build_cli_command();
  ParseResult parsed = parse_args(root, argv);
  if (auto* r = std::get_if<Refusal>(&parsed)) return std::move(*r);
  Matches& matches = std::get<Matches>(parsed);
  Cli cli{take_threads(matches), Height{}};
  auto sub = subcommand_from_matches(root, matches);
  if (auto* e = std::get_if<ConversionError>(&sub)) {
    // Reported against a fresh definition, with the top-level usage line.
    const CommandDef fresh = build_cli_command();
    const std::string bin = argv.empty() ? fresh.name : program_name(argv[0]);
    return Refusal{2, render_refusal(e->message, usage_line({&fresh}, bin))};
  }
  cli.subcommand = std::move(std::get<CliSubcommand>(sub));
  return cli;
}

int run_cli(const std::vector<std::string>& argv, Console& console) {
  auto parsed = parse_cli(argv);
  if (auto* r = std::get_if<Refusal>(&parsed)) {
    (r->to_stdout() ? console.out : console.err)(r->text);
    return r->exit_code;
  }
  const Cli& cli = std::get<Cli>(parsed);
  if (cli.threads && *cli.threads > kMaxPoolWorkers) {
    // Refused before any file is touched: the system could not start that many threads.
    console.err(ferlo::format(
        "error: --threads {} is more than ferlo can start: it runs at most {} worker threads "
        "(this machine has {} logical processors)\n",
        *cli.threads, kMaxPoolWorkers, std::thread::hardware_concurrency()));
    return 1;
  }
  // Sized once, before any work; 0 leaves the size to the pool (one worker per processor).
  if (cli.threads) init_pool(static_cast<unsigned>(*cli.threads));
  Status status = dispatch(cli.subcommand, console);
  if (!status.ok()) {
    console.err(ferlo::format("error: {}\n", status.error()));
    return 1;
  }
  return 0;
}

}  // namespace ferlo::cli
