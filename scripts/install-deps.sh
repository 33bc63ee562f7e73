#!/usr/bin/env bash
# Installs every Debian 12 package Zantoro builds, tests and runs with. Quick when all are present.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config ccache
  nlohmann-json3-dev libsndfile1-dev libfftw3-dev portaudio19-dev libpulse-dev libdbus-1-dev
  ffmpeg
  libicu-dev
  qt6-base-dev libgl-dev xvfb xauth
  libgtest-dev libgmock-dev libebur128-dev libbenchmark-dev
  fonts-noto-core fonts-noto-cjk fonts-material-design-icons-iconfont
  singularity-music
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
