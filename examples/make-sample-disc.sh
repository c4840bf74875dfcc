#!/usr/bin/env bash
# Makes a small sample CD for norvask: DIR/sample.iso (ISO 9660 level 1,
# labelled SHAREWARE95, every stamp 15 June 1995 14:30) and the same disc as
# a BIN/CUE dump, DIR/sample.bin (raw mode 1 sectors) with DIR/sample.cue.
#
#   examples/make-sample-disc.sh /tmp/cd
#   norvask --drive E=/tmp/cd/sample.iso E
#   norvask --drive E=/tmp/cd/sample.cue E
#
# Needs xorriso and python3.
set -euo pipefail
out=${1:?usage: make-sample-disc.sh DIR}
for tool in xorriso python3; do
  command -v "$tool" >/dev/null || { echo "make-sample-disc.sh: $tool not found" >&2; exit 1; }
done
export TZ=UTC LC_ALL=C
mkdir -p "$out"
src=$(mktemp -d)
trap 'rm -rf "$src"' EXIT
mkdir -p "$src/GAMES/MAZE" "$src/DRIVERS"
printf 'Shareware collection, June 1995\r\n' > "$src/README.TXT"
printf '@ECHO OFF\r\nCD GAMES\\MAZE\r\nMAZE\r\n' > "$src/GO.BAT"
head -c 100000 /dev/zero > "$src/GAMES/MAZE/MAZE.EXE"
printf 'Register for $10\r\n' > "$src/GAMES/MAZE/ORDER.TXT"
head -c 22923 /dev/zero > "$src/DRIVERS/MOUSE.COM"
find "$src" -exec touch -d '1995-06-15 14:30:00' {} +
xorriso -as mkisofs -quiet -iso-level 1 -V SHAREWARE95 -o "$out/sample.iso" "$src" 2>/dev/null
python3 - "$out/sample.iso" "$out/sample.bin" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
with open(sys.argv[2], "wb") as out:
    for s in range(len(data) // 2048):  # sync, header (mode 1), user data, no error codes
        out.write(b"\0" + b"\xff" * 10 + b"\0" + bytes(3) + b"\1" + data[s * 2048:(s + 1) * 2048] + bytes(288))
PY
printf 'FILE "sample.bin" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n' > "$out/sample.cue"
