#!/usr/bin/env bash
# Starts the game from a build directory.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-build}"
exec "$here/$build/bin/quelar"
