#!/bin/sh
# Builds the benchmark's host trees and FAT images under $BENCH_DIR
# (default /tmp/norvask-bench). Everything here is a build product: rerunning
# the script rebuilds what is missing and keeps what is there.
#
#   tree-10k   10,000 entries in 500 directories, host profile
#   tree-200k  200,000 entries in 10,000 directories, host profile
#   tree-1m    1,000,000 entries in 50,000 directories, host profile
#   fat12-10k  FAT12, 10,000 entries in 500 directories, a 127 MiB volume of
#              32 KiB clusters (4,064 clusters, about the most FAT12 allows);
#              nine files in ten are empty so that the tree fits
#   fat16-10k  FAT16, 10,000 entries in 500 directories, 256 MiB
#   fat32-10k  FAT32, 10,000 entries in 500 directories, 512 MiB
#   fat16-50k  FAT16, 50,000 entries in 2,500 directories, 1 GiB
#   fat32-50k  FAT32, 50,000 entries in 2,500 directories, 1 GiB
#
#   flat-100k  one directory of 100,000 names, host profile
#   fat32-500k FAT32, 500,000 entries in 25,000 directories, an 8 GiB volume
#              of 4 KiB clusters, written straight by gen_fat.py
#
#   cold-200k.ext4  tree-200k in an ext4 image (mkfs.ext4 -d), which run.py
#              mounts afresh on cold-200k before each run
#
#   basis-200k one directory of 200,000 empty files whose names share one 8.3
#              basis (aaaaaaaaaa000000.txt ...), made in a seeded shuffled order
#   flat-10k   one directory of 10,000 names, host profile, for entry_bench
#   flat-10k.img  the same names kind in the root of a FAT32 volume
#
# A FAT12 volume of 50,000 entries would need 2,500 directory clusters out of
# at most 4,084 and almost no file data, so none is built.
#
# Images other than fat32-500k are filled with mcopy -s -m (long names, modification times kept)
# and then mattrib gives the hidden, read-only and system bits the generator
# listed in the tree's .attrs file.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
work=${BENCH_DIR:-/tmp/norvask-bench}
mkdir -p "$work/src"
export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0

tree() { # name entries dirs profile
  if [ ! -d "$1" ]; then
    python3 "$here/gen_tree.py" --seed 1 --entries "$2" --dirs "$3" --profile "$4" "$1"
  fi
}

basis() { # name entries
  if [ ! -d "$1" ]; then
    python3 - "$1" "$2" <<'EOF'
import os, random, sys
path, n = sys.argv[1], int(sys.argv[2])
os.makedirs(path + ".part", exist_ok=True)
order = list(range(n))
random.Random(1).shuffle(order)
for i in order:
    os.close(os.open("%s.part/aaaaaaaaaa%06d.txt" % (path, i), os.O_CREAT | os.O_WRONLY, 0o644))
os.rename(path + ".part", path)
EOF
  fi
}

image() { # name fat-bits size-MiB entries dirs profile [mkfs options]
  name=$1 bits=$2 mib=$3 entries=$4 dirs=$5 profile=$6
  shift 6
  img="$work/$name.img"
  [ -f "$img" ] && return 0
  src="$work/src/$name"
  rm -rf "$src" "$src.attrs"
  tree "$src" "$entries" "$dirs" "$profile"
  rm -f "$img.part"
  truncate -s "${mib}M" "$img.part"
  mkfs.fat -F "$bits" -n "BENCH$bits" -i 1234abcd "$@" "$img.part" >/dev/null
  # Every top-level name, dot names included, copied with its subtree.
  (cd "$src" && find . -mindepth 1 -maxdepth 1 -printf './%P\0' | LC_ALL=C sort -z |
    xargs -0 sh -c 'mcopy -s -m -D s -i "$0" "$@" ::/' "$img.part")
  for letter in H R S; do
    grep "^[A-Z]*$letter[A-Z]*	" "$src.attrs" | cut -f2- | sed 's|^|::/|' |
      tr "\n" "\0" | xargs -0 -r mattrib -i "$img.part" "+$(echo $letter | tr HRS hrs)" 2>>"$img.log" || true
  done
  mv "$img.part" "$img"
  echo "$img: FAT$bits, $(mdir -/ -a -i "$img" :: 2>/dev/null | grep -c '^[^ ]') lines in mdir"
}

tree "$work/tree-10k" 10000 500 host
tree "$work/tree-200k" 200000 10000 host
tree "$work/tree-1m" 1000000 50000 host
basis "$work/basis-200k" 200000
image fat12-10k 12 127 10000 500 fat12 -s 64 -r 512
image fat16-10k 16 256 10000 500 fat
image fat32-10k 32 512 10000 500 fat
image fat16-50k 16 1024 50000 2500 fat
image fat32-50k 32 1024 50000 2500 fat
tree "$work/flat-100k" 100000 0 host
[ -f "$work/fat32-500k.img" ] ||
  python3 "$here/gen_fat.py" --seed 1 --entries 500000 --dirs 25000 --size-gib 8 "$work/fat32-500k.img"
if [ ! -f "$work/cold-200k.ext4" ]; then
  rm -f "$work/cold-200k.ext4.part"
  truncate -s 2G "$work/cold-200k.ext4.part"
  mkfs.ext4 -q -F -N 300000 -d "$work/tree-200k" "$work/cold-200k.ext4.part"
  mv "$work/cold-200k.ext4.part" "$work/cold-200k.ext4"
fi
tree "$work/flat-10k" 10000 0 host
image flat-10k 32 512 10000 0 fat
