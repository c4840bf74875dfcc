#!/bin/sh
# Compares the listings of two norvask builds on every benchmark set, plain
# and wide (/W): they must be the same byte for byte, but for the time of day
# in the header line and the figures of the space line (on a host drive the
# free space moves as other programs write). Exits 1 when any differs.
#
#   bench/compare.sh OLD_NORVASK NEW_NORVASK
set -eu
[ $# -eq 2 ] || { echo "usage: $0 OLD_NORVASK NEW_NORVASK" >&2; exit 2; }
work=${BENCH_DIR:-/tmp/norvask-bench}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
for set in tree-10k tree-200k tree-1m flat-100k fat12-10k fat16-10k fat32-10k fat16-50k fat32-50k fat32-500k; do
  path=$work/$set
  [ -e "$path" ] || path=$path.img
  [ -e "$path" ] || { echo "$set: missing, skipped"; continue; }
  for flags in "" /W; do
    for build in old new; do
      bin=$1
      [ $build = new ] && bin=$2
      # shellcheck disable=SC2086  # $flags is one word or none
      setsid "$bin" $flags --drive "D=$path" D </dev/null 2>&1 |
        sed -e 's/ as of  Date \(.*\)Time .*/ as of  Date \1Time -/' -e '/^Space Info:/,$ s/[0-9]/9/g' \
          >"$tmp/$build"
    done
    if cmp -s "$tmp/old" "$tmp/new"; then
      echo "$set ${flags:-plain}: same ($(wc -c <"$tmp/new") bytes)"
    else
      echo "$set ${flags:-plain}: DIFFERENT"
      status=1
    fi
  done
done
exit $status
