#!/usr/bin/env bash
# Runs every benchmark of a build: the Google Benchmark programs under Xvfb, then the measured
# runs of the scripts in bench/.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-build}"
for b in "$here/$build"/bin/*_bench; do
  [ -x "$b" ] || continue
  # A measured run of two processes, started by bench/startup_bench.sh.
  [ "$(basename "$b")" = first_frame_bench ] && continue
  echo "== $(basename "$b")"
  xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp -noreset" "$b" --benchmark_min_time=0.5
done
for s in "$here"/bench/*.sh; do
  echo "== $(basename "$s")"
  "$s" "$build"
done
