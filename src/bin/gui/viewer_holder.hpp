// The 3D viewer's shared state, made empty at start-up; the viewer fills it on first use.
#pragma once

#include <algorithm>

namespace ferlo::gui {

struct ViewerHolder {
  // Threads that read and decode cloud nodes.
  unsigned loader_threads = 4;
};

// As many loader threads as logical processors, at most 6; 4 when the count is unknown (0).
inline unsigned loader_thread_count(unsigned logical_processors) {
  return logical_processors == 0 ? 4u : std::min(logical_processors, 6u);
}

}  // namespace ferlo::gui
