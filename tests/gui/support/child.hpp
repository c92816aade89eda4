// Runs a program as a child process and collects what it wrote and how it ended.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ferlo::gui::test {

struct ChildResult {
  int exit_code = -1;  // -1 when it ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

// `set` adds or replaces variables of this process's environment, `unset` removes some.
ChildResult run_child(const std::vector<std::string>& argv,
                      const std::map<std::string, std::string>& set = {},
                      const std::vector<std::string>& unset = {},
                      const std::optional<std::string>& working_folder = std::nullopt);

}  // namespace ferlo::gui::test
