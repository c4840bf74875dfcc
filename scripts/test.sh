#!/usr/bin/env bash
# Builds norvask with its tests and runs the whole suite under ctest.
# Usage: scripts/test.sh [--sanitize]   (AddressSanitizer + UndefinedBehaviorSanitizer)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test
dir=build-test
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON)
if [ "${1:-}" = --sanitize ]; then
  dir=build-sanitize
  flags+=(-DNORVASK_SANITIZE=ON)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi
# The tools just installed are there: a test that needs one fails rather
# than skips when it is not.
export NORVASK_TEST_REQUIRE_TOOLS=1
cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$dir"
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
