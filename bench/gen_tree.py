#!/usr/bin/env python3
"""Generates a directory tree to benchmark norvask and its peers on.

The tree is the same for the same seed and arguments: names, sizes, times and
the shape all come from one seeded random generator, and the directory entries
are created in a fixed order.

  gen_tree.py --seed 1 --entries 200000 --dirs 10000 OUT

What the tree holds:
  * directories with at most --max-fanout subdirectories each, never deeper
    than --max-depth, so that the walk's pending-directory stack of 100 paths
    is never filled: it pushes every subdirectory of a directory and lists
    the last one found first, which holds at most
    (max_fanout - 1) * (max_depth - 1) + max_fanout paths at once; the script
    also replays that walk and checks the bound;
  * 8.3 names in both cases, long names (spaces, several dots, UTF-8 letters),
    runs of long names that share their first letters, hidden (dot) files;
  * sparse files (truncate), some beyond 4 GiB in the host profile;
  * modification times spread over 1980 to 2030;
  * in the host profile a few read-only files and dangling symbolic links.

Profiles:
  host   sizes up to 64 GiB, a few read-only files and symbolic links.
  fat    sizes that a FAT image can hold (mostly small, some empty), names that
         a FAT long-name entry can hold; writes OUT.attrs, a list of
         "LETTERS<TAB>path" lines to give hidden, system and read-only bits to
         entries in the image.
  fat12  as fat, but nearly every file empty, so that the few thousand
         clusters of a FAT12 volume hold the tree.

Counts: --entries counts every file, link and directory below OUT (OUT itself
not included); --dirs counts the directories among them.
"""

import argparse
import os
import random
import sys

STACK_BOUND = 100

WORDS = (
    "report budget photo holiday notes draft final backup invoice letter music track "
    "video scan project readme setup install driver config manual archive summary "
    "quarterly minutes agenda chapter figure table sample data results old new copy "
    "version release patch build source header library module test index cache"
).split()
FOREIGN = ["été", "Über", "año", "naïve", "smörgås", "Ærø", "café", "straße"]
EXTS_LONG = ["txt", "docx", "jpeg", "html", "tar.gz", "xlsx", "json", "mp3", "c", "cc", "h", "md", ""]
EXTS_SHORT = ["TXT", "EXE", "COM", "BAT", "SYS", "DAT", "BIN", "DOC", "INI", "C", "H", "", "LOG"]
ALNUM = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
SHORT_EXTRA = "_-~!#$%&'(){}^@`"

T_1980 = 315532800 + 86400  # one day in, clear of time zones
T_2030 = 1893456000


def short_name(rng):
    """An 8.3 name, upper or lower case."""
    n = rng.randint(1, 8)
    stem = "".join(rng.choice(ALNUM if rng.random() < 0.95 else SHORT_EXTRA) for _ in range(n))
    ext = rng.choice(EXTS_SHORT)
    name = stem + ("." + ext if ext else "")
    return name.lower() if rng.random() < 0.4 else name


def long_name(rng, fat):
    """A name that is not an 8.3 name."""
    kind = rng.random()
    words = [rng.choice(WORDS) for _ in range(rng.randint(1, 4))]
    if kind < 0.15:
        words.append(rng.choice(FOREIGN))
    sep = rng.choice([" ", "_", "-", ".", ""])
    stem = sep.join(w.capitalize() if rng.random() < 0.5 else w for w in words)
    if rng.random() < 0.3:
        stem += " (%d)" % rng.randint(1, 99)
    if not fat and rng.random() < 0.05:
        stem += rng.choice([" +", ";x", ",y", "=z", "[1]"])
    ext = rng.choice(EXTS_LONG)
    return stem + ("." + ext if ext else "")


def run_names(rng, count):
    """Long names sharing their first letters: the alias numeric tails run high."""
    base = rng.choice(["Photo %04d-%02d", "IMG_%04d_%02d", "Document %04d %02d", "Track %04d.%02d"])
    year = rng.randint(1990, 2029)
    ext = rng.choice([".jpeg", ".docx", ".flac", ""])
    return [(base % (year, i)) + ext for i in range(count)]


