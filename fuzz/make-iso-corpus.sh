#!/usr/bin/env bash
# Makes the seed corpus of the CD-ROM fuzzer in DIR: small ISO 9660 discs at
# levels 1 and 3 with a label, nested and deep directories and long names,
# and one of them as the raw mode 1 sectors of a BIN dump; with mkfs.fat and
# mtools, a hybrid disc too: the ISO 9660 tree, and an MBR whose partition 2
# (type 0xEF) holds a small FAT volume. Needs xorriso.
set -euo pipefail
out=${1:?usage: make-iso-corpus.sh DIR}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TZ=UTC
cd "$work"
mkdir -p tree/DIR/SUB tree/A/B/C/D/E/F/G/H/I/J
printf 'hello\n' > tree/HELLO.TXT
printf 'x\n' > 'tree/DIR/Long name.text'
printf 'y\n' > tree/A/B/C/D/E/F/G/H/I/J/LEAF
: > tree/DIR/SUB/EMPTY.
touch -d '1995-06-15 14:30:08' tree
xorriso -as mkisofs -quiet -no-pad -iso-level 1 -V SEED1 -o "$out/level1.iso" tree 2>/dev/null
xorriso -as mkisofs -quiet -no-pad -iso-level 3 -D -V 'Seed level 3' -o "$out/level3.iso" tree 2>/dev/null
python3 - "$out/level1.iso" "$out/level1-mode1.bin" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
with open(sys.argv[2], "wb") as out:
    for s in range(len(data) // 2048):
        out.write(b"\0" + b"\xff" * 10 + b"\0" + bytes(3) + b"\1" + data[s * 2048:(s + 1) * 2048] + bytes(288))
PY
if command -v mcopy >/dev/null && PATH=$PATH:/usr/sbin:/sbin command -v mkfs.fat >/dev/null; then
  PATH=$PATH:/usr/sbin:/sbin mkfs.fat -C -F 12 -n EFI -i 0EF00EF0 efi.img 64 >/dev/null
  MTOOLS_SKIP_CHECK=1 mcopy -m -i efi.img tree/HELLO.TXT ::BOOT.TXT
  xorriso -as mkisofs -quiet -no-pad -V HYBRID -append_partition 2 0xef efi.img -o "$out/hybrid.iso" tree \
    2>/dev/null
fi
