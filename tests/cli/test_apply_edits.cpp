// The apply-edits subcommand: which edit list it reads, the source's stamp, and the
// operation's report and refusals passed on unchanged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/bytes.hpp"
#include "base/text.hpp"
#include "cli_test_util.hpp"
#include "copcpatch/apply_edits.hpp"
#include "edits/edit_file.hpp"
#include "lasio/reader.hpp"
#include "laz/laz.hpp"
#include "support/test_support.hpp"

namespace ferlo::cli::test {
namespace {

const std::string kFerlo = std::string(FERLO_BINARY_DIR) + "/src/main/ferlo";

Outcome run(const std::vector<std::string>& args) { return run_ferlo({"apply-edits"}, args); }

// A copy of a real COPC file, with a list of edits of its root node beside it (or elsewhere).
struct Site {
  ferlo::test::TempDir dir;
  std::string cloud = dir.file("site.copc.laz");
  std::string out = dir.file("site_edited.copc.laz");
  EditList edits;
  Site() {
    std::filesystem::copy_file(ferlo::test::data_path("simple.copc.laz"), cloud);
    set_run_edit(edits, {0, 0, 0, 0}, 3, 9, {6, std::nullopt});
    set_point_edit(edits, {0, 0, 0, 0}, 20, {std::nullopt, true});
  }
  void save(const std::string& path, const EditList& list) const {
    auto stamp = identity_stamp(cloud);
    ASSERT_TRUE(stamp.ok());
    ASSERT_TRUE(write_edit_list(list, path, stamp->size, stamp->modified).ok());
  }
  // The class byte (format 7: byte 16) and withheld bit of the root's point i in `file`.
  std::pair<uint8_t, bool> root_point(const std::string& file, uint32_t i) const;
};

std::pair<uint8_t, bool> Site::root_point(const std::string& file, uint32_t i) const {
  auto h = read_copc_hierarchy(file);
  EXPECT_TRUE(h.ok());
  const Entry& root = h->entries.front();
  const std::vector<uint8_t> bytes = ferlo::test::read_file_bytes(file);
  auto lh = read_las_header(file);
  const Vlr& lz = lh->vlrs[1];
  auto record = laz::parse_laszip_record(lz.data.data(), lz.data.size());
  std::vector<uint8_t> recs(static_cast<size_t>(root.point_count) * h->point_record_length);
  EXPECT_TRUE(laz::decompress_chunk(*record, h->point_record_length, bytes.data() + root.offset,
                                    static_cast<size_t>(root.byte_size),
                                    static_cast<size_t>(root.point_count), recs.data())
                  .ok());
  const uint8_t* r = recs.data() + size_t{i} * h->point_record_length;
  return {r[16], (r[15] & 0x04) != 0};
}

TEST(ApplyEditsCommand, ReadsTheListBesideTheCloudOrTheOneNamed) {
  FERLO_REQUIRE_SHARED_DATA();
  Site s;
  s.save(default_edit_list_path(s.cloud), s.edits);
  Outcome r = run({s.cloud, s.out});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("wrote " + s.out +
                            "\n  edits           7 points (1 withheld, 6 "
                            "reclassified)\n  rewritten       ",
                        0),
            0u)
      << r.out;
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_EQ(s.root_point(s.out, 5), std::make_pair(uint8_t{6}, s.root_point(s.cloud, 5).second));
  EXPECT_TRUE(s.root_point(s.out, 20).second);

  // --edits: the named list is read, and a broken one beside the cloud is not looked at.
  ferlo::test::write_file_bytes(default_edit_list_path(s.cloud), {1, 2, 3});
  EditList other;
  set_point_edit(other, {0, 0, 0, 0}, 1, {17, std::nullopt});
  const std::string elsewhere = s.dir.file("mine.edits");
  s.save(elsewhere, other);
  const std::string out2 = s.dir.file("second.copc.laz");
  r = run({s.cloud, out2, "--edits", elsewhere});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("  edits           1 points (0 withheld, 1 reclassified)\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(s.root_point(out2, 1).first, 17);
  // Without --edits that broken sidecar is what is read.
  r = run({s.cloud, s.dir.file("third.copc.laz")});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: " + default_edit_list_path(s.cloud) + " is not a Ferlo edit list\n");
  EXPECT_FALSE(path_exists(s.dir.file("third.copc.laz")));
}

TEST(ApplyEditsCommand, RefusesInTheOrderOfItsSteps) {
  FERLO_REQUIRE_SHARED_DATA();
  Site s;
  // A missing source is named before any list is looked for (there is none either).
  const std::string missing = s.dir.file("gone.copc.laz");
  Outcome r = run({missing, s.out});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: " + missing + ": No such file or directory (os error 2)\n");
  // No list beside the cloud: nothing was saved for it, and the run says where lists come from.
  const std::string sidecar = default_edit_list_path(s.cloud);
  r = run({s.cloud, s.out});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: no edits were saved for " + s.cloud + ": there is no " + sidecar +
                       " beside it.\nThe 3D viewer saves a cloud's edits beside it as they are "
                       "made; to apply a list kept elsewhere, give it with --edits.\n");
  EXPECT_FALSE(std::filesystem::exists(s.out));
  // A list named with --edits that is not there is named as it is.
  const std::string named = s.dir.file("elsewhere.ferlo-edits");
  r = run({s.cloud, s.out, "--edits", named});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: " + named + ": No such file or directory (os error 2)\n");

