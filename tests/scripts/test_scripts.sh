#!/usr/bin/env bash
# The test command's own scripts, run on a small fixed CTest log and with stand-ins for ctest
# and xvfb-run on PATH: the skip summary's grouping and order, and that each pass ends with
# CTest's exit status and keeps its log where later ctest calls leave it, the headless one
# away from the user's display; the build folders of `make test` with and without warnings as
# errors, and that CI runs `make test`. Given the build folder too, it checks that no two tests
# there share a name (CTest would give both the properties of one, its label among them, and
# run each in the other's pass), and that a sample folder without the sample files skips the
# tests that need them, or fails them under CI.
#   tests/scripts/test_scripts.sh SOURCE_DIR [BUILD_DIR]
set -uo pipefail
src=${1:?usage: test_scripts.sh SOURCE_DIR [BUILD_DIR]}
real_build=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

check() {  # NAME EXPECTED ACTUAL
  if [ "$2" == "$3" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAILED: %s\n--- expected\n%s\n--- got\n%s\n' "$1" "$2" "$3"
  fi
}

# One test's record as CTest writes it to LastTest.log; a skip reason makes it a skipped test,
# and "-" one skipped without a message.
record() {  # N NAME [REASON]
  printf '%s/9 Testing: %s\n%s/9 Test: %s\nOutput:\n' "$1" "$2" "$1" "$2"
  printf -- '----------------------------------------------------------\n'
  printf '[ RUN      ] %s\n' "$2"
  if [ "${3:-}" = - ]; then
    printf '../tests/x_test.cpp:%s: Skipped\n[  SKIPPED ] %s (1 ms)\n' "$1" "$2"
  elif [ -n "${3:-}" ]; then
    printf '../tests/x_test.cpp:%s: Skipped\n%s\n[  SKIPPED ] %s (1 ms)\n' "$1" "$3" "$2"
  else
    printf '[       OK ] %s (1 ms)\n' "$2"
  fi
  printf '<end of output>\nTest time =   0.01 sec\n'
  printf -- '----------------------------------------------------------\n\n'
}

# A build folder with a fixed log: two reasons met once (b before c), one twice, and three
# OpenGL tests skipped for one reason.
build=$work/build
mkdir -p "$build/Testing/Temporary"
{
  printf 'Start testing: Dec 28 03:27 UTC\n'
  record 1 Ok.Passes
  record 2 Once.B "reason b"
  record 3 Gl.One "this pass is headless"
  record 4 Once.C "reason c"
  record 5 Samples.One "the samples are not there"
  record 6 Gl.Two "this pass is headless"
  record 7 Samples.Two "the samples are not there"
  record 8 Gl.Three "this pass is headless"
  record 9 Silent.One -
} >"$build/Testing/Temporary/fixed.log"

# Stand-ins: ctest lists the gl tests, or runs a "pass" that writes its log, records what it
# was started with and fails with exit 8; xvfb-run drops its options and runs the rest.
bin=$work/bin
mkdir -p "$bin"
cat >"$bin/ctest" <<'EOF'
#!/usr/bin/env bash
if [ "${1:-}" = -N ]; then
  printf 'Test project\n  Test #3: Gl.One\n  Test #6: Gl.Two\n  Test #8: Gl.Three\n'
  printf 'Total Tests: 3\n'
  printf 'listing\n' >Testing/Temporary/LastTest.log
  exit 0
fi
printf 'DISPLAY=%s WAYLAND_DISPLAY=%s QT_QPA_PLATFORM=%s FERLO_EXPECT_GL=%s ARGS=%s\n' \
  "${DISPLAY-}" "${WAYLAND_DISPLAY-}" "${QT_QPA_PLATFORM-}" "${FERLO_EXPECT_GL-}" "$*" \
  >>"$STAND_IN_RECORD"
cp Testing/Temporary/fixed.log Testing/Temporary/LastTest.log
exit 8
EOF
cat >"$bin/xvfb-run" <<'EOF'
#!/usr/bin/env bash
while [ $# -gt 0 ]; do
  case $1 in
    -a) shift ;;
    -s) shift 2 ;;
    *) break ;;
  esac
done
exec "$@"
EOF
chmod +x "$bin/ctest" "$bin/xvfb-run"
real_make=$(command -v make || true)
export PATH="$bin:$PATH" STAND_IN_RECORD=$work/record

