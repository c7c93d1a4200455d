#!/usr/bin/env bash
# Plays the scripted golden games in the real game scene and keeps their replays under
# tests/sim/golden/, each with its trace beside it (NAME.trace: what `quelar-verify --verify
# NAME.qrp --trace` prints). Run it when the rules (and with them sim::simulationVersion) change.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-build}"
cmake --build "$here/$build" --target test_gamescene quelar-verify
unset DISPLAY WAYLAND_DISPLAY XDG_CONFIG_HOME XDG_DATA_HOME
xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp -noreset" \
  "$here/$build/bin/test_gamescene" --gtest_also_run_disabled_tests \
  --gtest_filter='RecordingTest.DISABLED_RemakeGoldenReplays'
for replay in "$here"/tests/sim/golden/*.qrp; do
  (cd "$(dirname "$replay")" && "$here/$build/bin/quelar-verify" --verify "$(basename "$replay")" --trace) \
    >"${replay%.qrp}.trace"
done
