// A node's edits on its raw point records: the class and withheld bits of each point
// format, the order of the two parts, and the refusals.
#include <gtest/gtest.h>

#include <vector>

#include "edits/edits.hpp"
#include "lasio/layout.hpp"
#include "support/test_support.hpp"

namespace ferlo {
namespace {

// Builds raw records in memory, applies edits to them in place and compares the whole buffer with
// a copy that had only the expected bits changed by hand, so a stray write anywhere fails too.
// Edits are held as half-open runs of point indices, and kNode serves mainly to give the error
// texts a node to name. The last test touches no records: it holds a list of runs against the
// point counts of a small hierarchy.
const VoxelKey kNode{2, 1, 3, 0};

// `n` records of the format's core length with every byte pseudo-random.
std::vector<uint8_t> records(uint8_t format, size_t n, uint64_t seed = 5) {
  const uint16_t len = core_record_length(format);
  std::vector<uint8_t> r(n * len);
  // Each byte depends only on the seed and its position, so a failure repeats exactly on the next
  // run.
  for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(test::mix64(seed + i));
  return r;
}

NodeEdits one(uint32_t index, PointEdit e) {
  NodeEdits n;
  // Runs exclude their end, so index to index + 1 covers a single point.
  n.assign(index, index + 1, e);
  return n;
}

TEST(ApplyNodeEdits, SetsExactlyTheBitsOfEachFormat) {
  struct Case {
    const char* what;
    uint8_t format;
    PointEdit edit;
    uint8_t byte15;  // before
    uint8_t want15;
    int want16;  // -1: byte 16 unchanged
  };
  // In formats 0 to 3 the class is the low five bits of byte 15 and the withheld flag is bit 7:
  // for format 3, 0x4B keeps 0x40, takes class 2 to give 0x42, and the delete makes it 0xC2. From
  // format 6 on, the class fills byte 16 and the flag is bit 2 of byte 15, so a delete turns 0x10
  // into 0x14.
  const Case cases[] = {
      {"format 1 class 31 keeps bits 5-7", 1, {31, std::nullopt}, 0xE0 | 4, 0xE0 | 31, -1},
      {"format 1 class 0", 1, {0, std::nullopt}, 0xFF, 0xE0, -1},
      {"format 3 class 2 and delete", 3, {2, true}, 0x4B, 0xC2, -1},
      {"format 0 restore", 0, {std::nullopt, false}, 0xFF, 0x7F, -1},
      {"format 6 class 200 leaves byte 15", 6, {200, std::nullopt}, 0x5A, 0x5A, 200},
      {"format 7 delete", 7, {std::nullopt, true}, 0x10, 0x14, -1},
      {"format 7 restore", 7, {std::nullopt, false}, 0xFF, 0xFB, -1},
      {"format 8 restore of a point not withheld", 8, {std::nullopt, false}, 0x03, 0x03, -1},
      {"format 10 class and delete", 10, {9, true}, 0x00, 0x04, 9},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> r = records(c.format, 4);
    const uint16_t len = core_record_length(c.format);
    // Record 2 of 4 has neighbours on both sides, so a wrong offset or stride shows up in the
    // comparison.
    r[2 * len + 15] = c.byte15;
    // Copied after byte 15 is set, so that the starting value is part of what must be kept.
    const std::vector<uint8_t> before = r;
    ASSERT_TRUE(apply_node_edits(r, len, c.format, kNode, one(2, c.edit)).ok()) << c.what;
    std::vector<uint8_t> want = before;
    want[2 * len + 15] = c.want15;
    if (c.want16 >= 0) want[2 * len + 16] = static_cast<uint8_t>(c.want16);
    EXPECT_EQ(r, want) << c.what;
  }
}

TEST(ApplyNodeEdits, RefusesPointsPastTheNodeAndClassesTheFormatCannotHold) {
  std::vector<uint8_t> r = records(6, 1000);
  const std::vector<uint8_t> before = r;
  auto st = apply_node_edits(r, 30, 6, kNode, one(1000, {2, std::nullopt}));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(),
            "an edit names point 1000 of node Key { level: 2, x: 1, y: 3, z: 0 }, which has only "
            "1000 points: the edits are for a different file");
  // A refused edit leaves the records as they were.
  EXPECT_EQ(r, before);
  // Index 999 is the last of 1000 points. This call does change r, so before no longer describes
  // it from here on.
  EXPECT_TRUE(apply_node_edits(r, 30, 6, kNode, one(999, {2, std::nullopt})).ok());
  // A run that starts inside the node and ends past it names the first point past it.
  NodeEdits wide;
  // Points 990 to 999 exist; the error must name 1000, not the run's start or its last point.
  wide.assign(990, 2000, {std::nullopt, true});
  st = apply_node_edits(r, 30, 6, kNode, wide);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().find("names point 1000 of node"), std::string::npos) << st.error();

  std::vector<uint8_t> legacy = records(1, 10);
  // Five bits hold at most 31, so 32 is the smallest class that must be refused.
  st = apply_node_edits(legacy, 28, 1, kNode, one(3, {32, std::nullopt}));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "class 32 does not fit point format 1, which can hold 0 to 31");
  // The first failing edit in point order decides.
  NodeEdits two;
  // Both edits are bad: class 40 at point 3 does not fit, and point 20 lies past the 10 records.
  // Point 3 comes first, so the class error is the one returned.
  two.assign(3, 4, {40, std::nullopt});
  two.assign(20, 21, {1, std::nullopt});
  st = apply_node_edits(legacy, 28, 1, kNode, two);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "class 40 does not fit point format 1, which can hold 0 to 31");
}

