#!/usr/bin/env bash
# Builds the fuzzers (the FAT reader, the partition tables, the containers,
# the CD-ROM reader, the opener, the VDI reader, the CD dump descriptors)
# with clang in build-fuzz/ and runs each for
# a bounded time (FUZZ_SECONDS, default 60) on FUZZ_WORKERS processes
# (default 1) from freshly made seed images plus what earlier runs found
# (build-fuzz/corpus/found-TARGET, build-fuzz/iso-corpus/found,
# build-fuzz/open-corpus/found, build-fuzz/vdi-corpus/found,
# build-fuzz/cd-corpus/found). Exits non-zero on any finding (crash,
# sanitizer report, leak, an input slower than 10 s, more than 1 GiB); the
# input is kept in build-fuzz/artifacts/ (an "oom" file there after a run
# that passed is libdsk's child asking for more than 1 GiB, which only
# makes that floppy drive not ready: fuzz/image_file.h). Installs clang, its
# libFuzzer runtime and the seed image tools when they are missing
# (scripts/deps.sh fuzz).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
seconds=${FUZZ_SECONDS:-60}
workers=${FUZZ_WORKERS:-1}
bash "$root/scripts/deps.sh" fuzz
command -v clang++ >/dev/null || { echo "run.sh: clang++ is needed for libFuzzer" >&2; exit 2; }

targets=(fat_fuzz partition_fuzz container_fuzz iso_fuzz open_fuzz vdi_fuzz cd_dump_fuzz)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNORVASK_FUZZ=ON -DNORVASK_WERROR=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}"

# Seeds: FAT volumes and disks, and CD images (a hybrid disc among them).
corpus=$build/corpus
iso_corpus=$build/iso-corpus
open_corpus=$build/open-corpus
mkdir -p "$build/artifacts" "$open_corpus/found"
if command -v mcopy >/dev/null && { command -v mkfs.fat || [ -x /usr/sbin/mkfs.fat ] || [ -x /sbin/mkfs.fat ]; } >/dev/null; then
  bash "$root/fuzz/make-corpus.sh" "$corpus/seeds"
else
  echo "run.sh: mkfs.fat or mtools missing: fuzzing without seed images" >&2
  mkdir -p "$corpus/seeds"
fi
if command -v xorriso >/dev/null && command -v python3 >/dev/null; then
  bash "$root/fuzz/make-iso-corpus.sh" "$iso_corpus/seeds"
else
  echo "run.sh: xorriso or python3 missing: fuzzing discs without seed images" >&2
  mkdir -p "$iso_corpus/seeds"
fi

parallel=()
((workers > 1)) && parallel=(-fork="$workers")
fuzz() {  # TARGET FOUND-DIR SEED-DIR...: new finds go to FOUND-DIR
  local target=$1
  mkdir -p "$2"
  "$build/fuzz/$target" "${parallel[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -max_len=300000 \
    -artifact_prefix="$build/artifacts/$target-" -print_final_stats=1 "${@:2}"
}
for target in fat_fuzz partition_fuzz container_fuzz; do
  fuzz "$target" "$corpus/found-$target" "$corpus/seeds"
done
fuzz iso_fuzz "$iso_corpus/found" "$iso_corpus/seeds"
fuzz open_fuzz "$open_corpus/found" "$corpus/seeds" "$iso_corpus/seeds"
# A VDI of each FAT seed, as qemu-img writes them (dynamic and fixed); and
# each disc seed behind each descriptor kind's first byte.
vdi_corpus=$build/vdi-corpus
cd_corpus=$build/cd-corpus
mkdir -p "$vdi_corpus/seeds" "$vdi_corpus/found" "$cd_corpus/seeds" "$cd_corpus/found"
if command -v qemu-img >/dev/null; then
  for seed in "$corpus"/seeds/*; do
    [ -f "$seed" ] && [ "$(stat -c %s "$seed")" -le 4194304 ] || continue
    qemu-img convert -q -O vdi "$seed" "$vdi_corpus/seeds/$(basename "$seed").vdi" 2>/dev/null || true
    qemu-img convert -q -O vdi -o static=on "$seed" "$vdi_corpus/seeds/$(basename "$seed").fixed.vdi" 2>/dev/null || true
  done
fi
for seed in "$iso_corpus"/seeds/*; do
  [ -f "$seed" ] || continue
  for kind in 0 1 2 3 4; do
    { printf "\\$(printf %03o "$kind")"; cat "$seed"; } >"$cd_corpus/seeds/$kind-$(basename "$seed")"
  done
done
fuzz vdi_fuzz "$vdi_corpus/found" "$vdi_corpus/seeds"
fuzz cd_dump_fuzz "$cd_corpus/found" "$cd_corpus/seeds"
