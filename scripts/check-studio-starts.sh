#!/usr/bin/env bash
# Starts the studio program as a user would (offscreen, over empty folders of its own), checks that it comes
# up and stays up, then asks it to quit as a desktop does (SIGTERM) and checks that it quits cleanly.
# Usage: scripts/check-studio-starts.sh PROGRAM
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 PROGRAM" >&2
  exit 2
fi
program=$1
home=$(mktemp -d)
log="$home/terminal.log"
pid=
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
  rm -rf "$home"
}
trap cleanup EXIT

fail() {
  echo "The studio did not start and quit cleanly: $1" >&2
  echo "-- what it printed:" >&2
  cat "$log" >&2 || true
  exit 1
}

# A user's machine has its own folders; these are empty ones, so nothing of the caller's is read or written.
started=$(date +%s.%N)
env -i HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home" \
  XDG_CACHE_HOME="$home/cache" TMPDIR="$home" PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen \
  "$program" >"$log" 2>&1 &
pid=$!

# The library folder appears once the studio has restored its library: the window is up. A busy machine
# may take long to get there; a program that exits meanwhile fails at once.
library="$home/data/Zantoro/Library"
for _ in $(seq 1200); do
  [ -d "$library" ] && break
  kill -0 "$pid" 2>/dev/null || fail "it exited before its window was up"
  sleep 0.1
done
[ -d "$library" ] || fail "its library was not restored within two minutes"
up=$(date +%s.%N)

# Up, it stays up: a studio that falls over just after its first paint is not running.
for _ in $(seq 30); do
  kill -0 "$pid" 2>/dev/null || fail "it exited by itself after its window was up"
  sleep 0.1
done

kill -TERM "$pid"
status=0
for _ in $(seq 600); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "it was still running a minute after it was told to quit"
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || fail "it quit with status $status"
awk -v a="$started" -v b="$up" 'BEGIN { printf "The studio was up in %.1f s and quit cleanly when told.\n", b - a }'
