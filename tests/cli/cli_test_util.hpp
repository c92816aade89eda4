// Helpers shared by the command-line tests.
#pragma once

#include <gtest/gtest.h>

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

}  // namespace ferlo::cli::test
