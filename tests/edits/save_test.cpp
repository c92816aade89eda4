// Saving an edit list: a failed save never replaces a good list, and a save killed at any
// moment leaves the old list or the new one on disk, whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/files.hpp"
#include "edits/edit_file.hpp"
#include "support/test_support.hpp"

namespace ferlo {
namespace {

// A cloud of more points than any of these lists names: its size limit never comes into it.
constexpr uint64_t kAnyCloudPoints = uint64_t{1} << 40;

// A list of `nodes` nodes, each with many short runs, so that its file is large.
EditList big_list(int nodes, uint8_t cls) {
  EditList list;
  for (int n = 0; n < nodes; ++n) {
    for (uint32_t i = 0; i < 2000; i += 2) {
      set_point_edit(list, {5, n, 1, 2}, i, PointEdit{cls, i % 4 == 0});
    }
  }
  return list;
}

TEST(EditSave, ReplacesAStaleTemporaryFileAndLeavesNoneBehind) {
  test::TempDir dir;
  const std::string path = dir.file("c.copc.laz.ferlo-edits");
  const std::string temp = path + ".tmp";
  test::write_file_bytes(temp, std::vector<uint8_t>(100000, 0xAB));
  const EditList list = big_list(2, 3);
  ASSERT_TRUE(write_edit_list(list, path, 10, 20).ok());
  EXPECT_FALSE(path_exists(temp));
  EXPECT_EQ(test::read_file_bytes(path), edit_list_bytes(list, 10, 20));
  // A second save replaces the first.
  const EditList other = big_list(1, 9);
  ASSERT_TRUE(write_edit_list(other, path, 10, 20).ok());
  EXPECT_EQ(test::read_file_bytes(path), edit_list_bytes(other, 10, 20));
  EXPECT_FALSE(path_exists(temp));
}

TEST(EditSave, AFailedSaveLeavesTheOldList) {
  test::TempDir dir;
  const std::string path = dir.file("c.copc.laz.ferlo-edits");
  const EditList good = big_list(1, 2);
  ASSERT_TRUE(write_edit_list(good, path, 1, 2).ok());
  const std::vector<uint8_t> before = test::read_file_bytes(path);

  // The temporary name is taken by something that cannot be removed: a folder with a file.
  const std::string temp = edit_list_temp_path(path);
  std::filesystem::create_directory(temp);
  test::write_file_bytes(temp + "/keep", {1});
  Status st = write_edit_list(big_list(3, 7), path, 1, 2);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), temp +
                            " is a folder, in the way of the file that is written there first; "
                            "move it away");
  EXPECT_EQ(test::read_file_bytes(path), before);
  std::filesystem::remove_all(temp);

  // A write that fails part way (the file size limit of the process is reached): in a child,
  // so that the limit holds for it alone.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim {
      4096, 4096
    };
    ::setrlimit(RLIMIT_FSIZE, &lim);
    Status w = write_edit_list(big_list(3, 7), path, 1, 2);
    const bool right =
        !w.ok() && w.error() == edit_list_temp_path(path) + ": File too large (os error 27)";
    ::_exit(right ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save did not fail with the temporary file's text";
  EXPECT_EQ(test::read_file_bytes(path), before);
  EXPECT_FALSE(path_exists(temp)) << "the failed save removes its temporary file";
}

// A child saves two lists in turn, over and over; it is killed at many moments and the list
// on disk must then be one of the two, byte for byte.
TEST(EditSave, AKilledSaveLeavesTheOldOrTheNewList) {
  test::TempDir dir;
  const std::string path = dir.file("c.copc.laz.ferlo-edits");
  const std::string temp = edit_list_temp_path(path);
  const EditList a = big_list(40, 2), b = big_list(41, 6);
  const std::vector<uint8_t> bytes_a = edit_list_bytes(a, 5, 6);
  const std::vector<uint8_t> bytes_b = edit_list_bytes(b, 5, 6);
  ASSERT_TRUE(write_edit_list(a, path, 5, 6).ok());

  // Kill moments spread over a few saves' time, however fast this machine saves.
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(write_edit_list(a, path, 5, 6).ok());
  const auto save_us = std::max<int64_t>(50, std::chrono::duration_cast<std::chrono::microseconds>(
                                                 std::chrono::steady_clock::now() - t0)
                                                     .count() /
                                                 3);

  int mid_save = 0, rounds = 0;
  uint64_t s = 99;
  while (rounds < 300 || (mid_save < 20 && rounds < 3000)) {
    ++rounds;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (uint64_t k = 0;; ++k) (void)write_edit_list(k % 2 ? a : b, path, 5, 6);
    }
    s = test::mix64(s);
    std::this_thread::sleep_for(std::chrono::microseconds(s % static_cast<uint64_t>(3 * save_us)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (path_exists(temp)) ++mid_save;
    const std::vector<uint8_t> now = test::read_file_bytes(path);
    ASSERT_TRUE(now == bytes_a || now == bytes_b)
        << "round " << rounds << ": the list on disk is " << now.size() << " bytes, neither list";
    auto loaded = load_edit_list(path, 5, 6, kAnyCloudPoints);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_TRUE(*loaded == a || *loaded == b);
  }
  std::printf("%d kills, %d of them while a temporary file was being written\n", rounds, mid_save);
  // The kills must have reached the middle of saves, or the test proves nothing.
  EXPECT_GT(mid_save, 0);
}

TEST(IdentityStamp, SizeAndWholeSecondsSince1970) {
  test::TempDir dir;
  const std::string p = dir.file("cloud.copc.laz");
  test::write_file_bytes(p, std::vector<uint8_t>(1234, 1));
  struct timespec times[2] = {{1600000000, 999999999}, {1600000000, 999999999}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  auto s = identity_stamp(p);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(*s, (IdentityStamp{1234, 1600000000}));
  // Before 1970 the time counts as 0.
  struct timespec old[2] = {{-86400 * 365, 500000000}, {-86400 * 365, 500000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), old, 0), 0);
  s = identity_stamp(p);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->modified, 0u);
  auto missing = identity_stamp(dir.file("none"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace ferlo
