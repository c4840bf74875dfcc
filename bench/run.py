#!/usr/bin/env python3
"""Times norvask, the floor program and the peers on the benchmark trees and images.

Every command runs in a session of its own (setsid: no controlling terminal,
so norvask's console falls back to standard output), with standard input and
output on /dev/null. One warm-up run, then --runs timed runs; the figures are
medians of whole-process wall time, CPU time (user + system, from wait4) and
peak resident set size, each also as a multiple of the floor's.

Peak RSS comes from separate runs under /usr/bin/time -f %M: a process
started straight from Python inherits the interpreter's high-water mark
(ru_maxrss survives exec), while GNU time forks from a small process.

Run through bench/run.sh, which builds what is missing first.
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", LC_ALL="C")


def spawn(argv, stdout="/dev/null"):
    """Runs argv once: (wall seconds, cpu seconds, peak RSS KiB, exit status)."""
    actions = [
        (os.POSIX_SPAWN_OPEN, 0, "/dev/null", os.O_RDONLY, 0),
        (os.POSIX_SPAWN_OPEN, 1, stdout, os.O_WRONLY, 0),
        (os.POSIX_SPAWN_OPEN, 2, "/dev/null", os.O_WRONLY, 0),
    ]
    t0 = time.perf_counter()
    pid = os.posix_spawnp(argv[0], argv, ENV, file_actions=actions, setsid=True)
    _, status, ru = os.wait4(pid, 0)
    wall = time.perf_counter() - t0
    return wall, ru.ru_utime + ru.ru_stime, ru.ru_maxrss, os.waitstatus_to_exitcode(status)


def peak_rss(argv, tmp):
    """Peak RSS in KiB of one run, as GNU time reports it."""
    out = os.path.join(tmp, "rss")
    spawn(["/usr/bin/time", "-f", "%M", "-o", out] + argv)
    with open(out, encoding="ascii") as f:
        return int(f.read().split()[-1])


def measure_set(progs, runs, warmup, tmp, small_runs, rss=True, before=None):
    """Each program of the set in turn, round after round (A B C A B C ...),
    so that a drift of the machine's speed reaches them all alike. Returns
    {name: (wall s, CPU s, peak RSS KiB, [wall s of each round])}: medians,
    the peak RSS of RSS_RUNS more runs (0 when not asked for). A set whose
    slowest warm-up took less than 0.1 s gets small_runs rounds, as noise
    weighs more there. `before`, when given, is called before every run
    (the cold set mounts its file system afresh)."""
    def run(argv):
        if before is not None:
            before()
        return spawn(argv)

    quick = True
    for _ in range(max(1, warmup)):
        for _, argv in progs:
            quick = run(argv)[0] < 0.1 and quick
    samples = {name: [] for name, _ in progs}
    for _ in range(max(runs, small_runs) if quick else runs):
        for name, argv in progs:
            samples[name].append(run(argv))
    out = {}
    for name, argv in progs:
        got = samples[name]
        bad = {s[3] for s in got if s[3] != 0}
        if bad:
            print("warning: %s exited with %s" % (" ".join(argv), sorted(bad)), file=sys.stderr)
        peak = statistics.median(peak_rss(argv, tmp) for _ in range(RSS_RUNS)) if rss else 0
        out[name] = (statistics.median(s[0] for s in got), statistics.median(s[1] for s in got), peak,
                     [s[0] for s in got])
    return out


def round_ratios(r, name):
    """name's wall time over the floor's, round by round: (median, min, max)."""
    q = [a / b for a, b in zip(r[name][3], r["floor"][3]) if b > 0]
    return statistics.median(q), min(q), max(q)


def paired(argv_a, argv_b, runs, warmup, small_runs):
    """A and B in turn, A B A B ...: medians of A's wall, B's wall and A - B
    pair by pair, which holds when the machine's speed drifts."""
    quick = True
    for _ in range(max(1, warmup)):
        quick = spawn(argv_a)[0] < 0.1 and spawn(argv_b)[0] < 0.1 and quick
    pairs = [(spawn(argv_a)[0], spawn(argv_b)[0]) for _ in range(max(runs, small_runs) if quick else runs)]
    return (statistics.median(p[0] for p in pairs), statistics.median(p[1] for p in pairs),
            statistics.median(p[0] - p[1] for p in pairs))


