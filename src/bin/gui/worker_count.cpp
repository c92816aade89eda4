/*
 * Keeps a mutex-guarded count of live workers; enter() must run before the wait it should hold up.
 */
#include "bin/gui/worker_count.hpp"

namespace ferlo::gui {

void WorkerCount::enter() {
  std::lock_guard lock(mutex_);
  ++live_;
}

void WorkerCount::leave() {
  std::lock_guard lock(mutex_);
  --live_;
  none_left_.notify_all();
}

void WorkerCount::wait_for_none() {
  std::unique_lock lock(mutex_);
  none_left_.wait(lock, [this] { return live_ == 0; });
}

}  // namespace ferlo::gui
