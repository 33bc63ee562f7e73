#!/usr/bin/env bash
# Installs the build into a temporary prefix and starts the installed studio offscreen: it must find its
# resources there, start, and quit in order on SIGTERM.
set -euo pipefail
build=$1
tmp=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/zantoro share/zantoro/Localization/en.json share/zantoro/Localization/ar.json \
         share/applications/zantoro.desktop share/icons/hicolor/scalable/apps/zantoro.svg \
         share/mime/packages/zantoro-preset.xml; do
  if [ ! -e "$prefix/$f" ]; then
    echo "not installed: $f"
    exit 1
  fi
done
if command -v desktop-file-validate >/dev/null 2>&1; then
  desktop-file-validate "$prefix/share/applications/zantoro.desktop"
fi

# A fresh user: nothing of the developer's own library or settings is touched.
export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_CONFIG_HOME=$tmp/config XDG_CACHE_HOME=$tmp/cache
export QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME"
"$prefix/bin/zantoro" >"$tmp/out.log" 2>&1 &
pid=$!

# The studio has started once it has made its data folder (it restores the library there).
for _ in $(seq 1 1200); do
  if [ -d "$XDG_DATA_HOME/Zantoro" ]; then break; fi
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "the installed studio ended at start-up:"; cat "$tmp/out.log"; exit 1
  fi
  sleep 0.1
done
if [ ! -d "$XDG_DATA_HOME/Zantoro" ]; then
  echo "the installed studio did not start within two minutes"; cat "$tmp/out.log"; exit 1
fi

kill -TERM "$pid"
status=0
for _ in $(seq 1 600); do
  if ! kill -0 "$pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  echo "the installed studio did not quit within a minute of SIGTERM"; exit 1
fi
wait "$pid" || status=$?
pid=""
if [ "$status" -ne 0 ]; then
  echo "the installed studio quit with status $status:"; cat "$tmp/out.log"; exit 1
fi
echo "installed studio started and quit in order"
