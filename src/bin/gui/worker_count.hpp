// How many worker threads of one kind are still alive, so that the program can wait for none
// left before it ends: a job's or a save's output is then either whole or removed.
#pragma once

#include <condition_variable>
#include <mutex>

namespace ferlo::gui {

class WorkerCount {
 public:
  void enter();
  void leave();
  void wait_for_none();

 private:
  std::mutex mutex_;
  std::condition_variable none_left_;
  int live_ = 0;
};

}  // namespace ferlo::gui
