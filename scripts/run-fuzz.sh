#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer (AddressSanitizer and UndefinedBehaviorSanitizer
# on, the libraries built with fuzzer-no-link) and runs each for FUZZ_SECONDS, starting from its
# kept corpus. Prints per target the executions, the coverage reached and any crash, whose input
# libFuzzer saves under build-fuzz/crashes/TARGET/. New inputs it finds go to
# build-fuzz/corpus/TARGET/, not into the kept corpus: keep by hand the few that matter.
# FUZZ_TARGETS="request date" builds and runs only those readers.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-build-fuzz}"
seconds="${FUZZ_SECONDS:-60}"
cd "$here"

# -O1 with line tables only, as libFuzzer's authors advise: the search loses little speed, and the
# build, which make test pays for too, about an eighth of its time.
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
  -DQUELAR_FUZZ=ON -DQUELAR_BENCH=OFF >/dev/null
only="${FUZZ_TARGETS:-}"
if [ -n "$only" ]; then
  cmake --build "$build" --target $(printf '%s_fuzz ' $only) -j "$(nproc)"
else
  cmake --build "$build" --target fuzz_targets -j "$(nproc)"
fi

started="$build/.search-started"
touch "$started"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
summary=()
failed=0
for src in fuzz/*_fuzz.cpp; do
  target="$(basename "$src" .cpp)"
  reader="${target%_fuzz}"
  if [ -n "$only" ] && [[ " $only " != *" $reader "* ]]; then continue; fi
  corpus="$build/corpus/$reader"
  crashes="$build/crashes/$reader"
  mkdir -p "$corpus" "$crashes"
  log="$build/$reader.log"
  # A target may keep the words of its format in fuzz/READER.dict.
  dict=()
  [ -f "fuzz/$reader.dict" ] && dict=(-dict="fuzz/$reader.dict")
  echo "== $reader: $seconds s"
  set +e
  "$build/bin/$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
    "${dict[@]}" -artifact_prefix="$crashes/" "$corpus" "fuzz/corpus/$reader" >"$log" 2>&1
  status=$?
  set -e
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -n 1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | grep -o '[0-9]*')
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -n 1 | grep -o '[0-9]*')
  # Crashes of earlier runs stay for whoever looks into them; this run is judged by its own.
  found=$(find "$crashes" -type f -newer "$started" | wc -l)
  line=$(printf '%-20s %12s execs  cov %6s  ft %6s  crashes %s' "$reader" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$found")
  if [ "$status" -ne 0 ] || [ "$found" -gt 0 ]; then
    failed=1
    line="$line  <- see $log and $crashes/"
  fi
  summary+=("$line")
done
echo
echo "reader                    executions  coverage (edges, features)  crashes"
printf '%s\n' "${summary[@]}"
exit "$failed"
