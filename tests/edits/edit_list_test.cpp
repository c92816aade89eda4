// The edit list: its update rule, its file written byte for byte, every malformed form
// refused, and the lenient forms a reader takes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "edits/edit_file.hpp"
#include "edits/edits.hpp"
#include "support/test_support.hpp"

namespace ferlo {
namespace {

// A cloud of more points than any of these lists names: its size limit never comes into it.
constexpr uint64_t kAnyCloudPoints = uint64_t{1} << 40;

constexpr uint64_t kSize = 123456789;
constexpr uint64_t kTime = 1700000000;

PointEdit cls(uint8_t c) { return PointEdit{c, std::nullopt}; }
PointEdit del(bool d) { return PointEdit{std::nullopt, d}; }
PointEdit both(uint8_t c, bool d) { return PointEdit{c, d}; }

// Builds an edit-list file field by field, as a hand-edited or hostile file would be.
struct ListBytes {
  std::vector<uint8_t> b;
  template <class T>
  ListBytes& put(T v) {
    ByteWriter(b).put<T>(v);
    return *this;
  }
  ListBytes& header(uint64_t size = kSize, uint64_t time = kTime, uint32_t version = 1) {
    for (char c : std::string("FERLOEDT")) b.push_back(static_cast<uint8_t>(c));
    return put<uint32_t>(version).put<uint64_t>(size).put<uint64_t>(time);
  }
  ListBytes& node(VoxelKey k, uint32_t runs) {
    return put<int32_t>(k.level)
        .put<int32_t>(k.x)
        .put<int32_t>(k.y)
        .put<int32_t>(k.z)
        .put<uint32_t>(runs);
  }
  ListBytes& run(uint32_t first, uint32_t count, uint16_t cls, uint8_t deletion) {
    return put<uint32_t>(first).put<uint32_t>(count).put<uint16_t>(cls).put<uint8_t>(deletion);
  }
};

Result<EditList> parse(const std::vector<uint8_t>& b, uint64_t size = kSize,
                       uint64_t time = kTime) {
  return parse_edit_list(b.data(), b.size(), "site.copc.laz.ferlo-edits", size, time);
}

// Every point's edit, one by one, for comparing with a model.
std::map<uint32_t, PointEdit> points_of(const NodeEdits& n) {
  std::map<uint32_t, PointEdit> out;
  n.for_each_run([&](const EditRun& r) {
    for (uint64_t i = r.first; i < r.end; ++i) out[static_cast<uint32_t>(i)] = r.edit;
  });
  return out;
}

// Runs are disjoint, ascending, never empty and never touch a neighbour with an equal edit.
void expect_canonical(const NodeEdits& n) {
  bool have = false;
  EditRun prev;
  n.for_each_run([&](const EditRun& r) {
    EXPECT_LT(r.first, r.end);
    EXPECT_FALSE(r.edit.empty());
    if (have) {
      EXPECT_LE(prev.end, r.first);
      EXPECT_FALSE(prev.end == r.first && prev.edit == r.edit) << "runs at " << r.first;
    }
    prev = r;
    have = true;
  });
}

TEST(EditRules, LaterEditsReplaceWholeAndEmptyOnesRemove) {
  EditList list;
  const VoxelKey a{2, 1, 3, 0};
  set_point_edit(list, a, 5, cls(6));
  set_point_edit(list, a, 5, del(true));  // replaces: the class is gone
  ASSERT_EQ(list.nodes.count(a), 1u);
  EXPECT_EQ(list.nodes.at(a).find(5), del(true));
  set_point_edit(list, a, 7, both(2, false));
  EXPECT_EQ(count_edits(list), (EditCounts{2, 1, 1}));
  set_point_edit(list, a, 5, PointEdit{});
  set_point_edit(list, a, 7, PointEdit{});
  EXPECT_TRUE(list.nodes.empty()) << "a node without edits is dropped";
  set_point_edit(list, a, 9, PointEdit{});
  EXPECT_TRUE(list.nodes.empty()) << "clearing nothing creates nothing";
  // A restore counts among the points only.
  set_run_edit(list, a, 0, 10, del(false));
  EXPECT_EQ(count_edits(list), (EditCounts{10, 0, 0}));
}

// The runs agree with a point-by-point model under random edits, and stay canonical.
TEST(EditRules, RunsBehaveAsPointByPointEdits) {
  const PointEdit choices[] = {PointEdit{}, cls(2), cls(6), del(true), del(false), both(2, true)};
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    NodeEdits runs;
    std::map<uint32_t, PointEdit> model;
    uint64_t s = seed;
    for (int step = 0; step < 300; ++step) {
      s = test::mix64(s);
      const uint32_t first = static_cast<uint32_t>(s % 64);
      const uint32_t len = static_cast<uint32_t>((s >> 8) % 12);
      const PointEdit e = choices[(s >> 16) % 6];
      runs.assign(first, first + len, e);
      for (uint32_t i = first; i < first + len; ++i) {
        if (e.empty()) {
          model.erase(i);
        } else {
          model[i] = e;
        }
      }
      ASSERT_EQ(points_of(runs), model) << "seed " << seed << " step " << step;
      expect_canonical(runs);
    }
  }
}

// Points given their edits in one pass agree with the same points given one by one, wherever
// they fall among the runs; so do runs built in any order, later ones replacing earlier ones.
TEST(EditRules, PointsInOnePassAndRunsInAnyOrderAgreeWithTheModel) {
  const PointEdit choices[] = {PointEdit{}, cls(2), cls(6), del(true), del(false), both(2, true)};
  for (uint64_t seed = 1; seed <= 60; ++seed) {
    NodeEdits runs;
    NodeEditsBuilder built;
    std::map<uint32_t, PointEdit> model;
    uint64_t s = seed;
    const auto set_model = [&](uint32_t first, uint32_t end, const PointEdit& e) {
      for (uint32_t i = first; i < end; ++i) {
        if (e.empty()) {
          model.erase(i);
        } else {
          model[i] = e;
        }
      }
    };
    // Runs first, in random order and overlapping, so that the builder leaves its fast path.
    for (int step = 0; step < 40; ++step) {
      s = test::mix64(s);
      const uint32_t first = static_cast<uint32_t>(s % 200);
      const uint32_t len = static_cast<uint32_t>((s >> 8) % 30);
      const PointEdit e = choices[(s >> 16) % 6];
      runs.assign(first, first + len, e);
      built.assign(first, first + len, e);
      set_model(first, first + len, e);
    }
    NodeEdits from_builder = std::move(built).finish();
    ASSERT_EQ(from_builder, runs) << "seed " << seed;
    // Then points in one pass: inside runs, at their ends, between them and past them.
    std::vector<NodeEdits::PointAssignment> points;
    for (uint32_t i = 0; i < 260; ++i) {
      s = test::mix64(s);
      if (s % 3 != 0) continue;
      points.push_back({i, choices[(s >> 20) % 6]});
      set_model(i, i + 1, points.back().edit);
    }
    runs.assign_points(points);
    ASSERT_EQ(points_of(runs), model) << "seed " << seed;
    expect_canonical(runs);
  }
  // Ascending runs stay on the builder's fast path and come out as assign would make them.
  NodeEditsBuilder ascending;
  NodeEdits direct;
  for (uint32_t i = 0; i < 100; ++i) {
    ascending.assign(i * 3, i * 3 + 2 + (i % 2), cls(static_cast<uint8_t>(i % 3)));
    direct.assign(i * 3, i * 3 + 2 + (i % 2), cls(static_cast<uint8_t>(i % 3)));
  }
  EXPECT_EQ(std::move(ascending).finish(), direct);
}

TEST(EditRules, RunsReachTheLastIndexAndNoFurther) {
  NodeEdits n;
  n.assign(kMaxEditIndex - 4, kEditIndexEnd, cls(1));
  EXPECT_EQ(n.point_count(), 5u);
  EXPECT_EQ(n.find(kMaxEditIndex), cls(1));
  EditList list;
  set_point_edit(list, {}, kEditIndexEnd, cls(1));  // no such point
  EXPECT_TRUE(list.nodes.empty());
  // A run over every point of a node is one run, not four billion entries.
  n.assign(0, kEditIndexEnd, del(true));
  EXPECT_EQ(n.run_count(), 1u);
  EXPECT_EQ(n.point_count(), uint64_t{kEditIndexEnd});
}

// ---- writing ----

TEST(EditFile, WritesTheDocumentedBytes) {
  EditList list;
  const VoxelKey k{3, 1, 2, 0};
  for (uint32_t i : {1u, 2u, 3u, 6u}) set_point_edit(list, k, i, cls(2));
  set_point_edit(list, k, 4, both(2, true));
  // Nodes given in another order are written in key order, x compared as signed.
  const VoxelKey low{3, -1, 5, 5};
  set_run_edit(list, low, 100, 110, del(false));
  set_point_edit(list, {0, 0, 0, 0}, 0, PointEdit{255, std::nullopt});
  const std::vector<uint8_t> want = ListBytes{}
                                        .header()
                                        .put<uint32_t>(3)
                                        .node({0, 0, 0, 0}, 1)
                                        .run(0, 1, 255, 0)
                                        .node(low, 1)
                                        .run(100, 10, 0xFFFF, 1)
                                        .node(k, 3)
                                        .run(1, 3, 2, 0)
                                        .run(4, 1, 2, 2)
                                        .run(6, 1, 2, 0)
                                        .b;
  EXPECT_EQ(edit_list_bytes(list, kSize, kTime), want);

  test::TempDir dir;
  const std::string path = dir.file("site.copc.laz.ferlo-edits");
  ASSERT_TRUE(write_edit_list(list, path, kSize, kTime).ok());
  EXPECT_EQ(test::read_file_bytes(path), want);
  auto back = load_edit_list(path, kSize, kTime, kAnyCloudPoints);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, list);
  // An empty list is the header and a node count of 0.
  EXPECT_EQ(edit_list_bytes(EditList{}, 7, 8), ListBytes{}.header(7, 8).put<uint32_t>(0).b);
}

