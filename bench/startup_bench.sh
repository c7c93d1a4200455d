#!/usr/bin/env bash
# Measures, on the real binary under Xvfb: the time from exec to the first frame shown on the
# window, the peak resident memory on the title screen, and the title screen's CPU use as a share
# of one core. Bounded: each run lasts a few seconds.
#   bench/startup_bench.sh [build-dir]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-build}"
bin="$here/$build/bin/quelar"
[ -n "${BENCH_IN_XVFB:-}" ] || exec env BENCH_IN_XVFB=1 xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$0" "$@"

work="$(mktemp -d)"
trap 'rm -rf "$work"; [ -n "${pid:-}" ] && kill -9 "$pid" 2>/dev/null || true' EXIT
printf 'pcm.!default { type null }\n' > "$work/.asoundrc"

runs=5
total_ms=0
for i in $(seq 1 $runs); do
  start=$(date +%s%N)
  HOME="$work" QUELAR_SCORE_URL= "$bin" >/dev/null 2>&1 &
  pid=$!
  # The first frame is shown when the root window stops being black where the title draws.
  while :; do
    if import -window root -crop 200x40+300+230 -depth 8 rgb:- 2>/dev/null |
        od -An -tu1 -v | tr -s ' ' '\n' | awk '$1>40{found=1; exit} END{exit !found}'; then
      break
    fi
    if (( ($(date +%s%N) - start) > 10000000000 )); then echo "no frame within 10 s" >&2; exit 1; fi
  done
  end=$(date +%s%N)
  ms=$(( (end - start) / 1000000 ))
  echo "run $i: first frame after ${ms} ms"
  total_ms=$(( total_ms + ms ))
  if [ "$i" -lt "$runs" ]; then kill -9 "$pid"; wait "$pid" 2>/dev/null || true; fi
done
echo "exec to first frame: mean $(( total_ms / runs )) ms over $runs runs (includes the screenshot poll)"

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
