#!/usr/bin/env bash
# Runs the CTest suite of one build directory headless under Xvfb.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-build}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export LSAN_OPTIONS="suppressions=$here/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# No test may reach a real sound card or a display of the person running them, nor read or write
# their remembered settings or top list (the games the tests start get a home of their own).
unset DISPLAY WAYLAND_DISPLAY XDG_CONFIG_HOME XDG_DATA_HOME

# -noreset: by default Xvfb resets whenever its last client leaves, and a test that connects
# during that reset fails to open the display.
ctest_headless() {
  xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp -noreset" \
    ctest --test-dir "$build" --output-on-failure --timeout 600 "$@"
}

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
set +e
ctest_headless -j "$(nproc)" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e
[ "$status" -eq 0 ] && exit 0

# LeakSanitizer's own tracer now and then crashes while it stops the threads of an exiting process
# ("Tracer caught signal 11"). That is a fault of the sanitizer runtime after the test has passed,
# not of the game, so those tests run once more. Any other failure stands as it is.
failed_list="$build/Testing/Temporary/LastTestsFailed.log"
[ -f "$failed_list" ] || exit "$status"
failed=$(grep -c . "$failed_list" || true)
tracer=$(grep -c "LeakSanitizer has encountered a fatal error" "$log" || true)
if [ "$failed" -gt 0 ] && [ "$tracer" -ge "$failed" ] &&
  ! grep -q -e "\[  FAILED  \]" -e "ERROR: LeakSanitizer: detected memory leaks" \
    -e "ERROR: AddressSanitizer" -e "runtime error:" "$log"; then
  echo "run-tests: $failed test(s) failed only by a crash of LeakSanitizer's tracer; running them once more"
  ctest_headless --rerun-failed
  exit $?
fi
exit "$status"
