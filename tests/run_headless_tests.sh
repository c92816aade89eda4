#!/usr/bin/env bash
# Runs every test with the desktop program's window headless (QT_QPA_PLATFORM=offscreen). The
# pass never reaches the user's own display: DISPLAY and WAYLAND_DISPLAY are taken from its
# environment, and the OpenGL tests (label gl) skip here, since tests/gui/run_gl_tests.sh runs
# them next on a virtual display. Ends with one line per reason its tests were skipped for;
# the log stays in Testing/Temporary/LastTest.log. The exit status is CTest's.
#   tests/run_headless_tests.sh BUILD_DIR [JOBS]
set -euo pipefail
build=${1:?usage: run_headless_tests.sh BUILD_DIR [JOBS]}
jobs=${2:-6}
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$build"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u FERLO_EXPECT_GL QT_QPA_PLATFORM=offscreen \
  ctest --output-on-failure -j "$jobs" || status=$?
bash "$here/tests/skip_summary.sh" . Testing/Temporary/LastTest.log --gl-next || true
exit "$status"
