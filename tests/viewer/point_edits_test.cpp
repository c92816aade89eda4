// The point edits: delete, restore and set class on the selection by their rules, their
// limits, undo and redo with the history's trimming, and every change saved to the sidecar
// that the edit-list reader, apply-edits and the next opening of the cloud take back.
#include "viewer/point_edits.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>

#include "base/bytes.hpp"
#include "base/files.hpp"
#include "copcpatch/apply_edits.hpp"
#include "copcview/view_fixtures.hpp"
#include "edits/edit_file.hpp"
#include "support/test_support.hpp"
#include "viewer/actions.hpp"
#include "viewer/memory_nodes.hpp"
#include "viewer/open.hpp"

namespace ferlo::viewer {
namespace {

// A cloud of more points than any of these lists names: its size limit never comes into it.
constexpr uint64_t kAnyCloudPoints = uint64_t{1} << 40;

using Indices = std::vector<uint32_t>;
const VoxelKey kNode{1, 0, 0, 0};
const VoxelKey kOther{1, 1, 0, 0};

PointEdit deleted(std::optional<uint8_t> cls = std::nullopt) { return {cls, true}; }
PointEdit classed(uint8_t cls) { return {cls, std::nullopt}; }

// A viewer on a cloud in memory of point format `format`, with no save target.
Viewer viewer_on(uint8_t format) {
  Viewer v(kAllClasses, SteadyTime{});
  v.cloud =
      test::memory_cloud({{kNode, std::vector<test::MemoryPoint>(20)}}, {0, 0, 0}, 100, format)
          .source;
  return v;
}

EditList& list_of(Viewer& v) { return const_cast<EditList&>(*v.edits); }

std::vector<std::string> texts(const Viewer& v) {
  std::vector<std::string> out;
  for (const HudLine& l : v.messages) out.push_back(l.text);
  return out;
}

// The rules of each operation, point by point, with the line each leaves.
TEST(PointEdits, EachOperationByItsRules) {
  using Entries = std::map<uint32_t, PointEdit>;
  struct Case {
    const char* what;
    Entries before;
    Indices selected;
    std::function<void(Viewer&)> run;
    Entries after;
    uint64_t changes;
    std::string line;
  };
  const auto del = [](Viewer& v) { delete_selection(v); };
  const auto restore = [](Viewer& v) { restore_selection(v); };
  const auto class5 = [](Viewer& v) { EXPECT_FALSE(reclassify_selection(v, 5)); };
  const Case cases[] = {
      {"delete, one already deleted",
       {{2, deleted()}, {3, classed(7)}},
       {1, 2, 3},
       del,
       {{1, deleted()}, {2, deleted()}, {3, deleted(7)}},
       2,
       "deleted 3 points   Ctrl+Z undoes"},
      {"delete, all deleted already",
       {{1, deleted()}, {2, deleted(4)}, {3, {std::nullopt, true}}},
       {1, 2, 3},
       del,
       {{1, deleted()}, {2, deleted(4)}, {3, deleted()}},
       0,
       "deleted: nothing to change in the 3 selected points"},
      {"restore: a deletion goes, a class stays, a point without an entry is skipped",
       {{1, deleted()}, {2, deleted(9)}, {4, classed(3)}},
       {1, 2, 3, 4},
       restore,
       {{2, classed(9)}, {4, classed(3)}},
       2,
       "restored 4 points   Ctrl+Z undoes"},
      {"set class 5 on points already edited to 5",
       {{1, classed(5)}, {2, deleted(5)}},
       {1, 2},
       class5,
       {{1, classed(5)}, {2, deleted(5)}},
       0,
       "class 5 for: nothing to change in the 2 selected points"},
      {"set class 5 on points without an entry, and on a deleted one",
       {{2, deleted()}},
       {0, 1, 2},
       class5,
       {{0, classed(5)}, {1, classed(5)}, {2, deleted(5)}},
       3,
       "class 5 for 3 points   Ctrl+Z undoes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Viewer v = viewer_on(6);
    for (const auto& [i, e] : c.before) set_point_edit(list_of(v), kNode, i, e);
    v.selection = {{kNode, c.selected}};
    c.run(v);
    Entries after;
    if (const auto it = v.edits->nodes.find(kNode); it != v.edits->nodes.end()) {
      for (uint32_t i = 0; i < 20; ++i) {
        if (auto e = it->second.find(i)) after[i] = *e;
      }
    }
    EXPECT_EQ(after, c.after);
    EXPECT_TRUE(v.selection.empty());
    EXPECT_EQ(texts(v), std::vector<std::string>{c.line});
    EXPECT_EQ(v.undo.size(), c.changes > 0 ? 1u : 0u);
    EXPECT_EQ(v.change_total, c.changes);
    EXPECT_EQ(v.gpu_work.refresh, std::vector<VoxelKey>{kNode});
  }
}

TEST(PointEdits, RefusalsKeepTheSelection) {
  Viewer v = viewer_on(3);
  v.selection = {{kNode, Indices{1, 2}}};
  EXPECT_EQ(reclassify_selection(v, 32),
            std::optional<std::string>("class 32 does not fit point format 3, which can hold 0 "
                                       "to 31"));
  EXPECT_EQ(v.selection.size(), 1u);
  EXPECT_TRUE(v.edits->nodes.empty());
  EXPECT_FALSE(reclassify_selection(v, 31));
  EXPECT_EQ(get_point_edit(*v.edits, kNode, 2), classed(31));

  Viewer six = viewer_on(6);
  six.selection = {{kNode, Indices{1}}};
  EXPECT_FALSE(reclassify_selection(six, 32));
  EXPECT_EQ(get_point_edit(*six.edits, kNode, 1), classed(32));

  Viewer none(kAllClasses, SteadyTime{});
  EXPECT_EQ(reclassify_selection(none, 1), std::optional<std::string>("no point cloud is open"));
  Viewer empty = viewer_on(6);
  delete_selection(empty);
  EXPECT_EQ(texts(empty),
            std::vector<std::string>{"nothing is selected: draw a fence with the fence tool (M)"});
  undo_edit(empty);
  EXPECT_EQ(texts(empty), std::vector<std::string>{"nothing to undo"});
  redo_edit(empty);
  EXPECT_EQ(texts(empty), std::vector<std::string>{"nothing to redo"});
}

// A sparse selection of exactly the limit, over nodes the cloud need not have, is edited; one
// point more is refused with the selection kept.
TEST(PointEdits, TheLimitOfOneEdit) {
  Viewer v = viewer_on(6);
  for (int n = 0; n < 5; ++n) {
    Indices& list = v.selection[VoxelKey{4, n, 0, 0}];
    list.resize(5'000'000);
    for (uint32_t i = 0; i < list.size(); ++i) list[i] = 3 * i;
  }
  v.selection[VoxelKey{4, 0, 0, 0}].push_back(4'000'000'000u);
  delete_selection(v);
  EXPECT_EQ(texts(v), std::vector<std::string>{
                          "25000001 points are selected: more than one edit can take (25000000). "
                          "Use a smaller fence."});
  EXPECT_EQ(v.messages[0].colour, kWarningColour);
  EXPECT_EQ(selected_count(v.selection), 25'000'001u);
  EXPECT_TRUE(v.edits->nodes.empty());
  v.selection[VoxelKey{4, 0, 0, 0}].pop_back();
  delete_selection(v);
  EXPECT_EQ(texts(v), std::vector<std::string>{"deleted 25000000 points   Ctrl+Z undoes"});
  EXPECT_EQ(v.change_total, 25'000'000u);
  EXPECT_EQ(v.edit_counts.deleted, 25'000'000u);
  EXPECT_EQ(get_point_edit(*v.edits, VoxelKey{4, 2, 0, 0}, 3 * 4'999'999), deleted());
  EXPECT_FALSE(get_point_edit(*v.edits, VoxelKey{4, 2, 0, 0}, 3 * 4'999'999 + 1));
  undo_edit(v);
  EXPECT_TRUE(v.edits->nodes.empty());
  EXPECT_EQ(v.change_total, 0u);
}

// An edit above the history's limit stays alone on the stack until the next one pushes it
// out; smaller ones go oldest first.
TEST(PointEdits, TheHistoryIsTrimmedOldestFirst) {
  Viewer v = viewer_on(6);
  Indices big(6'000'000);
  std::iota(big.begin(), big.end(), 0u);
  v.selection = {{kOther, big}};
  delete_selection(v);
  EXPECT_EQ(v.undo.size(), 1u);
  EXPECT_EQ(v.change_total, 6'000'000u);
  v.selection = {{kNode, Indices{1}}};
  delete_selection(v);
  ASSERT_EQ(v.undo.size(), 1u);
  EXPECT_EQ(v.change_total, 1u);
  EXPECT_EQ(v.undo[0].nodes.at(0).key, kNode);
  // 3 M + 2.5 M: the older goes; then undo and redo keep the total.
  Indices three(3'000'000), two(2'500'000);
  std::iota(three.begin(), three.end(), 0u);
  std::iota(two.begin(), two.end(), 0u);
  v.selection = {{VoxelKey{2, 0, 0, 0}, three}};
  delete_selection(v);
  EXPECT_EQ(v.undo.size(), 2u);
  v.selection = {{VoxelKey{2, 1, 0, 0}, two}};
  delete_selection(v);
  EXPECT_EQ(v.undo.size(), 1u);
  EXPECT_EQ(v.change_total, 2'500'000u);
  undo_edit(v);
  EXPECT_EQ(v.change_total, 0u);
  redo_edit(v);
  EXPECT_EQ(v.change_total, 2'500'000u);
  EXPECT_EQ(texts(v), std::vector<std::string>{"redone"});
}

// ---- With the cloud's file and its sidecar.

class SavedEdits : public testing::Test {
 protected:
  void SetUp() override {
    cloud_ = ferlo::test::shape_copc(dir_.path(), "plane", "plane", 6, 3000);
    sidecar_ = cloud_ + ".ferlo-edits";
  }

  Viewer opened() {
    Viewer v(kAllClasses, SteadyTime{});
    open_view_cloud(v, ferlo::test::open_source(cloud_), 1);
    return v;
  }

  ferlo::test::TempDir dir_;
  std::string cloud_, sidecar_;
};

// Entries 10, 11, 12 and 14 of the root, the last of another class: the file holds the two
// runs of the root and the run of another node, byte for byte; the reader and apply-edits take
// it, and the cloud opened again says so. Undoing everything removes it, redoing writes it
// again.
TEST_F(SavedEdits, TheSidecarByteForByteAndBack) {
  const VoxelKey root{0, 0, 0, 0};
  Viewer v = opened();
  ASSERT_TRUE(v.save_target);
  v.selection = {{root, Indices{10, 11, 12}}};
  delete_selection(v);
  v.selection = {{root, Indices{14}}};
  ASSERT_FALSE(reclassify_selection(v, 200));
  v.selection = {{root, Indices{14}}};
  delete_selection(v);
  EXPECT_EQ(texts(v), std::vector<std::string>{"deleted 1 points   Ctrl+Z undoes"});

  const auto stamp = identity_stamp(cloud_);
  ASSERT_TRUE(stamp);
  std::vector<uint8_t> want;
  const auto put = [&]<class T>(T value) {
    const size_t at = want.size();
    want.resize(at + sizeof(T));
    store_le<T>(want.data() + at, value);
  };
  for (char c : std::string("FERLOEDT")) want.push_back(static_cast<uint8_t>(c));
  put(uint32_t{1});
  put(uint64_t{stamp->size});
  put(uint64_t{stamp->modified});
  put(uint32_t{1});
  for (int32_t k : {0, 0, 0, 0}) put(k);
  put(uint32_t{2});
  put(uint32_t{10});
  put(uint32_t{3});
  put(uint16_t{0xFFFF});
  put(uint8_t{2});
  put(uint32_t{14});
  put(uint32_t{1});
  put(uint16_t{200});
  put(uint8_t{2});
  EXPECT_EQ(ferlo::test::read_file_bytes(sidecar_), want);
  EXPECT_FALSE(path_exists(sidecar_ + ".tmp"));

  const auto loaded = load_edit_list(sidecar_, stamp->size, stamp->modified, kAnyCloudPoints);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, *v.edits);
  const std::string copy = (std::filesystem::path(dir_.path()) / "edited.copc.laz").string();
  const auto report = apply_edits(cloud_, *loaded, copy);
  ASSERT_TRUE(report) << report.error();
  EXPECT_NE(report->find("edits           4 points (4 withheld, 1 reclassified)"),
            std::string::npos)
      << *report;

  Viewer again = opened();
  EXPECT_EQ(texts(again), std::vector<std::string>{"loaded 4 edits from " + sidecar_});
  EXPECT_EQ(*again.edits, *v.edits);

  for (int i = 0; i < 3; ++i) undo_edit(v);
  EXPECT_FALSE(path_exists(sidecar_));
  EXPECT_EQ(texts(v), std::vector<std::string>{"undone   Ctrl+Y redoes"});
  EXPECT_EQ(v.edit_counts, EditCounts{});
  undo_edit(v);
  EXPECT_EQ(texts(v), std::vector<std::string>{"nothing to undo"});
  for (int i = 0; i < 3; ++i) redo_edit(v);
  EXPECT_EQ(ferlo::test::read_file_bytes(sidecar_), want);
}

// A new edit after an undo starts a new history: the undone deletion can no longer be redone,
// so Ctrl+Y brings nothing back and writes nothing to the sidecar.
TEST_F(SavedEdits, ANewEditAfterAnUndoClearsTheRedoStack) {
  const VoxelKey root{0, 0, 0, 0};
  Viewer v = opened();
  v.selection = {{root, Indices{10, 11}}};
  delete_selection(v);
  undo_edit(v);
  ASSERT_EQ(v.redo.size(), 1u);
  v.selection = {{root, Indices{20}}};
  ASSERT_FALSE(reclassify_selection(v, 7));
  EXPECT_TRUE(v.redo.empty());
  const std::vector<uint8_t> saved = ferlo::test::read_file_bytes(sidecar_);

  redo_edit(v);
  EXPECT_EQ(texts(v), std::vector<std::string>{"nothing to redo"});
  EXPECT_FALSE(get_point_edit(*v.edits, root, 10));
  EXPECT_FALSE(get_point_edit(*v.edits, root, 11));
  EXPECT_EQ(get_point_edit(*v.edits, root, 20), classed(7));
  EXPECT_EQ(v.edit_counts, (EditCounts{1, 0, 1}));
  EXPECT_EQ(ferlo::test::read_file_bytes(sidecar_), saved);
}

// A save that fails says why, alone; the edit stays in the list, the history and the counts,
// and the next change writes the whole list.
TEST_F(SavedEdits, AFailedSaveKeepsTheEdit) {
  Viewer v = opened();
  // What stands where the temporary file must be made cannot be replaced by a file.
  ASSERT_TRUE(std::filesystem::create_directory(sidecar_ + ".tmp"));
  ASSERT_TRUE(std::filesystem::create_directory(sidecar_ + ".tmp/in-the-way"));
  v.selection = {{VoxelKey{0, 0, 0, 0}, Indices{1, 2}}};
  delete_selection(v);
  ASSERT_EQ(v.messages.size(), 1u);
  EXPECT_EQ(v.messages[0].text, "the edits could not be saved: " + sidecar_ +
                                    ".tmp is a folder, in the way of the file that is written "
                                    "there first; move it away");
  EXPECT_EQ(v.messages[0].colour, kWarningColour);
  EXPECT_FALSE(path_exists(sidecar_));
  EXPECT_EQ(v.undo.size(), 1u);
  EXPECT_EQ(v.edit_counts.deleted, 2u);
  std::filesystem::remove_all(sidecar_ + ".tmp");
  v.selection = {{VoxelKey{0, 0, 0, 0}, Indices{5}}};
  delete_selection(v);
  EXPECT_EQ(texts(v), std::vector<std::string>{"deleted 1 points   Ctrl+Z undoes"});
  const auto stamp = identity_stamp(cloud_);
  const auto loaded = load_edit_list(sidecar_, stamp->size, stamp->modified, kAnyCloudPoints);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(count_edits(*loaded).deleted, 3u);
}

// A snapshot a worker holds stays as it was while the viewer edits its own copy.
TEST(PointEdits, AWorkersSnapshotIsNotChanged) {
  Viewer v = viewer_on(6);
  set_point_edit(list_of(v), kNode, 1, deleted());
  const std::shared_ptr<const EditList> snapshot = v.edits;
  v.selection = {{kNode, Indices{2}}};
  delete_selection(v);
  EXPECT_EQ(count_edits(*snapshot).points, 1u);
  EXPECT_EQ(count_edits(*v.edits).points, 2u);
  EXPECT_NE(snapshot.get(), v.edits.get());
}

}  // namespace
}  // namespace ferlo::viewer
