#!/usr/bin/env bash
# Fetches the source of a Debian package through apt's own source mechanism, which checks the
# files against the archive's signed index, and unpacks it with Debian's patches applied at DEST
# (a folder git ignores). A run that finds it there does nothing.
#
# Usage: scripts/fetch-debian-source.sh SOURCE BINARY DEST
#
# BINARY is one of the source's binary packages: when apt has no deb-src entry yet, one is added
# for the archive that offers BINARY on this machine, so that no host is named here.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
source_package="$1"
binary_package="$2"
dest="$3"

if [ -f "$dest/.fetched" ]; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi

if ! apt-get source --print-uris -qq "$source_package" >/dev/null 2>&1; then
  # "500 http://example/debian bookworm/main amd64 Packages": the archive, the suite, the component.
  read -r uri dist < <(apt-cache policy "$binary_package" |
    awk '$1 ~ /^[0-9]+$/ && $2 ~ /:\/\// && $NF == "Packages" { print $2, $3; exit }')
  if [ -z "${uri:-}" ]; then
    echo "fetch-debian-source: no apt archive offers $binary_package; is apt-get update done?" >&2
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
    echo "# Added by Quelar's setup: sources of libraries the project builds itself."
    echo "Types: deb-src"
    echo "URIs: $uri"
    echo "Suites: $suite"
    echo "Components: $component"
    if [ -n "$signed_by" ]; then echo "Signed-By: $signed_by"; fi
  } | $sudo tee /etc/apt/sources.list.d/quelar-deb-src.sources >/dev/null
  $sudo apt-get update -q
fi

mkdir -p "$(dirname "$dest")"
tmp="$(mktemp -d "$(dirname "$dest")/.$source_package.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
# apt verifies the .dsc and the tarballs against the signed Sources index, and dpkg-source unpacks
# them with Debian's patches applied.
(cd "$tmp" && apt-get source -q "$source_package" >/dev/null)
src="$(find "$tmp" -mindepth 1 -maxdepth 1 -type d -name "$source_package-*" | head -n 1)"
if [ -z "$src" ]; then
  echo "fetch-debian-source: apt-get source $source_package unpacked nothing" >&2
  exit 1
fi
rm -rf "$dest"
mv "$src" "$dest"
basename "$(find "$tmp" -maxdepth 1 -name '*.dsc' | head -n 1)" >"$dest/.fetched"
echo "fetch-debian-source: $(cat "$dest/.fetched") unpacked at ${dest#"$here"/}"
