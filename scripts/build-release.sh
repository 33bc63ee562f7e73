#!/usr/bin/env bash
# Configures the Release build in build/release (the studio, its screenshot program and the benchmarks; no
# tests) and builds the targets named, or every target of that build when none is named. run.sh and the
# screenshot script build through here. The test script builds the same targets from the same batches of
# sources with the sanitizers, so a target that stops compiling fails CI. ZANTORO_JOBS=N limits the
# parallel jobs.
# Usage: scripts/build-release.sh [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/release
# A unity build (cmake/Zantoro.cmake): the sources compile in batches, half the time of one by one.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZANTORO_BUILD_TESTS=OFF -DZANTORO_UNITY=ON >/dev/null
targets=()
for target in "$@"; do
  targets+=(--target "$target")
done
cmake --build "$build" -j "${ZANTORO_JOBS:-$(nproc)}" "${targets[@]}"
