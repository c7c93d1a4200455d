#!/usr/bin/env bash
# Installs everything Quelar needs to build, play and test on Debian 12, and fetches the font.
# Safe to run again: it only installs what is missing.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates openssl
  libglfw3-dev libepoxy-dev libpng-dev libfreetype-dev
  libsndfile1-dev libvorbis-dev libsoxr-dev libasound2-dev libasound2-plugins alsa-utils
  libcurl4-openssl-dev nlohmann-json3-dev libssl-dev
  libsqlite3-dev sqlite3 libsodium-dev libboost1.81-dev zlib1g-dev
  # The game keeps its sign-in token in the desktop's secret store; the tests run a real one
  # (gnome-keyring) on a private D-Bus and look into it with secret-tool.
  libsecret-1-dev gnome-keyring libsecret-tools dbus
  # The score server's shared storage; the tests start a PostgreSQL server of their own.
  libpq-dev postgresql-15
  # Test-only: cpp-httplib is the HTTPS client and the scripted hostile servers of the tests;
  # quelar-scored itself is built on Boost.Beast. systemd-analyze checks the service unit.
  libcpp-httplib-dev systemd
  libgtest-dev libgmock-dev libbenchmark-dev
  # `make fuzz`: clang and its libFuzzer runtime.
  clang libclang-rt-14-dev
  # The sources' format is checked by `make test`.
  clang-format
  xvfb xauth xdotool x11-utils x11-apps libgl1-mesa-dri imagemagick sox wrk
  # dpkg-dev also unpacks the physics engine's source package (scripts/fetch-chipmunk.sh).
  dpkg-dev file desktop-file-utils appstream groff-base lintian
  # `make determinism` plays the kept replays on other machines: arm64 under an emulator, and
  # WebAssembly under node.
  g++-aarch64-linux-gnu qemu-user-static emscripten

)
# The font comes from the npm registry; a machine that already has npm (say, from another Node.js
# distribution) keeps it, since Debian's npm package conflicts with those.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

"$here/scripts/fetch-font.sh"
# The physics engine and, for the cross builds of the simulation, zlib are compiled from Debian's
# own sources.
"$here/scripts/fetch-chipmunk.sh"
"$here/scripts/fetch-debian-source.sh" zlib zlib1g "$here/third_party/zlib"
