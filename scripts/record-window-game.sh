#!/usr/bin/env bash
# Plays one game of the real game in a window under Xvfb, through the title, with xdotool's keys
# (thrust held, a shot now and then, a spin now and then, one pause), and keeps the replay the game
# wrote when its ship was lost as OUT. With --stalls the process is stopped twice for 0.7 s in
# mid-play, so that the record holds stalls and the loop's catch-up bursts. The window games the
# score server's tests prove (tests/server/data/) are made so, whenever the rules change: `make
# window-games` records both. A replay that quelar-verify does not play back to its own record is
# not kept.
#
# Usage: scripts/record-window-game.sh [--stalls] [--build BUILD] OUT
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
stalls=0
build="$here/build"
while [ $# -gt 1 ]; do
  case "$1" in
    --stalls) stalls=1 ;;
    --build) build="$2"; shift ;;
    *) break ;;
  esac
  shift
done
out="${1:?usage: scripts/record-window-game.sh [--stalls] [--build BUILD] OUT}"
case "$out" in /*) ;; *) out="$PWD/$out" ;; esac
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
cmake --build "$build" --target quelar quelar-verify >/dev/null

home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
# A home of its own: no settings, no top list, no score server, no sound card.
export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" ALSA_CONFIG_PATH=/dev/null
unset QUELAR_SCORE_URL QUELAR_SCORE_USERNAME QUELAR_SCORE_PASSWORD QUELAR_SCORE_CA
replay="$XDG_DATA_HOME/quelar/last-game.qrp"

play_game() {
  "$build/bin/quelar" --windowed &
  game=$!
  for _ in $(seq 100); do
    xdotool search --name '^Quelar$' >/dev/null 2>&1 && break
    sleep 0.2
  done
  xdotool mousemove 550 350
  sleep 3
  xdotool key space  # the title starts a game
  sleep 1
  xdotool keydown w
  for second in $(seq 1 240); do
    [ -f "$replay" ] && break
    xdotool key space
    sleep 0.3
    if [ $((second % 4)) -eq 0 ]; then xdotool keydown a; sleep 0.25; xdotool keyup a; fi
    if [ "$second" -eq 6 ]; then
      xdotool key p
      sleep 2
      xdotool key p
    fi
    if [ "$stalls" -eq 1 ] && { [ "$second" -eq 10 ] || [ "$second" -eq 16 ]; }; then
      kill -STOP "$game"
      sleep 0.7
      kill -CONT "$game"
    fi
    sleep 0.4
  done
  xdotool keyup w
  for _ in $(seq 50); do
    [ -f "$replay" ] && break
    sleep 0.2
  done
  kill "$game" 2>/dev/null || true
  wait "$game" 2>/dev/null || true
}

# xvfb-run is a POSIX shell script, which drops exported bash functions: the function goes as text.
export build replay stalls
xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp -noreset" bash -c "$(declare -f play_game); play_game"
if [ ! -f "$replay" ]; then
  echo "record-window-game: the ship outlived four minutes of play; no replay" >&2
  exit 1
fi
if ! "$build/bin/quelar-verify" --verify "$replay" >"$home/verify.txt" 2>&1; then
  echo "record-window-game: the game does not play back to its record; not kept:" >&2
  cat "$home/verify.txt" >&2
  exit 1
fi
cp "$replay" "$out"
echo "record-window-game: $(stat -c %s "$out") bytes in ${out#"$here"/}"
