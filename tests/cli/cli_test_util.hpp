// Helpers shared by the command-line tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "main/handlers.hpp"

namespace ferlo::cli::test {

// The exit code and text of a command line that stops in the parser (help, version or a
// refusal); a command line that parses gives code -1 and no text.
struct Stop {
  int code = -1;
  std::string text;
};

inline Stop stop_of(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ferlo"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = parse_cli(argv);
  if (auto* s = std::get_if<Refusal>(&r)) return Stop{s->exit_code, s->text};
  return Stop{};
}

// The record of a command line that parses; fails the test otherwise.
inline Cli cli_of(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ferlo"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = parse_cli(argv);
  if (auto* s = std::get_if<Refusal>(&r)) {
    ADD_FAILURE() << "refused: " << s->text;
    return Cli{std::nullopt, Height{}};
  }
  return std::get<Cli>(std::move(r));
}

// Splits a command line at blanks (the tests' command lines quote nothing).
inline std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ') ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

// The exit code and both streams of one run of the program.
struct Outcome {
  int code = 0;
  std::string out;
  std::string err;
};

// Runs the program in process with `args` after its name, the streams captured.
inline Outcome run_ferlo(const std::vector<std::string>& args) {
  Outcome r;
  Console console{[&](std::string_view t) { r.out += t; }, [&](std::string_view t) { r.err += t; }};
  std::vector<std::string> argv = {"ferlo"};
  argv.insert(argv.end(), args.begin(), args.end());
  r.code = run_cli(argv, console);
  return r;
}

// The same for `head` (a subcommand, say) followed by `args`.
inline Outcome run_ferlo(std::vector<std::string> head, const std::vector<std::string>& args) {
  head.insert(head.end(), args.begin(), args.end());
  return run_ferlo(head);
}

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Compares a text with its golden file of tests/cli/golden; FERLO_UPDATE_GOLDEN=1 rewrites the
// golden file from the text instead.
inline void check_golden(const std::string& name, const std::string& actual) {
  const std::string path = std::string(FERLO_SOURCE_DIR) + "/tests/cli/golden/" + name + ".txt";
  if (std::getenv("FERLO_UPDATE_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  EXPECT_EQ(read_text(path), actual)
      << "golden file " << path << " (set FERLO_UPDATE_GOLDEN=1 to regenerate)";
}

}  // namespace ferlo::cli::test
