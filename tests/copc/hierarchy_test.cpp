/*
 * Pins down the COPC hierarchy code from its smallest parts upward: key order and text, the bytes
 * of entries and of the info record, then read_copc_hierarchy on whole files. Sample files show
 * that good hierarchies come back complete and sorted, with the oracle's listing as a second
 * opinion. Files built in memory by crafted_copc_file show the refusals: each is written to a
 * temporary directory, read back, and its error compared with the full expected text. Page chains
 * of chosen length test the limit on the number of pages.
 */
#include "copc/hierarchy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <numeric>
#include <sstream>

#include "copc/copc_check.hpp"
#include "copc/fixtures.hpp"
#include "support/oracle.hpp"
#include "support/test_support.hpp"

namespace ferlo {
namespace {

using test::crafted_copc_file;
using test::kCraftedFirstPage;

TEST(VoxelKey, OrdersByLevelThenXYZAndNamesItsParent) {
  // The -1 makes the comparison signed: read as unsigned it would sort after 0 at level 2.
  std::vector<VoxelKey> keys = {{1, 1, 0, 0}, {0, 0, 0, 0}, {1, 0, 1, 0},
                                {2, 0, 0, 3}, {1, 0, 0, 1}, {2, -1, 5, 5}};
  std::sort(keys.begin(), keys.end());
  const std::vector<VoxelKey> want = {{0, 0, 0, 0}, {1, 0, 0, 1},  {1, 0, 1, 0},
                                      {1, 1, 0, 0}, {2, -1, 5, 5}, {2, 0, 0, 3}};
  EXPECT_EQ(keys, want);
  // A parent is one level up with each coordinate halved and rounded down: 5, 2, 7 become 2, 1, 3.
  EXPECT_EQ((VoxelKey{3, 5, 2, 7}.parent()), (VoxelKey{2, 2, 1, 3}));
  EXPECT_EQ(key_text({2, 1, 3, 0}), "Key { level: 2, x: 1, y: 3, z: 0 }");
  // The two keys hold the same numbers on different axes, so a hash that merely adds the fields
  // would fail here.
  EXPECT_NE(VoxelKeyHash{}({1, 0, 0, 1}), VoxelKeyHash{}({1, 1, 0, 0}));
}

TEST(Entry, RoundTripsItsThirtyTwoBytes) {
  // Values that a narrow or unsigned field would spoil: a negative coordinate, an offset of more
  // than 32 bits, and the count -1 of a child page.
  const Entry e{{3, -2, 7, 1}, 0x123456789ull, 4096, -1};
  uint8_t b[32];
  store_entry(e, b);
  EXPECT_EQ(parse_entry(b), e);
  CopcInfo info{{1.5, -2.25, 3}, 10, 0.5, 1234, 64, -1, 42.5};
  const std::vector<uint8_t> ib = copc_info_bytes(info);
  ASSERT_EQ(ib.size(), 160u);
  EXPECT_EQ(parse_copc_info(ib.data()), info);
  // Nine 8-byte fields fill bytes 0 to 71; the rest of the record must stay zero.
  EXPECT_TRUE(std::all_of(ib.begin() + 72, ib.end(), [](uint8_t v) { return v == 0; }));
}

struct RealCopc {
  const char* file;
  size_t nodes;
  int depth;
  uint64_t points;
};

TEST(ReadCopcHierarchy, ListsEveryNodeOfTheRealFilesInKeyOrder) {
  FERLO_REQUIRE_SHARED_DATA();
  const RealCopc cases[] = {{"simple.copc.laz", 65, 3, 1065},
                            {"simple_with_page.copc.laz", 65, 3, 1065},
                            {"autzen_clip_native.copc.laz", 1, 0, 43},
                            {"autzen.copc.laz", 1, 0, 107},
                            {"ellipsoid.copc.laz", 5, 1, 100000}};
  for (const RealCopc& c : cases) {
    SCOPED_TRACE(c.file);
    auto h = read_copc_hierarchy(test::data_path(c.file));
    ASSERT_TRUE(h.ok()) << h.error();
    EXPECT_EQ(h->entries.size(), c.nodes);
    EXPECT_EQ(h->point_count, c.points);
    EXPECT_EQ(h->point_format, 7);
    EXPECT_EQ(h->point_record_length, 36);
    EXPECT_GT(h->half_size, 0);
    EXPECT_TRUE(std::is_sorted(h->entries.begin(), h->entries.end(),
                               [](const Entry& a, const Entry& b) { return a.key < b.key; }));
    int depth = 0;
    uint64_t sum = 0;
    for (const Entry& e : h->entries) {
      depth = std::max(depth, e.key.level);
      // A leftover pointer entry (-1) would wrap this sum, and the check below names it directly.
      sum += static_cast<uint64_t>(e.point_count);
      EXPECT_GE(e.point_count, 0);
    }
    EXPECT_EQ(depth, c.depth);
    EXPECT_EQ(sum, c.points);
  }
  // The child page's entries come back merged, its pointer entry gone.
  auto one = read_copc_hierarchy(test::data_path("simple.copc.laz"));
  auto paged = read_copc_hierarchy(test::data_path("simple_with_page.copc.laz"));
  ASSERT_TRUE(one.ok() && paged.ok());
  // Fatal, because the loop indexes both lists by the first one's size.
  ASSERT_EQ(one->entries.size(), paged->entries.size());
  for (size_t i = 0; i < one->entries.size(); ++i) {
    // Offsets and sizes belong to each file's own layout, so they are not compared.
    EXPECT_EQ(one->entries[i].key, paged->entries[i].key);
    EXPECT_EQ(one->entries[i].point_count, paged->entries[i].point_count);
  }
}

// "L-X-Y-Z", as the oracle names a node.
VoxelKey parse_oracle_key(const std::string& text) {
  VoxelKey k;
  char dash[3] = {};
  std::istringstream in(text);
  in >> k.level >> dash[0] >> k.x >> dash[1] >> k.y >> dash[2] >> k.z;
  // Reading the last number up to the end of the text sets only eofbit, so the stream still tests
  // true. A mismatch is recorded but does not stop the test.
  EXPECT_TRUE(in && dash[0] == '-' && dash[1] == '-' && dash[2] == '-') << text;
  return k;
}

// Every node of the real samples as our reader sees it: key, chunk offset and size, point
// count, against the listing of the oracle (which walks the pages with its own parser), and
// each node's points inside the cube its key names, which needs no oracle. Either catches a
// key read with two axes swapped.
TEST(ReadCopcHierarchy, EveryNodeOfTheRealFilesMatchesTheOraclesListing) {
  FERLO_REQUIRE_SHARED_DATA();
  for (const char* file : {"simple.copc.laz", "simple_with_page.copc.laz", "autzen.copc.laz",
                           "autzen_clip_native.copc.laz", "ellipsoid.copc.laz"}) {
    SCOPED_TRACE(file);
    const std::string path = test::data_path(file);
    auto h = read_copc_hierarchy(path);
    ASSERT_TRUE(h.ok()) << h.error();
    test::expect_nodes_in_their_cubes(path);
    if (!test::oracle_required()) continue;
    const std::string text = test::oracle_copc_check(path);
    ASSERT_FALSE(text.empty());
    const nlohmann::json report = nlohmann::json::parse(text);
    std::vector<Entry> listed;
    for (const auto& n : report["nodes"]) {
      listed.push_back({parse_oracle_key(n["key"].get<std::string>()), n["offset"].get<uint64_t>(),
                        n["byte_size"].get<int32_t>(), n["point_count"].get<int32_t>()});
    }
    // The reader returns its entries in key order; sorting the listing the same way lets index i
    // name the same node in both.
    std::sort(listed.begin(), listed.end(),
              [](const Entry& a, const Entry& b) { return a.key < b.key; });
    ASSERT_EQ(h->entries.size(), listed.size());
    for (size_t i = 0; i < listed.size(); ++i) {
      const Entry& ours = h->entries[i];
      const Entry& theirs = listed[i];
      // Compared as text, so that a failure prints the keys readably.
      EXPECT_EQ(key_text(ours.key), key_text(theirs.key));
      EXPECT_EQ(ours.offset, theirs.offset) << key_text(theirs.key);
      EXPECT_EQ(ours.byte_size, theirs.byte_size) << key_text(theirs.key);
      EXPECT_EQ(ours.point_count, theirs.point_count) << key_text(theirs.key);
    }
  }
}

std::vector<uint8_t> page_of(const std::vector<Entry>& entries) {
  return hierarchy_page_bytes(entries);
}

// An empty chunk at the first page's offset lies within the file, so such an entry passes the
// chunk bounds check and only the fault under test can show.
Entry node(VoxelKey k, int32_t points) { return {k, kCraftedFirstPage, 0, points}; }

struct BrokenCase {
  // Also becomes the name of the file the case is written to, so it has to be valid as one.
  const char* name;
  std::vector<uint8_t> bytes;
  std::string want;  // "" for success; "{}" stands for the path
};

std::string with_path(std::string text, const std::string& path) {
  const size_t at = text.find("{}");
  if (at != std::string::npos) text.replace(at, 2, path);
  return text;
}

TEST(ReadCopcHierarchy, RefusesDamagedFilesWithATextThatSaysWhy) {
  const uint64_t p0 = kCraftedFirstPage;
  std::vector<BrokenCase> cases;
  {
    auto f = crafted_copc_file({}, p0, 0);
    f[0] = 'X';
    cases.push_back({"not LAS", f, "{} is not a LAS file"});
  }
  {
    auto f = crafted_copc_file({}, p0, 0);
    f[381] = 'x';  // "copcx": only the first four bytes count, so this still reads
    cases.push_back({"copc prefix", f, ""});
    // The case above holds its own copy of the bytes, so this edit reaches only the next one.
    f[379] = 'q';
    cases.push_back(
        {"ordinary LAS", f,
         "{} has no COPC info record at offset 375; it is an ordinary LAS or LAZ file"});
  }
  cases.push_back(
      {"record id 2", crafted_copc_file({}, p0, 0, 2), "{} declares COPC record id 2, not 1"});
  {
    auto f = crafted_copc_file({}, p0, 0);
    // One byte less than the 589 of the prologue.
    f.resize(588);
    cases.push_back({"short", f, "{}: unexpected end of file"});
  }
  cases.push_back({"empty root page", crafted_copc_file({}, p0, 0), ""});
  // The page fits in the file (589 + 31 = 620 bytes), which leaves its length as the only fault.
  cases.push_back({"31-byte root page", crafted_copc_file({std::vector<uint8_t>(31, 0)}, p0, 31),
                   "{}: a hierarchy page is 31 bytes, not a whole number of 32-byte entries"});
  // One entry makes the file 621 bytes long, while the root page claims to end at 589 + 64 = 653.
  cases.push_back({"page past the end",
                   crafted_copc_file({page_of({node({0, 0, 0, 0}, 5)})}, p0, 64),
                   "{}: a hierarchy page of 64 bytes at offset 589 runs past the end of the file "
                   "(621 bytes)"});
  // Offset plus size wraps round to 23 in 64 bits, so a bounds check that simply adds them would
  // accept this page.
  cases.push_back({"huge root offset", crafted_copc_file({}, ~uint64_t{0} - 8, 32),
                   "{}: a hierarchy page of 32 bytes at offset 18446744073709551607 runs past the "
                   "end of the file (589 bytes)"});
  cases.push_back({"negative child page",
                   crafted_copc_file({page_of({{{1, 0, 0, 0}, p0, -64, -1}})}, p0, 32),
                   "{}: the hierarchy entry of Key { level: 1, x: 0, y: 0, z: 0 } gives a size of "
                   "-64 bytes; a size cannot be negative"});
  cases.push_back({"count below -1", crafted_copc_file({page_of({node({0, 0, 0, 0}, -2)})}, p0, 32),
                   "{}: the hierarchy entry of Key { level: 0, x: 0, y: 0, z: 0 } gives -2 points; "
                   "a node holds 0 or more, and -1 marks a child page"});
  cases.push_back({"negative chunk",
                   crafted_copc_file({page_of({{{0, 0, 0, 0}, p0, -5, 3}})}, p0, 32),
                   "{}: the hierarchy entry of Key { level: 0, x: 0, y: 0, z: 0 } gives a size of "
                   "-5 bytes; a size cannot be negative"});
  cases.push_back({"chunk past the end",
                   crafted_copc_file({page_of({{{0, 0, 0, 0}, 600, 100, 3}})}, p0, 32),
                   "{}: the chunk of Key { level: 0, x: 0, y: 0, z: 0 } (100 bytes at offset 600) "
                   "runs past the end of the file (621 bytes)"});
  cases.push_back(
      {"duplicate key",
       crafted_copc_file({page_of({node({1, 1, 0, 0}, 2), node({1, 1, 0, 0}, 3)})}, p0, 64),
       "{}: the hierarchy lists Key { level: 1, x: 1, y: 0, z: 0 } twice"});
  // The root page names itself as its child, a loop that has to end in an error.
  cases.push_back({"page named twice",
                   crafted_copc_file({page_of({{{1, 0, 0, 0}, p0, 32, -1}})}, p0, 32),
                   "{}: the hierarchy names the page at offset 589 twice"});
  test::TempDir dir;
  for (const BrokenCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string(c.name) + ".copc.laz");
    test::write_file_bytes(path, c.bytes);
    auto h = read_copc_hierarchy(path);
    if (c.want.empty()) {
      ASSERT_TRUE(h.ok()) << h.error();
      EXPECT_TRUE(h->entries.empty());
    } else {
      ASSERT_FALSE(h.ok());
      EXPECT_EQ(h.error(), with_path(c.want, path));
    }
  }
  auto missing = read_copc_hierarchy(dir.file("missing.copc.laz"));
  ASSERT_FALSE(missing.ok());
  // Only the beginning is fixed; the rest of the message is left open.
  EXPECT_EQ(missing.error().rfind(dir.file("missing.copc.laz") + ": No such file", 0), 0u)
      << missing.error();
}

// A chain of `pages` one-entry pages: each names the next; the last holds one node.
std::vector<uint8_t> page_chain(size_t pages) {
  std::vector<std::vector<uint8_t>> all;
  for (size_t i = 0; i + 1 < pages; ++i) {
    // Page i starts at 589 + 32 * i, so the entry in page 0 points to 621.
    const uint64_t next = kCraftedFirstPage + (i + 1) * kEntryBytes;
    // Levels run from 1 to 20 and then repeat, so the chain also needs the reader to accept the
    // same key in several pointer entries.
    all.push_back(page_of({{{static_cast<int32_t>(i % 20 + 1), 0, 0, 0}, next, 32, -1}}));
  }
  all.push_back(page_of({node({0, 0, 0, 0}, 7)}));
  return crafted_copc_file(all, kCraftedFirstPage, 32);
}

TEST(ReadCopcHierarchy, ReadsAtMost4095Pages) {
  test::TempDir dir;
  // The root page counts towards the limit: a chain of kMaxHierarchyPages pages has one pointer
  // page fewer than that, and a last page with the node.
  test::write_file_bytes(dir.file("full.copc.laz"), page_chain(kMaxHierarchyPages));
  auto full = read_copc_hierarchy(dir.file("full.copc.laz"));
  ASSERT_TRUE(full.ok()) << full.error();
  ASSERT_EQ(full->entries.size(), 1u);
  EXPECT_EQ(full->entries[0].point_count, 7);

  test::write_file_bytes(dir.file("over.copc.laz"), page_chain(kMaxHierarchyPages + 1));
  auto over = read_copc_hierarchy(dir.file("over.copc.laz"));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), dir.file("over.copc.laz") + ": the hierarchy has too many pages");
}

}  // namespace
}  // namespace ferlo