  // The cloud touched after the list was saved: same points, another time.
  s.save(sidecar, s.edits);
  auto before = identity_stamp(s.cloud);
  ASSERT_TRUE(before.ok());
  struct timespec later[2] = {{static_cast<time_t>(before->modified + 60), 0},
                              {static_cast<time_t>(before->modified + 60), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, s.cloud.c_str(), later, 0), 0);
  r = run({s.cloud, s.out});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: " + sidecar +
                       " was made for a different version of the point cloud (it was " +
                       std::to_string(before->size) + " bytes, saved at " +
                       utc_time_text(static_cast<int64_t>(before->modified)) +
                       "; the file is now " + std::to_string(before->size) + " bytes, saved at " +
                       utc_time_text(static_cast<int64_t>(before->modified + 60)) +
                       ").\nIts edits name points by position, and would land on the wrong "
                       "ones.\n");

  // The operation's refusals, unchanged; nothing is written.
  s.save(sidecar, s.edits);
  ferlo::test::write_file_bytes(s.out, {7});
  r = run({s.cloud, s.out});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: refusing to overwrite a file that already exists:\n  " + s.out + "\n");
  EXPECT_EQ(ferlo::test::read_file_bytes(s.out), std::vector<uint8_t>{7});
  r = run({s.cloud, s.cloud});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: " + s.cloud + " is both the input and the output\n");
  EXPECT_EQ(ferlo::test::read_file_bytes(s.cloud),
            ferlo::test::read_file_bytes(ferlo::test::data_path("simple.copc.laz")));
}

// The refusal of an edit list of `size` bytes, more than any list for `points` points takes.
std::string refused_by_size(const std::string& list, uint64_t size, uint64_t points) {
  return "error: " + list + " is " + std::to_string(size) + " bytes, more than the " +
         std::to_string(edit_list_byte_limit(points)) + " that an edit list for the " +
         std::to_string(points) + " points of its cloud can hold, so it is not read\n";
}

// A list of gigabytes (sparse) beside the cloud is refused by its size, before it is read: no
// list for the cloud's points can be that large.
TEST(ApplyEditsCommand, AListLargerThanAnyForTheCloudIsRefusedByItsSize) {
  FERLO_REQUIRE_SHARED_DATA();
  Site s;
  const std::string sidecar = default_edit_list_path(s.cloud);
  s.save(sidecar, s.edits);
  const uint64_t size = uint64_t{10} << 30;
  std::filesystem::resize_file(sidecar, size);
  auto header = read_las_header(s.cloud);
  ASSERT_TRUE(header.ok());
  const uint64_t points = header->point_count;
  const Outcome r = run({s.cloud, s.out});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, refused_by_size(sidecar, size, points));
  EXPECT_FALSE(std::filesystem::exists(s.out));
}

