// The memory allowance of `ferlo index` is the ceiling of the whole run: the peak resident
// memory of the process, not only the octree's own estimate, stays within it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "base/files.hpp"
#include "support/test_support.hpp"

namespace ferlo::cli::test {
namespace {

const std::string kFerlo = std::string(FERLO_BINARY_DIR) + "/src/main/ferlo";

// Runs the program to its end; its exit status and peak resident memory in bytes.
std::pair<int, uint64_t> run_measured(const std::vector<std::string>& args) {
  const pid_t pid = ferlo::test::spawn_quiet(args);
  if (pid < 0) return {-1, 0};
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid) return {-1, 0};
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return {code, static_cast<uint64_t>(usage.ru_maxrss) * 1024};
}

// A LAZ input of several batches whose output records need more than one write pass, with
// 8 workers (the compression waves grow with the workers).
TEST(IndexMemory, PeakResidentMemoryStaysWithinTheAllowance) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory and quarantine say nothing of ours";
#endif
  ferlo::test::TempDir dir;
  const std::string in = dir.file("in.laz"), out = dir.file("out.copc.laz");
  std::string log;
  ASSERT_EQ(ferlo::test::run_command(ferlo::test::fixture_tool() + " --out " + in +
                                         " --points 8000000 --format 3 --seed 2",
                                     &log),
            0)
      << log;
  constexpr uint64_t kAllowanceBytes = 350'000'000;
  const auto [code, peak] =
      run_measured({kFerlo, "--threads", "8", "index", in, out, "--max-memory-gb", "0.35"});
  ASSERT_EQ(code, 0);
  ASSERT_TRUE(path_exists(out));
  // The program itself (code, libraries, thread stacks) is the only thing outside it.
  constexpr uint64_t kProgramMargin = 40'000'000;
  EXPECT_LE(peak, kAllowanceBytes + kProgramMargin)
      << "peak resident memory " << peak / 1'000'000 << " MB";
}

}  // namespace
}  // namespace ferlo::cli::test
