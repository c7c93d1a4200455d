#!/usr/bin/env bash
# Starts the game from a build directory.
#
#   scripts/play.sh [BUILD_DIR]            the top list on this computer (or the server that the
#                                          QUELAR_SCORE_* settings already name)
#   scripts/play.sh --online [BUILD_DIR]   the top list of a private score server on this machine,
#                                          started by scripts/local-server.sh and left running
#                                          (scripts/local-server.sh --stop stops it)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
online=false
if [ "${1:-}" = "--online" ]; then
  online=true
  shift
fi
build="${1:-build}"
if $online; then
  env_file="$("$here/scripts/local-server.sh" "$build")"
  # shellcheck disable=SC1090
  . "$env_file"
fi
exec "$here/$build/bin/quelar"
