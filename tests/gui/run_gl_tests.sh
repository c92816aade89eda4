#!/usr/bin/env bash
# Runs the tests labelled gl on a virtual X display (xcb, Mesa's software OpenGL), where the
# window renders with OpenGL. Without xvfb-run they are skipped, except in CI, where that
# fails.
set -euo pipefail
build=${1:?usage: run_gl_tests.sh BUILD_DIR [JOBS]}
jobs=${2:-6}
if ! command -v xvfb-run >/dev/null 2>&1; then
  if [ -n "${CI:-}" ]; then
    echo "xvfb-run is missing: the OpenGL tests cannot run (install xvfb)" >&2
    exit 1
  fi
  echo "xvfb-run is missing: skipping the OpenGL tests" >&2
  exit 0
fi
cd "$build"
env -u QT_QPA_PLATFORM FERLO_EXPECT_GL=1 \
  xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j "$jobs" -L gl
