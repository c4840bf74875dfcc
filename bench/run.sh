#!/bin/sh
# Runs the benchmark suite: builds the floor program and (when missing) the
# trees and images, then times norvask and its peers and prints the tables.
#
#   bench/run.sh [path/to/norvask] [run.py options: --runs N --only tree-10k,...]
#
# NORVASK, BENCH_DIR and BUILD_DIR may also be set in the environment. The
# tables are printed and kept in $BENCH_DIR/results.md.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${BUILD_DIR:-$root/build}
norvask=${NORVASK:-$build/norvask}
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then norvask=$1; shift; fi
export BENCH_DIR=${BENCH_DIR:-/tmp/norvask-bench}

[ -x "$norvask" ] || { echo "no norvask at $norvask: build it or pass its path" >&2; exit 2; }
for tool in du gdu fdfind find tree ls mdir fls strace python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 2; }
done

# The floor builds on its own, optimised, whatever the main build type is.
cmake -S "$here" -B "$BENCH_DIR/floor-build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BENCH_DIR/floor-build" --target floor >/dev/null

"$here/make_images.sh"
python3 "$here/run.py" --norvask "$norvask" --floor "$BENCH_DIR/floor-build/floor" --dir "$BENCH_DIR" "$@" |
  tee "$BENCH_DIR/results.md"
