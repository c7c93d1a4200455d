#!/usr/bin/env bash
# Fetches Press Start 2P (SIL Open Font License) and its licence from the npm registry at a pinned
# version and checks both by SHA-256. The font is embedded at build time and never committed; the
# licence goes with every installed copy of the game.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
version=0.4.1
font_sha=8d0248e41694fdd875dbcde859ee1bae5982ecfdc6c7e5e451b48950d29ba95a
licence_sha=705960c3281a5765ecc0b59bd4ed7ca59eed165748076bc2fc3e8fdbfeb944b0
dest="$here/third_party/font"

if [ -f "$dest/PressStart2P.ttf" ] && [ -f "$dest/OFL.txt" ] &&
  echo "$font_sha  $dest/PressStart2P.ttf" | sha256sum -c --status &&
  echo "$licence_sha  $dest/OFL.txt" | sha256sum -c --status; then
  exit 0
fi
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
( cd "$tmp" && npm pack --silent "@expo-google-fonts/press-start-2p@$version" >/dev/null )
tar -xzf "$tmp"/*.tgz -C "$tmp"
font="$tmp/package/400Regular/PressStart2P_400Regular.ttf"
licence="$tmp/package/LICENSE_FONT"
if ! echo "$font_sha  $font" | sha256sum -c --status ||
  ! echo "$licence_sha  $licence" | sha256sum -c --status; then
  echo "fetch-font: checksum mismatch for Press Start 2P $version" >&2
  exit 1
fi
mkdir -p "$dest"
cp "$font" "$dest/PressStart2P.ttf"
cp "$licence" "$dest/OFL.txt"
echo "fetch-font: Press Start 2P $version and its licence installed at third_party/font/"
