// The node loader threads, on COPC files of many nodes made from the generator's shapes.
#include "viewer/loader.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "base/files.hpp"
#include "copcview/view_fixtures.hpp"
#include "support/test_support.hpp"
#include "viewer/open.hpp"

namespace ferlo::viewer {
namespace {

using test::vertex_bytes;
using test::VertexBytes;

// Checks loader threads that take node keys from one shared request queue, decode those nodes from
// a COPC file and answer on a second channel with vertices or a failure. The expected vertices
// come from decoding the same file on the test's own thread, and the two are compared as bytes.
// Tests that need the loaders to end use a Crew, whose threads can be joined; the others go
// through a Viewer and open_view_cloud. Which channel end is dropped, and whether before or after
// the join, is what decides how the loaders stop.
std::vector<VertexBytes> bytes_of(const std::vector<ViewVertex>& vertices) {
  std::vector<VertexBytes> out;
  for (const ViewVertex& v : vertices) out.push_back(vertex_bytes(v));
  return out;
}

// What each node of the cloud decodes to, read here on the test's own thread.
std::map<VoxelKey, std::vector<VertexBytes>> decoded_nodes(const copcview::CopcSource& s) {
  auto file = InFile::open(s.path);
  // The ASSERT macros need a function returning void, so a broken fixture aborts here instead.
  if (!file) std::abort();
  std::map<VoxelKey, std::vector<VertexBytes>> out;
  for (const Entry& e : s.entries) {
    auto node = copcview::decode_view_node(*file, s, e.key);
    if (!node) std::abort();
    out[e.key] = bytes_of(copcview::view_vertices(*node));
  }
  return out;
}

class ViewLoaders : public testing::Test {
 protected:
  // The files are made once for the whole suite and shared by its tests, so a test that needs a
  // damaged or missing file works on a copy of the file or of its source.
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    box_ = new std::string(test::shape_copc(dir_->path(), "box", "box", 7, 200000, 16));
    cone_ = new std::string(test::shape_copc(dir_->path(), "cone", "cone", 6, 30000, 16));
  }
  static void TearDownTestSuite() {
    delete box_;
    delete cone_;
    delete dir_;
  }

  // Loader threads of our own, so that the test can wait for them to end.
  struct Crew {
    Receiver<LoadedNode> loaded;
    Sender<VoxelKey> requests;
    std::shared_ptr<SharedRequests> queue;
    std::vector<std::thread> threads;

    // Each thread gets its own copy of the loaded sender, and the constructor's copy dies on
    // return. The loaded channel therefore reads as Disconnected once the last loader has ended
    // and the answers are drained.
    Crew(const SharedSource& cloud, int count) {
      auto [request_sender, request_receiver] = make_channel<VoxelKey>();
      auto [loaded_sender, loaded_receiver] = make_channel<LoadedNode>();
      requests = std::move(request_sender);
      loaded = std::move(loaded_receiver);
      // The Crew shares ownership of the queue, so the request receiver outlives the loaders:
      // sends still succeed, and leftover requests can be inspected, after they end.
      queue = std::make_shared<SharedRequests>(std::move(request_receiver));
      for (int i = 0; i < count; ++i) {
        threads.emplace_back(run_view_loader, loaded_sender, queue, cloud);
      }
    }
    // Blocks until the loaders end, so a test first has to give them a reason to stop. It must run
    // before the Crew is destroyed, because destroying a joinable std::thread terminates the
    // program.
    void join() {
      for (auto& t : threads) t.join();
      threads.clear();
    }
  };