TEST(EditFile, RandomListsReadBackAsWritten) {
  test::TempDir dir;
  const std::string path = dir.file("c.laz.ferlo-edits");
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    EditList list;
    uint64_t s = seed * 977;
    for (int i = 0; i < 400; ++i) {
      s = test::mix64(s);
      const VoxelKey k{static_cast<int32_t>(s % 4), static_cast<int32_t>((s >> 4) % 3) - 1,
                       static_cast<int32_t>((s >> 8) % 2), 0};
      const uint32_t first = static_cast<uint32_t>((s >> 12) % 5000);
      const uint32_t len = static_cast<uint32_t>((s >> 28) % 300);
      const PointEdit choices[] = {PointEdit{}, cls(static_cast<uint8_t>(s >> 40)), del(true),
                                   del(false), both(7, true)};
      set_run_edit(list, k, first, first + len, choices[(s >> 48) % 5]);
    }
    ASSERT_TRUE(write_edit_list(list, path, seed, seed * 2).ok());
    auto back = load_edit_list(path, seed, seed * 2, kAnyCloudPoints);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, list) << "seed " << seed;
    EXPECT_EQ(edit_list_bytes(*back, seed, seed * 2), test::read_file_bytes(path));
  }
}

// ---- reading ----

TEST(EditFile, RefusesEveryMalformedForm) {
  const std::string p = "site.copc.laz.ferlo-edits";
  const std::string not_list = p + " is not a Ferlo edit list";
  const std::vector<uint8_t> good = ListBytes{}
                                        .header()
                                        .put<uint32_t>(2)
                                        .node({1, 0, 1, 0}, 2)
                                        .run(10, 3, 6, 0)
                                        .run(20, 1, 0xFFFF, 2)
                                        .node({2, 3, 1, 0}, 1)
                                        .run(0, 5, 1, 1)
                                        .b;
  ASSERT_TRUE(parse(good).ok());
  // Cut anywhere, the file is refused whole.
  for (size_t n = 0; n < good.size(); ++n) {
    const std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    auto r = parse(cut);
    ASSERT_FALSE(r.ok()) << n << " bytes";
    EXPECT_EQ(r.error(), not_list) << n << " bytes";
  }
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string error;
  };
  std::vector<uint8_t> other_magic = good;
  other_magic[7] = 'X';
  const Case cases[] = {
      {"another magic", other_magic, not_list},
      {"version 2", ListBytes{}.header(kSize, kTime, 2).put<uint32_t>(0).b,
       p + " is edit list version 2; this reads 1"},
      {"version 0 in a short file", ListBytes{}.header(kSize, kTime, 0).b,
       p + " is edit list version 0; this reads 1"},
      {"a second off, no nodes", ListBytes{}.header(kSize, kTime + 1).put<uint32_t>(0).b,
       p + " was made for a different version of the point cloud (it was 123456789 bytes, saved "
           "at 2023-11-14 22:13:21 UTC; the file is now 123456789 bytes, saved at 2023-11-14 "
           "22:13:20 UTC).\nIts edits "
           "name points by position, and would land on the wrong ones."},
      {"another size, no node count", ListBytes{}.header(5, kTime).b,
       p + " was made for a different version of the point cloud (it was 5 bytes, saved at "
           "2023-11-14 22:13:20 UTC; the file is now 123456789 bytes, saved at 2023-11-14 "
           "22:13:20 UTC).\nIts edits name "
           "points by position, and would land on the wrong ones."},
      {"times print signed", ListBytes{}.header(kSize, 0xFFFFFFFFFFFFFFFFull).b,
       p + " was made for a different version of the point cloud (it was 123456789 bytes, saved "
           "at 1969-12-31 23:59:59 UTC; the file is now 123456789 bytes, saved at 2023-11-14 "
           "22:13:20 UTC).\nIts edits name points "
           "by position, and would land on the wrong ones."},
      {"more nodes than bytes", ListBytes{}.header().put<uint32_t>(0xFFFFFFFF).b, not_list},
      {"more runs than bytes",
       ListBytes{}.header().put<uint32_t>(1).node({}, 0xFFFFFFFF).run(0, 1, 2, 0).b, not_list},
      // A kind byte past the three the format has is damage, refused whole rather than read
      // as a deletion; the runs before it in the file are not kept either.
      {"edit kind 3",
       ListBytes{}
           .header()
           .put<uint32_t>(1)
           .node({1, 0, 1, 0}, 2)
           .run(0, 4, 6, 2)
           .run(7, 2, 6, 3)
           .b,
       p + " is damaged: a run of node Key { level: 1, x: 0, y: 1, z: 0 } (points from 7) has the "
           "edit kind 3, which no edit list holds (0 leaves a point's state, 1 restores it, 2 "
           "deletes it)"},
      {"edit kind 255",
       ListBytes{}.header().put<uint32_t>(1).node({}, 1).run(4294967290u, 9, 0xFFFF, 255).b,
       p + " is damaged: a run of node Key { level: 0, x: 0, y: 0, z: 0 } (points from "
           "4294967290) has the edit kind 255, which no edit list holds (0 leaves a point's "
           "state, 1 restores it, 2 deletes it)"},
      {"a run one byte short",
       [] {
         auto b = ListBytes{}.header().put<uint32_t>(1).node({}, 1).run(0, 1, 2, 0).b;
         b.pop_back();
         return b;
       }(),
       not_list},
  };
  for (const Case& c : cases) {
    auto r = parse(c.bytes);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

TEST(EditFile, ReadsTheLenientForms) {
  const VoxelKey k{1, 0, 0, 1};
  struct Case {
    const char* what;
    std::vector<uint8_t> runs;  // run records of node k
    uint32_t run_count;
    std::map<uint32_t, PointEdit> want;
  };
  auto runs = [](std::initializer_list<std::array<uint32_t, 4>> rs) {
    ListBytes b;
    for (const auto& r : rs) {
      b.run(r[0], r[1], static_cast<uint16_t>(r[2]), static_cast<uint8_t>(r[3]));
    }
    return b.b;
  };
  const Case cases[] = {
      {"class only", runs({{10, 3, 6, 0}}), 1, {{10, cls(6)}, {11, cls(6)}, {12, cls(6)}}},
      {"restore only",
       runs({{10, 3, 0xFFFF, 1}}),
       1,
       {{10, del(false)}, {11, del(false)}, {12, del(false)}}},
      {"the second replaces the first",
       runs({{5, 1, 6, 0}, {5, 1, 0xFFFF, 2}}),
       2,
       {{5, del(true)}}},
      {"an empty run clears", runs({{5, 1, 6, 0}, {5, 1, 0xFFFF, 0}}), 2, {}},
      {"class word 0x0107 is 7", runs({{3, 1, 0x0107, 2}}), 1, {{3, both(7, true)}}},
      {"count 0 edits nothing", runs({{3, 0, 2, 0}}), 1, {}},
      {"a run stops at the last index",
       runs({{4294967290u, 100, 2, 0}}),
       1,
       {{4294967290u, cls(2)},
        {4294967291u, cls(2)},
        {4294967292u, cls(2)},
        {4294967293u, cls(2)},
        {4294967294u, cls(2)}}},
      {"a run at the end marker is empty", runs({{4294967295u, 9, 2, 0}}), 1, {}},
  };
  for (const Case& c : cases) {
    ListBytes b;
    b.header().put<uint32_t>(1).node(k, c.run_count);
    b.b.insert(b.b.end(), c.runs.begin(), c.runs.end());
    auto r = parse(b.b);
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
    if (c.want.empty()) {
      EXPECT_TRUE(r->nodes.empty()) << c.what;
    } else {
      ASSERT_EQ(r->nodes.count(k), 1u) << c.what;
      EXPECT_EQ(points_of(r->nodes.at(k)), c.want) << c.what;
    }
  }
  // A node twice collects both records' runs; bytes after the last node are not read.
  ListBytes twice;
  twice.header().put<uint32_t>(2).node(k, 1).run(1, 1, 3, 0).node(k, 1).run(2, 1, 4, 0);
  twice.b.insert(twice.b.end(), {9, 9, 9, 9, 9});
  auto r = parse(twice.b);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(points_of(r->nodes.at(k)), (std::map<uint32_t, PointEdit>{{1, cls(3)}, {2, cls(4)}}));
  // Node count 0 is an empty list.
  auto empty = parse(ListBytes{}.header().put<uint32_t>(0).b);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->nodes.empty());
  EXPECT_EQ(count_edits(*empty), (EditCounts{}));
}

