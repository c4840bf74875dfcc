#!/usr/bin/env python3
"""Writes a FAT32 image with a seeded tree in it, straight into the FAT
structures: boot sector, FSInfo and its backup, both FATs, the directory
clusters. No file data is written (the image is sparse), but every file with
a size owns a cluster chain of that length, so the volume is consistent.

  gen_fat.py --seed 1 --entries 500000 --dirs 25000 --size-gib 8 OUT.img

The tree is the one gen_tree.py's fat profile would make for the same counts
(the same shape and name generators, the same kinds of names and sizes), laid
down in a few seconds where copying it in through mtools takes hours:

  * 8.3 names stand alone; any other name gets its long-name entries and a
    unique alias (the name itself upper-cased where that is an 8.3 name, else
    a basis of up to six characters and "~N", shortened as N grows),
    checksummed as the format requires;
  * hidden bits on dot names, some read-only and system files;
  * about one slot in a hundred deleted (0xE5) between live entries;
  * clusters handed out in creation order: a directory's first cluster, then
    its files' data, then the rest of the directory, so that directories of
    more than one cluster are fragmented as a growing directory would be.

Times are packed from UTC, so the image is the same in every time zone.
"""

import argparse
import os
import random
import struct
import sys
import time
from array import array

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_tree  # noqa: E402  (same directory)

SECTOR = 512
RESERVED = 32
FATS = 2
END = 0x0FFFFFFF
# Bytes that may not appear in an 8.3 name besides those below 0x20.
NOT_SHORT = set('"*+,./:;<=>?[\\]|')
ALIAS_REPLACE = set('+,;=[]')


def is_short(name):
    """True when name is an 8.3 name as it stands (upper case, no long entry needed)."""
    if name in (".", "..") or name.startswith(".") or name != name.upper():
        return False
    try:
        raw = name.encode("ascii")
    except UnicodeEncodeError:
        return False
    base, dot, ext = name.partition(".")
    if not base or len(base) > 8 or len(ext) > 3 or "." in ext or (dot and not ext):
        return False
    return all(c >= 0x20 and chr(c) not in NOT_SHORT and c != 0x20 for c in raw.replace(b".", b"", 1))


def field_of(name):
    base, _, ext = name.partition(".")
    return (base.ljust(8) + ext.ljust(3)).encode("ascii")


def alias_basis(name):
    """(base, ext) of the alias of a long name, before the numeric tail."""
    up = name.upper().lstrip(".").replace(" ", "")
    stem, dot, ext = up.rpartition(".")
    if not dot:
        stem, ext = up, ""

    def clean(s):
        out = []
        for c in s.replace(".", ""):
            if ord(c) > 0x7E or c in ALIAS_REPLACE:
                out.append("_")
            elif ord(c) >= 0x20 and c not in NOT_SHORT:
                out.append(c)
        return "".join(out)

    return clean(stem)[:8] or "_", clean(ext)[:3]


class Aliases:
    """Unique 11-byte name fields within one directory."""

    def __init__(self):
        self.taken = set()
        self.next_tail = {}

    def take_short(self, name):
        field = field_of(name)
        self.taken.add(field)
        return field

    def alias(self, name):
        if is_short(name.upper()) and field_of(name.upper()) not in self.taken:
            return self.take_short(name.upper())  # a lower-case 8.3 name needs no tail
        base, ext = alias_basis(name)
        key = (base, ext)
        n = self.next_tail.get(key, 1)
        while True:
            tail = "~%d" % n
            field = (base[: 8 - len(tail)] + tail).ljust(8).encode("ascii") + ext.ljust(3).encode("ascii")
            n += 1
            if field not in self.taken:
                self.next_tail[key] = n
                self.taken.add(field)
                return field


def checksum(field):
    s = 0
    for b in field:
        s = (((s & 1) << 7) + (s >> 1) + b) & 0xFF
    return s


