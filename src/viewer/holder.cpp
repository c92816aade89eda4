/*
 * Sets up the holder's state and lends it out through one flag: borrow() tests and sets it, and
 * the Borrow's destructor clears it for the next caller.
 */
#include "viewer/holder.hpp"

#include <cstdio>
#include <cstdlib>

#include "viewer/views.hpp"

namespace ferlo::viewer {

void viewer_invariant_failed(const char* what) {
  std::fprintf(stderr, "viewer: %s\n", what);
  std::abort();
}

ViewerHolder::ViewerHolder(uint64_t loader_threads) {
  state_.loader_threads = loader_threads;
  state_.views_file = views_path();
}

ViewerHolder::Borrow ViewerHolder::borrow() {
  if (borrowed_) viewer_invariant_failed("the viewer's holder is borrowed twice at once");
  borrowed_ = true;
  return Borrow(this);
}

}  // namespace ferlo::viewer