TEST(EditFile, LoadingNamesTheFileInEveryRefusal) {
  test::TempDir dir;
  const std::string p = dir.file("x.ferlo-edits");
  auto missing = load_edit_list(p, kSize, kTime, kAnyCloudPoints);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), p + ": No such file or directory (os error 2)");
  auto folder = load_edit_list(dir.path(), kSize, kTime, kAnyCloudPoints);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), dir.path() + ": Is a directory (os error 21)");
  // A FIFO is refused at once: opening it to read would wait for a writer for ever.
  const std::string fifo = dir.file("pipe.ferlo-edits");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto pipe = load_edit_list(fifo, kSize, kTime, kAnyCloudPoints);
  ASSERT_FALSE(pipe.ok());
  EXPECT_EQ(pipe.error(), fifo + ": " + kNotARegularFile);
  // Every cut of a file on disk is refused too (the header is read on its own first).
  const std::vector<uint8_t> good =
      ListBytes{}.header().put<uint32_t>(1).node({}, 1).run(0, 2, 2, 2).b;
  for (size_t n = 0; n <= good.size(); ++n) {
    test::write_file_bytes(p, std::vector<uint8_t>(good.begin(), good.begin() + n));
    auto r = load_edit_list(p, kSize, kTime, kAnyCloudPoints);
    if (n == good.size()) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(count_edits(*r), (EditCounts{2, 2, 2}));
    } else {
      ASSERT_FALSE(r.ok()) << n;
      EXPECT_EQ(r.error(), p + " is not a Ferlo edit list") << n;
    }
  }
}

