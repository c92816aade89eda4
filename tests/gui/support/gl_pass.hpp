// The OpenGL tests belong to the pass under Xvfb (tests/gui/run_gl_tests.sh). The headless
// pass (QT_QPA_PLATFORM=offscreen, FERLO_EXPECT_GL unset) skips every one of them at once, for
// one reason, before anything is opened: a desktop's own display is never used by that pass,
// and no OpenGL test runs twice.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace ferlo::gui::test {

inline constexpr const char* kHeadlessPassSkip = "the window is headless in this pass";

inline bool in_headless_pass() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const char* expect_gl = std::getenv("FERLO_EXPECT_GL");
  const bool gl_expected = expect_gl != nullptr && *expect_gl != '\0';
  return !gl_expected && platform != nullptr && std::strcmp(platform, "offscreen") == 0;
}

}  // namespace ferlo::gui::test

// For a fixture's SetUp: skips the test in the headless pass.
#define FERLO_SKIP_IN_HEADLESS_PASS()                        \
  do {                                                       \
    if (::ferlo::gui::test::in_headless_pass())              \
      GTEST_SKIP() << ::ferlo::gui::test::kHeadlessPassSkip; \
  } while (false)
