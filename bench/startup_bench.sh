#!/usr/bin/env bash
# Measures, on the real binary under Xvfb: the time from exec to the first frame shown on the
# window (first_frame_bench), the peak resident memory on the title screen, and the title screen's
# CPU use as a share of one core (the game's threads and llvmpipe's, over 5 s). Bounded: each run
# lasts a few seconds.
#   bench/startup_bench.sh [build-dir]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-build}"
bin="$here/$build/bin/quelar"
[ -n "${BENCH_IN_XVFB:-}" ] || exec env BENCH_IN_XVFB=1 xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp -noreset" "$0" "$@"

work="$(mktemp -d)"
trap 'rm -rf "$work"; [ -n "${pid:-}" ] && kill -9 "$pid" 2>/dev/null || true' EXIT
printf 'pcm.!default { type null }\n' > "$work/.asoundrc"

"$here/$build/bin/first_frame_bench" 5

HOME="$work" XDG_DATA_HOME="$work/data" QUELAR_SCORE_URL= "$bin" >/dev/null 2>&1 &
pid=$!
sleep 2
t0=$(awk '{print $14+$15}' "/proc/$pid/stat")
w0=$(date +%s%N)
sleep 5
t1=$(awk '{print $14+$15}' "/proc/$pid/stat")
w1=$(date +%s%N)
hz=$(getconf CLK_TCK)
awk -v dt=$((t1 - t0)) -v hz="$hz" -v dw=$((w1 - w0)) \
  'BEGIN{printf "title screen CPU use: %.1f%% of one core\n", 100*dt/hz/(dw/1e9)}'
grep VmHWM "/proc/$pid/status" | awk '{printf "peak resident memory on the title: %.1f MB\n", $2/1024}'
kill -9 "$pid"; wait "$pid" 2>/dev/null || true
pid=
