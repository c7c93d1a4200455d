#!/usr/bin/env bash
# Fetches the source of the physics engine, Chipmunk2D 7.0.3, as Debian ships it (the `chipmunk`
# source package) into third_party/chipmunk/, through apt's own source mechanism
# (scripts/fetch-debian-source.sh), and holds it to that version. Our CMake builds it with our
# floating-point flags; the distribution's prebuilt library is a debug build with flags that are
# not ours. A run that finds it there does nothing.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
dest="$here/third_party/chipmunk"
version=7.0.3

[ -f "$dest/.fetched" ] && exit 0
"$here/scripts/fetch-debian-source.sh" chipmunk libchipmunk7 "$dest"
header="$dest/include/chipmunk/chipmunk.h"
if ! grep -q "CP_VERSION_MAJOR 7" "$header" || ! grep -q "CP_VERSION_MINOR 0" "$header" ||
  ! grep -q "CP_VERSION_RELEASE 3" "$header"; then
  rm -rf "$dest"
  echo "fetch-chipmunk: the archive's chipmunk source is not Chipmunk2D $version" >&2
  exit 1
fi
