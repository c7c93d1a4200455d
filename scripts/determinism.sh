#!/usr/bin/env bash
# Plays every kept replay (the golden games and the window games) on each leg and compares their
# traces bit for bit: a hash of the whole simulation state once a second of game, and the result.
#
#   native   the x86-64 build as it runs (BUILD/bin/quelar-verify, from `make build`)
#   nofma    the same binary on the C library's paths for processors without FMA and AVX2
#   v3       an x86-64 build of the simulation alone with -march=x86-64-v3
#   arm64    an arm64 cross build of the simulation alone, static, under qemu-aarch64-static
#   wasm     a WebAssembly build of the simulation alone (Debian's emscripten) under node
#
# Usage: scripts/determinism.sh [--build BUILD] [LEG...]     (all legs by default)
#
# The native leg's traces of the golden games must also be the ones kept beside them
# (tests/sim/golden/NAME.trace). Where a leg parts from the native one, the first tick and field
# that differ are named: both are asked for every field of the ticks of the second that parted.
# Each leg's wall time, building and playing, is printed. The builds of the other legs live in
# build-det/; the cross builds compile zlib from Debian's source (third_party/zlib, from setup).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="build"
if [ "${1:-}" = "--build" ]; then
  build="$2"
  shift 2
fi
case "$build" in /*) ;; *) build="$here/$build" ;; esac
legs=("$@")
[ ${#legs[@]} -gt 0 ] || legs=(native nofma v3 arm64 wasm)
work="$here/build-det"
out="$work/traces"
compare="$build/bin/quelar-verify"

replays=()
for f in "$here"/tests/sim/golden/*.qrp "$here"/tests/server/data/*.qrp; do replays+=("$f"); done

generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)

# Builds quelar-verify of the simulation alone in build-det/NAME with the given CMake arguments.
build_alone() {
  local name="$1"
  shift
  "$@" -S "$here" -B "$work/$name" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELAR_SIM_ONLY=ON \
    >"$work/$name.configure.log" 2>&1 || {
    cat "$work/$name.configure.log" >&2
    return 1
  }
  cmake --build "$work/$name" --target quelar-verify -j "$(nproc)" >"$work/$name.build.log" 2>&1 || {
    tail -n 40 "$work/$name.build.log" >&2
    return 1
  }
}

zlib_source() {
  if [ ! -f "$here/third_party/zlib/zlib.h" ]; then
    echo "determinism: zlib's source is missing: run scripts/setup.sh (make does it for you)" >&2
    return 1
  fi
  echo "-DQUELAR_ZLIB_SOURCE=$here/third_party/zlib"
}

# Prepares a leg; its command line for quelar-verify lands in the array `run`.
prepare() {
  case "$1" in
    native)
      cmake --build "$build" --target quelar-verify >/dev/null || return 1
      run=("$build/bin/quelar-verify")
      ;;
    nofma)
      cmake --build "$build" --target quelar-verify >/dev/null || return 1
      run=(env GLIBC_TUNABLES=glibc.cpu.hwcaps=-FMA,-AVX2 "$build/bin/quelar-verify")
      ;;
    v3)
      build_alone x86-64-v3 cmake -DCMAKE_C_FLAGS=-march=x86-64-v3 -DCMAKE_CXX_FLAGS=-march=x86-64-v3 || return 1
      run=("$work/x86-64-v3/bin/quelar-verify")
      ;;
    arm64)
      local zlib
      zlib="$(zlib_source)" || return 1
      build_alone arm64 cmake -DCMAKE_TOOLCHAIN_FILE="$here/cmake/aarch64-linux-gnu.cmake" "$zlib" || return 1
      run=(qemu-aarch64-static "$work/arm64/bin/quelar-verify")
      ;;
    wasm)
      local zlib
      zlib="$(zlib_source)" || return 1
      # Debian's emscripten finds its optimizer's acorn there; node 20's fetch refuses a file path,
      # so the program is one file, and it reads the replays straight from the disk.
      export NODE_PATH=/usr/share/nodejs
      build_alone wasm emcmake cmake "$zlib" \
        "-DCMAKE_EXE_LINKER_FLAGS=-sENVIRONMENT=node -sSINGLE_FILE=1 -sNODERAWFS=1 -sEXIT_RUNTIME=1 -sALLOW_MEMORY_GROWTH=1" ||
        return 1
      run=(node "$work/wasm/bin/quelar-verify.js")
      ;;
    *)
      echo "determinism: no leg named $1 (native, nofma, v3, arm64, wasm)" >&2
      return 1
      ;;
  esac
}

# Plays one replay on the leg in `run`; its output goes to FILE, its status to FILE.status.
play() {
  local replay="$1" file="$2"
  shift 2
  local status=0
  (cd "$(dirname "$replay")" && "${run[@]}" --verify "$(basename "$replay")" "$@") >"$file" 2>"$file.err" ||
    status=$?
  echo "$status" >"$file.status"
}

# Where two plays of a replay part: their outputs, then their statuses; nothing when they agree.
parted() {
  "$compare" --compare "$1" "$2" && [ "$(cat "$1.status")" = "$(cat "$2.status")" ] && return 0
  [ "$(cat "$1.status")" = "$(cat "$2.status")" ] ||
    echo "status $(cat "$1.status") against $(cat "$2.status") ($(head -c 200 "$2.err"))"
  return 1
}

# Names the first tick and field where the leg's game parts from the native one, over the second
# of game up to the first trace line that differs.
first_field() {
  local leg="$1" replay="$2" difference="$3"
  local tick name
  tick="$(sed -n 's/^tick \([0-9]*\)[:,].*/\1/p' <<<"$difference")"
  [ -n "$tick" ] || return 0
  local from=$((tick > 60 ? tick - 59 : 1))
  name="$(basename "$replay" .qrp)"
  play "$replay" "$out/$leg/$name.fields" --fields "$from:$tick"
  local own=("${run[@]}")
  run=("${native_run[@]}")
  play "$replay" "$out/native/$name.fields" --fields "$from:$tick"
  run=("${own[@]}")
  "$compare" --compare "$out/native/$name.fields" "$out/$leg/$name.fields" || true
}

