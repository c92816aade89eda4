/*
 * Runs the threads between request_node, which queues keys, and upload_loaded_nodes, which takes
 * the decoded vertices or failures they send back.
 */
#include "viewer/loader.hpp"

#include <optional>
#include <system_error>
#include <thread>

#include "base/files.hpp"
#include "base/text.hpp"
#include "viewer/holder.hpp"

namespace ferlo::viewer {

void run_view_loader(Sender<LoadedNode> loaded, std::shared_ptr<SharedRequests> requests,
                     SharedSource cloud) {
  auto file = InFile::open(cloud->path);
  if (!file) {
    // No key is given, so upload_loaded_nodes reports the text without marking a node as failed.
    loaded.send(NodeFailure{format("{}: {}", cloud->path, file.error()), std::nullopt});
    return;
  }
  for (;;) {
    std::optional<VoxelKey> key;
    {
      // Held while waiting for a key but dropped before decoding, so another loader can take the
      // next key meanwhile.
      std::lock_guard<std::mutex> g(requests->lock);
      key = requests->receiver.receive();
    }
    if (!key) break;
    auto node = copcview::decode_view_node(*file, *cloud, *key);
    LoadedNode answer = node ? LoadedNode(NodeVertices{*key, copcview::view_vertices(*node)})
                             : LoadedNode(NodeFailure{node.error(), *key});
    if (!loaded.send(std::move(answer))) break;
  }
}

void start_view_loaders(uint64_t count, const Sender<LoadedNode>& loaded,
                        const std::shared_ptr<SharedRequests>& requests,
                        const SharedSource& cloud) {
  for (uint64_t i = 0; i < count; ++i) {
    try {
      // The thread gets its own copies of the arguments, so it may outlive the caller's
      // references.
      std::thread(run_view_loader, loaded, requests, cloud).detach();
    } catch (const std::system_error&) {
      viewer_invariant_failed("a node loader thread could not be started");
    }
  }
}

}  // namespace ferlo::viewer