// No list for a cloud of n points is larger than one node record per point, each with one run:
// a larger file (a sparse one of gigabytes) is refused by its size before it is read.
TEST(EditFile, AListLargerThanAnyForItsCloudIsRefusedByItsSize) {
  EXPECT_EQ(edit_list_byte_limit(0), kEditListHeaderBytes);
  EXPECT_EQ(edit_list_byte_limit(5), kEditListHeaderBytes + 5 * 31);
  EXPECT_EQ(edit_list_byte_limit(UINT64_MAX), UINT64_MAX);
  EXPECT_EQ(edit_list_byte_limit(UINT64_MAX / 31), UINT64_MAX);

  test::TempDir dir;
  const std::string p = dir.file("x.ferlo-edits");
  // The largest real list for five points: each point edited alone, in a node of its own.
  EditList each;
  for (int32_t x = 0; x < 5; ++x) set_point_edit(each, VoxelKey{3, x, 0, 0}, 0, del(true));
  ASSERT_TRUE(write_edit_list(each, p, kSize, kTime).ok());
  ASSERT_EQ(std::filesystem::file_size(p), edit_list_byte_limit(5));
  auto r = load_edit_list(p, kSize, kTime, 5);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, each);

  struct Case {
    uint64_t file_size, points;
  };
  const Case cases[] = {
      {edit_list_byte_limit(5), 4},      // the same list, for a cloud of fewer points
      {edit_list_byte_limit(5) + 1, 5},  // one byte more, which the reader would pass over
      {uint64_t{10} << 30, 1'000'000},   // sparse, 10 GiB
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_size);
    std::filesystem::resize_file(p, edit_list_byte_limit(5));
    std::filesystem::resize_file(p, c.file_size);
    auto big = load_edit_list(p, kSize, kTime, c.points);
    ASSERT_FALSE(big.ok());
    EXPECT_EQ(big.error(), format("{} is {} bytes, more than the {} that an edit list for the {} "
                                  "points of its cloud can hold, so it is not read",
                                  p, c.file_size, edit_list_byte_limit(c.points), c.points));
  }
}

TEST(EditFile, SidecarAndTemporaryNames) {
  EXPECT_EQ(default_edit_list_path("a/site.copc.laz"), "a/site.copc.laz.ferlo-edits");
  EXPECT_EQ(edit_list_temp_path("a/site.copc.laz.ferlo-edits"), "a/site.copc.laz.ferlo-edits.tmp");
  EXPECT_EQ(edit_list_temp_path("a/mine.edits"), "a/mine.ferlo-edits.tmp");
  EXPECT_EQ(edit_list_temp_path("a.b/list"), "a.b/list.ferlo-edits.tmp");
}

}  // namespace
}  // namespace ferlo