def host_programs(nv, floor, tree, before=None):
    return [
        ("floor", [floor, tree]),
        ("floor +xattr", [floor, "--xattr", tree]),
        ("norvask", [nv, "--drive", "D=" + tree, "D"]),
    ] + ([("norvask before", [before, "--drive", "D=" + tree, "D"])] if before else []) + [
        ("norvask /W", [nv, "/W", "--drive", "D=" + tree, "D"]),
        ("norvask /P", [nv, "/P", "--printer=/dev/null", "--drive", "D=" + tree, "D"]),
        ("norvask /P zero", [nv, "/P", "--printer=/dev/zero", "--drive", "D=" + tree, "D"]),
        ("norvask /P file", [nv, "/P", "--printer=" + PRINTER_FILE, "--drive", "D=" + tree, "D"]),
        ("du -a", ["du", "-a", tree]),
        ("gdu -n -p -c", ["gdu", "-n", "-p", "-c", tree]),
        ("fdfind -HI", ["fdfind", "-HI", ".", tree]),
        ("find -ls", ["find", tree, "-ls"]),
        ("tree -a -s -D", ["tree", "-a", "-s", "-D", tree]),
        ("ls -laR", ["ls", "-laR", tree]),
    ]


def image_programs(nv, floor, img, before=None):
    return [
        ("floor", [floor, "--fat", img]),
        ("norvask", [nv, "--drive", "D=" + img, "D"]),
    ] + ([("norvask before", [before, "--drive", "D=" + img, "D"])] if before else []) + [
        ("norvask /W", [nv, "/W", "--drive", "D=" + img, "D"]),
        ("norvask /P", [nv, "/P", "--printer=/dev/null", "--drive", "D=" + img, "D"]),
        ("norvask /P zero", [nv, "/P", "--printer=/dev/zero", "--drive", "D=" + img, "D"]),
        ("norvask /P file", [nv, "/P", "--printer=" + PRINTER_FILE, "--drive", "D=" + img, "D"]),
        ("mdir -/ -a", ["mdir", "-/", "-a", "-i", img, "::"]),
        ("fls -r", ["fls", "-r", img]),
    ]


WORKS = [
    # key, description, kind
    ("tree-10k", "host tree, 10,000 entries in 500 directories", "host"),
    ("tree-200k", "host tree, 200,000 entries in 10,000 directories", "host"),
    ("tree-1m", "host tree, 1,000,000 entries in 50,000 directories", "host"),
    ("flat-100k", "host directory of 100,000 entries", "host"),
    ("basis-200k", "one directory of 200,000 names sharing one 8.3 basis", "host"),
    ("fat12-10k", "FAT12 image, 10,000 entries", "image"),
    ("fat16-10k", "FAT16 image, 10,000 entries", "image"),
    ("fat32-10k", "FAT32 image, 10,000 entries", "image"),
    ("fat16-50k", "FAT16 image, 50,000 entries", "image"),
    ("fat32-50k", "FAT32 image, 50,000 entries", "image"),
    ("fat32-500k", "FAT32 image, 500,000 entries (8 GiB volume)", "image"),
    ("cold-200k", "host tree, 200,000 entries, file system mounted afresh before each run", "cold"),
]
# The programs also timed pinned to fewer CPUs (the /W and /P runs cost the
# same on any number).
PINNED = ["floor", "floor +xattr", "norvask", "norvask before", "du -a", "gdu -n -p -c", "fdfind -HI", "find -ls",
          "tree -a -s -D", "ls -laR", "mdir -/ -a", "fls -r"]
# Runs under /usr/bin/time for the peak RSS: a process's peak moves by a tenth
# from run to run with the pages the loader and the kernel map around it.
RSS_RUNS = 7
# The printer file of "norvask /P file", on the disk that holds the trees;
# appended to run after run as a printer file is, removed after each set.
PRINTER_FILE = "lpt1.txt"
SUMMARY_COLUMNS = ["floor", "floor +xattr", "norvask", "norvask before", "du -a", "gdu -n -p -c", "fdfind -HI",
                   "find -ls", "tree -a -s -D", "ls -laR", "mdir -/ -a", "fls -r"]


def ratio(x, base):
    return "%.1fx" % (x / base) if base > 0 else "-"


