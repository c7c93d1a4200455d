#!/usr/bin/env bash
# Fetches Press Start 2P (SIL Open Font License) from the npm registry at a pinned version and
# checks it by SHA-256. The font is embedded at build time and never committed.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
version=0.4.1
sha=8d0248e41694fdd875dbcde859ee1bae5982ecfdc6c7e5e451b48950d29ba95a
dest="$here/third_party/font/PressStart2P.ttf"

if [ -f "$dest" ] && echo "$sha  $dest" | sha256sum -c --status; then exit 0; fi
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
( cd "$tmp" && npm pack --silent "@expo-google-fonts/press-start-2p@$version" >/dev/null )
tar -xzf "$tmp"/*.tgz -C "$tmp"
src="$tmp/package/400Regular/PressStart2P_400Regular.ttf"
if ! echo "$sha  $src" | sha256sum -c --status; then
  echo "fetch-font: checksum mismatch for Press Start 2P $version" >&2
  exit 1
fi
mkdir -p "$(dirname "$dest")"
cp "$src" "$dest"
echo "fetch-font: Press Start 2P $version installed at third_party/font/"
