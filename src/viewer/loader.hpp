// The node loader threads: each open starts a few, which take node keys from one shared queue,
// read and decode the node with a file handle of their own and send its vertices back.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "base/channel.hpp"
#include "viewer/viewer.hpp"

namespace ferlo::viewer {

// The request queue of one open, shared by its loaders. Whoever holds the lock is the one
// loader waiting on the queue, so each request goes to whichever loader is free, in order.
struct SharedRequests {
  explicit SharedRequests(Receiver<VoxelKey> r) : receiver(std::move(r)) {}
  std::mutex lock;
  Receiver<VoxelKey> receiver;
};

// The body of one loader thread. It ends when the queue is closed and empty, when the
// loaded channel's receiver is gone (after the node it was decoding), or at once, with one
// failure "{path}: {error}", when the cloud file cannot be opened.
void run_view_loader(Sender<LoadedNode> loaded, std::shared_ptr<SharedRequests> requests,
                     SharedSource cloud);

// Starts `count` loader threads; nothing waits for them. A thread that cannot be started is a
// broken invariant.
void start_view_loaders(uint64_t count, const Sender<LoadedNode>& loaded,
                        const std::shared_ptr<SharedRequests>& requests, const SharedSource& cloud);

}  // namespace ferlo::viewer
