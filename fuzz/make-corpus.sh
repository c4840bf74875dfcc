#!/usr/bin/env bash
# Makes the seed corpus of the FAT fuzzer in DIR: small FAT12, FAT16 and
# FAT32 images with labels, nested directories and attributes, cut after the
# clusters they use, and a partitioned disk. Needs mkfs.fat and mtools.
set -euo pipefail
out=${1:?usage: make-corpus.sh DIR}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1 TZ=UTC
PATH=$PATH:/usr/sbin:/sbin
cd "$work"
printf 'hello\n' > HELLO.TXT
head -c 3000 /dev/zero > BIG.DAT
touch -d '1990-12-21 09:05:06' HELLO.TXT BIG.DAT

fill() {  # image: a small tree with every kind of entry
  mmd -i "$1" ::DIR ::DIR/SUB ::HID
  mcopy -m -i "$1" HELLO.TXT BIG.DAT ::
  mcopy -m -i "$1" HELLO.TXT ::DIR/SUB
  mcopy -m -i "$1" HELLO.TXT "::DIR/Long name.txt"
  mattrib -i "$1" +h ::HID
  mattrib -i "$1" +h +s +r ::HELLO.TXT
}

mkfs.fat -C -F 12 -s 1 -f 1 -r 16 -n SEED12 -i 12121212 fat12.img 64 >/dev/null
fill fat12.img
cp fat12.img "$out/fat12.img"

mkfs.fat -C -F 16 -s 1 -f 1 -r 16 -n SEED16 -i 16161616 fat16.img 2100 >/dev/null
fill fat16.img
truncate -s 32K fat16.img
cp fat16.img "$out/fat16.img"

# The FAT32 layout with few clusters (mtools cannot fill it: label only).
mkfs.fat -C -F 32 -s 1 -f 1 -R 2 -n SEED32 -i 32323232 small32.img 1100 >/dev/null 2>&1
truncate -s 16K small32.img
cp small32.img "$out/small32.img"

# A true FAT32 volume, cut after its first data clusters.
mkfs.fat -C -F 32 -s 1 -f 1 -R 2 -n FAT32 -i 32000032 fat32.img 34000 >/dev/null
fill fat32.img
data=$(fsck.fat -n -v fat32.img | sed -n 's/.*Data area starts at byte \([0-9]*\).*/\1/p')
truncate -s $((data + 8192)) fat32.img
cp fat32.img "$out/fat32.img"

# A disk with an MBR: the FAT12 image as its second partition.
head -c 1024 /dev/zero > disk.img
cat fat12.img >> disk.img
printf '\x00\x00\x00\x00\x01\x00\x00\x00\x02\x00\x00\x00\x80\x00\x00\x00' |
  dd of=disk.img bs=1 seek=462 conv=notrunc status=none
printf '\x55\xaa' | dd of=disk.img bs=1 seek=510 conv=notrunc status=none
cp disk.img "$out/mbr.img"

# A GPT disk and an MBR disk with logical drives, the FAT12 image in each.
if command -v sgdisk >/dev/null && command -v sfdisk >/dev/null; then
  truncate -s 160K gpt.img
  sgdisk -a 1 -n 1:34:+64K -t 1:ef00 gpt.img >/dev/null
  dd if=fat12.img of=gpt.img bs=512 seek=34 conv=notrunc status=none
  cp gpt.img "$out/gpt.img"
  truncate -s 200K logical.img
  printf 'label: dos\nunit: sectors\nstart=2,size=390,type=5\nstart=4,size=130,type=1\nstart=136,size=130,type=e\n' |
    sfdisk --no-reread --no-tell-kernel logical.img >/dev/null 2>&1
  dd if=fat12.img of=logical.img bs=512 seek=136 conv=notrunc status=none
  cp logical.img "$out/logical.img"
fi

# The FAT12 image in each container format.
if command -v qemu-img >/dev/null; then
  qemu-img convert -O vpc fat12.img "$out/fat12.vhd"
  qemu-img convert -O vmdk fat12.img "$out/fat12.vmdk"
  qemu-img convert -c -O qcow2 fat12.img "$out/fat12.qcow2"
fi
if command -v ewfacquire >/dev/null; then
  ewfacquire -u -q -t "$work/seed" -c none fat12.img >/dev/null 2>&1 && cp "$work/seed.E01" "$out/fat12.E01"
fi

# The FAT12 image in two floppy archive formats.
if command -v dsktrans >/dev/null; then
  dsktrans -itype raw -otype imd fat12.img "$out/fat12.imd" >/dev/null 2>&1 || true
  dsktrans -itype raw -otype tele fat12.img "$out/fat12.td0" >/dev/null 2>&1 || true
fi
