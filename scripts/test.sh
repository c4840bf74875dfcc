#!/usr/bin/env bash
# Builds norvask with its tests and runs the whole suite under ctest.
# Usage: scripts/test.sh [--sanitize | --tsan]
#   --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer (build-sanitize)
#   --tsan      ThreadSanitizer, for the threads that probe host entries (build-tsan)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test
dir=build-test
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DNORVASK_WERROR=ON)
if [ "${1:-}" = --sanitize ]; then
  dir=build-sanitize
  flags+=(-DNORVASK_SANITIZE=ON)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
elif [ "${1:-}" = --tsan ]; then
  dir=build-tsan
  flags+=(-DNORVASK_TSAN=ON)
  export TSAN_OPTIONS=halt_on_error=1:abort_on_error=1:second_deadlock_stack=1
elif [ -n "${1:-}" ]; then
  echo "usage: scripts/test.sh [--sanitize | --tsan]" >&2
  exit 2
fi
# The tools just installed are there: a test that needs one fails rather
# than skips when it is not.
export NORVASK_TEST_REQUIRE_TOOLS=1
cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$dir"
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
