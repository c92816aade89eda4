// In a sanitized build a report must end the process with a code of its own, never with the
// exit code 1 of an ordinary refusal.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

namespace {

#if defined(__SANITIZE_ADDRESS__)

int overflowing_sum(int a, int b) { return a + b; }

TEST(SanitizedBuild, UndefinedBehaviourEndsTheProcessWithItsOwnCode) {
  EXPECT_EXIT(
      {
        volatile int big = INT_MAX;
        volatile int sum = overflowing_sum(big, 1);
        std::exit(sum == 0 ? 0 : 1);
      },
      testing::ExitedWithCode(86), "signed integer overflow");
}

TEST(SanitizedBuild, AMemoryErrorEndsTheProcessWithItsOwnCode) {
  EXPECT_EXIT(
      {
        int* cells = new int[4];
        delete[] cells;
        volatile int read = cells[1];
        std::exit(read == 0 ? 0 : 1);
      },
      testing::ExitedWithCode(87), "heap-use-after-free");
}

#endif

}  // namespace