def long_entries(name, field):
    """The long-name slots of name, last part first, as they are stored."""
    units = name.encode("utf-16-le")
    count = (len(units) // 2 + 12) // 13
    units += b"\0\0" if len(units) // 2 % 13 else b""
    units = units.ljust(count * 26, b"\xff")
    csum = checksum(field)
    out = []
    for seq in range(count, 0, -1):
        part = units[(seq - 1) * 26 : seq * 26]
        order = seq | (0x40 if seq == count else 0)
        out.append(struct.pack("<B10sBBB12sH4s", order, part[:10], 0x0F, 0, csum, part[10:22], 0, part[22:26]))
    return out


def dos_stamp(t):
    tm = time.gmtime(t)
    date = ((tm.tm_year - 1980) << 9) | (tm.tm_mon << 5) | tm.tm_mday
    tod = (tm.tm_hour << 11) | (tm.tm_min << 5) | (min(tm.tm_sec, 59) // 2)
    return date, tod


def short_entry(field, attr, cluster, size, t):
    date, tod = dos_stamp(t)
    return struct.pack("<11sBBBHHHHHHHI", field, attr, 0, 0, tod, date, date, cluster >> 16, tod, date,
                       cluster & 0xFFFF, size)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("out")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--entries", type=int, default=500000)
    ap.add_argument("--dirs", type=int, default=25000)
    ap.add_argument("--size-gib", type=int, default=8)
    ap.add_argument("--cluster-kib", type=int, default=4)
    ap.add_argument("--max-fanout", type=int, default=10)
    ap.add_argument("--max-depth", type=int, default=10)
    a = ap.parse_args()
    if a.dirs >= a.entries:
        raise SystemExit("need fewer directories than entries")
    if os.path.exists(a.out):
        raise SystemExit("%s exists; remove it first" % a.out)

    rng = random.Random(a.seed)
    parent, _, children = gen_tree.build_shape(rng, a.dirs, a.max_fanout, a.max_depth)
    peak = gen_tree.check_stack_bound(children)
    nfiles = a.entries - a.dirs
    weights = [rng.expovariate(1.0) for _ in parent]
    per_dir = [0] * len(parent)
    for d in rng.choices(range(len(parent)), weights=weights, k=nfiles):
        per_dir[d] += 1

    # Geometry: sectors per cluster, then the FAT size that the clusters need.
    total = a.size_gib * (1 << 30) // SECTOR
    spc = a.cluster_kib * 1024 // SECTOR
    fat_sectors = 1
    while True:
        clusters = (total - RESERVED - FATS * fat_sectors) // spc
        need = ((clusters + 2) * 4 + SECTOR - 1) // SECTOR
        if need <= fat_sectors:
            break
        fat_sectors = need
    if clusters < 65525:
        raise SystemExit("too small for FAT32: %d clusters" % clusters)
    cluster_bytes = spc * SECTOR
    data_start = (RESERVED + FATS * fat_sectors) * SECTOR
    fat = array("I", bytes(4 * (clusters + 2)))
    fat[0], fat[1] = 0x0FFFFFF8, END
    next_free = [2]

    def alloc(n):
        """n consecutive clusters chained, the first returned; 0 for none."""
        if n == 0:
            return 0
        first = next_free[0]
        if first + n > clusters + 2:
            raise SystemExit("volume full: make it larger")
        for c in range(first, first + n - 1):
            fat[c] = c + 1
        fat[first + n - 1] = END
        next_free[0] += n
        return first

    # Names and entries of every directory, in creation order.
    taken = [set() for _ in parent]
    dir_names = [None] + [
        gen_tree.unique(gen_tree.short_name(rng).upper() if rng.random() < 0.6 else gen_tree.long_name(rng, True),
                        taken[parent[d]])
        for d in range(1, len(parent))
    ]
    dir_time = [rng.randint(gen_tree.T_1980, gen_tree.T_2030) for _ in parent]
    first_cluster = [0] * len(parent)
    fd = os.open(a.out + ".part", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    os.ftruncate(fd, total * SECTOR)
    written = 0
    # Clusters go in creation order: the root's; then directory by directory
    # (a parent before its children) the first clusters of its
    # subdirectories, its files' data and its own further clusters.
    first_cluster[0] = root_cluster = alloc(1)
    for d in range(len(parent)):
        for c in children[d]:
            first_cluster[c] = alloc(1)
        aliases = Aliases()
        slots = []
        if d == 0:
            slots.append(short_entry(b"BENCH32    ", 0x08, 0, 0, dir_time[0]))
        else:
            pc = 0 if parent[d] == 0 else first_cluster[parent[d]]
            slots.append(short_entry(b".          ", 0x10, first_cluster[d], 0, dir_time[d]))
            slots.append(short_entry(b"..         ", 0x10, pc, 0, dir_time[parent[d]]))
        entries = [(dir_names[c], 0x10, first_cluster[c], 0, dir_time[c]) for c in children[d]]
        for name in gen_tree.file_names(rng, per_dir[d], True):
            name = gen_tree.unique(name, taken[d])
            r = rng.random()
            attr = 0x20 | (0x02 if name.startswith(".") else 0) | (0x01 if r < 0.02 else 0) | (0x04 if r > 0.995 else 0)
            size = gen_tree.file_size(rng, "fat")
            first = alloc((size + cluster_bytes - 1) // cluster_bytes)
            entries.append((name, attr, first, size, rng.randint(gen_tree.T_1980, gen_tree.T_2030)))
        rng.shuffle(entries)  # subdirectories among the files, as they were made
        fields = {name: aliases.take_short(name) for name, *_ in entries if is_short(name)}
        for name, attr, first, size, t in entries:
            if rng.random() < 0.01:
                slots.append(b"\xe5" + short_entry(b"DELETED TXT", 0x20, 0, 0, t)[1:])
            field = fields.get(name)
            if field is None:
                field = aliases.alias(name)
                slots.extend(long_entries(name, field))
            slots.append(short_entry(field, attr, first, size, t))
        if len(slots) > 65536:
            raise SystemExit("directory %d has %d slots" % (d, len(slots)))
        data = b"".join(slots)
        n = max(1, (len(data) + cluster_bytes - 1) // cluster_bytes)
        chain = [first_cluster[d]]
        if n > 1:
            rest = alloc(n - 1)
            fat[first_cluster[d]] = rest
            chain += range(rest, rest + n - 1)
        data = data.ljust(n * cluster_bytes, b"\0")
        # Consecutive clusters are written in one call.
        k = 0
        while k < n:
            j = k + 1
            while j < n and chain[j] == chain[j - 1] + 1:
                j += 1
            os.pwrite(fd, data[k * cluster_bytes : j * cluster_bytes],
                      data_start + (chain[k] - 2) * cluster_bytes)
            k = j
        written += len(data)

    free = clusters - (next_free[0] - 2)
    boot = bytearray(SECTOR)
    struct.pack_into("<3s8sHBHBHHBHHHII", boot, 0, b"\xebX\x90", b"NORVBNCH", SECTOR, spc, RESERVED, FATS, 0,
                     0, 0xF8, 0, 63, 255, 0, total)
    struct.pack_into("<IHHIHH12sBBBI11s8s", boot, 36, fat_sectors, 0, 0, root_cluster, 1, 6, b"", 0x80, 0, 0x29,
                     0x1234ABCD, b"BENCH32    ", b"FAT32   ")
    boot[510:512] = b"\x55\xaa"
    info = bytearray(SECTOR)
    struct.pack_into("<I", info, 0, 0x41615252)
    struct.pack_into("<III", info, 484, 0x61417272, free, next_free[0])
    struct.pack_into("<I", info, 508, 0xAA550000)
    for base in (0, 6):
        os.pwrite(fd, bytes(boot), base * SECTOR)
        os.pwrite(fd, bytes(info), (base + 1) * SECTOR)
    fat_bytes = fat.tobytes().ljust(fat_sectors * SECTOR, b"\0")
    for k in range(FATS):
        os.pwrite(fd, fat_bytes, (RESERVED + k * fat_sectors) * SECTOR)
    os.close(fd)
    os.rename(a.out + ".part", a.out)
    print("%s: FAT32, %d entries, %d directories, %d clusters of %d KiB (%d used), %.1f MiB of directories, "
          "peak pending directories %d" % (a.out, a.entries, a.dirs, clusters, a.cluster_kib, clusters - free,
                                           written / 1048576, peak))


if __name__ == "__main__":
    main()