// Many runs over many records: each point carries its run's edit, the others are untouched.
TEST(ApplyNodeEdits, EveryPointOfEveryRunAndNoOther) {
  for (uint8_t format : {3, 6, 7}) {
    const size_t n = 50000;
    const uint16_t len = core_record_length(format);
    std::vector<uint8_t> r = records(format, n, format);
    const std::vector<uint8_t> before = r;
    NodeEdits edits;
    uint64_t s = format;
    for (int i = 0; i < 500; ++i) {
      s = test::mix64(s);
      const uint32_t first = static_cast<uint32_t>(s % n);
      // Clamped to the node, since a run past its end would be refused: from 49950 a length of 120
      // ends at 50000, not 50070. A length of 0 gives an empty run.
      const uint32_t end = std::min<uint32_t>(first + static_cast<uint32_t>((s >> 20) % 200), n);
      // Kept below 32 so that the class also fits format 3.
      const uint8_t cls = static_cast<uint8_t>((s >> 40) % 32);
      const PointEdit choices[] = {
          {cls, std::nullopt}, {std::nullopt, true}, {std::nullopt, false}, {cls, false}};
      edits.assign(first, end, choices[(s >> 50) % 4]);
    }
    ASSERT_TRUE(apply_node_edits(r, len, format, kNode, edits).ok());
    const bool ext = format >= 6;
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* got = r.data() + i * len;
      const uint8_t* was = before.data() + i * len;
      // The expected edit is looked up in the same NodeEdits, so this checks how runs are applied,
      // not how overlapping assigns combine.
      const auto e = edits.find(static_cast<uint32_t>(i));
      std::vector<uint8_t> want(was, was + len);
      if (e) {
        if (e->class_) set_record_class(want.data(), ext, *e->class_);
        // deleted is optional: when unset it equals neither true nor false, and the flag keeps its
        // old value.
        if (e->deleted == true) set_record_withheld(want.data(), ext);
        if (e->deleted == false) want[15] &= static_cast<uint8_t>(ext ? ~0x04 : ~0x80);
      }
      ASSERT_EQ(std::vector<uint8_t>(got, got + len), want)
          << "format " << int(format) << " point " << i;
    }
  }
}

// A list checked against the hierarchy of the cloud it is for: each edited node must be one of
// its nodes and each run end within that node's points.
TEST(CheckEditsFitNodes, EveryRunWithinItsNode) {
  const VoxelKey small{1, 0, 1, 1}, empty{1, 1, 1, 1};
  // The last number of each entry is its point count: 14 for small, 0 for empty, 1000 for kNode.
  const std::vector<Entry> nodes{
      {VoxelKey{}, 0, 100, 40}, {small, 100, 10, 14}, {empty, 110, 0, 0}, {kNode, 110, 10, 1000}};
  struct Case {
    const char* what;
    std::vector<std::pair<VoxelKey, EditRun>> runs;
    std::string want;  // empty: accepted
  };
  const PointEdit del{std::nullopt, true}, cls{5, std::nullopt};
  const std::string past14 =
      "an edit names point 14 of node Key { level: 1, x: 0, y: 1, z: 1 }, which has only 14 "
      "points: the edits are for a different file";
  // The point named is the first one of the offending run that the node lacks: run 10 to 15 on 14
  // points names 14, while run 20 to 21 names 20.
  const std::vector<Case> cases = {
      {"runs up to each node's last point", {{small, {0, 14, del}}, {kNode, {990, 1000, cls}}}, ""},
      {"a run on points 14 to 23 of a 14-point node", {{small, {14, 24, del}}}, past14},
      {"a run that starts inside and ends past",
       {{small, {3, 5, cls}}, {small, {10, 15, del}}},
       past14},
      {"a run past the end after one inside",
       {{small, {2, 3, del}}, {small, {20, 21, cls}}},
       "an edit names point 20 of node Key { level: 1, x: 0, y: 1, z: 1 }, which has only 14 "
       "points: the edits are for a different file"},
      {"a node of no points",
       {{empty, {0, 1, del}}},
       "an edit names point 0 of node Key { level: 1, x: 1, y: 1, z: 1 }, which has only 0 "
       "points: the edits are for a different file"},
      {"a node the cloud does not have",
       {{VoxelKey{3, 0, 0, 0}, {0, 1, del}}},
       "the edits name a node Key { level: 3, x: 0, y: 0, z: 0 } that site.copc.laz does not "
       "have: they are for a different file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EditList list;
    for (const auto& [key, run] : c.runs) set_run_edit(list, key, run.first, run.end, run.edit);
    const Status st = check_edits_fit_nodes(list, nodes, "site.copc.laz");
    // Success maps to an empty string, so accepted and refused cases share one comparison.
    EXPECT_EQ(st.ok() ? std::string() : st.error(), c.want);
  }
}

}  // namespace
}  // namespace ferlo
