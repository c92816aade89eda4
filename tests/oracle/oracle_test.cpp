// The independent decoders agree with the reference hashes of the sample files, so they can
// judge the files this project writes.
#include "support/oracle.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace ferlo::test {
namespace {

// One sample file, relative to the data directory, and the start of the hash its decoded records
// must have.
struct LazCase {
  std::string file;
  std::string hash_prefix;  // first 16 hex digits of the records' SHA-256
};

// Every LAZ sample of point formats 0-3 and 6-8 that laz-perf can read.
const std::vector<LazCase>& laz_cases() {
  // Files holding the same records share a prefix, as simple.laz and its two derived
  // recompressions do, so the hash covers the decoded records and not the compressed bytes. The
  // prefix for no-points-1.3.laz is that of SHA-256 over no data. A function-local static is built
  // on first use, so the suite registration below can call this during static initialization.
  static const std::vector<LazCase> cases = {
      {"1815.laz", "de5118b24b130f38"},
      {"1_4_w_evlr.laz", "923571fd0bdbfdc8"},
      {"append-bug.laz", "da661009d733479c"},
      {"autzen.copc.laz", "4207ec2b64218878"},
      {"autzen_clip_native.copc.laz", "7ac65a4ee0e592bd"},
      {"autzen_trim.laz", "f4eb6d80bf1fa507"},
      {"ellipsoid-1.4.laz", "55166e53a2de04cc"},
      {"ellipsoid.copc.laz", "f441db6de8fe6d19"},
      {"extrabytes-1.4.laz", "c98294910637458e"},
      {"extrabytes.laz", "c98294910637458e"},
      {"no-points-1.3.laz", "e3b0c44298fc1c14"},
      {"point-color.las.laz", "b31e5bc003bae4f6"},
      {"point10.las.laz", "d2033d0504e6b849"},
      {"simple.copc.laz", "361eda6829430490"},
      {"simple.laz", "0717948a72e6bf71"},
      {"simple_with_page.copc.laz", "361eda6829430490"},
      {"derived/append-bug.pf8.laszip.laz", "da661009d733479c"},
      {"derived/append-bug.pf8.lazperf.laz", "da661009d733479c"},
      {"derived/simple.laszip.laz", "0717948a72e6bf71"},
      {"derived/simple.lazperf.laz", "0717948a72e6bf71"},
  };
  return cases;
}

// GoogleTest finds this by argument-dependent lookup and shows the file name in place of a dump of
// the struct.
void PrintTo(const LazCase& c, std::ostream* os) { *os << c.file; }

class OracleLazHash : public testing::TestWithParam<LazCase> {};

TEST_P(OracleLazHash, MatchesTheReferenceHash) {
  FERLO_REQUIRE_SHARED_DATA();
  FERLO_REQUIRE_ORACLE();
  const LazCase& c = GetParam();
  const std::string hash = oracle_laz_hash(data_path(c.file));
  // A failed decode gives an empty string, so the length is checked first to tell a refused file
  // from a wrong hash.
  ASSERT_EQ(hash.size(), 64u) << c.file;
  EXPECT_EQ(hash.substr(0, 16), c.hash_prefix) << c.file;
}

// GoogleTest allows only letters, digits and underscores here, so "derived/simple.laszip.laz"
// becomes "derived_simple_laszip_laz". Names must stay unique: two files that differ only in
// punctuation would collide.
std::string case_name(const testing::TestParamInfo<LazCase>& info) {
  std::string name;
  // The cast matters because isalnum is undefined for negative char values.
  for (char ch : info.param.file) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Samples, OracleLazHash, testing::ValuesIn(laz_cases()), case_name);

// A new LAZ sample must join the table (or be one of the files laz-perf cannot read).
TEST(OracleLazHash, TableCoversEveryReadableSample) {
  FERLO_REQUIRE_SHARED_DATA();
  namespace fs = std::filesystem;
  const std::set<std::string> unreadable = {
      "simple-laszip-compressor-version-1.2r0.laz",  // compressor 1, no chunks
      "fullwave.laz",                                // point format 10
      "derived/simple1_3.pf4.laszip.laz",            // point format 4
  };
  std::set<std::string> listed;
  for (const LazCase& c : laz_cases()) listed.insert(c.file);
  // The iterator does not descend, so only these two directories are covered and samples under
  // negative/ are left out. The prefix is kept in the name to match the spelling used in the
  // table.
  for (const std::string sub : {"", "derived/"}) {
    for (const auto& e : fs::directory_iterator(data_path(sub))) {
      const std::string name = sub + e.path().filename().string();
      // extension() returns only the last suffix, so .copc.laz files count as LAZ samples too.
      if (e.path().extension() != ".laz" || unreadable.count(name)) continue;
      EXPECT_TRUE(listed.count(name)) << name << " is not in the table";
    }
  }
}

// Covers an uncompressed file, an unsupported point format, a broken file and a missing one.
// Failure has to be an empty string, since even a file without points has a full 64-digit hash.
TEST(OracleLazHash, FailsWithoutAHash) {
  FERLO_REQUIRE_SHARED_DATA();
  FERLO_REQUIRE_ORACLE();
  for (const char* file :
       {"simple.las", "fullwave.laz", "negative/broken_version.laz", "no-such-file.laz"}) {
    EXPECT_EQ(oracle_laz_hash(data_path(file)), "") << file;
  }
}

// The expected shape of one COPC hierarchy. Depth counts from 0 at the root, so a file with a
// single node has max_depth 0.
struct CopcCase {
  std::string file;
  int pages;
  int nodes;
  int max_depth;
  uint64_t points;
};

void PrintTo(const CopcCase& c, std::ostream* os) { *os << c.file; }

class OracleCopcCheck : public testing::TestWithParam<CopcCase> {};

TEST_P(OracleCopcCheck, HierarchyAndPointsAreConsistent) {
  FERLO_REQUIRE_SHARED_DATA();
  FERLO_REQUIRE_ORACLE();
  const CopcCase& c = GetParam();
  const std::string out = oracle_copc_check(data_path(c.file));
  // Stops here when there is no report, because parsing an empty string would throw.
  ASSERT_FALSE(out.empty()) << c.file;
  const nlohmann::json report = nlohmann::json::parse(out);
  EXPECT_TRUE(report["ok"].get<bool>()) << report["failures"].dump();
  EXPECT_EQ(report["page_count"], c.pages);
  EXPECT_EQ(report["node_count"], c.nodes);
  // The nodes listed must match the stated count, so a report that counts nodes without listing
  // them fails.
  EXPECT_EQ(report["nodes"].size(), size_t(c.nodes));
  EXPECT_EQ(report["max_depth"], c.max_depth);
  // Both the total over the nodes and the number of records must equal the expected count, so a
  // hierarchy that disagrees with the data cannot pass.
  EXPECT_EQ(report["node_point_total"], c.points);
  EXPECT_EQ(report["records"]["count"], c.points);
  EXPECT_EQ(report["points_outside_cubes"], 0);
}

// The same mapping as case_name, for the COPC parameter type.
std::string copc_name(const testing::TestParamInfo<CopcCase>& info) {
  std::string name;
  for (char ch : info.param.file) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
}

// The two "simple" files have the same 65 nodes and 1065 points but one and two hierarchy pages,
// so following a link to a second page must not change the tree.
INSTANTIATE_TEST_SUITE_P(Samples, OracleCopcCheck,
                         testing::Values(CopcCase{"simple.copc.laz", 1, 65, 3, 1065},
                                         CopcCase{"simple_with_page.copc.laz", 2, 65, 3, 1065},
                                         CopcCase{"autzen.copc.laz", 1, 1, 0, 107},
                                         CopcCase{"autzen_clip_native.copc.laz", 1, 1, 0, 43},
                                         CopcCase{"ellipsoid.copc.laz", 1, 5, 1, 100000}),
                         copc_name);

// The records digest compares a COPC file's records with a plain file's: the decoded LAS copy
// of ellipsoid.copc.laz holds the same multiset of records.
TEST(OracleCopcCheck, RecordDigestMatchesThePlainCopy) {
  FERLO_REQUIRE_SHARED_DATA();
  FERLO_REQUIRE_ORACLE();
  const std::vector<uint8_t> las = read_file_bytes(data_path("derived/ellipsoid.copc-points.las"));
  // 375 bytes is the LAS 1.4 header, which puts the three fixed-offset reads below inside the
  // buffer.
  ASSERT_GT(las.size(), 375u);
  uint32_t offset = 0;
  uint16_t record_length = 0;
  uint64_t count = 0;
  // Reads the offset to the point data, the record length and the 64-bit point count of LAS 1.4.
  // They are copied with memcpy because the fields are not aligned, and taken as they stand, which
  // needs a little-endian host.
  std::memcpy(&offset, las.data() + 96, 4);
  std::memcpy(&record_length, las.data() + 105, 2);
  std::memcpy(&count, las.data() + 247, 8);
  // Keeps the digest below from reading past the end of the file.
  ASSERT_LE(offset + count * record_length, las.size());
  const nlohmann::json report =
      nlohmann::json::parse(oracle_copc_check(data_path("ellipsoid.copc.laz")));
  // COPC groups points by octree node, so the comparison has to ignore record order.
  EXPECT_EQ(report["records"]["sorted_sha256"],
            record_multiset_digest(las.data() + offset, count, record_length));
}

// simple.laz decodes without trouble in the hash test, so the empty result here comes from its not
// being COPC and not from an unreadable file.
TEST(OracleCopcCheck, PlainLazIsNotCopc) {
  FERLO_REQUIRE_SHARED_DATA();
  FERLO_REQUIRE_ORACLE();
  EXPECT_EQ(oracle_copc_check(data_path("simple.laz")), "");
}

}  // namespace
}  // namespace ferlo::test
