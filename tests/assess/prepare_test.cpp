// prepare: patch files checked record for record against marks computed here from both
// files, by our reader and by the independent COPC decoder; the refusals that come before
// anything is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "assess/assess.hpp"
#include "assess/pair_fixture.hpp"
#include "base/pool.hpp"
#include "base/report.hpp"
#include "base/text.hpp"
#include "lasio/layout.hpp"
#include "lasio/reader.hpp"
#include "support/oracle.hpp"
#include "support/test_support.hpp"

namespace ferlo {
namespace {

using test::Cloud;

// What prepare should write for one patch, worked out from both files' records.
struct Expected {
  std::vector<uint8_t> records;
  size_t count = 0, both_ground = 0, both_not = 0, to_decide = 0;
};

Expected expected_patch(const Cloud& a, const Cloud& b, const PatchSpec& p,
                        const std::vector<uint8_t>& a_ground,
                        const std::vector<uint8_t>& b_ground) {
  Expected e;
  const uint8_t f = a.header.point_format;
  const auto listed = [](const std::vector<uint8_t>& set, uint8_t c) {
    return std::find(set.begin(), set.end(), c) != set.end();
  };
  for (size_t i = 0; i < a.count(); ++i) {
    const Xyz q = point_xyz(a.record(i), a.header.record_length, a.header.transforms);
    if (!(q.x >= p.easting - p.size / 2 && q.x < p.easting + p.size / 2 &&
          q.y >= p.northing - p.size / 2 && q.y < p.northing + p.size / 2)) {
      continue;
    }
    const bool in_a = listed(a_ground, test::class_of(a.record(i), f));
    const bool in_b = listed(b_ground, test::class_of(b.record(i), b.header.point_format));
    std::vector<uint8_t> rec(a.record(i), a.record(i) + a.header.record_length);
    uint8_t mark = 12;
    if (in_a && in_b) {
      mark = 2, ++e.both_ground;
    } else if (!in_a && !in_b) {
      mark = 1, ++e.both_not;
    } else {
      ++e.to_decide;
    }
    test::set_class_of(rec.data(), f, mark);
    rec[17] = static_cast<uint8_t>((in_a ? 1 : 0) | (in_b ? 2 : 0));
    e.records.insert(e.records.end(), rec.begin(), rec.end());
    ++e.count;
  }
  return e;
}

std::string digest_of(const Expected& e, size_t record_length) {
  return test::record_multiset_digest(e.records.data(), e.count, record_length);
}

// The independent decoder's view of a patch file: valid COPC holding exactly these records.
void expect_oracle_reads(const std::string& path, const std::string& digest, size_t count) {
  if (!test::oracle_required()) return;
  const std::string text = test::oracle_copc_check(path);
  ASSERT_FALSE(text.empty()) << path;
  const nlohmann::json j = nlohmann::json::parse(text);
  EXPECT_TRUE(j["ok"].get<bool>()) << text.substr(0, 4000);
  EXPECT_EQ(j["records"]["count"].get<size_t>(), count);
  EXPECT_EQ(j["records"]["sorted_sha256"].get<std::string>(), digest);
}

std::vector<std::string> folder_names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Prepare, PatchFilesHoldTheMarkedRecordsOfBothFiles) {
  rebuild_pool_for_tests(8);
  test::TempDir dir;
  const std::string first = dir.file("a.laz"), second = dir.file("b.laz");
  test::generate_classified(first, 1'200'000, 6, 7);
  const Cloud a = test::read_cloud(first);
  Cloud b = a;
  // Disagreements both ways around a point of the last batch, and a class 34 in the second
  // file that its set does not list.
  const size_t centre = 1'100'000;
  const Xyz c = point_xyz(a.record(centre), a.header.record_length, a.header.transforms);
  size_t planted = 0;
  for (size_t i = 0; i < a.count(); ++i) {
    const Xyz q = point_xyz(a.record(i), a.header.record_length, a.header.transforms);
    if (std::abs(q.x - c.x) > 15 || std::abs(q.y - c.y) > 15) continue;
    const uint8_t k = test::class_of(a.record(i), 6);
    const uint8_t to = (i % 7 == 0) ? (k == 2 ? 1 : 2) : (i % 11 == 0 && k == 2) ? 34 : k;
    planted += to != k;
    test::set_class_of(b.record(i), 6, to);
  }
  ASSERT_GT(planted, 500u);
  test::write_cloud(second, b);
  // A point on the west and south edges of one patch lies on the east and north edges of
  // another; a patch with a blank in its name; one outside the cloud.
  size_t on_edge = centre;
  for (;; ++on_edge) {
    const Xyz q = point_xyz(a.record(on_edge), a.header.record_length, a.header.transforms);
    if ((q.x + 5) - 5 == q.x && (q.y + 5) - 5 == q.y && (q.x - 5) + 5 == q.x &&
        (q.y - 5) + 5 == q.y) {
      break;
    }
  }
  const Xyz e = point_xyz(a.record(on_edge), a.header.record_length, a.header.transforms);
  const std::vector<PatchSpec> specs = {{"planted", c.x, c.y, 40},
                                        {"wide one", c.x + 10, c.y - 5, 30},
                                        {"west", e.x + 5, e.y + 5, 10},
                                        {"east", e.x - 5, e.y - 5, 10},
                                        {"nowhere", 0, 0, 40}};
  const std::vector<uint8_t> ga = {2}, gb = {2, 3};
  const std::string out = dir.file("patches/deeper");
  auto r = assess_prepare(first, second, {ga, gb}, specs, out);
  ASSERT_TRUE(r.ok()) << r.error();

  std::string want =
      "first file calls ground: 2 (ground)\nsecond file calls ground: 2 (ground), "
      "3 (low vegetation)\n\n";
  for (const PatchSpec& p : specs) {
    const Expected x = expected_patch(a, b, p, ga, gb);
    const std::string path = out + "/" + p.name + ".copc.laz";
    SCOPED_TRACE(p.name);
    if (x.count == 0) {
      want += format("{}: no points inside {} m around E {} N {}; nothing written\n", p.name,
                     p.size, p.easting, p.northing);
      EXPECT_FALSE(std::filesystem::exists(path));
      continue;
    }
    want += format("{}: {} points  ({} both ground, {} both not ground, {} to decide)  -> {}\n",
                   p.name, x.count, x.both_ground, x.both_not, x.to_decide, path);
    const Cloud patch = test::read_cloud(path);
    EXPECT_EQ(patch.header.point_format, 6);
    ASSERT_EQ(patch.count(), x.count);
    const std::string digest = digest_of(x, a.header.record_length);
    EXPECT_EQ(test::record_multiset_digest(patch.records.data(), patch.count(),
                                           patch.header.record_length),
              digest);
    expect_oracle_reads(path, digest, x.count);
  }
  EXPECT_EQ(r->substr(0, r->find("\nNext: ")), want);
  EXPECT_TRUE(r->ends_with(
      "\nNext: open each patch in the 3D view (Open), press Classes, show only class 12 "
      "(reserved) and set each group you decide to class 2 (ground) or class 1 (unclassified) "
      "with the fence tool (Edit panel, Set class). A point you leave in class 12 is not "
      "scored. Then Save edited copy, and run: ferlo assess score FILE...\n"));
  // The edge point is in the patch whose west and south edges it lies on, not in the other.
  const auto holds_edge_point = [&](const PatchSpec& p) {
    const Expected x = expected_patch(a, b, p, ga, gb);
    for (size_t i = 0; i < x.count; ++i) {
      if (std::memcmp(x.records.data() + i * a.header.record_length, a.record(on_edge), 12) == 0)
        return true;
    }
    return false;
  };
  EXPECT_TRUE(holds_edge_point(specs[2]));
  EXPECT_FALSE(holds_edge_point(specs[3]));
  // No temporary parts stay behind.
  EXPECT_EQ(folder_names(out), (std::vector<std::string>{"east.copc.laz", "planted.copc.laz",
                                                         "west.copc.laz", "wide one.copc.laz"}));
  // A rerun into the same folder is refused at the first existing patch file.
  auto again = assess_prepare(first, second, {ga, gb}, specs, out);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), refuse_overwrite_text(out + "/planted.copc.laz"));
}

