// Clouds whose hierarchy entries were damaged after they were written: a key that cannot be
// placed in the octree, and a point count that the header's total backs but the chunk does not
// hold. Each is opened from the page and drawn by real loaders over a recording back end.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <thread>

#include "base/bytes.hpp"
#include "base/text.hpp"
#include "copc/hierarchy.hpp"
#include "copcview/view_fixtures.hpp"
#include "support/test_support.hpp"
#include "viewer/frame.hpp"
#include "viewer/grouped_count.hpp"
#include "viewer/open.hpp"
#include "viewer/recording_gpu.hpp"

namespace ferlo::viewer {
namespace {

constexpr VoxelKey kRoot{0, 0, 0, 0};

// Where each node entry of a file's hierarchy pages sits, with the entry.
std::vector<std::pair<size_t, Entry>> node_entries(const std::vector<uint8_t>& bytes) {
  const CopcInfo info = parse_copc_info(bytes.data() + kCopcInfoOffset);
  std::vector<std::pair<uint64_t, uint64_t>> pages{{info.root_page_offset, info.root_page_size}};
  std::vector<std::pair<size_t, Entry>> out;
  while (!pages.empty()) {
    const auto [offset, size] = pages.back();
    pages.pop_back();
    for (uint64_t at = offset; at < offset + size; at += kEntryBytes) {
      const Entry e = parse_entry(bytes.data() + at);
      if (e.point_count == -1) {
        pages.push_back({e.offset, static_cast<uint64_t>(e.byte_size)});
      } else {
        out.push_back({static_cast<size_t>(at), e});
      }
    }
  }
  return out;
}

// The nodes at or below the key.
bool at_or_below(const VoxelKey& k, const VoxelKey& top) {
  if (k.level < top.level) return false;
  const int shift = k.level - top.level;
  return (k.x >> shift) == top.x && (k.y >> shift) == top.y && (k.z >> shift) == top.z;
}

// What a view of the cloud comes to once nothing is loading any more.
struct Settled {
  std::vector<VoxelKey> list;  // the last frame's list, in its order
  std::set<VoxelKey> drawn;    // the same keys
  uint64_t points = 0;         // drawn by the last frame
  std::vector<std::string> errors;
  uint64_t largest_node = 0;    // the most vertices of a node uploaded
  size_t zero_flags_bytes = 0;  // the most bytes a zero flags buffer was made with
};

Settled settle(const SharedSource& cloud) {
  Viewer v(kAllClasses, steady_now());
  viewer::test::RecordingGpu gpu;
  open_view_cloud(v, cloud, 2);
  Settled out;
  // Bounded, not timed: the loaders answer within a few frames of a millisecond apart.
  for (int i = 0; i < 100000; ++i) {
    auto stats = draw_view_frame(v, gpu, 1, 800, 600, 1.0);
    gpu.frames.clear();
    if (!stats) {
      out.errors.push_back(stats.error());
    } else if (!v.loading) {
      out.points = stats->drawn_points;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(v.loading);
  out.list = v.drawn;
  out.drawn.insert(v.drawn.begin(), v.drawn.end());
  for (const auto& [key, node] : v.gpu_nodes) {
    out.largest_node = std::max<uint64_t>(out.largest_node, node.point_count);
  }
  out.zero_flags_bytes = gpu.largest["zero flags"];
  return out;
}

class DamagedHierarchy : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ferlo::test::TempDir();
    cloud_ = new std::string(ferlo::test::shape_copc(dir_->path(), "box", "box", 7, 30000, 32));
    reference_ = new Settled(settle(ferlo::test::open_source(*cloud_)));
  }
  static void TearDownTestSuite() {
    delete reference_;
    delete cloud_;
    delete dir_;
  }

  // A copy of the cloud with the entry of `key` changed, and the header's point total when
  // one is given.
  std::string damaged(const VoxelKey& key, const std::function<void(Entry&)>& change,
                      std::optional<uint64_t> total = std::nullopt) {
    std::vector<uint8_t> bytes = ferlo::test::read_file_bytes(*cloud_);
    bool found = false;
    for (auto [at, e] : node_entries(bytes)) {
      if (e.key != key) continue;
      change(e);
      store_entry(e, bytes.data() + at);
      found = true;
    }
    EXPECT_TRUE(found) << key_text(key);
    if (total) store_le<uint64_t>(bytes.data() + 247, *total);
    const std::string path = local_.file(format("damaged{}.copc.laz", ++made_));
    ferlo::test::write_file_bytes(path, bytes);
    return path;
  }

  // The first node the view takes after the root: the level-1 node worth most from the home
  // view, at which a budget stop holds back every other node.
  static Entry first_child() {
    const SharedSource s = ferlo::test::open_source(*cloud_);
    if (reference_->list.size() < 2 || reference_->list[1].level != 1) std::abort();
    return s->by_key.at(reference_->list[1]);
  }

  static ferlo::test::TempDir* dir_;
  static std::string* cloud_;
  static Settled* reference_;
  ferlo::test::TempDir local_;
  int made_ = 0;
};

ferlo::test::TempDir* DamagedHierarchy::dir_ = nullptr;
std::string* DamagedHierarchy::cloud_ = nullptr;
Settled* DamagedHierarchy::reference_ = nullptr;

// The points the entries hold, as the status counts them.
uint64_t held_points(const copcview::CopcSource& s) {
  uint64_t held = 0;
  for (const Entry& e : s.entries) held += static_cast<uint64_t>(std::max(e.point_count, 0));
  return held;
}

// The status of an opened cloud: the points its hierarchy holds, and beside them the header's
// total where that is another number.
std::string counts_of(const copcview::CopcSource& s) {
  const uint64_t held = held_points(s);
  std::string text = format("{} points, {} {}, root spacing {:.2f} m", format_grouped_count(held),
                            format_grouped_count(s.entries.size()),
                            s.entries.size() == 1 ? "node" : "nodes", s.spacing);
  if (held != s.point_count) {
    text += format("; its header claims {} points", format_grouped_count(s.point_count));
  }
  return text;
}

// The undamaged cloud draws every node from the home view, which the cases below compare with.
TEST_F(DamagedHierarchy, TheUndamagedCloudDrawsEveryNode) {
  const SharedSource s = ferlo::test::open_source(*cloud_);
  ASSERT_GT(s->entries.size(), 20u);
  EXPECT_EQ(reference_->drawn.size(), s->entries.size());
  EXPECT_EQ(reference_->points, s->point_count);
  EXPECT_TRUE(reference_->errors.empty());
  ViewerHolder holder;
  EXPECT_EQ(open_from_page(holder, *cloud_), counts_of(*s));
}

// A root entry whose key is not the root's: nothing of the cloud could be placed or drawn, so
// the open refuses it with a text, and whatever was open stays.
TEST_F(DamagedHierarchy, ARootThatCannotBePlacedRefusesTheCloud) {
  const SharedSource s = ferlo::test::open_source(*cloud_);
  const std::string nodes = format_grouped_count(s->entries.size());
  ViewerHolder holder;
  create_viewer(*holder.borrow(), {});
  ASSERT_EQ(open_from_page(holder, *cloud_), counts_of(*s));
  ViewerHolder waiting;  // no viewer yet: nothing may wait for it either
  const VoxelKey keys[] = {{31, 0, 0, 0}, {32, 0, 0, 0}, {255, 0, 0, 0}, {-1, 0, 0, 0},
                           {0, 1, 0, 0},  {0, 0, 0, -1}, {0, -1, 0, 0}};
  for (const VoxelKey& key : keys) {
    SCOPED_TRACE(key_text(key));
    const std::string path = damaged(kRoot, [&](Entry& e) { e.key = key; });
    const std::string want =
        path + " cannot be shown: its hierarchy has no root node (Key { level: 0, x: 0, y: 0, " +
        "z: 0 }), so none of its " + nodes + " nodes can be placed in the octree";
    EXPECT_EQ(open_from_page(holder, path), want);
    EXPECT_EQ(holder.borrow()->viewer->cloud->path, *cloud_);
    EXPECT_EQ(open_from_page(waiting, path), want);
    EXPECT_FALSE(waiting.borrow()->pending_cloud);
  }
}

// A damaged key below the root: the node and everything below it cannot be placed. The open
// says how many nodes and points are left out, once, and every other node still loads and is
// drawn.
TEST_F(DamagedHierarchy, AKeyBelowTheRootThatCannotBePlacedIsReportedAndTheRestDraws) {
  const SharedSource s = ferlo::test::open_source(*cloud_);
  const VoxelKey top = first_child().key;
  uint64_t nodes = 0, points = 0;
  for (const Entry& e : s->entries) {
    if (!at_or_below(e.key, top)) continue;
    ++nodes;
    points += static_cast<uint64_t>(e.point_count);
  }
  ASSERT_GT(nodes, 1u);                                // the node has a subtree
  const VoxelKey keys[] = {{1, 2, top.y, top.z},       // outside its level
                           {1, -1, top.y, top.z},      // a negative coordinate
                           {1, top.x, top.y, -2},      // another one
                           {-1, top.x, top.y, top.z},  // a negative level
                           {32, 0, 0, 0},              // deeper than any key
                           {31, 0, 0, 0}};             // a sound key whose parent has no entry
  for (const VoxelKey& key : keys) {
    SCOPED_TRACE(key_text(key));
    const std::string path = damaged(top, [&](Entry& e) { e.key = key; });
    ViewerHolder holder;
    EXPECT_EQ(open_from_page(holder, path),
              counts_of(*s) + format("; {} nodes of {} points cannot be placed in the octree and "
                                     "are left out",
                                     format_grouped_count(nodes), format_grouped_count(points)));
    const Settled got = settle(ferlo::test::open_source(path));
    EXPECT_TRUE(got.errors.empty());
    EXPECT_EQ(got.points, s->point_count - points);
    std::set<VoxelKey> want;
    for (const VoxelKey& k : reference_->drawn) {
      if (!at_or_below(k, top)) want.insert(k);
    }
    EXPECT_EQ(got.drawn, want);
  }
  // One node alone, a leaf, is named in the singular.
  const Entry leaf = s->entries.back();
  ASSERT_GT(leaf.point_count, 1);
  const std::string path = damaged(leaf.key, [](Entry& e) { e.key.x = -e.key.x - 1; });
  ViewerHolder holder;
  EXPECT_EQ(open_from_page(holder, path),
            counts_of(*s) + format("; 1 node of {} points cannot be placed in the octree and is "
                                   "left out",
                                   format_grouped_count(static_cast<uint64_t>(leaf.point_count))));
}

// The header's total and one entry lie together: the entry claims 2^24 points of a chunk that
// holds a few hundred, which every check of the hierarchy lets through. At the default budget
// the claim would stop the selection at that node for good; instead the node is read, fails
// alone with its text, and its budget goes to the others, which all draw. Nothing is sized by
// the claim: the zero flags stay at the largest node decoded.
TEST_F(DamagedHierarchy, ACountTheChunkDoesNotHoldFailsAloneAndSizesNothing) {
  const Entry liar = first_child();
  ASSERT_GE(liar.byte_size, (1 << 24) / 4096);  // big enough a chunk for the claim
  const uint64_t total = uint64_t{1} << 40;
  const std::string path = damaged(
      liar.key, [](Entry& e) { e.point_count = 1 << 24; }, total);
  const SharedSource s = ferlo::test::open_source(path);
  ASSERT_TRUE(copcview::check_node_entry(*s, s->by_key.at(liar.key)));
  ViewerHolder holder;
  // The status counts what the hierarchy holds, and tells the header's claim beside it.
  EXPECT_EQ(open_from_page(holder, path),
            format("{} points, {} nodes, root spacing {:.2f} m; its header claims "
                   "1,099,511,627,776 points",
                   format_grouped_count(reference_->points -
                                        static_cast<uint64_t>(liar.point_count) + (1 << 24)),
                   format_grouped_count(s->entries.size()), s->spacing));
  EXPECT_EQ(open_from_page(holder, path), counts_of(*s));
  const Settled got = settle(s);
  EXPECT_EQ(got.errors,
            std::vector<std::string>{
                format("{}: decoding the chunk: 16777216 points were asked for, but it holds {}",
                       key_text(liar.key), liar.point_count)});
  EXPECT_EQ(got.drawn, reference_->drawn);
  EXPECT_EQ(got.points, reference_->points - static_cast<uint64_t>(liar.point_count));
  EXPECT_EQ(got.largest_node, reference_->largest_node);
  EXPECT_EQ(got.zero_flags_bytes, 4 * std::max<uint64_t>(1024, got.largest_node));
}

// The root or the first level-1 node claims 0 or 1 points of a chunk that holds many: the node
// fails alone with a text that gives both counts, every other node draws, and no point of the
// chunk is drawn as if the entry were right.
TEST_F(DamagedHierarchy, AnEntryClaimingFewerPointsThanItsChunkHoldsIsReported) {
  const SharedSource s = ferlo::test::open_source(*cloud_);
  for (const Entry& liar : {s->by_key.at(kRoot), first_child()}) {
    ASSERT_GT(liar.point_count, 1);
    for (int32_t fewer : {0, 1}) {
      SCOPED_TRACE(key_text(liar.key) + format(" claims {}", fewer));
      const std::string path = damaged(liar.key, [&](Entry& e) { e.point_count = fewer; });
      ViewerHolder holder;
      EXPECT_EQ(open_from_page(holder, path), counts_of(*ferlo::test::open_source(path)));
      EXPECT_EQ(
          open_from_page(holder, path)
              .rfind(format_grouped_count(s->point_count - static_cast<uint64_t>(liar.point_count) +
                                          static_cast<uint64_t>(fewer)),
                     0),
          0u);
      const Settled got = settle(ferlo::test::open_source(path));
      EXPECT_EQ(got.errors,
                std::vector<std::string>{format(
                    "{}: decoding the chunk: {} {} asked for, but it holds {}", key_text(liar.key),
                    fewer, fewer == 1 ? "point was" : "points were", liar.point_count)});
      EXPECT_EQ(got.points, reference_->points - static_cast<uint64_t>(liar.point_count));
    }
  }
}

// A COPC info record whose cube or root spacing cannot place the octree refuses the cloud with
// a text that names the field and its value (a huge one in few digits); whatever was open stays.
TEST_F(DamagedHierarchy, AnInfoRecordThatCannotPlaceTheOctreeRefusesTheCloud) {
  const SharedSource s = ferlo::test::open_source(*cloud_);
  const std::string nodes = format_grouped_count(s->entries.size());
  const double reach = std::ldexp(std::max({s->scale[0], s->scale[1], s->scale[2]}), 32);
  ViewerHolder holder;
  create_viewer(*holder.borrow(), {});
  ASSERT_EQ(open_from_page(holder, *cloud_), counts_of(*s));
  struct Case {
    size_t field;  // the byte of the info record
    double value;
    std::string what;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::string half = "the half-size of its COPC info record is ";
  const std::string spacing = "the root spacing of its COPC info record is ";
  const std::string edge =
      format(", not a spacing above 0 and within the octree's edge of {}", 2 * s->half_size);
  const std::vector<Case> cases = {
      {24, nan, half + "NaN, not a size above 0"},
      {24, inf, half + "inf, not a size above 0"},
      {24, -inf, half + "-inf, not a size above 0"},
      {24, -s->half_size, half + format("{}, not a size above 0", -s->half_size)},
      {24, 0, half + "0, not a size above 0"},
      {24, 1e308, half + format("1e308, more than the {} that its coordinates can reach", reach)},
      {24, 2 * reach,
       half + format("{}, more than the {} that its coordinates can reach", 2 * reach, reach)},
      {32, 0, spacing + "0" + edge},
      {32, -1, spacing + "-1" + edge},
      {32, nan, spacing + "NaN" + edge},
      {32, 1e308, spacing + "1e308" + edge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = ferlo::test::read_file_bytes(*cloud_);
    store_le<double>(bytes.data() + kCopcInfoOffset + c.field, c.value);
    const std::string path = local_.file(format("info{}.copc.laz", ++made_));
    ferlo::test::write_file_bytes(path, bytes);
    const std::string want = path + " cannot be shown: " + c.what + ", so none of its " + nodes +
                             " nodes can be placed in the octree";
    EXPECT_EQ(open_from_page(holder, path), want);
    EXPECT_EQ(holder.borrow()->viewer->cloud->path, *cloud_);
  }
  // A root spacing of the cube's whole edge still places it.
  std::vector<uint8_t> bytes = ferlo::test::read_file_bytes(*cloud_);
  store_le<double>(bytes.data() + kCopcInfoOffset + 32, 2 * s->half_size);
  const std::string wide = local_.file("wide.copc.laz");
  ferlo::test::write_file_bytes(wide, bytes);
  EXPECT_EQ(open_from_page(holder, wide).rfind(format_grouped_count(s->point_count), 0), 0u);
  EXPECT_EQ(holder.borrow()->viewer->cloud->path, wide);
}

}  // namespace
}  // namespace ferlo::viewer
