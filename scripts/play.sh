#!/usr/bin/env bash
# Starts the game from a build directory, with a local score server unless one is configured.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-build}"
if [ -z "${QUELAR_SCORE_URL:-}" ] && env_file="$("$here/scripts/local-server.sh" "$build")"; then
  # shellcheck disable=SC1090
  . "$env_file"
fi
exec "$here/$build/bin/quelar"
