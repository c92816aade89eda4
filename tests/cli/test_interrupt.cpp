// An interrupted run removes exactly the files it created and had not finished, and ends by
// the signal it got.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/files.hpp"
#include "base/interrupt.hpp"
#include "support/test_support.hpp"

namespace ferlo::cli::test {
namespace {

const std::string kFerlo = std::string(FERLO_BINARY_DIR) + "/src/main/ferlo";

// Waits until the file exists and holds bytes; false when the child ended first (or after ten
// minutes: a sanitizer build takes a while to build an octree).
bool wait_for_file(const std::string& path, pid_t child) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  while (std::chrono::steady_clock::now() < until) {
    // Bytes in it mean the run is past creating it (and marking it as its own).
    auto size = file_size(path);
    if (size && *size > 0) return true;
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

struct Interruption {
  const char* name;
  std::vector<std::string> args;  // after the program; IN and OUT stand for the paths
  const char* output;             // the file name the run is given
  const char* wait_for;           // interrupt once this file exists
  int signal;
};

void PrintTo(const Interruption& c, std::ostream* os) { *os << c.name; }

class InterruptedRun : public ::testing::TestWithParam<Interruption> {};

TEST_P(InterruptedRun, LeavesOnlyWhatWasThereBefore) {
  const Interruption& c = GetParam();
  ferlo::test::TempDir dir;
  const std::string in = dir.file("in.laz"), out = dir.file(c.output);
  std::string log;
  ASSERT_EQ(ferlo::test::run_command(ferlo::test::fixture_tool() + " --out " + in +
                                         " --points 2500000 --format 1 --seed 9",
                                     &log),
            0)
      << log;
  // A file of the user's beside the outputs, named like a leftover.
  const std::string bystander = dir.file("notes.pending-index.laz");
  ferlo::test::write_file_bytes(bystander, {1, 2, 3});
  const auto input_bytes = ferlo::test::read_file_bytes(in);

  std::vector<std::string> args = {kFerlo, "--threads", "1"};
  for (const std::string& a : c.args) args.push_back(a == "IN" ? in : a == "OUT" ? out : a);
  const pid_t child = ferlo::test::spawn_quiet(args);
  ASSERT_GT(child, 0);
  const bool seen = wait_for_file(dir.file(c.wait_for), child);
  if (seen) ::kill(child, c.signal);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(seen) << c.wait_for << " never appeared while the run lasted";
  ASSERT_TRUE(WIFSIGNALED(status)) << "the run was not ended by the signal: status " << status;
  EXPECT_EQ(WTERMSIG(status), c.signal);

  EXPECT_FALSE(path_exists(out));
  EXPECT_FALSE(path_exists(dir.file("out.copc.pending-index.laz")));
  EXPECT_EQ(ferlo::test::read_file_bytes(in), input_bytes);
  EXPECT_EQ(ferlo::test::read_file_bytes(bystander), (std::vector<uint8_t>{1, 2, 3}));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, InterruptedRun,
    ::testing::Values(Interruption{"LevelShiftToLaz",
                                   {"height", "IN", "OUT", "--level-shift", "1"},
                                   "out.laz",
                                   "out.laz",
                                   SIGINT},
                      Interruption{"LevelShiftToCopcWhileShifting",
                                   {"height", "IN", "OUT", "--level-shift", "1"},
                                   "out.copc.laz",
                                   "out.copc.pending-index.laz",
                                   SIGTERM},
                      Interruption{"LevelShiftToCopcWhileIndexing",
                                   {"height", "IN", "OUT", "--level-shift", "1"},
                                   "out.copc.laz",
                                   "out.copc.laz",
                                   SIGINT},
                      Interruption{
                          "Index", {"index", "IN", "OUT"}, "out.copc.laz", "out.copc.laz", SIGHUP}),
    [](const ::testing::TestParamInfo<Interruption>& p) { return std::string(p.param.name); });

// In a child of this test: a finished file and one still being written, then an interrupt.
TEST(InterruptCleanup, RemovesUnfinishedFilesOnlyAndEndsByTheSignal) {
  ferlo::test::TempDir dir;
  const std::string done = dir.file("done.las"), open = dir.file("open.las"),
                    gone = dir.file("gone.las");
  ferlo::test::write_file_bytes(dir.file("before.las"), {7});
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    install_interrupt_cleanup();
    auto a = OutFile::create_new(done);
    auto b = OutFile::create_new(open);
    if (!a || !b || !a->write("x", 1).ok() || !a->close().ok()) ::_exit(3);
    (void)b->write("y", 1);
    (void)b->flush();
    {
      // Given up on and removed, as a failing pass does.
      auto c = OutFile::create_new(gone);
      if (!c) ::_exit(3);
    }
    remove_file_quietly(gone);
    // Someone else's file at the removed path must survive.
    ferlo::test::write_file_bytes(gone, {8});
    ::raise(SIGINT);
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_EQ(ferlo::test::read_file_bytes(done), (std::vector<uint8_t>{'x'}));
  EXPECT_FALSE(path_exists(open));
  EXPECT_EQ(ferlo::test::read_file_bytes(gone), (std::vector<uint8_t>{8}));
  EXPECT_EQ(ferlo::test::read_file_bytes(dir.file("before.las")), (std::vector<uint8_t>{7}));
}

}  // namespace
}  // namespace ferlo::cli::test
