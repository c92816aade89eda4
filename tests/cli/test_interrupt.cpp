// An interrupted run removes exactly the files it created and had not finished, and ends by
// the signal it got.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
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

// The moment the output appears (empty, perhaps not yet marked as the run's own), again and
// again: the interrupt never leaves it behind.
TEST(InterruptedAtOnce, TheMomentTheOutputAppearsLeavesNothing) {
  ferlo::test::TempDir dir;
  const std::string in = dir.file("in.laz"), out = dir.file("out.laz");
  std::string log;
  ASSERT_EQ(ferlo::test::run_command(ferlo::test::fixture_tool() + " --out " + in +
                                         " --points 2500000 --format 1 --seed 9",
                                     &log),
            0)
      << log;
  for (int run = 0; run < 25; ++run) {
    SCOPED_TRACE(run);
    const int sig = run % 2 == 0 ? SIGINT : SIGTERM;
    const pid_t child = ferlo::test::spawn_quiet(
        {kFerlo, "--threads", "1", "height", in, out, "--level-shift", "1"});
    ASSERT_GT(child, 0);
    bool seen = false;
    int status = 0;
    for (;;) {
      if (path_exists(out)) {
        seen = true;
        break;
      }
      if (::waitpid(child, &status, WNOHANG) == child) break;
    }
    if (seen) {
      ::kill(child, sig);
      ASSERT_EQ(::waitpid(child, &status, 0), child);
    }
    ASSERT_TRUE(seen) << "the output never appeared";
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    ASSERT_FALSE(path_exists(out));
  }
}

// How the hook between creating a file and marking it brings a signal in.
enum class Arrival { ThisThread, AnotherThread, TheProcess, ThenAnotherCreates };

Arrival g_arrival = Arrival::ThisThread;
pthread_t g_other_thread;
std::string g_second_path;
bool g_second_created = false;

void deliver_in_the_window() {
  set_create_hook_for_tests(nullptr);
  switch (g_arrival) {
    case Arrival::ThisThread:
      ::raise(SIGTERM);
      break;
    case Arrival::AnotherThread:
      ::pthread_kill(g_other_thread, SIGINT);
      break;
    case Arrival::TheProcess:
      ::kill(::getpid(), SIGHUP);
      break;
    case Arrival::ThenAnotherCreates: {
      ::raise(SIGTERM);
      // Another thread of the run creates nothing once the run is being interrupted.
      std::thread t([] { g_second_created = OutFile::create_new(g_second_path).ok(); });
      t.join();
      break;
    }
  }
  // Wherever the handler runs, it has run before the file is marked.
  while (interrupt_received() == 0) std::this_thread::yield();
}

// In a child of this test: a signal between creating a file and marking it waits until the
// file is marked, then removes it and ends the run by that signal.
TEST(InterruptCleanup, ASignalBetweenCreatingAndMarkingStillRemovesTheFile) {
  struct Case {
    const char* name;
    Arrival arrival;
    int signal;
  };
  const Case cases[] = {
      {"raised by the creating thread", Arrival::ThisThread, SIGTERM},
      {"handled by another thread", Arrival::AnotherThread, SIGINT},
      {"sent to the process", Arrival::TheProcess, SIGHUP},
      {"while another thread tries to create", Arrival::ThenAnotherCreates, SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ferlo::test::TempDir dir;
    const std::string path = dir.file("new.las"), second = dir.file("second.las");
    ferlo::test::write_file_bytes(dir.file("before.las"), {7});
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      install_interrupt_cleanup();
      // A thread that only waits, as the pool's workers do.
      std::thread idle([] {
        for (;;) ::pause();
      });
      g_other_thread = idle.native_handle();
      g_arrival = c.arrival;
      g_second_path = second;
      set_create_hook_for_tests(deliver_in_the_window);
      auto f = OutFile::create_new(path);
      ::_exit(g_second_created ? 5 : 4);  // only when the signal did not end the run
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);
    EXPECT_FALSE(path_exists(path));
    EXPECT_FALSE(path_exists(second));
    EXPECT_EQ(ferlo::test::read_file_bytes(dir.file("before.las")), (std::vector<uint8_t>{7}));
  }
}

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
