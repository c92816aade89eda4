// A job arm that runs the program's own, holding its first progress report until the test lets
// it go, so a Cancel pressed (or a window closed) meanwhile is seen at the next report.
#pragma once

#include <future>
#include <memory>
#include <mutex>

#include "bin/gui/job_runner.hpp"

namespace ferlo::gui::test {

struct Gate {
  std::promise<void> reached;  // set when the first report arrives
  std::promise<void> opened;   // set by the test to let it go on
  std::shared_future<void> open = opened.get_future().share();
  std::once_flag first;
};

inline JobArm gated_arm(std::shared_ptr<Gate> gate) {
  return [gate](Job& job, const ArmContext& context) {
    ArmContext held = context;
    held.progress = [gate, &context](uint64_t done, uint64_t total) {
      std::call_once(gate->first, [&] {
        gate->reached.set_value();
        gate->open.wait();
      });
      return context.progress(done, total);
    };
    return run_job_arm(job, held);
  };
}

}  // namespace ferlo::gui::test
