#!/usr/bin/env bash
# Runs every test with the desktop program's window headless (QT_QPA_PLATFORM=offscreen). The
# pass never reaches the user's own display: DISPLAY and WAYLAND_DISPLAY are taken from its
# environment, and the OpenGL tests (label gl) skip here, since tests/gui/run_gl_tests.sh runs
# them next on a virtual display. Ends with one line per reason its tests were skipped for.
# CTest writes its log to Testing/Temporary/LastTest.log, which any later ctest call (even
# `ctest -N`) rewrites: the pass keeps a copy, Testing/Temporary/LastTest-headless.log, that
# only the next pass replaces. The exit status is CTest's.
#   tests/run_headless_tests.sh BUILD_DIR [JOBS]
set -euo pipefail
build=${1:?usage: run_headless_tests.sh BUILD_DIR [JOBS]}
jobs=${2:-6}
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$build"
logs=Testing/Temporary
# An earlier run's copies never stand for this one's: nor the OpenGL pass's, which does not
# run when this pass fails.
rm -f "$logs/LastTest-headless.log" "$logs/LastTest-gl.log"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u FERLO_EXPECT_GL QT_QPA_PLATFORM=offscreen \
  ctest --output-on-failure -j "$jobs" || status=$?
if [ -f "$logs/LastTest.log" ]; then
  cp -p "$logs/LastTest.log" "$logs/LastTest-headless.log"
fi
bash "$here/tests/skip_summary.sh" . Testing/Temporary/LastTest.log --gl-next || true
exit "$status"
