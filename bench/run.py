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


def measure(argv, runs, warmup, tmp, small_runs):
    """Medians of (wall s, CPU s, peak RSS KiB); a command whose warm-up took
    less than 0.1 s gets small_runs timed runs, as noise weighs more there."""
    quick = True
    for _ in range(max(1, warmup)):
        quick = spawn(argv)[0] < 0.1 and quick
    samples = [spawn(argv) for _ in range(max(runs, small_runs) if quick else runs)]
    bad = {s[3] for s in samples if s[3] != 0}
    if bad:
        print("warning: %s exited with %s" % (" ".join(argv), sorted(bad)), file=sys.stderr)
    rss = statistics.median(peak_rss(argv, tmp) for _ in range(RSS_RUNS))
    return statistics.median(s[0] for s in samples), statistics.median(s[1] for s in samples), rss


def paired(argv_a, argv_b, runs, warmup, small_runs):
    """A and B in turn, A B A B ...: medians of A's wall, B's wall and A - B
    pair by pair, which holds when the machine's speed drifts."""
    quick = True
    for _ in range(max(1, warmup)):
        quick = spawn(argv_a)[0] < 0.1 and spawn(argv_b)[0] < 0.1 and quick
    pairs = [(spawn(argv_a)[0], spawn(argv_b)[0]) for _ in range(max(runs, small_runs) if quick else runs)]
    return (statistics.median(p[0] for p in pairs), statistics.median(p[1] for p in pairs),
            statistics.median(p[0] - p[1] for p in pairs))


def host_programs(nv, floor, tree):
    return [
        ("floor", [floor, tree]),
        ("norvask", [nv, "--drive", "D=" + tree, "D"]),
        ("norvask /W", [nv, "/W", "--drive", "D=" + tree, "D"]),
        ("norvask /P", [nv, "/P", "--printer=/dev/null", "--drive", "D=" + tree, "D"]),
        ("norvask /P zero", [nv, "/P", "--printer=/dev/zero", "--drive", "D=" + tree, "D"]),
        ("norvask /P file", [nv, "/P", "--printer=" + PRINTER_FILE, "--drive", "D=" + tree, "D"]),
        ("du -a", ["du", "-a", tree]),
        ("find -ls", ["find", tree, "-ls"]),
        ("tree -a -s -D", ["tree", "-a", "-s", "-D", tree]),
        ("ls -laR", ["ls", "-laR", tree]),
    ]


def image_programs(nv, floor, img):
    return [
        ("floor", [floor, "--fat", img]),
        ("norvask", [nv, "--drive", "D=" + img, "D"]),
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
    ("basis-200k", "one directory of 200,000 names sharing one 8.3 basis", "host"),
    ("fat12-10k", "FAT12 image, 10,000 entries", "image"),
    ("fat16-10k", "FAT16 image, 10,000 entries", "image"),
    ("fat32-10k", "FAT32 image, 10,000 entries", "image"),
    ("fat16-50k", "FAT16 image, 50,000 entries", "image"),
    ("fat32-50k", "FAT32 image, 50,000 entries", "image"),
]
# Runs under /usr/bin/time for the peak RSS: a process's peak moves by a tenth
# from run to run with the pages the loader and the kernel map around it.
RSS_RUNS = 7
# The printer file of "norvask /P file", on the disk that holds the trees;
# appended to run after run as a printer file is, removed after each set.
PRINTER_FILE = "lpt1.txt"
SUMMARY_COLUMNS = ["floor", "norvask", "du -a", "find -ls", "tree -a -s -D", "ls -laR", "mdir -/ -a", "fls -r"]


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
    ap.add_argument("--cpus", help="run every command on these CPUs only (taskset -c LIST)")
    a = ap.parse_args()
    nv, floor = os.path.abspath(a.norvask), os.path.abspath(a.floor)
    works = [w for w in WORKS if not a.only or w[0] in a.only.split(",")]
    global PRINTER_FILE
    PRINTER_FILE = os.path.join(os.path.abspath(a.dir), "lpt1.txt")

    results = {}
    tmp = tempfile.mkdtemp()
    for key, _, kind in works:
        path = os.path.join(a.dir, key + (".img" if kind == "image" else ""))
        if not os.path.exists(path):
            print("missing %s: run bench/make_images.sh" % path, file=sys.stderr)
            continue
        progs = host_programs(nv, floor, path) if kind == "host" else image_programs(nv, floor, path)
        if a.cpus:
            progs = [(name, ["taskset", "-c", a.cpus] + argv) for name, argv in progs]
        results[key] = {}
        for name, argv in progs:
            results[key][name] = measure(argv, a.runs, a.warmup, tmp, a.small_runs)
            print("  %-10s %-14s %8.1f ms" % (key, name, results[key][name][0] * 1000), file=sys.stderr)
        if os.path.exists(PRINTER_FILE):
            os.unlink(PRINTER_FILE)

    print("# norvask benchmarks\n")
    print("%d timed runs (%d for a command under 0.1 s) after %d warm-up, medians; output to /dev/null; "
          "Linux %s, %s.\n" % (a.runs, max(a.runs, a.small_runs), max(1, a.warmup), os.uname().release,
                                 ("CPUs " + a.cpus + " only") if a.cpus else "%d CPUs" % os.cpu_count()))
    print("## Wall time as a multiple of the floor's\n")
    print("| work | " + " | ".join(SUMMARY_COLUMNS) + " |")
    print("|---" * (len(SUMMARY_COLUMNS) + 1) + "|")
    for key, desc, _ in works:
        if key not in results:
            continue
        r = results[key]
        base = r["floor"][0]
        cells = [ratio(r[c][0], base) if c in r else "" for c in SUMMARY_COLUMNS]
        print("| %s | %s |" % (desc, " | ".join(cells)))

    print("\n## Figures\n")
    print("| work | program | wall ms | x floor | CPU ms | x floor | peak RSS MiB | x floor |")
    print("|---|---|---:|---:|---:|---:|---:|---:|")
    for key, _, _ in works:
        if key not in results:
            continue
        r = results[key]
        fw, fc, fm = r["floor"]
        for name, (w, c, m) in r.items():
            print("| %s | %s | %.1f | %s | %.1f | %s | %.1f | %s |"
                  % (key, name, w * 1000, ratio(w, fw), c * 1000, ratio(c, fc), m / 1024, ratio(m, fm)))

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
    for small, large in [("tree-10k", "tree-200k"), ("fat16-10k", "fat16-50k"), ("fat32-10k", "fat32-50k")]:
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
