// One run of `ferlo`: definition, parse, record, worker pool, handler, exit code.
#include <algorithm>
#include <thread>
#include <variant>

#include "base/pool.hpp"
#include "base/text.hpp"
#include "crs/catalogue.hpp"
#include "main/definition.hpp"
#include "main/handlers.hpp"
#include "vertical/declared.hpp"

namespace ferlo::cli {

void print_report(std::string_view report, Console& console) {
  console.out(report);
  if (console.one_destination) return;
  for (size_t at = 0; at < report.size();) {
    const size_t end = std::min(report.find('\n', at), report.size());
    const std::string_view line = report.substr(at, end - at);
    if (line.starts_with(kDeclaresOtherwise)) {
      console.err(ferlo::format("{}\n", line.substr(2)));  // without the report's indent
    }
    at = end + 1;
  }
}

namespace {

// One call operator per alternative: a subcommand without its handler does not compile.
template <class... F>
struct Handlers : F... {
  using F::operator()...;
};

}  // namespace

Status dispatch(const CliSubcommand& subcommand, Console& console) {
  return std::visit(Handlers{
                        [&](const Height& a) { return handle_height(a, console); },
                        [&](const Reproject& a) { return handle_reproject(a, console); },
                        [&](const Thin& a) { return handle_thin(a, console); },
                        [&](const Classify& a) { return handle_classify(a, console); },
                        [&](const Index& a) { return handle_index(a, console); },
                        [&](const ApplyEdits& a) { return handle_apply_edits(a, console); },
                        [&](const Assess& a) { return handle_assess(a, console); },
                        [&](const Merge& a) { return handle_merge(a, console); },
                        [&](const Colorize& a) { return handle_colorize(a, console); },
                        [&](const Ortho& a) { return handle_ortho(a, console); },
                        [&](const Ldp& a) { return handle_ldp(a, console); },
                        [&](const Geoid& a) { return handle_geoid(a, console); },
                        [&](const Info& a) { return handle_info(a, console); },
                        [&](const Crs& a) { return handle_crs(a, console); },
                        [&](const Zones& a) { return handle_zones(a, console); },
                    },
                    subcommand);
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

int run_cli(const std::vector<std::string>& argv, Console& terminal) {
  // What a run prints holds texts of the files it read (names, records): their control
  // characters are shown escaped, so a file cannot send sequences to the user's terminal.
  Console console{[&](std::string_view t) { terminal.out(printable_text(t, true)); },
                  [&](std::string_view t) { terminal.err(printable_text(t, true)); },
                  terminal.one_destination};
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
  // A line of presets.tsv that sets no preset is told where the presets are read, once a run,
  // before the answer: a preset the user asks for may be on it.
  set_presets_warning_sink(
      [&console](const std::string& w) { console.err(ferlo::format("WARNING: {}\n", w)); });
  Status status = dispatch(cli.subcommand, console);
  set_presets_warning_sink({});
  if (!status.ok()) {
    console.err(ferlo::format("error: {}\n", status.error()));
    return 1;
  }
  return 0;
}

}  // namespace ferlo::cli