# The summary: most frequent reason first, ties in the order the log met them, a skip without
# a message named as such; with --gl-next the OpenGL tests are counted apart, and the log that
# listing them rewrote is put back.
printf 'the pass log\n' >"$build/Testing/Temporary/LastTest.log"
out=$(bash "$src/tests/skip_summary.sh" "$build" Testing/Temporary/fixed.log)
check "summary of one pass" "3 tests skipped: this pass is headless
2 tests skipped: the samples are not there
1 test skipped: reason b
1 test skipped: reason c
1 test skipped: (the test gave no reason)" "$out"
out=$(bash "$src/tests/skip_summary.sh" "$build" Testing/Temporary/fixed.log --gl-next)
check "summary with the OpenGL tests next" "3 OpenGL tests skipped here: this pass is headless (they run next under Xvfb)
2 tests skipped: the samples are not there
1 test skipped: reason b
1 test skipped: reason c
1 test skipped: (the test gave no reason)" "$out"
check "the listing leaves the pass's log" "the pass log" "$(cat "$build/Testing/Temporary/LastTest.log")"
out=$(bash "$src/tests/skip_summary.sh" "$build" Testing/Temporary/none.log)
check "no log" "no test log at $build/Testing/Temporary/none.log, so no skip reasons to show" "$out"

# The headless pass: CTest's failure is the pass's, the user's display is not handed on, and
# the summary follows. The OpenGL pass does not follow a failed one, so no OpenGL log of an
# earlier run is left to stand for this one.
: >"$STAND_IN_RECORD"
printf 'an earlier run\n' >"$build/Testing/Temporary/LastTest-gl.log"
out=$(DISPLAY=:5 WAYLAND_DISPLAY=wayland-0 FERLO_EXPECT_GL=1 \
  bash "$src/tests/run_headless_tests.sh" "$build" 3 2>&1)
check "the headless pass fails as CTest did" 8 "$?"
check "no OpenGL log of an earlier run is left" absent \
  "$([ -e "$build/Testing/Temporary/LastTest-gl.log" ] && echo present || echo absent)"
check "the headless pass's environment" \
  "DISPLAY= WAYLAND_DISPLAY= QT_QPA_PLATFORM=offscreen FERLO_EXPECT_GL= ARGS=--output-on-failure -j 3" \
  "$(cat "$STAND_IN_RECORD")"
check "the headless pass ends with its summary" \
  "1 test skipped: (the test gave no reason)" "$(printf '%s\n' "$out" | tail -n 1)"
check "the headless pass keeps its log" "$(cat "$build/Testing/Temporary/fixed.log")" \
  "$(cat "$build/Testing/Temporary/LastTest-headless.log" 2>&1)"
(cd "$build" && ctest -N >/dev/null)
check "a later ctest call leaves the headless pass's log" \
  "$(cat "$build/Testing/Temporary/fixed.log")" \
  "$(cat "$build/Testing/Temporary/LastTest-headless.log" 2>&1)"

# The OpenGL pass: CTest's failure is the pass's, its log is kept apart and the headless log
# is put back.
: >"$STAND_IN_RECORD"
printf 'the headless log\n' >"$build/Testing/Temporary/LastTest.log"
out=$(bash "$src/tests/gui/run_gl_tests.sh" "$build" 3 2>&1)
check "the OpenGL pass fails as CTest did" 8 "$?"
check "the OpenGL pass runs the gl tests" \
  "DISPLAY= WAYLAND_DISPLAY= QT_QPA_PLATFORM= FERLO_EXPECT_GL=1 ARGS=--output-on-failure -j 3 -L gl" \
  "$(sed 's/^DISPLAY=[^ ]* WAYLAND_DISPLAY=[^ ]*/DISPLAY= WAYLAND_DISPLAY=/' "$STAND_IN_RECORD")"
check "the headless log is put back" "the headless log" \
  "$(cat "$build/Testing/Temporary/LastTest.log")"
check "the OpenGL pass keeps its own log" "$(cat "$build/Testing/Temporary/fixed.log")" \
  "$(cat "$build/Testing/Temporary/LastTest-gl.log")"
check "the OpenGL pass leaves the headless pass's log" \
  "$(cat "$build/Testing/Temporary/fixed.log")" \
  "$(cat "$build/Testing/Temporary/LastTest-headless.log" 2>&1)"