def file_names(rng, count, fat):
    """The names of a directory's count files: 8.3 names, long names and dot
    names, in about half of the directories of more than 40 files also a run
    of names that share their first letters. Not yet unique."""
    names = []
    if count > 40 and rng.random() < 0.5:
        names += run_names(rng, rng.randint(10, count // 2))
    while len(names) < count:
        r = rng.random()
        if r < 0.5:
            names.append(short_name(rng))
        elif r < 0.9:
            names.append(long_name(rng, fat))
        else:
            names.append("." + (short_name(rng) if r < 0.95 else long_name(rng, fat)).lower())
    return names


def file_size(rng, profile):
    r = rng.random()
    if profile == "fat12":
        return 0 if r < 0.9 else rng.randint(1, 30000)
    if profile == "fat":
        if r < 0.3:
            return 0
        if r < 0.97:
            return rng.randint(1, 4000)
        return rng.randint(4001, 200000)
    if r < 0.05:
        return 0
    if r < 0.8:
        return rng.randint(1, 100000)
    if r < 0.99:
        return rng.randint(100001, 2**31)
    return rng.randint(2**32 + 1, 2**36)  # beyond 4 GiB, sparse


def build_shape(rng, dirs, max_fanout, max_depth):
    """Parent index and depth of every directory; directory 0 is the root."""
    parent, depth, children = [None], [0], [[]]
    frontier = [0]
    while len(parent) - 1 < dirs:
        if not frontier:
            raise SystemExit("cannot place %d directories with fan-out %d and depth %d" % (dirs, max_fanout, max_depth))
        nxt = []
        rng.shuffle(frontier)
        for d in frontier:
            if depth[d] >= max_depth:
                continue
            k = rng.choice([0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10])
            if d == 0 and not children[0]:
                k = max_fanout
            k = min(k, max_fanout - len(children[d]), dirs - (len(parent) - 1))
            for _ in range(k):
                parent.append(d)
                depth.append(depth[d] + 1)
                children.append([])
                children[d].append(len(parent) - 1)
                nxt.append(len(parent) - 1)
        # Directories left without children may still get some next round.
        frontier = nxt if nxt else [d for d in range(len(parent)) if depth[d] < max_depth]
    return parent, depth, children


def check_stack_bound(children):
    """Replays the walk: push every subdirectory, take the last pushed first."""
    stack, peak = list(children[0]), len(children[0])
    while stack:
        d = stack.pop()
        stack.extend(children[d])
        peak = max(peak, len(stack))
    if peak >= STACK_BOUND:
        raise SystemExit("tree would hold %d pending directories (bound %d)" % (peak, STACK_BOUND))
    return peak


def unique(name, taken):
    """name, or name with a counter, not yet in the directory (case-insensitive)."""
    key, n = name.casefold(), 1
    while key in taken:
        n += 1
        stem, dot, ext = name.rpartition(".")
        candidate = ("%s %d.%s" % (stem, n, ext)) if dot and stem else "%s %d" % (name, n)
        key = candidate.casefold()
    taken.add(key)
    return name if n == 1 else candidate


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("out")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--entries", type=int, default=10000)
    ap.add_argument("--dirs", type=int, default=500)
    ap.add_argument("--max-fanout", type=int, default=10)
    ap.add_argument("--max-depth", type=int, default=10)
    ap.add_argument("--profile", choices=["host", "fat", "fat12"], default="host")
    a = ap.parse_args()
    if a.dirs >= a.entries or a.max_fanout < 1:
        raise SystemExit("need fewer directories than entries and a fan-out of at least 1")
    if (a.max_fanout - 1) * (a.max_depth - 1) + a.max_fanout >= STACK_BOUND:
        print("warning: fan-out and depth allow a full stack; the replay decides", file=sys.stderr)
    if os.path.exists(a.out):
        raise SystemExit("%s exists; remove it first" % a.out)

    rng = random.Random(a.seed)
    fat = a.profile != "host"
    parent, _, children = build_shape(rng, a.dirs, a.max_fanout, a.max_depth)
    peak = check_stack_bound(children)

    # Files per directory: uneven, some directories large, some empty.
    nfiles = a.entries - a.dirs
    weights = [rng.expovariate(1.0) for _ in parent]
    owner = rng.choices(range(len(parent)), weights=weights, k=nfiles)
    per_dir = [0] * len(parent)
    for d in owner:
        per_dir[d] += 1

    taken = [set() for _ in parent]
    paths = [a.out]
    for d in range(1, len(parent)):
        p = parent[d]
        name = unique(short_name(rng).upper() if rng.random() < 0.6 else long_name(rng, fat), taken[p])
        paths.append(os.path.join(paths[p], name))
    for p in paths:
        os.mkdir(p)

    attrs = []
    times = []  # (path, mtime), applied after all entries exist
    for d in range(len(parent)):
        for name in file_names(rng, per_dir[d], fat):
            name = unique(name, taken[d])
            path = os.path.join(paths[d], name)
            r = rng.random()
            if not fat and r < 0.003:
                os.symlink("../missing/" + name, path)
                times.append((path, rng.randint(T_1980, T_2030)))
                continue
            with open(path, "wb"):
                pass
            os.truncate(path, file_size(rng, a.profile))
            times.append((path, rng.randint(T_1980, T_2030)))
            if not fat and r < 0.02:
                os.chmod(path, 0o444)
            if fat:
                letters = ("H" if name.startswith(".") else "") + ("R" if r < 0.02 else "") + ("S" if r > 0.995 else "")
                if letters:
                    attrs.append((letters, os.path.relpath(path, a.out)))
    for d in range(len(parent)):
        times.append((paths[d], rng.randint(T_1980, T_2030)))
    times.sort(key=lambda t: -t[0].count(os.sep))  # deepest first: a parent's time is set last
    for path, t in times:
        os.utime(path, (t, t), follow_symlinks=False)
    if fat:
        with open(a.out + ".attrs", "w", encoding="utf-8") as f:
            for letters, rel in attrs:
                f.write("%s\t%s\n" % (letters, rel))
    print("%s: %d entries, %d directories, peak pending directories %d" % (a.out, a.entries, a.dirs, peak))


if __name__ == "__main__":
    main()
