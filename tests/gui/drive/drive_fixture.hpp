// The driver's tests: the real program and its test driver run as child processes, headless,
// each with a home folder of its own.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/child.hpp"

namespace ferlo::gui::test {

class Drive : public testing::Test {
 protected:
  void SetUp() override {
    home_ = std::filesystem::temp_directory_path() /
            ("ferlo-drive-" + std::to_string(::getpid()) + "-" +
             testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_ / "runtime");
    std::filesystem::permissions(home_ / "runtime", std::filesystem::perms::owner_all);
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

  std::map<std::string, std::string> env(const std::string& platform = "offscreen") const {
    return {{"QT_QPA_PLATFORM", platform},
            {"FERLO_NO_3D", ""},
            {"HOME", home_.string()},
            {"XDG_RUNTIME_DIR", (home_ / "runtime").string()}};
  }
  ChildResult drive(const std::vector<std::string>& commands,
                    const std::vector<std::string>& program_args = {},
                    const std::map<std::string, std::string>& extra_env = {}) const {
    std::vector<std::string> argv{FERLO_GUI_DRIVE};
    for (const auto& c : commands) {
      argv.push_back("-e");
      argv.push_back(c);
    }
    if (!program_args.empty()) {
      argv.push_back("--");
      argv.insert(argv.end(), program_args.begin(), program_args.end());
    }
    std::map<std::string, std::string> set = env();
    std::vector<std::string> unset;
    for (const char* name : {"USERPROFILE", "FERLO_TAB", "FERLO_OPEN_VIEW"}) {
      if (extra_env.count(name) == 0) unset.push_back(name);
    }
    if (gpu_) {
      set.erase("FERLO_NO_3D");
      unset.push_back("FERLO_NO_3D");
    }
    if (homeless_) {
      set.erase("HOME");
      unset.push_back("HOME");
    }
    for (const auto& [k, v] : extra_env) set[k] = v;
    return run_child(argv, set, unset);
  }

  std::filesystem::path home_;
  // Runs the program with neither USERPROFILE nor HOME set.
  bool homeless_ = false;
  // Runs the program with its 3D view, where the platform can give it one.
  bool gpu_ = false;
};

// The lines of one printed list property: the output between two marker lines.
inline std::vector<std::string> lines_between(const std::string& out, const std::string& from,
                                              const std::string& to) {
  std::vector<std::string> lines;
  const size_t a = out.find(from + "\n");
  const size_t b = out.find(to + "\n", a);
  if (a == std::string::npos || b == std::string::npos) return lines;
  std::istringstream in(out.substr(a + from.size() + 1, b - a - from.size() - 1));
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

}  // namespace ferlo::gui::test