# The build folder of each setting of warnings as errors: the plain `make test`, CI's and
# WERROR=ON's never configure one folder with both, so neither rebuilds the other's objects.
# (`make -n` only prints what it would run.)
make_lines() {  # VARIABLES...
  (cd "$src" && env -u CI -u WERROR -u BUILD -u ASAN_BUILD -u MAKEFLAGS -u MFLAGS -u GNUMAKEFLAGS \
    -u MAKELEVEL -u MAKEOVERRIDES "$@" "$real_make" -n test test-asan |
    sed -n -e 's/^cmake -S \. -B \([^ ]*\) .*-DFERLO_WERROR=\([A-Z]*\).*/configure \1 \2/p' \
      -e 's/^bash tests\/\(run_headless_tests\|gui\/run_gl_tests\)\.sh \([^ ]*\) .*/pass \2/p')
}
if [ -n "$real_make" ]; then
  check "make test builds in build without warnings as errors" "configure build OFF
pass build
pass build
configure build-asan OFF
pass build-asan" "$(make_lines)"
  check "make test under CI builds in a folder of its own" "configure build-werror ON
pass build-werror
pass build-werror
configure build-asan-werror ON
pass build-asan-werror" "$(make_lines CI=1)"
  check "make test WERROR=ON builds where CI does" "$(make_lines CI=1)" "$(make_lines WERROR=ON)"
else
  failed=$((failed + 1))
  echo "FAILED: make is missing, so the build folders of make test cannot be checked"
fi
# CI runs the README's test command with CI set.
ci_bin=$work/ci-bin
mkdir -p "$ci_bin"
printf '#!/usr/bin/env bash\nprintf "make %%s CI=%%s\\n" "$*" "${CI-}"\n' >"$ci_bin/make"
chmod +x "$ci_bin/make"
check "CI runs make test with CI set" "make test CI=1" \
  "$(env -u CI PATH="$ci_bin:$PATH" bash "$src/.ci/run" 2>&1)"

# One name, one test, over every test program's registered tests (read from the files CTest
# reads, since listing them with ctest would rewrite the running pass's log).
if [ -n "$real_build" ]; then
  names=$(find "$real_build" \( -name '*_tests.cmake' -o -name CTestTestfile.cmake \) -print0 |
    xargs -0 sed -n -e 's/^ *add_test( *\[=\[\(.*\)\]=\].*/\1/p' \
      -e 's/^ *add_test( *\([^][ ]*\) .*/\1/p')
  check "some tests are registered" 1 "$([ "$(printf '%s\n' "$names" | wc -l)" -gt 100 ] && echo 1)"
  check "no two tests share a name" "" "$(printf '%s\n' "$names" | sort | uniq -d)"

  # A sample folder that is there but does not hold the sample files is taken for a missing
  # one: the test skips with one line saying so, and fails under CI.
  sample_test=$real_build/tests/test_copc
  if [ -x "$sample_test" ]; then
    mkdir -p "$work/empty" "$work/unrelated" "$work/index-only"
    printf 'x\n' >"$work/unrelated/notes.txt"
    printf '# Sample files\n' >"$work/index-only/SOURCES.md"
    for folder in empty:"which holds none of them" unrelated:"which holds none of them" \
      index-only:"which lacks 51 of the 52 (1.0_0.las first)"; do
      name=${folder%%:*}
      said=${folder#*:}
      out=$(env -u CI FERLO_SHARED_DATA="$work/$name" "$sample_test" \
        --gtest_filter=IndexToCopc.IndexesTheRealSampleFiles 2>&1)
      check "a sample folder $name: the test passes as skipped" 0 "$?"
      check "a sample folder $name: the test skips, saying so" 1 \
        "$(printf '%s\n' "$out" | grep -c "^the real sample files are not there: .*$work/$name (named by FERLO_SHARED_DATA), $said; set FERLO_SHARED_DATA")"
      check "a sample folder $name: one skipped test" 1 \
        "$(printf '%s\n' "$out" | grep -c '^\[  SKIPPED \] IndexToCopc.IndexesTheRealSampleFiles (')"
      CI=1 FERLO_SHARED_DATA="$work/$name" "$sample_test" \
        --gtest_filter=IndexToCopc.IndexesTheRealSampleFiles >/dev/null 2>&1
      check "a sample folder $name fails the test under CI" 1 "$?"
    done
  else
    failed=$((failed + 1))
    echo "FAILED: $sample_test is missing, so the sample-folder rule cannot be checked"
  fi
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
