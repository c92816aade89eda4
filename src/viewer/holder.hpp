// The viewer's holder: made at start-up, before any window is shown, and shared by the
// rendering hook and the 3D View callbacks. Each of them borrows it for the length of one call;
// a second borrow while one is active is a broken invariant and ends the process, so no
// callback may run a nested event loop or a synchronous render while it holds the borrow.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "viewer/viewer.hpp"

namespace ferlo::viewer {

// What the holder keeps across the `Viewer`'s life, and the `Viewer` itself.
struct HolderState {
  std::optional<Viewer> viewer;  // from the rendering hook's set-up to its teardown
  // The two "3D view" textures, drawn in turn, and their size in physical pixels.
  std::vector<GpuTextureId> targets;
  std::array<uint32_t, 2> target_size{0, 0};
  // Replaced textures kept for one more frame: the picture may still show one of them.
  std::vector<GpuTextureId> retired_targets;
  // The texture whose picture the page shows (0 none): the last one drawn without failure.
  GpuTextureId shown_target = 0;
  SharedSource pending_cloud;  // opened while no viewer existed; the set-up opens it
  std::shared_ptr<GpuBackend> device;
  uint8_t target_index = 0;
  std::array<float, 2> view_size{0, 0};               // logical pixels
  std::optional<std::array<double, 2>> last_pointer;  // physical pixels
  uint64_t loader_threads = 4;
  uint32_t class_mask = kAllClasses;
  // Where the kept views are read from and written to; the start-up sets it from the
  // program's environment.
  std::optional<std::string> views_file;
};

class ViewerHolder {
 public:
  // The views file defaults to the one this process's environment names.
  explicit ViewerHolder(uint64_t loader_threads = 4);
  ViewerHolder(const ViewerHolder&) = delete;
  ViewerHolder& operator=(const ViewerHolder&) = delete;

  class Borrow {
   public:
    Borrow(Borrow&& o) noexcept : holder_(std::exchange(o.holder_, nullptr)) {}
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;
    Borrow& operator=(Borrow&&) = delete;
    ~Borrow() {
      if (holder_) holder_->borrowed_ = false;
    }
    HolderState* operator->() const { return &holder_->state_; }
    HolderState& operator*() const { return holder_->state_; }

   private:
    friend class ViewerHolder;
    explicit Borrow(ViewerHolder* h) : holder_(h) {}
    ViewerHolder* holder_;
  };

  // Exclusive use for the caller's scope.
  Borrow borrow();
  bool borrowed() const { return borrowed_; }

 private:
  HolderState state_;
  bool borrowed_ = false;
};

// As many loader threads as logical processors, at most 6; 4 when the count is unknown (0).
inline uint64_t loader_thread_count(unsigned logical_processors) {
  return logical_processors == 0 ? 4u : std::min(logical_processors, 6u);
}

// Ends the process for a broken invariant of the viewer, after a line on standard error (the
// desktop program's crash hook records the abort).
[[noreturn]] void viewer_invariant_failed(const char* what);

}  // namespace ferlo::viewer