millis() { echo $(($(date +%s%N) / 1000000)); }

# Plays every replay on one leg and compares each trace with the native one (for the native leg
# itself, with the kept trace where there is one). Answers 1 when any differs.
check_leg() {
  local leg="$1" started built finished failed=0 replay name kept difference field
  started=$(millis)
  if ! prepare "$leg"; then
    echo "determinism: $leg: cannot be built"
    return 1
  fi
  built=$(millis)
  mkdir -p "$out/$leg"
  for replay in "${replays[@]}"; do
    name="$(basename "$replay" .qrp)"
    play "$replay" "$out/$leg/$name.trace" --trace
    if [ "$leg" = native ]; then
      kept="${replay%.qrp}.trace"
      if [ -f "$kept" ] && ! difference="$("$compare" --compare "$kept" "$out/native/$name.trace")"; then
        echo "determinism: $name: the native trace is not the kept one (${kept#"$here"/}): $difference"
        failed=1
      fi
    elif ! difference="$(parted "$out/native/$name.trace" "$out/$leg/$name.trace")"; then
      echo "determinism: $name: $leg parts from native: $difference"
      field="$(first_field "$leg" "$replay" "$difference")"
      [ -z "$field" ] || echo "determinism: $name: $leg, first field: $field"
      failed=1
    fi
  done
  finished=$(millis)
  printf 'determinism: %-6s %s, %d replays: build %d.%03d s, play %d.%03d s\n' "$leg" \
    "$([ $failed -eq 0 ] && echo "same traces" || echo "DIFFERENT TRACES")" "${#replays[@]}" \
    $(((built - started) / 1000)) $(((built - started) % 1000)) \
    $(((finished - built) / 1000)) $(((finished - built) % 1000))
  return $failed
}

rm -rf "$out"
mkdir -p "$out"
status=0
# The native leg is every other's reference: it runs first, whichever legs were asked for.
check_leg native || status=1
native_run=("${run[@]}")
for leg in "${legs[@]}"; do
  [ "$leg" = native ] && continue
  check_leg "$leg" || status=1
done
exit $status
