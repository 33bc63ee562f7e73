#!/usr/bin/env bash
# Installs what is missing, builds every target and runs every test. The player's tests (it shares its state
# with the audio thread) are built with ThreadSanitizer and run first; then every target is built with
# AddressSanitizer and UndefinedBehaviorSanitizer: the studio, its screenshot program and the benchmarks
# (the same sources, in the same batches, as the Release build run.sh makes; a target that stops compiling
# fails here), the studio is started and told to quit, and every test runs through CTest, so that the full
# suite's summary comes last; then how long each stage took.
set -euo pipefail
cd "$(dirname "$0")"

# How long each stage took, printed as it ends and all together when the script ends (also when it fails).
timings=()
stage_began=$SECONDS
stage_done() {
  local took=$((SECONDS - stage_began))
  timings+=("$(printf '%3d:%02d  %s' $((took / 60)) $((took % 60)) "$1")")
  echo "== $1 took $((took / 60)) min $((took % 60)) s"
  stage_began=$SECONDS
}
print_timings() {
  echo "== Time per stage (min:s)"
  printf '%s\n' "${timings[@]}"
  echo "$(printf '%3d:%02d' $((SECONDS / 60)) $((SECONDS % 60)))  in all"
}
trap print_timings EXIT

scripts/install-deps.sh
stage_done "Packages"

jobs=$(nproc)
# Sanitizer builds at -O1 with line tables only: half the compile time of -O2 -g, same findings. The
# test programs' own sources unoptimised: they compile in little more than half the time, and the work
# they check runs in the libraries.
# A test program runs in shards, a process per four of its test files (cmake/Zantoro.cmake): a sanitizer
# build's process takes a third of a second to start and end, two thousand of them were half the stage.
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" -DZANTORO_BUILD_BENCH=OFF
  -DZANTORO_TEST_CXX_FLAGS=-O0 -DZANTORO_TEST_SHARD_FILES=4)
root=$PWD
# What the shards of the build folder given ran (their result files), in one line.
count_results() {
  cat "$1"/test-results/*.xml 2>/dev/null | awk '
    /<testcase / && /status="run"/ { if ($0 ~ /result="skipped"/) skipped++; else ran++ }
    /<testcase / && /status="notrun"/ { disabled++ }
    /<failure / { failures++ }
    END { printf "== Google tests in the shards: %d ran, %d skipped, %d disabled, %d failure messages\n",
                 ran, skipped, disabled, failures }'
}
export QT_QPA_PLATFORM=offscreen
status=0

tsan=build/tsan
cmake -S . -B "$tsan" -G Ninja "${flags[@]}" -DZANTORO_TSAN=ON >/dev/null
cmake --build "$tsan" -j "$jobs" --target zantoro_preview_tests zantoro_runtime_tests
stage_done "ThreadSanitizer build"
# Some kernels randomise mappings beyond what ThreadSanitizer accepts; setarch -R turns that off.
runner=()
if command -v setarch >/dev/null 2>&1 && setarch "$(uname -m)" -R true 2>/dev/null; then
  runner=(setarch "$(uname -m)" -R)
fi
echo "== Player tests under ThreadSanitizer"
rm -rf "$tsan/test-results"
(cd "$tsan" && TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp" \
  "${runner[@]}" ctest --output-on-failure -j "$jobs" --timeout 900 -L "preview|runtime") || status=$?
count_results "$tsan"
stage_done "ThreadSanitizer tests"

# A unity build, as the Release build's (cmake/Zantoro.cmake). The ThreadSanitizer build above compiles the
# player's libraries and tests file by file, so a file of theirs that lacks an include of its own fails there.
build=build/test
cmake -S . -B "$build" -G Ninja "${flags[@]}" -DZANTORO_SANITIZE=ON -DZANTORO_UNITY=ON -DZANTORO_BUILD_BENCH=ON \
  >/dev/null
cmake --build "$build" -j "$jobs"
stage_done "AddressSanitizer build (every target)"
scripts/check-studio-starts.sh "$build/bin/zantoro"
stage_done "Studio start"
echo "== Every test under AddressSanitizer and UndefinedBehaviorSanitizer"
rm -rf "$build/test-results"
(cd "$build" && ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0" \
  ctest --output-on-failure -j "$jobs" --timeout 900) || status=$?
count_results "$build"
stage_done "AddressSanitizer tests"

exit $status
