#!/usr/bin/env bash
# Makes a 1.44 MB sample floppy image for norvask at PATH: a volume label,
# nested directories, hidden, system and read-only files, a hidden directory
# and a long file name. The same bytes on every run: fixed volume id, fixed
# label stamp, every stamp taken from source files dated 21 December 1990.
#
#   examples/make-sample-image.sh sample.img
#   norvask --drive A=sample.img A:
#
# With --disk it makes a 5 MiB partitioned disk image instead: an MBR
# partition table, that floppy's file system as primary partition 1 and a
# small second FAT12 file system (label SECOND) as partition 2.
#
#   examples/make-sample-image.sh --disk disk.img
#   norvask --drive D=disk.img D:                    # partition 1
#   norvask --drive D=disk.img --partition D=2 D:    # partition 2
#
# Needs mkfs.fat (dosfstools) and mcopy, mattrib (mtools). The label is set
# by mkfs.fat: mlabel and mmd would stamp their entries with the time of the run.
set -euo pipefail
usage="usage: make-sample-image.sh [--disk] IMAGE"
disk=0
if [[ ${1:-} == --disk ]]; then
  disk=1
  shift
fi
[[ $# -eq 1 && $1 != -* ]] || { echo "$usage" >&2; exit 2; }
out=$1
PATH=$PATH:/usr/sbin:/sbin
for tool in mkfs.fat mcopy mattrib; do
  command -v "$tool" >/dev/null || { echo "make-sample-image.sh: $tool not found" >&2; exit 1; }
done
export MTOOLS_SKIP_CHECK=1 TZ=UTC LC_ALL=C

src=$(mktemp -d)
trap 'rm -rf "$src"' EXIT
mkdir -p "$src/files" "$src/dirs"
file() {  # NAME SIZE-OR-TEXT: a source file
  if [[ $2 =~ ^[0-9]+$ ]]; then head -c "$2" /dev/zero > "$src/files/$1"; else printf '%b' "$2" > "$src/files/$1"; fi
}
file IO.SYS 40566
file MSDOS.SYS 38138
file README.TXT 'norvask sample disk\r\n'
file AUTOEXEC.BAT '@ECHO OFF\r\nPATH A:\\DOS;A:\\UTIL\\BIN\r\n'
file CONFIG.SYS 'FILES=30\r\nBUFFERS=20\r\n'
file COMMAND.COM 54619
file FORMAT.COM 22923
file LIST.EXE 12345
file LIST.PAS 'program List;\r\nbegin\r\nend.\r\n'
file LIST.BAK 'program List;\r\n'
file MAZE.EXE 100000
file 'Hall of Fame.txt' 'high scores\r\n'
file DIARY.TXT 'dear diary\r\n'
for d in DOS UTIL BIN SRC OLD GAMES PRIVATE; do mkdir "$src/dirs/$d"; done
# Each file its own minute, so the stamps tell the entries apart.
minute=0
for f in "$src"/files/*; do
  touch -d "1990-12-21 09:$(printf %02d $minute):06" "$f"
  minute=$((minute + 2))
done
touch -d '1990-12-21 08:30:00' "$src"/dirs/*

final=$out
((disk)) && out=$src/part1.img
rm -f "$out"
mkfs.fat -C --invariant -F 12 -i 19901221 -n NORVASK "$out" 1440 >/dev/null
put() { mcopy -m -i "$out" "$src/files/$1" "::$2"; }   # NAME DIR: a file
dir() { mcopy -s -m -i "$out" "$src/dirs/$1" "::$2"; }  # NAME DIR: an empty directory
# One entry at a time keeps their order on the disk fixed.
put IO.SYS /
put MSDOS.SYS /
put README.TXT /
put AUTOEXEC.BAT /
put CONFIG.SYS /
dir DOS /
put COMMAND.COM DOS
put FORMAT.COM DOS
dir UTIL /
dir BIN UTIL
put LIST.EXE UTIL/BIN
dir SRC UTIL
put LIST.PAS UTIL/SRC
dir OLD UTIL/SRC
put LIST.BAK UTIL/SRC/OLD
dir GAMES /
put MAZE.EXE GAMES
put 'Hall of Fame.txt' GAMES
dir PRIVATE /
put DIARY.TXT PRIVATE
mattrib -i "$out" +h +s +r ::IO.SYS
mattrib -i "$out" +h +s +r ::MSDOS.SYS
mattrib -i "$out" +r ::README.TXT
mattrib -i "$out" +r ::DOS/COMMAND.COM
mattrib -i "$out" +s ::UTIL/BIN/LIST.EXE
mattrib -i "$out" +h ::PRIVATE
mattrib -i "$out" +h ::UTIL/SRC/OLD/LIST.BAK

((disk)) || exit 0
# The second file system, and both behind a partition table: partition 1 at
# 1 MiB (2880 sectors), partition 2 at 3 MiB (4096 sectors), type 0x01 (FAT12).
second=$src/part2.img
mkfs.fat -C --invariant -F 12 -i 19901222 -n SECOND "$second" 2048 >/dev/null
file NOTES.TXT 'the second partition\r\n'
file DATA.BIN 4096
touch -d '1990-12-22 10:00:00' "$src/files/NOTES.TXT" "$src/files/DATA.BIN"
mcopy -m -i "$second" "$src/files/NOTES.TXT" "::/"
mcopy -m -i "$second" "$src/files/DATA.BIN" "::/"
# An entry as printf escapes: not active, type 0x01, START and COUNT in sectors.
le32() { printf '\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
entry() { printf '%s' '\x00\xfe\xff\xff\x01\xfe\xff\xff'; le32 "$1"; le32 "$2"; }
rm -f "$final"
truncate -s 5M "$final"
printf "$(entry 2048 2880)$(entry 6144 4096)" | dd of="$final" bs=1 seek=446 conv=notrunc status=none
printf '\x55\xaa' | dd of="$final" bs=1 seek=510 conv=notrunc status=none
dd if="$out" of="$final" bs=512 seek=2048 conv=notrunc status=none
dd if="$second" of="$final" bs=512 seek=6144 conv=notrunc status=none
