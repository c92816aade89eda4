#include "base/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/test_support.hpp"

namespace ferlo {
namespace {

TEST(Paths, ExtensionRule) {
  struct Case {
    const char* path;
    const char* ext;
  } cases[] = {
      {"out.laz", "laz"},
      {"dir/OUT.LAZ", "LAZ"},
      {"out.laz.tmp", "tmp"},
      {".laz", ""},
      {"..", ""},
      {"a/..", ""},
      {"noext", ""},
      {"a.b/c", ""},
      {"x.copc.laz", "laz"},
      {"trailing.", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(path_extension(c.path), c.ext) << c.path;
  EXPECT_TRUE(has_extension("OUT.LAZ", "laz"));
  EXPECT_TRUE(has_extension("out.LaZ", "laz"));
  EXPECT_FALSE(has_extension("out.laz.tmp", "laz"));
  EXPECT_FALSE(has_extension(".laz", "laz"));
}

TEST(Paths, ComponentWiseEquality) {
  EXPECT_TRUE(same_path("a/b.las", "a//b.las"));
  EXPECT_TRUE(same_path("./a/./b.las", "a/b.las"));
  EXPECT_TRUE(same_path("/x/y", "/x//y/"));
  EXPECT_FALSE(same_path("a/B.las", "a/b.las"));  // letter case counts
  EXPECT_FALSE(same_path("/a/b", "a/b"));
  EXPECT_FALSE(same_path("a/../b", "b"));  // ".." is not resolved: links may differ
}

TEST(Files, ExclusiveCreateNeverTruncates) {
  test::TempDir dir;
  const std::string p = dir.file("x.bin");
  test::write_file_bytes(p, {1, 2, 3});
  auto again = OutFile::create_new(p);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "File exists (os error 17)");
  EXPECT_EQ(test::read_file_bytes(p), (std::vector<uint8_t>{1, 2, 3}));
}

// A file whose folder is missing names the folder; where the folder is there the system's own
// text stays.
TEST(Files, ExclusiveCreateNamesAMissingFolder) {
  test::TempDir dir;
  test::write_file_bytes(dir.file("plain"), {1});
  const struct {
    std::string path, error;
  } cases[] = {
      {dir.file("nodir/out.laz"), "the output's folder " + dir.file("nodir") + " does not exist"},
      {dir.file("a/b//out.laz"), "the output's folder " + dir.file("a/b") + " does not exist"},
      {dir.file("plain/out.laz"), "Not a directory (os error 20)"},
      {dir.path() + "/", "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    auto f = OutFile::create_new(c.path);
    ASSERT_FALSE(f.ok()) << c.path;
    EXPECT_EQ(f.error(), c.error) << c.path;
    // The check a pass makes before it reads refuses the missing folders alike, and leaves the
    // rest to the create.
    const Status early = check_output_folder(c.path);
    if (c.error.find("does not exist") != std::string::npos) {
      ASSERT_FALSE(early.ok()) << c.path;
      EXPECT_EQ(early.error(), c.error);
    } else {
      EXPECT_TRUE(early.ok()) << c.path << ": " << early.error();
    }
  }
  EXPECT_FALSE(path_exists(dir.file("nodir")));
  EXPECT_TRUE(check_output_folder(dir.file("new.laz")).ok());
  EXPECT_TRUE(check_output_folder("new.laz").ok());
}

TEST(Files, RenameIfFreeNeverReplaces) {
  test::TempDir dir;
  const std::string a = dir.file("a"), b = dir.file("b");
  test::write_file_bytes(a, {1});
  test::write_file_bytes(b, {2});
  auto taken = rename_if_free(a, b);
  ASSERT_TRUE(taken.ok()) << taken.error();
  EXPECT_FALSE(*taken);
  EXPECT_EQ(test::read_file_bytes(a), std::vector<uint8_t>{1});
  EXPECT_EQ(test::read_file_bytes(b), std::vector<uint8_t>{2});
  auto moved = rename_if_free(a, dir.file("c"));
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_TRUE(*moved);
  EXPECT_FALSE(path_exists(a));
  EXPECT_EQ(test::read_file_bytes(dir.file("c")), std::vector<uint8_t>{1});
  auto gone = rename_if_free(a, dir.file("d"));
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "No such file or directory (os error 2)");
}

TEST(Files, BufferedReadsAndWrites) {
  test::TempDir dir;
  const std::string p = dir.file("y.bin");
  std::vector<uint8_t> big(100'000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  {
    auto f = OutFile::create_new(p);
    ASSERT_TRUE(f.ok());
    ASSERT_TRUE(f->write(big.data(), 10).ok());
    ASSERT_TRUE(f->write(big.data() + 10, big.size() - 10).ok());
    const uint8_t patch = 0xEE;
    ASSERT_TRUE(f->write_at(3, &patch, 1).ok());
    ASSERT_TRUE(f->close().ok());
  }
  big[3] = 0xEE;
  auto in = InFile::open(p);
  ASSERT_TRUE(in.ok());
  EXPECT_EQ(in->size(), big.size());
  std::vector<uint8_t> got(big.size());
  ASSERT_TRUE(in->read(got.data(), 5).ok());
  // Nothing asked for, from a null buffer (an empty record's), while the buffer holds data.
  EXPECT_TRUE(in->read(nullptr, 0).ok());
  ASSERT_TRUE(in->read(got.data() + 5, 20000).ok());
  ASSERT_TRUE(in->read(got.data() + 20005, got.size() - 20005).ok());
  EXPECT_EQ(got, big);
  uint8_t extra;
  EXPECT_FALSE(in->read(&extra, 1).ok());
  auto missing = InFile::open(dir.file("none"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// A FIFO with no writer would block an ordinary open for ever: every reader refuses it at
// once, and a folder or a device is refused too.
TEST(Files, OnlyARegularFileIsOpenedForReading) {
  test::TempDir dir;
  const std::string fifo = dir.file("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& p : {fifo, std::string("/dev/zero"), dir.path()}) {
    SCOPED_TRACE(p);
    auto in = InFile::open(p);
    ASSERT_FALSE(in.ok());
    auto whole = read_whole_file(p, 1000);
    ASSERT_FALSE(whole.ok());
    EXPECT_EQ(whole.error(), in.error());
  }
  EXPECT_EQ(InFile::open(fifo).error(), kNotARegularFile);
  EXPECT_EQ(InFile::open(dir.path()).error(), "Is a directory (os error 21)");
}

// A whole-file read is refused by the file's size before a byte is read: a sparse file of
// 10 GiB would otherwise take 10 GiB of memory.
TEST(Files, AWholeFileReadIsRefusedAboveItsLimit) {
  test::TempDir dir;
  const std::string p = dir.file("big");
  test::write_file_bytes(p, {'a', 'b', 'c'});
  EXPECT_EQ(*read_whole_file(p, 3), (std::vector<uint8_t>{'a', 'b', 'c'}));
  auto over = read_whole_file(p, 2);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(),
            "it is 3 bytes, more than the 2 that such a file ever holds, so it is "
            "not read");
  ASSERT_EQ(::truncate(p.c_str(), off_t{10} << 30), 0);
  auto huge = read_whole_file(p, 16'000'000);
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error(), whole_file_too_large_text(uint64_t{10} << 30, 16'000'000));
}

// What a cut-short write left in the temporary file's place: a file goes, anything else is
// named as being in the way.
TEST(Files, AStaleTemporaryFileIsRemovedAndAFolderNamed) {
  test::TempDir dir;
  const std::string tmp = dir.file("x.tmp");
  EXPECT_TRUE(clear_stale_temp(tmp).ok());
  test::write_file_bytes(tmp, {1});
  EXPECT_TRUE(clear_stale_temp(tmp).ok());
  EXPECT_FALSE(path_exists(tmp));
  ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
  const Status folder = clear_stale_temp(tmp);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(),
            tmp + " is a folder, in the way of the file that is written there first; move it away");
  EXPECT_TRUE(path_exists(tmp));
}

}  // namespace
}  // namespace ferlo
