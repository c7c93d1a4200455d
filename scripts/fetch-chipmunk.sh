#!/usr/bin/env bash
# Fetches the source of the physics engine, Chipmunk2D 7.0.3, as Debian ships it (the `chipmunk`
# source package), through apt's own source mechanism: apt checks the files against the archive's
# signed index. Our CMake builds it with our floating-point flags; the distribution's prebuilt
# library is a debug build with flags that are not ours. The source lands in third_party/chipmunk/,
# which git ignores; a run that finds it there does nothing.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
dest="$here/third_party/chipmunk"
version=7.0.3

if [ -f "$dest/.fetched" ]; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi

# apt needs a deb-src entry; it is taken from the archive this machine already installs the
# engine's binary package from, so no host is named here.
if ! apt-get source --print-uris -qq chipmunk >/dev/null 2>&1; then
  # "500 http://example/debian bookworm/main amd64 Packages": the archive, the suite, the component.
  archive() {
    apt-cache policy libchipmunk7 |
      awk '$1 ~ /^[0-9]+$/ && $2 ~ /:\/\// && $NF == "Packages" { print $2, $3; exit }'
  }
  read -r uri dist < <(archive) || true
  if [ -z "${uri:-}" ]; then
    $sudo apt-get update -q
    read -r uri dist < <(archive) || true
  fi
  if [ -z "${uri:-}" ]; then
    echo "fetch-chipmunk: no apt archive of this machine offers Chipmunk2D (libchipmunk7)" >&2
    exit 1
  fi
  suite="${dist%%/*}"
  component="${dist#*/}"
  # The same key that signs that archive's binary index signs its sources.
  signed_by="$(awk -v uri="$uri" '
    /^[[:space:]]*$/ { if (match_uri && key != "") { print key; exit } match_uri = 0; key = ""; next }
    /^URIs:/ { for (i = 2; i <= NF; i++) if ($i == uri || $i == uri "/") match_uri = 1 }
    /^Signed-By:/ { key = $2 }
    END { if (match_uri && key != "") print key }' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1)"
  {
    echo "# Added by Quelar's setup: the source of the physics engine, which the game builds itself."
    echo "Types: deb-src"
    echo "URIs: $uri"
    echo "Suites: $suite"
    echo "Components: $component"
    if [ -n "$signed_by" ]; then echo "Signed-By: $signed_by"; fi
  } | $sudo tee /etc/apt/sources.list.d/quelar-deb-src.sources >/dev/null
  $sudo apt-get update -q
fi

tmp="$(mktemp -d "$here/third_party/.chipmunk.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
# apt downloads as its own user where it may write.
if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then chown _apt "$tmp"; fi
# apt verifies the .dsc and the tarballs against the signed Sources index, and dpkg-source unpacks
# them with Debian's patches applied.
( cd "$tmp" && apt-get source -q chipmunk >/dev/null )
src="$(find "$tmp" -mindepth 1 -maxdepth 1 -type d -name 'chipmunk-*' | head -n 1)"
if [ -z "$src" ] || ! grep -q "CP_VERSION_MAJOR 7" "$src/include/chipmunk/chipmunk.h" ||
  ! grep -q "CP_VERSION_MINOR 0" "$src/include/chipmunk/chipmunk.h" ||
  ! grep -q "CP_VERSION_RELEASE 3" "$src/include/chipmunk/chipmunk.h"; then
  echo "fetch-chipmunk: the archive's chipmunk source is not Chipmunk2D $version" >&2
  exit 1
fi
rm -rf "$dest"
mv "$src" "$dest"
basename "$(find "$tmp" -maxdepth 1 -name '*.dsc' | head -n 1)" >"$dest/.fetched"
echo "fetch-chipmunk: Chipmunk2D $version source ($(cat "$dest/.fetched")) unpacked at third_party/chipmunk/"
