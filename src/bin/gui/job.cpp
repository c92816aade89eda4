#include "bin/gui/job.hpp"

#include <type_traits>

#include "base/text.hpp"
#include "bin/gui/jobs/page_jobs.hpp"

namespace ferlo::gui {
namespace {

// The kinds' words in a crash record, in kind order.
constexpr const char* kKindWords[] = {"height", "level shift", "reproject", "colorize",
                                      "merge",  "thin",        "classify",  "index"};

}  // namespace

std::string& job_output(Job& job) {
  return std::visit([](auto& j) -> std::string& { return j.output; }, job);
}

const std::string& job_output(const Job& job) {
  return std::visit([](const auto& j) -> const std::string& { return j.output; }, job);
}

std::vector<std::string> job_inputs(const Job& job) {
  return std::visit(
      [](const auto& j) -> std::vector<std::string> {
        using Kind = std::decay_t<decltype(j)>;
        if constexpr (std::is_same_v<Kind, MergeJob>) {
          return j.inputs;
        } else if constexpr (std::is_same_v<Kind, HeightJob>) {
          return {j.input, j.geoid};
        } else if constexpr (std::is_same_v<Kind, ColorizeJob>) {
          return {j.input, j.ortho};
        } else {
          return {j.input};
        }
      },
      job);
}

std::string running_job_text(const Job& job) {
  // Every row is two blanks, the label, then blanks to column 14; the first line is the word.
  return ferlo::format("              {}\n{}", kKindWords[job.index()],
                       std::visit([](const auto& j) { return running_rows(j); }, job));
}

}  // namespace ferlo::gui