def strace_writes(argv, tmp, pipe):
    """Runs argv under strace, standard output on a pipe or on /dev/null:
    (what reached the pipe, {fd: (write calls, bytes)})."""
    log = os.path.join(tmp, "strace.log")
    cmd = ["strace", "-f", "-qq", "-s", "0", "-e", "trace=write", "-o", log] + argv
    out = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE if pipe else subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, env=ENV, start_new_session=True, check=False).stdout
    # With several threads strace splits a call: "PID write(FD, ... <unfinished ...>"
    # and later "PID <... write resumed>) = N".
    writes, pending = {}, {}
    whole = re.compile(r"^(\d+)\s+write\((\d+),.*\)\s+=\s+(-?\d+)")
    begun = re.compile(r"^(\d+)\s+write\((\d+),.*<unfinished \.\.\.>")
    resumed = re.compile(r"^(\d+)\s+<\.\.\. write resumed>.*=\s+(-?\d+)")
    with open(log, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = whole.search(line)
            if m:
                fd, n = int(m.group(2)), int(m.group(3))
            elif (m := begun.search(line)) is not None:
                pending[m.group(1)] = int(m.group(2))
                continue
            elif (m := resumed.search(line)) is not None and m.group(1) in pending:
                fd, n = pending.pop(m.group(1)), int(m.group(2))
            else:
                continue
            calls, nbytes = writes.get(fd, (0, 0))
            writes[fd] = (calls + 1, nbytes + max(0, n))
    return out or b"", writes


def statements_in(listing):
    """Write statements of the entry lines and headings, counted from the
    listing's text: 14 for a file line (name, size, nine of the stamp, space,
    tag, line end), 4 for a line without size and stamp (name, space, tag,
    line end), 5 plus one per character of the path for a heading (two line
    ends, the text before the path, each character, the text after it with
    its line end, one more line end)."""
    files = dirs = heads = 0
    for line in listing.split(b"\r\n"):
        m = re.match(rb"The Files in SubDir  (.*) Are: $", line)
        if m:
            heads += 5 + len(m.group(1))
        elif re.match(rb".{15} *\d+  \d\d ... \d\d [ \d]\d:\d\d[ap] ", line):
            files += 1
        elif re.match(rb".{15} [ SRH]{4} $", line):
            dirs += 1
    return files, dirs, heads


class ColdMount:
    """A file system image mounted read-only afresh before each run, so that
    its directories and inodes are read from the image, not from memory."""

    def __init__(self, image, point):
        self.image, self.point = image, point

    def _mounted(self):
        return os.path.ismount(self.point)

    def umount(self):
        if self._mounted():
            subprocess.run(["umount", self.point], check=True)

    def remount(self):
        self.umount()
        subprocess.run(["mount", "-o", "loop,ro,noatime", self.image, self.point], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def usable(self):
        if not os.path.exists(self.image):
            return False
        os.makedirs(self.point, exist_ok=True)
        try:
            self.remount()
            return True
        except (subprocess.CalledProcessError, OSError):
            return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--norvask", required=True)
    ap.add_argument("--floor", required=True)
    ap.add_argument("--dir", default=os.environ.get("BENCH_DIR", "/tmp/norvask-bench"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--warmup", type=int, default=1)
    ap.add_argument("--small-runs", type=int, default=15, help="timed runs of a command under 0.1 s")
    ap.add_argument("--only", help="comma-separated works to run (default all)")
    ap.add_argument("--no-strace", action="store_true")
    ap.add_argument("--cpus", default="1,2,4,all",
                    help="CPU counts to time each set on, comma-separated: N pins every command to N CPUs "
                         "(taskset), 'all' leaves them unpinned (default 1,2,4,all)")
    ap.add_argument("--first-cpu", type=int, default=0, help="the lowest CPU a pinned run uses (default 0)")
    ap.add_argument("--before", help="an earlier norvask build, timed in the same rounds as 'norvask before'")
    a = ap.parse_args()
    nv, floor = os.path.abspath(a.norvask), os.path.abspath(a.floor)
    old = os.path.abspath(a.before) if a.before else None
    works = [w for w in WORKS if not a.only or w[0] in a.only.split(",")]
    global PRINTER_FILE
    PRINTER_FILE = os.path.join(os.path.abspath(a.dir), "lpt1.txt")
    counts = a.cpus.split(",")
    allowed = sorted(os.sched_getaffinity(0))
    for n in counts:
        if n != "all" and (not n.isdigit() or int(n) < 1 or int(n) > len(allowed)):
            raise SystemExit("--cpus: %s is not a CPU count from 1 to %d or 'all'" % (n, len(allowed)))

    def pinned(n):
        """The taskset list of n CPUs from --first-cpu on, or None for all."""
        if n == "all":
            return None
        chosen = [c for c in allowed if c >= a.first_cpu][: int(n)]
        if len(chosen) < int(n):
            raise SystemExit("--cpus %s: fewer CPUs than that from --first-cpu %d" % (n, a.first_cpu))
        return ",".join(map(str, chosen))

    results = {n: {} for n in counts}  # CPU count -> work -> program -> figures
    tmp = tempfile.mkdtemp()
    for key, _, kind in works:
        path = os.path.join(a.dir, key + (".img" if kind == "image" else ""))
        fresh = None
        if kind == "cold":
            fresh = ColdMount(path + ".ext4", path)
            if not fresh.usable():
                print("skipped %s: cannot mount %s.ext4 (needs root and loop devices)" % (key, path),
                      file=sys.stderr)
                continue
        elif not os.path.exists(path):
            print("missing %s: run bench/make_images.sh" % path, file=sys.stderr)
            continue
        if kind == "image":
            every = image_programs(nv, floor, path, old)
        else:
            every = host_programs(nv, floor, path, old)
        if kind == "cold":  # the layouts and the printer cost what they cost warm
            every = [(name, argv) for name, argv in every if name in PINNED]
        for n in counts:
            cpus = pinned(n)
            progs = every if cpus is None else [(name, ["taskset", "-c", cpus] + argv)
                                                for name, argv in every if name in PINNED]
            results[n][key] = measure_set(progs, a.runs, a.warmup, tmp, a.small_runs,
                                          rss=cpus is None and kind != "cold",
                                          before=fresh.remount if fresh else None)
        if os.path.exists(PRINTER_FILE):
            os.unlink(PRINTER_FILE)
        if fresh:
            fresh.umount()
            for name, _ in progs:
                print("  %-10s %4s CPUs %-14s %8.1f ms" % (key, n, name, results[n][key][name][0] * 1000),
                      file=sys.stderr)

    print("# norvask benchmarks\n")
    print("%d rounds (%d for a set under 0.1 s a run) after %d warm-up, each program of a set once a round in turn; "
          "medians; output to /dev/null; Linux %s, %d CPUs; pinned runs on CPUs %s.\n"
          % (a.runs, max(a.runs, a.small_runs), max(1, a.warmup), os.uname().release, os.cpu_count(),
             ", ".join("%s: %s" % (n, pinned(n)) for n in counts if n != "all") or "none"))
    print("## Wall time as a multiple of the floor's\n")
    print("Each cell: the median of the rounds' ratios to the floor of the same round; for norvask also the "
          "lowest and highest, the noise of the set.\n")
    print("| work | CPUs | floor ms | " + " | ".join(SUMMARY_COLUMNS) + " |")
    print("|---" * (len(SUMMARY_COLUMNS) + 3) + "|")
    for key, desc, _ in works:
        for n in counts:
            if key not in results[n]:
                continue
            r = results[n][key]
            cells = []
            for c in SUMMARY_COLUMNS:
                if c not in r:
                    cells.append("")
                    continue
                med, lo, hi = round_ratios(r, c)
                cells.append("%.2fx" % med + (" (%.2f-%.2f)" % (lo, hi) if c == "norvask" else ""))
            print("| %s | %s | %.1f | %s |" % (desc, n, r["floor"][0] * 1000, " | ".join(cells)))

    full = results.get("all", {})
    print("\n## Figures\n")
    print("| work | CPUs | program | wall ms | x floor | CPU ms | x floor | peak RSS MiB | x floor |")
    print("|---|---|---|---:|---:|---:|---:|---:|---:|")
    for key, _, _ in works:
        for n in counts:
            if key not in results[n]:
                continue
            r = results[n][key]
            fw, fc, fm, _ = r["floor"]
            for name, (w, c, m, _) in r.items():
                print("| %s | %s | %s | %.1f | %s | %.1f | %s | %s | %s |"
                      % (key, n, name, w * 1000, ratio(w, fw), c * 1000, ratio(c, fc),
                         "%.1f" % (m / 1024) if m else "-", ratio(m, fm) if m else "-"))
    results = {key: r for key, r in full.items() if dict((w[0], w[2]) for w in WORKS)[key] != "cold"}

    # The printed runs against the plain one, run in turn and compared pair by pair.
    printed = {}
    for key, _, kind in works:
        if key not in results:
            continue
        path = os.path.join(a.dir, key + (".img" if kind == "image" else ""))
        plain = [nv, "--drive", "D=" + path, "D"]
        to_null = [nv, "/P", "--printer=/dev/null", "--drive", "D=" + path, "D"]
        to_file = [nv, "/P", "--printer=" + PRINTER_FILE, "--drive", "D=" + path, "D"]
        null_pair = paired(to_null, plain, a.runs, a.warmup, a.small_runs)
        file_pair = paired(to_file, plain, a.runs, a.warmup, a.small_runs)
        if os.path.exists(PRINTER_FILE):
            os.unlink(PRINTER_FILE)
        printed[key] = (null_pair[0] / null_pair[1], file_pair[0] / file_pair[1])

    print("\n## Targets\n")
    print("/P against the plain run: the two run in turn, medians of each; the printer /dev/null (the same "
          "device as standard output) or a file on the disk that holds the trees.\n")
    print("| check | figure | target |")
    print("|---|---|---|")
    for key in results:
        if key in printed:
            print("| /P vs no /P, %s: printer /dev/null / printer file | %.2fx / %.2fx wall | "
                  "at most 1.3x / 1.5x |" % ((key,) + printed[key]))
    for small, large in [("tree-10k", "tree-200k"), ("tree-200k", "tree-1m"), ("fat16-10k", "fat16-50k"),
                         ("fat32-10k", "fat32-50k"), ("fat32-50k", "fat32-500k")]:
        if small in results and large in results:
            s, l = results[small]["norvask"][2], results[large]["norvask"][2]
            print("| peak RSS %s -> %s | %.2f -> %.2f MiB (%+.1f%%) | at most 8 MiB, at most 10%% growth |"
                  % (small, large, s / 1024, l / 1024, 100.0 * (l - s) / s))

    # Memory grows with the largest directory only: at most 8 MiB plus 32
    # bytes per entry of it.
    if "basis-200k" in results:
        m = results["basis-200k"]["norvask"][2]
        print("| peak RSS basis-200k (one directory, 200,000 names of one basis) | %.2f MiB | at most %.2f MiB |"
              % (m / 1024, 8 + 32 * 200000 / 1048576.0))

    if a.no_strace:
        return
    print("\n## System calls that write (strace -f -e trace=write)\n")
    print("Console: standard output on a pipe (on /dev/null for the /dev/null printer, as in the timings). "
          "Statements: counted from the listing's text, see statements_in().\n")
    print("| work | run | console bytes | console writes | per 16 KiB | printer writes | printer bytes "
          "| at most (bytes / 16384 + 8) | statements counted |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---|")
    with tempfile.TemporaryDirectory() as stmp:
        for key, _, kind in works:
            if key not in results:
                continue
            path = os.path.join(a.dir, key + (".img" if kind == "image" else ""))
            runs = [("norvask", [], True),
                    ("norvask /P (printer /dev/null)", ["/P", "--printer=/dev/null"], False),
                    ("norvask /P (printer /dev/zero)", ["/P", "--printer=/dev/zero"], True)]
            listing = b""
            for label, extra, pipe in runs:
                out, writes = strace_writes([nv] + extra + ["--drive", "D=" + path, "D"], stmp, pipe)
                listing = listing or out
                con_calls, con_bytes = writes.get(1, (0, 0))
                prn = [v for fd, v in writes.items() if fd not in (1, 2)]
                pc, pb = sum(v[0] for v in prn), sum(v[1] for v in prn)
                files, dirs, heads = statements_in(listing)
                counted = "%d (%d file lines, %d other entry lines, headings)" % (14 * files + 4 * dirs + heads,
                                                                                  files, dirs)
                print("| %s | %s | %d | %d | %.2f | %s | %s | %s | %s |"
                      % (key, label, con_bytes, con_calls, con_calls / (con_bytes / 16384.0) if con_bytes else 0,
                         pc if extra else "-", pb if extra else "-", pb // 16384 + 8 if extra else "-",
                         counted if extra else "-"))


if __name__ == "__main__":
    main()
