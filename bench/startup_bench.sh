#!/usr/bin/env bash
# Measures, on the real binary under Xvfb at 1920x1080 (full screen, as players start it): the
# time from exec to the window and to the first frame shown (first_frame_bench, median of 5);
# then, in one run of the game, the CPU use as a share of one core over 10 s on the title and over
# 10 s in play (every thread of the process: the game's, the mixer's and llvmpipe's), and the peak
# resident memory on the title and in play. Bounded: about 40 s in all.
#   bench/startup_bench.sh [build-dir]      (relative to the source tree, or absolute)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-build}"
case "$build" in /*) ;; *) build="$here/$build" ;; esac
bin="$build/bin/quelar"
[ -n "${BENCH_IN_XVFB:-}" ] || exec env BENCH_IN_XVFB=1 xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp -noreset" "$0" "$@"

work="$(mktemp -d)"
trap 'rm -rf "$work"; [ -n "${pid:-}" ] && kill -9 "$pid" 2>/dev/null || true' EXIT
printf 'pcm.!default { type null }\n' > "$work/.asoundrc"

"$build/bin/first_frame_bench" 5

cpu_ticks() { awk '{print $14+$15}' "/proc/$pid/stat"; }
# Share of one core over the next $1 seconds.
cpu_share() {
  local t0 w0 t1 w1
  t0=$(cpu_ticks); w0=$(date +%s%N)
  sleep "$1"
  t1=$(cpu_ticks); w1=$(date +%s%N)
  awk -v dt=$((t1 - t0)) -v hz="$(getconf CLK_TCK)" -v dw=$((w1 - w0)) \
    'BEGIN{printf "%.1f", 100*dt/hz/(dw/1e9)}'
}
peak_mb() { awk '/VmHWM/{printf "%.1f", $2/1024}' "/proc/$pid/status"; }

HOME="$work" XDG_DATA_HOME="$work/data" QUELAR_SCORE_URL= "$bin" >/dev/null 2>&1 &
pid=$!
sleep 2
echo "title screen CPU use over 10 s: $(cpu_share 10)% of one core"
echo "peak resident memory on the title: $(peak_mb) MB"
# Space starts a game; the ship then drifts among the meteors without a pilot.
xdotool search --sync --name '^Quelar$' windowactivate --sync >/dev/null 2>&1 || true
xdotool key space
sleep 1
echo "play CPU use over 10 s: $(cpu_share 10)% of one core"
echo "peak resident memory in play: $(peak_mb) MB"
kill -9 "$pid"; wait "$pid" 2>/dev/null || true
pid=