// The points the hierarchy holds bound the list, not the header's total: with the header
// claiming 2^40 points, a sparse list of 4,000,000,000 bytes (a valid stamp, zeros after its
// nodes) is refused by its size against the cloud's real points, never read. A bound of 4096
// points a byte of the cloud's file would let it through: it allows some 4.3 GB for this file.
TEST(ApplyEditsCommand, TheHierarchysPointsBoundTheListNotTheHeadersTotal) {
  FERLO_REQUIRE_SHARED_DATA();
  Site s;
  auto truth = read_copc_hierarchy(s.cloud);
  ASSERT_TRUE(truth.ok()) << truth.error();
  const uint64_t points = truth->point_count;
  std::vector<uint8_t> bytes = ferlo::test::read_file_bytes(s.cloud);
  store_le<uint64_t>(bytes.data() + 247, uint64_t{1} << 40);
  std::filesystem::remove(s.cloud);
  ferlo::test::write_file_bytes(s.cloud, bytes);
  auto h = read_copc_hierarchy(s.cloud);
  ASSERT_TRUE(h.ok()) << h.error();
  uint64_t held = 0;
  for (const Entry& e : h->entries) held += static_cast<uint64_t>(e.point_count);
  ASSERT_EQ(held, points);
  const std::string sidecar = default_edit_list_path(s.cloud);
  s.save(sidecar, s.edits);
  const uint64_t size = 4'000'000'000;
  std::filesystem::resize_file(sidecar, size);
  ASSERT_GT(edit_list_byte_limit(4096 * std::filesystem::file_size(s.cloud)), size);
  Outcome r = run({s.cloud, s.out});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, refused_by_size(sidecar, size, points));
  EXPECT_FALSE(std::filesystem::exists(s.out));
  // At the bound the list is read, and its edits land.
  std::filesystem::resize_file(sidecar, edit_list_byte_limit(points));
  r = run({s.cloud, s.out});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(s.root_point(s.out, 5).first, 6);
}

// A cloud whose hierarchy cannot be read is refused with the reason apply-edits gives, before
// its list is read: there are no points to bound the list by.
TEST(ApplyEditsCommand, ACloudWithoutAHierarchyIsRefusedBeforeItsList) {
  FERLO_REQUIRE_SHARED_DATA();
  ferlo::test::TempDir dir;
  const std::string cloud = dir.file("plain.laz");
  std::filesystem::copy_file(ferlo::test::data_path("simple.laz"), cloud);
  const std::string sidecar = default_edit_list_path(cloud);
  ferlo::test::write_file_bytes(sidecar, {1, 2, 3});
  std::filesystem::resize_file(sidecar, uint64_t{10} << 30);
  const Outcome r = run({cloud, dir.file("out.copc.laz")});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "error: " + cloud +
                       " has no COPC info record at offset 375; it is an ordinary LAS or LAZ "
                       "file\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("out.copc.laz")));
}

TEST(ApplyEditsCommand, ACloudFromBefore1970IsStampedWithTimeZero) {
  FERLO_REQUIRE_SHARED_DATA();
  Site s;
  struct timespec old[2] = {{-1000000, 0}, {-1000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, s.cloud.c_str(), old, 0), 0);
  const uint64_t size = std::filesystem::file_size(s.cloud);
  ASSERT_TRUE(write_edit_list(s.edits, default_edit_list_path(s.cloud), size, 0).ok());
  const Outcome r = run({s.cloud, s.out});
  EXPECT_EQ(r.code, 0) << r.err;
}

// A source whose header claims internal waveform data and points at byte 1000: the edited copy
// moves the records and its COPC formats hold no wave packets, so it claims none and points at
// none, as the indexer writes it; the other bits stay.
TEST(ApplyEditsCommand, TheCopyClaimsNoWaveformData) {
  FERLO_REQUIRE_SHARED_DATA();
  Site s;
  std::vector<uint8_t> bytes = ferlo::test::read_file_bytes(s.cloud);
  const uint16_t encoding = load_le<uint16_t>(&bytes[6]);
  store_le<uint16_t>(&bytes[6], static_cast<uint16_t>(encoding | 2));
  store_le<uint64_t>(&bytes[227], 1000);
  std::filesystem::remove(s.cloud);
  ferlo::test::write_file_bytes(s.cloud, bytes);
  s.save(default_edit_list_path(s.cloud), s.edits);
  const Outcome r = run({s.cloud, s.out});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<uint8_t> out = ferlo::test::read_file_bytes(s.out);
  EXPECT_EQ(load_le<uint16_t>(&out[6]), encoding & ~2);
  EXPECT_EQ(load_le<uint64_t>(&out[227]), 0u);
}

// The built program, end to end: the report on standard output, exit code 0.
TEST(ApplyEditsCommand, RunsAsAProgram) {
  FERLO_REQUIRE_SHARED_DATA();
  Site s;
  s.save(default_edit_list_path(s.cloud), s.edits);
  std::string out;
  const int code = ferlo::test::run_command(kFerlo + " apply-edits " + s.cloud + " " + s.out, &out);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out.rfind("wrote " + s.out + "\n", 0), 0u) << out;
  EXPECT_NE(out.find("  took            "), std::string::npos) << out;
  EXPECT_EQ(s.root_point(s.out, 8).first, 6);
}

}  // namespace
}  // namespace ferlo::cli::test
