#include "bin/gui/job.hpp"

#include "base/text.hpp"

namespace ferlo::gui {
namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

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

std::string index_job_summary(const IndexJob& job, uint64_t points) {
  return ferlo::format("Index\n  points  {}\n  span    {}\n  ->      {}", points, job.span,
                       job.output);
}

std::string running_job_text(const Job& job) {
  // Every row is two blanks, the label, then blanks to column 14; the first line is the word.
  const std::string head = ferlo::format("              {}", kKindWords[job.index()]);
  return std::visit(
      Overloaded{
          [&](const IndexJob& j) {
            return ferlo::format(
                "{}\n  span        {}\n  memory      {} GB\n  in          {}\n  out         {}",
                head, j.span, j.memory_gb, j.input, j.output);
          },
          // The other kinds' rows come with their pages.
          [&](const auto& j) { return ferlo::format("{}\n  out         {}", head, j.output); },
      },
      job);
}

}  // namespace ferlo::gui
