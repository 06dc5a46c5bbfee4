#!/usr/bin/env bash
# Installs every Debian package the build, the game and the tests need.
# Does nothing when all of them are present, so both README commands can call it every time.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake make pkg-config
  # libraries the programs link
  libsdl2-dev libbullet-dev libglm-dev libpng-dev zlib1g-dev libgl-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # headless OpenGL, X input and screenshots for the client's tests
  xvfb xauth xdotool x11-apps imagemagick libgl1-mesa-dri libglx-mesa0
  # the client's end-to-end test asks its window to close through Xlib
  libx11-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
