#!/usr/bin/env bash
# Renders the studio's screenshot gallery offscreen into DIR as PNG files: every registered view state and
# the whole window, light and dark, in English and Arabic (and the languages a shot asks for), and the
# window over a small library in English, Arabic, German, Japanese and Hindi (window-library-*).
# Usage: scripts/screenshots.sh DIR   (ZANTORO_JOBS=N limits the build's parallel jobs)
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 DIR" >&2
  exit 2
fi
out=$1
mkdir -p "$out"
out=$(cd "$out" && pwd)
cd "$(dirname "$0")/.."
scripts/install-deps.sh

scripts/build-release.sh zantoro_screenshots >/dev/null

QT_QPA_PLATFORM=offscreen build/release/bin/zantoro_screenshots "$out"