TEST(Prepare, FiveBitClassesKeepTheirFlagsAndTakeTheMarks) {
  test::TempDir dir;
  const std::string first = dir.file("a.las"), second = dir.file("b.las");
  test::generate_classified(first, 60'000, 3, 3);
  Cloud a = test::read_cloud(first);
  // Withheld and synthetic flags above the class bits must survive the marking.
  for (size_t i = 0; i < a.count(); i += 5) a.record(i)[15] |= 0xA0;
  std::filesystem::remove(first);
  test::write_cloud(first, a);
  Cloud b = a;
  for (size_t i = 0; i < b.count(); i += 3) {
    const uint8_t k = test::class_of(b.record(i), 3);
    test::set_class_of(b.record(i), 3, k == 2 ? 1 : 2);
  }
  test::write_cloud(second, b);
  const Xyz c = point_xyz(a.record(30'000), a.header.record_length, a.header.transforms);
  const PatchSpec spec{"p", c.x, c.y, 30};
  auto r = assess_prepare(first, second, {{2}, {2}}, {spec}, dir.path());
  ASSERT_TRUE(r.ok()) << r.error();
  const Expected x = expected_patch(a, b, spec, {2}, {2});
  // The patch file is in a COPC point format: compare what each record says.
  using Marks = std::map<std::tuple<uint8_t, uint8_t, bool, bool>, size_t>;
  Marks want, got;
  for (size_t i = 0; i < x.count; ++i) {
    const uint8_t* rec = x.records.data() + i * a.header.record_length;
    ++want[{test::class_of(rec, 3), rec[17], record_withheld(rec, false), (rec[15] & 0x20) != 0}];
  }
  const Cloud patch = test::read_cloud(dir.file("p.copc.laz"));
  ASSERT_GE(patch.header.point_format, 6);
  for (size_t i = 0; i < patch.count(); ++i) {
    const uint8_t* rec = patch.record(i);
    ++got[{rec[16], rec[17], record_withheld(rec, true), (rec[15] & 0x01) != 0}];
  }
  EXPECT_EQ(got, want);
  EXPECT_GT(x.to_decide, 0u);
  EXPECT_GT(want.size(), 4u);
  if (test::oracle_required()) {
    const nlohmann::json j = nlohmann::json::parse(test::oracle_copc_check(dir.file("p.copc.laz")));
    EXPECT_TRUE(j["ok"].get<bool>());
  }
}

TEST(Prepare, BadPatchesAreRefusedBeforeAnythingIsWritten) {
  test::TempDir dir;
  const std::string out = dir.file("out");
  const auto refusal = [&](const std::vector<PatchSpec>& patches) {
    auto r = assess_prepare("/no/such/a.las", "/no/such/b.las", {{2}, {2}}, patches, out);
    EXPECT_FALSE(std::filesystem::exists(out));
    return r.ok() ? std::string("accepted") : r.error();
  };
  EXPECT_EQ(refusal({}), "no patches given: use --patch NAME:E:N");
  struct Case {
    std::string name;
    std::string quoted;
  };
  // Names that would leave the folder or name another file, and the dots of "P.copc".
  for (const Case& k : std::vector<Case>{{"..", "\"..\""},
                                         {"../up", "\"../up\""},
                                         {"a/b", "\"a/b\""},
                                         {"a\\b", "\"a\\\\b\""},
                                         {"c:x", "\"c:x\""},
                                         {"p.q", "\"p.q\""},
                                         {"", "\"\""},
                                         {std::string("a\0b", 3), "\"a\\u{0}b\""},
                                         {"say \"hi\".", "\"say \\\"hi\\\".\""}}) {
    SCOPED_TRACE(k.quoted);
    EXPECT_EQ(refusal({{"fine", 1, 2, 40}, {k.name, 1, 2, 40}}),
              "patch name " + k.quoted + " must be plain letters and digits");
  }
  // The size is checked before the name, patch by patch.
  EXPECT_EQ(refusal({{"x.y", 1, 2, 4.99}}), "patch x.y is 4.99 m wide; it must be at least 5 m");
  EXPECT_EQ(refusal({{"ok", 1, 2, INFINITY}}), "patch ok is inf m wide; it must be at least 5 m");
  EXPECT_EQ(refusal({{"ok", 1, 2, NAN}}), "patch ok is NaN m wide; it must be at least 5 m");
  // Two patches that would be one file, also where only the letter case differs.
  EXPECT_EQ(refusal({{"steep", 1, 2, 40}, {"veg", 3, 4, 40}, {"Steep", 5, 6, 40}}),
            "two patches are named \"steep\" and \"Steep\"; they would be one file. Give each "
            "patch a name of its own");
  // A name with a blank passes the checks: the next refusal is the missing input.
  EXPECT_EQ(refusal({{"a b", 1, 2, 5}}).rfind("/no/such/a.las: ", 0), 0u);
}

}  // namespace
}  // namespace ferlo
