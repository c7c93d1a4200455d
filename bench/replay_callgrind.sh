#!/bin/sh
# Instructions a tick of the headless re-simulation (bench/replay_bench.cpp: 600 ticks of a long
# game's field of 600 live meteors, after the warm-up that fills it), counted by callgrind. Unlike
# the timed figure it does not move with the load of a shared machine, so it shows what a change
# to the simulation or the physics engine saves. Needs valgrind (apt-get install valgrind).
#   bench/replay_callgrind.sh [BUILD_DIR]
set -eu
build=${1:-build}
command -v valgrind >/dev/null || { echo "replay_callgrind: valgrind is not installed" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$out" --collect-atstart=no --toggle-collect='*MeasuredTick*' \
  "$build/bin/replay_bench" --benchmark_filter='BM_ResimulateTick600Meteors/iterations:600' >/dev/null 2>&1
total=$(callgrind_annotate "$out" | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }')
echo "$((total / 600)) instructions a tick (callgrind, 600 ticks)"