  static test::TempDir* dir_;
  static std::string* box_;
  static std::string* cone_;
};

test::TempDir* ViewLoaders::dir_ = nullptr;
std::string* ViewLoaders::box_ = nullptr;
std::string* ViewLoaders::cone_ = nullptr;

TEST_F(ViewLoaders, EveryRequestedNodeArrivesOnceWithItsVertices) {
  const SharedSource cloud = test::open_source(*box_);
  ASSERT_GT(cloud->entries.size(), 30u);
  const auto want = decoded_nodes(*cloud);
  Viewer v(kAllClasses, {});
  open_view_cloud(v, cloud, 6);
  for (const Entry& e : cloud->entries) ASSERT_TRUE(v.requests->send(e.key));
  std::set<VoxelKey> seen;
  for (size_t i = 0; i < cloud->entries.size(); ++i) {
    auto message = v.loaded->receive();
    ASSERT_TRUE(message);
    // The failure text is evaluated only when the check fails, which is when the variant holds a
    // NodeFailure.
    ASSERT_TRUE(std::holds_alternative<NodeVertices>(*message))
        << std::get<NodeFailure>(*message).text;
    const auto& node = std::get<NodeVertices>(*message);
    EXPECT_TRUE(seen.insert(node.key).second) << key_text(node.key);
    EXPECT_EQ(node.vertices.size(), static_cast<size_t>(cloud->by_key.at(node.key).point_count));
    // Comparing inside EXPECT_TRUE makes a mismatch print the node's key rather than whole vertex
    // arrays.
    EXPECT_TRUE(bytes_of(node.vertices) == want.at(node.key)) << key_text(node.key);
  }
  EXPECT_EQ(seen.size(), cloud->entries.size());
  // Empty, not Disconnected: the viewer still holds the request sender, so the loaders are alive
  // and waiting.
  EXPECT_TRUE(std::holds_alternative<Empty>(v.loaded->try_receive()));
}

TEST_F(ViewLoaders, DroppingTheRequestSenderEndsEveryLoader) {
  const SharedSource cloud = test::open_source(*cone_);
  Crew crew(cloud, 8);
  for (const Entry& e : cloud->entries) ASSERT_TRUE(crew.requests.send(e.key));
  crew.requests.reset();
  // Every queued request is still decoded before the loaders see the queue closed.
  crew.join();
  size_t answers = 0;
  for (;;) {
    auto m = crew.loaded.try_receive();
    const LoadedNode* node = std::get_if<LoadedNode>(&m);
    // After the join no answer can still be on its way, so try_receive is enough. A failure also
    // ends the loop and leaves the count short.
    if (node == nullptr || !std::holds_alternative<NodeVertices>(*node)) break;
    ++answers;
  }
  EXPECT_EQ(answers, cloud->entries.size());
  EXPECT_TRUE(std::holds_alternative<Disconnected>(crew.loaded.try_receive()));
}

TEST_F(ViewLoaders, DroppingTheLoadedReceiverEndsEachLoaderAfterItsNode) {
  const SharedSource cloud = test::open_source(*box_);
  Crew crew(cloud, 6);
  // Twenty rounds queue far more work than six loaders finish before the receiver is dropped.
  for (int round = 0; round < 20; ++round) {
    for (const Entry& e : cloud->entries) ASSERT_TRUE(crew.requests.send(e.key));
  }
  ASSERT_TRUE(crew.loaded.receive());
  crew.loaded.reset();
  // The request sender lives on and the queue is far from empty, yet every loader ends.
  crew.join();
  EXPECT_TRUE(std::holds_alternative<VoxelKey>(crew.queue->receiver.try_receive()));
}

TEST_F(ViewLoaders, AFileThatCannotBeOpenedGivesOneFailurePerLoader) {
  auto gone = std::make_shared<copcview::CopcSource>(*test::open_source(*cone_));
  gone->path = dir_->file("moved away.copc.laz");
  Crew crew(gone, 6);
  for (const Entry& e : gone->entries) ASSERT_TRUE(crew.requests.send(e.key));
  // The request sender is still held here, so this join returns only if the loaders end by
  // themselves on the failed open.
  crew.join();
  crew.requests.reset();
  int failures = 0;
  for (;;) {
    auto m = crew.loaded.try_receive();
    if (std::holds_alternative<Disconnected>(m)) break;
    ASSERT_TRUE(std::holds_alternative<LoadedNode>(m));
    const LoadedNode& node = std::get<LoadedNode>(m);
    ASSERT_TRUE(std::holds_alternative<NodeFailure>(node));
    EXPECT_EQ(std::get<NodeFailure>(node).text,
              gone->path + ": No such file or directory (os error 2)");
    // The failure belongs to the file and not to a node, so it carries no key.
    EXPECT_FALSE(std::get<NodeFailure>(node).key);
    ++failures;
  }
  EXPECT_EQ(failures, 6);
}

TEST_F(ViewLoaders, AFileCutShortFailsTheNodesPastTheCutAndLoadsTheRest) {
  const std::string copy = dir_->file("cut.copc.laz");
  std::vector<uint8_t> bytes = test::read_file_bytes(*cone_);
  test::write_file_bytes(copy, bytes);
  // Opened while the file is whole, so the entries still describe chunks that the cut then
  // removes.
  const SharedSource cloud = test::open_source(copy);
  bytes.resize(bytes.size() * 2 / 3);
  remove_file_quietly(copy);
  test::write_file_bytes(copy, bytes);
  Crew crew(cloud, 4);
  size_t past = 0;
  for (const Entry& e : cloud->entries) {
    ASSERT_TRUE(crew.requests.send(e.key));
    // With 600 bytes left, a chunk at offset 580 of 40 bytes ends at 620 and counts as past the
    // cut; one ending exactly at 600 still loads.
    if (e.offset + static_cast<uint64_t>(e.byte_size) > bytes.size()) ++past;
  }
  ASSERT_GT(past, 0u);
  std::set<std::string> failures;
  size_t loaded = 0;
  for (size_t i = 0; i < cloud->entries.size(); ++i) {
    auto m = crew.loaded.receive();
    ASSERT_TRUE(m);
    if (const auto* f = std::get_if<NodeFailure>(&*m)) {
      failures.insert(f->text);
      // The failure names its node for the frame, which gives back its request slot.
      ASSERT_TRUE(f->key);
      const Entry& e = cloud->by_key.at(*f->key);
      EXPECT_GT(e.offset + static_cast<uint64_t>(e.byte_size), bytes.size());
      EXPECT_NE(f->text.find(key_text(*f->key)), std::string::npos);
    } else {
      ++loaded;
    }
  }
  // Each text contains its node's key, so the set holds one text per failed node and its size can
  // be compared with the count.
  EXPECT_EQ(failures.size(), past);
  EXPECT_EQ(loaded, cloud->entries.size() - past);
  for (const std::string& f : failures) {
    EXPECT_NE(f.find("runs past the end of the file"), std::string::npos) << f;
  }
  // Loaders carry on after a failed node, so the sender has to go before the join or the join
  // would never return.
  crew.requests.reset();
  crew.join();
}

// A second open while the first cloud's nodes load: the old loaders' answers have nowhere to
// go, and everything the new channel yields is the new cloud's.
TEST_F(ViewLoaders, ASecondOpenLetsNoOldNodeThrough) {
  const SharedSource first = test::open_source(*box_);
  const SharedSource second = test::open_source(*cone_);
  const auto want = decoded_nodes(*second);
  Viewer v(kAllClasses, {});
  open_view_cloud(v, first, 6);
  // Three rounds keep the first cloud's loaders busy when the second open comes.
  for (int round = 0; round < 3; ++round) {
    for (const Entry& e : first->entries) ASSERT_TRUE(v.requests->send(e.key));
  }
  open_view_cloud(v, second, 6);
  EXPECT_TRUE(v.in_flight.empty());
  for (const Entry& e : second->entries) ASSERT_TRUE(v.requests->send(e.key));
  for (size_t i = 0; i < second->entries.size(); ++i) {
    auto m = v.loaded->receive();
    ASSERT_TRUE(m);
    ASSERT_TRUE(std::holds_alternative<NodeVertices>(*m));
    const auto& node = std::get<NodeVertices>(*m);
    ASSERT_TRUE(want.count(node.key)) << key_text(node.key);
    // Both clouds can have a node with the same key, so the bytes, not the key alone, show which
    // cloud it came from.
    EXPECT_TRUE(bytes_of(node.vertices) == want.at(node.key)) << key_text(node.key);
  }
  EXPECT_TRUE(std::holds_alternative<Empty>(v.loaded->try_receive()));
}

}  // namespace
}  // namespace ferlo::viewer
