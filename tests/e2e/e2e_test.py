#!/usr/bin/env python3
"""End-to-end tests of the norvask binary.

Usage: e2e_test.py NORVASK [unittest arguments, e.g. a test class name]

Every run but the terminal ones starts in a new session, without a
controlling terminal, so that standard output stands in for the console.
"""

import fcntl
import hashlib
import json
import zlib
import os
import pty
import random
import resource
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest
import uuid

import teledisk

# mkfs.fat lives in /usr/sbin, which a user's PATH may lack.
os.environ["PATH"] = os.environ.get("PATH", "") + ":/usr/sbin:/sbin"
BINARY = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else os.environ.get("NORVASK", "norvask")
ENV = dict(os.environ, TZ="UTC0", LC_ALL="C")
CLEAR = b"\x1b[H\x1b[2J"


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def run(args, cwd, timeout=60):
    return subprocess.run([BINARY] + args, cwd=cwd, env=ENV, capture_output=True, stdin=subprocess.DEVNULL,
                          start_new_session=True, timeout=timeout)


def assert_only_glyphs(test, data):
    """No byte that could move a terminal's cursor: glyphs, CR and LF only."""
    data.decode("utf-8")  # raises on anything that is not UTF-8
    bad = sorted({b for b in data if (b < 0x20 and b not in (0x0D, 0x0A)) or b == 0x7F})
    test.assertEqual(bad, [], "raw control bytes in the output")
    test.assertNotIn(b"\r\r", data)
    test.assertEqual(data.count(b"\n"), data.count(b"\r\n"), "every line end is CR LF")


def make_tree(root):
    """A tree holding what host directories hold and DOS never did."""
    os.makedirs(os.path.join(root, "Sub Dir With Long Name", "deeper"))
    files = ["A Long File Name.text", "readme.TXT", "README.txt", "Readme.Txt", ".hidden", "a.b.c",
             "noext", "esc\x1b[31mred", "bell\x07\x08x", "tab\tand\nnewline", "caf\u00e9.txt",
             os.path.join("Sub Dir With Long Name", "deeper", "leaf.dat")]
    for name in files:
        with open(os.path.join(root, name), "w") as f:
            f.write("x" * len(name))
    os.symlink(".", os.path.join(root, "loop"))             # a directory loop
    os.symlink("self", os.path.join(root, "self"))          # a link to itself
    locked = os.path.join(root, "locked")
    os.mkdir(locked)
    with open(os.path.join(locked, "inside.txt"), "w"):
        pass
    os.chmod(locked, 0)                                      # unreadable (but not to root)
    with open(os.path.join(root, "sparse.img"), "wb") as f:  # beyond 4 GiB, no blocks
        f.truncate(5 * 2**30 + 7)
    old = os.path.join(root, "old1970.txt")
    with open(old, "w"):
        pass
    os.utime(old, (0, 0))


class TreeDirMixin:
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="norvask-e2e-")
        cls.tree = os.path.join(cls.tmp, "tree")
        os.mkdir(cls.tree)
        make_tree(cls.tree)

    @classmethod
    def tearDownClass(cls):
        os.chmod(os.path.join(cls.tree, "locked"), 0o755)
        shutil.rmtree(cls.tmp)


class TreeTest(TreeDirMixin, unittest.TestCase):
    def test_lists_the_whole_tree_as_drive_c(self):
        r = run([], self.tree)
        self.assertEqual(r.returncode, 0, r.stderr)
        assert_only_glyphs(self, r.stdout)
        self.assertFalse(r.stdout.startswith(CLEAR), "no clear codes without a terminal")
        out = r.stdout.decode()
        for alias in ("README", "NOEXT", "DEEPER", "LEAF", "SPARSE", "OLD1970", "LOCKED", "LOOP"):
            self.assertIn(alias, out)
        self.assertIn("Space Info:", "".join(out.splitlines()[-2:]))  # the last line, maybe wrapped
        lines = out.split("\r\n")
        readmes = [line.split()[0] for line in lines if line.startswith("README")]
        self.assertEqual(len(set(readmes)), 3, "names that differ in case only get distinct aliases")
        self.assertIn("5368709127", out, "the true size beyond 4 GiB")
        self.assertIn("Jan 80", next(line for line in lines if line.startswith("OLD1970")), "1970 held as 1980")
        for leak in ("\u2190", "[31m", "\u2022", "\u00e9"):  # ESC, "[", BEL, é: none is a DOS name byte
            self.assertNotIn(leak, out)

    def test_layouts_keep_to_80_columns(self):
        for args in ([], ["/W"], ["/w", "c:"]):
            r = run(args, self.tree)
            self.assertEqual(r.returncode, 0, r.stderr)
            assert_only_glyphs(self, r.stdout)
            for line in r.stdout.decode().split("\r\n"):
                self.assertLessEqual(len(line), 80, line)

    def test_wide_layout_is_narrower_than_long(self):
        long_out = run([], self.tree).stdout
        wide_out = run(["/W"], self.tree).stdout
        self.assertLess(len(wide_out), len(long_out))
        self.assertNotIn(b"README  TXT           ", wide_out)

    def test_drive_c_can_be_mapped_elsewhere(self):
        r = run(["--drive", "c=" + os.path.join(self.tree, "Sub Dir With Long Name")], self.tmp)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"LEAF", r.stdout)
        self.assertNotIn(b"README", r.stdout)

    def test_other_drive_letter(self):
        r = run(["--drive=D=" + self.tree, "d"], self.tmp)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"README", r.stdout)


class PrinterTest(TreeDirMixin, unittest.TestCase):
    def test_printer_file_is_appended_to(self):
        lpt = os.path.join(self.tmp, "lpt1.txt")
        with open(lpt, "wb") as f:
            f.write(b"earlier page\r\n")
        first = run(["--printer=" + lpt, "/P"], self.tree)
        self.assertEqual(first.returncode, 0, first.stderr)
        after_one = read_bytes(lpt)
        self.assertTrue(after_one.startswith(b"earlier page\r\n"))
        printed = after_one[len(b"earlier page\r\n"):]
        self.assertIn(b"README", printed)
        assert_only_glyphs(self, printed)
        # The same listing as the screen shows, up to the space summary.
        listing = printed[:printed.rindex(b"Space Info:")].strip(b"\r\n")
        self.assertIn(listing, first.stdout)
        second = run(["--printer", lpt, "/p"], self.tree)
        self.assertEqual(second.returncode, 0, second.stderr)
        after_two = read_bytes(lpt)
        self.assertTrue(after_two.startswith(after_one))
        self.assertEqual(after_two.count(b"Space Info:"), 2)

    def test_printer_is_left_alone_without_p(self):
        lpt = os.path.join(self.tmp, "untouched.txt")
        r = run(["--printer=" + lpt], self.tree)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(os.path.getsize(lpt), 0)  # opened (created), never written

    def test_printer_out_of_paper(self):
        r = run(["--printer=/dev/full", "/P"], self.tree)
        self.assertEqual(r.returncode, 159, r.stderr)
        self.assertRegex(r.stdout.decode(), r"Runtime error 159 at \w+\.\r\n$")

    def test_file_size_limit_is_a_full_medium(self):
        lpt = os.path.join(self.tmp, "limited.txt")
        r = subprocess.run([BINARY, "--printer=" + lpt, "/P"], cwd=self.tree, env=ENV, capture_output=True,
                           stdin=subprocess.DEVNULL, start_new_session=True, timeout=60,
                           preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (1024, 1024)))
        self.assertEqual(r.returncode, 159, r.stderr)
        self.assertRegex(r.stdout.decode(), r"Runtime error 159 at \w+\.\r\n$")
        self.assertLessEqual(os.path.getsize(lpt), 1024)

    def test_printer_that_cannot_be_opened_is_not_ready(self):
        r = run(["--printer=" + os.path.join(self.tmp, "no", "such", "dir"), "/P"], self.tree)
        self.assertEqual(r.returncode, 152, r.stderr)
        self.assertIn(b"Runtime error 152 at ", r.stdout)

    def test_printer_that_is_a_mapped_disk_is_refused(self):
        image = os.path.join(self.tmp, "disk.img")
        with open(image, "wb") as f:
            f.write(b"\xeb\x3c\x90" + bytes(509) + b"\x55\xaa")
        before = read_bytes(image)
        link = os.path.join(self.tmp, "disk-link.img")
        hard = os.path.join(self.tmp, "disk-hard.img")
        os.symlink(image, link)
        os.link(image, hard)
        # A drive mapped to the image, or the image given as a disk.
        for given, named in ((["--drive", "D=" + image], b"drive D:"), (["--disk", image], b"is the disk")):
            for printer in (image, link, hard):
                r = run(given + ["--printer=" + printer, "/P", "D"], self.tree)
                self.assertEqual(r.returncode, 2, printer)
                self.assertEqual(r.stdout, b"", printer)
                self.assertEqual(r.stderr.count(b"\n"), 1, r.stderr)
                self.assertIn(named, r.stderr)
                self.assertEqual(read_bytes(image), before)
        os.unlink(link)
        os.unlink(hard)

    def test_stalled_printer_never_runs_ahead_of_the_screen(self):
        tree = os.path.join(self.tmp, "many")
        os.mkdir(tree)
        for i in range(3000):
            open(os.path.join(tree, "F%05d.TXT" % i), "w").close()
        fifo = os.path.join(self.tmp, "slow-printer")
        os.mkfifo(fifo)
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        screen_path = os.path.join(self.tmp, "screen.txt")
        try:
            with open(screen_path, "wb") as screen:
                proc = subprocess.Popen([BINARY, "--printer=" + fifo, "/P"], cwd=tree, env=ENV, stdout=screen,
                                        stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                                        start_new_session=True)
            printed = b""
            checks = 0
            while True:
                time.sleep(0.01)
                try:
                    chunk = os.read(reader, 4096)
                except BlockingIOError:
                    if proc.poll() is not None:
                        break
                    continue
                if not chunk:  # no writer: not yet started, or gone
                    if proc.poll() is not None:
                        break
                    continue
                printed += chunk
                if b"Space Info:" in printed:
                    continue  # the summary line wraps on the screen
                # Every statement the printer holds has its block on the screen
                # already (but for the moment between the printer's write and
                # the screen's, which a second look a little later allows).
                if not read_bytes(screen_path).startswith(printed):
                    time.sleep(0.005)
                    self.assertTrue(read_bytes(screen_path).startswith(printed), "screen behind the printer")
                checks += 1
            self.assertEqual(proc.wait(timeout=60), 0)
            self.assertGreater(checks, 20)
            self.assertEqual(printed.count(b"F0"), 3000)
        finally:
            os.close(reader)
            shutil.rmtree(tree)

    def test_printer_file_that_fills_up_holds_whole_statements(self):
        import resource
        import signal
        lpt = os.path.join(self.tmp, "limited.txt")
        whole = len(run(["--printer=" + lpt, "/P"], self.tree).stdout)
        lengths = set()
        limits = range(whole // 2, whole // 2 + 40)
        for limit in limits:
            os.unlink(lpt)

            def limited():
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

            r = subprocess.run([BINARY, "--printer=" + lpt, "/P"], cwd=self.tree, env=ENV, capture_output=True,
                               stdin=subprocess.DEVNULL, start_new_session=True, preexec_fn=limited, timeout=60)
            self.assertNotEqual(r.returncode, 0, limit)
            printed = read_bytes(lpt)
            shown = r.stdout[:r.stdout.rindex(b"Runtime error")]
            # The screen shows the failed statement's block; the file holds
            # what came before it.
            self.assertTrue(shown.startswith(printed), limit)
            self.assertLessEqual(len(printed), limit)
            self.assertTrue(0 < len(shown) - len(printed) <= 40, limit)
            lengths.add(len(printed))
        # Cut back to whole statements, the file grows a statement at a time,
        # not byte by byte with the limit.
        self.assertLess(len(lengths), len(limits) // 2, sorted(lengths))

    def test_printer_on_standard_output_follows_the_screen(self):
        r = run(["--printer=-", "/P"], self.tree)
        self.assertEqual(r.returncode, 0, r.stderr)
        assert_only_glyphs(self, r.stdout)
        self.assertEqual(r.stdout.count(b"Space Info:"), 2)


class CommandLineTest(TreeDirMixin, unittest.TestCase):
    def test_program_ends_of_its_own(self):
        cases = [
            (["/H"], ["                     N O R V A S K\r\n", "Norvask [/W] [/P] [Drive] <<ENTER>>\r\n"]),
            (["/h", "/P"], ["Works on Net-Works\r\n"]),
            (["/W", "/P", "5"], ["Please retry with a valid drive\r\n",
                                 'For HELP type "Norvask /H" and press RETURN\r\n']),
            (["Q:"], ["\r\n\r\n\r\n", 'Your Computer does not have a "Q" Drive \r\n',
                      "Please Try Again With a Valid Drive\r\n",
                      'For help type "Norvask /H" and press RETURN\r\n']),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                r = run(args, self.tree)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stderr, b"")
                self.assertNotIn(b"\x07", r.stdout, "tones make no bell bytes in the output")
                for text in expected:
                    self.assertIn(text.encode(), r.stdout)
                self.assertNotIn(b"Space Info", r.stdout)

    def test_words_are_joined_and_converted(self):
        # Non-ASCII arguments become code page 437 ("é" is 0x82, not a letter):
        # the lead character is not a letter, so C is listed.
        r = run(["\u00e9"], self.tree)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"Space Info", r.stdout)


class HostOptionTest(TreeDirMixin, unittest.TestCase):
    def test_help_and_version(self):
        r = run(["--help", "--bogus"], self.tree)
        self.assertEqual(r.returncode, 0)
        self.assertTrue(r.stdout.startswith(b"Usage: norvask [HOST-OPTION]... [/W] [/P] [DRIVE]\n"))
        for option in (b"--drive X=PATH", b"--printer=PATH", b"--partition X=N", b"/H", b"/W", b"/P"):
            self.assertIn(option, r.stdout)
        self.assertEqual(r.stderr, b"")
        v = run(["--version"], self.tree)
        self.assertEqual(v.returncode, 0)
        expected = os.environ.get("NORVASK_EXPECTED_VERSION")
        if expected:
            self.assertTrue(v.stdout.startswith(b"norvask %s\n" % expected.encode()))
        self.assertRegex(v.stdout.decode(), r"^norvask \d+\.\d+\.\d+\n")
        for fmt in (b"FAT32", b"MBR", b"GPT"):
            self.assertIn(fmt, v.stdout)

    def test_bad_host_options_exit_2_with_one_line(self):
        for args in (["--bogus"], ["--drive"], ["--drive", "1=/tmp"], ["--drive=D"], ["--help=x"],
                     ["--partition", "D=0"], ["/W", "--printer="], ["--codepage=999"], ["--disk="]):
            with self.subTest(args=args):
                r = run(args, self.tree)
                self.assertEqual(r.returncode, 2)
                self.assertEqual(r.stdout, b"")
                self.assertTrue(r.stderr.startswith(b"norvask: "), r.stderr)
                self.assertEqual(r.stderr.count(b"\n"), 1, r.stderr)

    def test_messages_show_control_bytes_escaped(self):
        cases = [
            ([b"--drive", b"D=/x/\x1b]0;TITLE\x07"], 0, b"'/x/\\033]0;TITLE\\007'"),
            ([b"--drive=E=/nowhere/\x9b2J"], 0, b"'/nowhere/\\x9b2J'"),
            ([b"--drive", b"1=\x1b[2J"], 2, b"'1=\\033[2J'"),
            ([b"--\x1bc"], 2, b"'--\\033c'"),
        ]
        for args, code, shown in cases:
            with self.subTest(args=args):
                r = run(args, self.tree)
                self.assertEqual(r.returncode, code, r.stderr)
                self.assertIn(shown, r.stderr)
                r.stderr.decode("utf-8")  # raises on a byte that is not UTF-8
                self.assertEqual([b for b in r.stderr if b < 0x20 and b != 0x0A], [], r.stderr)

    def test_double_dash_ends_host_options(self):
        r = run(["--", "--bogus"], self.tree)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"Space Info", r.stdout)

    def test_unusable_drive_paths_are_drives_without_a_disk(self):
        fifo = os.path.join(self.tmp, "fifo")
        if not os.path.exists(fifo):
            os.mkfifo(fifo)
        missing = os.path.join(self.tmp, "does-not-exist")
        for path, why in ((missing, b"No such file or directory"), (fifo, b"FIFO"), ("/dev/null", b"device")):
            with self.subTest(path=path):
                r = run(["--drive", "e=" + path, "E"], self.tree, timeout=30)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(b"drive E:", r.stderr)
                self.assertIn(path.encode(), r.stderr)
                self.assertIn(why, r.stderr)
                self.assertIn(b'Your Computer does not have a "E" Drive', r.stdout)
        # A mapping that is not used still warns, and the run goes on.
        r = run(["--drive", "F=" + missing], self.tree)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"drive F:", r.stderr)
        self.assertIn(b"Space Info", r.stdout)

    def test_standard_output_that_takes_no_more_ends_the_run_quietly(self):
        # A full disk and a file-size limit end the run alike: no message, the
        # code of a closed output, and what was written stays.
        out = os.path.join(self.tmp, "out.txt")
        for target, limit in (("/dev/full", None), (out, 1024)):
            with self.subTest(target=target), open(target, "wb") as stdout:
                def limited():
                    if limit is not None:
                        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
                r = subprocess.run([BINARY], cwd=self.tree, env=ENV, stdout=stdout, stderr=subprocess.PIPE,
                                   stdin=subprocess.DEVNULL, start_new_session=True, timeout=60,
                                   preexec_fn=limited)
                self.assertEqual(r.returncode, 141, r.stderr)
                self.assertEqual(r.stderr, b"")
        self.assertEqual(os.path.getsize(out), 1024)

    def test_closed_standard_output_ends_the_run_quietly(self):
        big = os.path.join(self.tmp, "big")
        if not os.path.exists(big):
            os.mkdir(big)
            for i in range(8000):  # far more than a pipe and the console buffer hold
                open(os.path.join(big, "f%05d.txt" % i), "w").close()
        p = subprocess.Popen([BINARY], cwd=big, env=ENV, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             stdin=subprocess.DEVNULL, start_new_session=True)
        p.stdout.read(100)
        p.stdout.close()
        err = p.stderr.read()
        self.assertEqual(p.wait(timeout=60), 141)
        self.assertEqual(err, b"")


def make_fat(path, label, files, size_kib=1024):
    """A FAT12 file system in `path` holding `files` (DOS path -> bytes)."""
    subprocess.run(["mkfs.fat", "-C", "-F", "12", "-n", label, path, str(size_kib)], check=True,
                   capture_output=True)
    for name, data in files.items():
        parent = name.rpartition("/")[0]
        if parent:
            subprocess.run(["mmd", "-D", "s", "-i", path, "::/" + parent], capture_output=True)
        src = path + ".src"
        with open(src, "wb") as f:
            f.write(data)
        subprocess.run(["mcopy", "-i", path, src, "::/" + name], check=True, capture_output=True, env=ENV)
        os.remove(src)


def make_disk(path, partitions):
    """A disk image with an MBR partition table: one FAT12 partition per
    file system image given, each 1 MiB aligned."""
    table = bytearray(512)
    body = b""
    sector = 2048
    for i, fs in enumerate(partitions):
        data = read_bytes(fs)
        count = len(data) // 512
        table[446 + 16 * i:462 + 16 * i] = struct.pack("<B3sB3sII", 0, b"\xfe\xff\xff", 0x01,
                                                       b"\xfe\xff\xff", sector, count)
        body += b"\0" * ((sector * 512) - 512 - len(body)) + data
        sector += count
    table[510:512] = b"\x55\xaa"
    with open(path, "wb") as f:
        f.write(bytes(table) + body)


def need_image_tools(*more, fat=True):
    """Skips a test class without mkfs.fat and mtools (and the tools named in
    `more`); fails it instead when NORVASK_TEST_REQUIRE_TOOLS is set
    (scripts/test.sh, which installs them)."""
    wanted = (("mkfs.fat", "mmd", "mcopy") if fat else ()) + more
    missing = [name for name in wanted if shutil.which(name) is None and
               shutil.which(name, path="/usr/sbin:/sbin") is None]
    if not missing:
        return
    message = "needs " + ", ".join(wanted) + "; missing: " + ", ".join(missing)
    if "NORVASK_TEST_REQUIRE_TOOLS" in os.environ:
        raise AssertionError(message + " (bash scripts/deps.sh test installs them)")
    raise unittest.SkipTest(message)


class ImageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        need_image_tools()
        cls.tmp = tempfile.mkdtemp(prefix="norvask-img-")
        cls.floppy = os.path.join(cls.tmp, "floppy.img")
        make_fat(cls.floppy, "FLOPPY", {"HELLO.TXT": b"hello\n", "SUB/INNER.DAT": b"x" * 3000})
        first = os.path.join(cls.tmp, "p1.img")
        second = os.path.join(cls.tmp, "p2.img")
        make_fat(first, "FIRSTPART", {"FIRST.TXT": b"1"})
        make_fat(second, "SECONDPART", {"SECOND.TXT": b"22"})
        cls.disk = os.path.join(cls.tmp, "disk.img")
        make_disk(cls.disk, [first, second])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_image_is_listed_and_left_as_it_was(self):
        before = hashlib.sha256(read_bytes(self.floppy)).digest()
        r = run(["--drive", "a=" + self.floppy, "a:"], self.tmp)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, b"")
        for text in (b"FLOPPY", b"HELLO", b"INNER", b"3000", b"\\SUB"):
            self.assertIn(text, r.stdout)
        self.assertEqual(hashlib.sha256(read_bytes(self.floppy)).digest(), before)

    def test_partition_is_chosen(self):
        for args, present, absent in (([], b"FIRST", b"SECOND"), (["--partition", "d=2"], b"SECOND", b"FIRST"),
                                      (["--partition=D=1"], b"FIRST", b"SECOND")):
            with self.subTest(args=args):
                r = run(args + ["--drive", "D=" + self.disk, "D"], self.tmp)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(present, r.stdout)
                self.assertNotIn(absent, r.stdout)

    def test_names_show_in_the_chosen_code_page(self):
        image = os.path.join(self.tmp, "cp.img")
        make_fat(image, "JOAO", {"NAME.TXT": b"x"})
        data = bytearray(read_bytes(image))
        root = data.index(b"JOAO       \x08")              # the label's directory entry
        data[root:root + 11] = b"JO\xe5O       "            # CP850 0xE5: O with tilde
        name = data.index(b"NAME    TXT")
        data[name:name + 11] = b"\x8f\x90\x88\x82\x85\x92  TXT"  # CP866: the Cyrillic PRIVET
        with open(image, "wb") as f:
            f.write(data)
        before = hashlib.sha256(read_bytes(image)).digest()
        for codepage, label, entry in (("850", "JOÕO", "ÅÉêéàÆ"),
                                       ("866", "JO\u0445O", "ПРИВЕТ"), ("437", "JOσO", "ÅÉêéàÆ")):
            with self.subTest(codepage=codepage):
                printed = os.path.join(self.tmp, "printed-%s.txt" % codepage)
                r = run(["--codepage=" + codepage, "--printer=" + printed, "--drive", "a=" + image, "/P", "a:"],
                        self.tmp)
                self.assertEqual(r.returncode, 0, r.stderr)
                for text in (r.stdout.decode(), read_bytes(printed).decode()):
                    self.assertIn("Volume Name is : " + label + "\r", text)
                    self.assertIn(entry + "    TXT", text)
                os.remove(printed)
        self.assertEqual(hashlib.sha256(read_bytes(image)).digest(), before)

    def test_image_without_a_file_system_is_a_drive_without_a_disk(self):
        junk = os.path.join(self.tmp, "junk.img")
        with open(junk, "wb") as f:
            f.write(b"\xf6" * 65536)
        r = run(["--drive", "D=" + junk, "d"], self.tmp)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"drive D:", r.stderr)
        self.assertIn(junk.encode(), r.stderr)
        self.assertIn(b'Your Computer does not have a "D" Drive', r.stdout)


def make_iso(path, label, files):
    """An ISO 9660 level 1 disc made by xorriso from {relative path: bytes}."""
    src = path + ".src"
    for name, data in files.items():
        os.makedirs(os.path.dirname(os.path.join(src, name)), exist_ok=True)
        with open(os.path.join(src, name), "wb") as f:
            f.write(data)
    subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-iso-level", "1", "-V", label, "-o", path, src],
                   check=True, capture_output=True, env=ENV)
    shutil.rmtree(src)


def make_bin_cue(iso, stem):
    """The disc as a BIN/CUE dump: raw mode 1 sectors (sync, header, data, no ECC)."""
    data = read_bytes(iso)
    with open(stem + ".bin", "wb") as f:
        for s in range(len(data) // 2048):
            f.write(b"\0" + b"\xff" * 10 + b"\0" + bytes(3) + b"\1" + data[s * 2048:(s + 1) * 2048] + bytes(288))
    with open(stem + ".cue", "w") as f:
        f.write('FILE "%s.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n' % os.path.basename(stem))
    return stem + ".cue"


def without_clock(listing):
    return b"\n".join(line for line in listing.split(b"\n") if b" as of " not in line)


class CdromTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        need_image_tools("xorriso", fat=False)
        cls.tmp = tempfile.mkdtemp(prefix="norvask-cd-")
        cls.iso = os.path.join(cls.tmp, "disc.iso")
        make_iso(cls.iso, "SHAREWARE95", {"README.TXT": b"read me\n", "GAMES/SETUP.EXE": b"x" * 5000})
        cls.cue = make_bin_cue(cls.iso, os.path.join(cls.tmp, "dump"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def test_an_image_and_its_bin_cue_dump_list_alike_and_stay_as_they_were(self):
        files = [self.iso, self.cue, os.path.join(self.tmp, "dump.bin")]
        before = [hashlib.sha256(read_bytes(f)).digest() for f in files]
        outputs = []
        for path in (self.iso, self.cue):
            r = run(["--drive", "E=" + path, "E"], self.tmp)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stderr, b"")
            outputs.append(without_clock(r.stdout))
        for text in (b"Volume Name is : SHAREWARE95", b"SETUP     EXE        5000", b"\\GAMES Are:",
                     b"Used Space +  0 Free Space ="):
            self.assertIn(text, outputs[0])
        self.assertEqual(outputs[0], outputs[1])
        self.assertEqual([hashlib.sha256(read_bytes(f)).digest() for f in files], before)

    def test_a_partition_asked_of_a_disc_is_ignored_with_a_warning(self):
        plain = run(["--drive", "E=" + self.iso, "E"], self.tmp)
        r = run(["--partition", "E=2", "--drive", "E=" + self.iso, "E"], self.tmp)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, b"norvask: drive E: '%s' is a CD-ROM; --partition ignored\n" % self.iso.encode())
        self.assertEqual(without_clock(r.stdout), without_clock(plain.stdout))

    def test_a_damaged_disc_is_a_drive_without_a_disk(self):
        bad = os.path.join(self.tmp, "bad.iso")
        data = bytearray(read_bytes(self.iso))
        data[16 * 2048 + 128:16 * 2048 + 132] = bytes(4)  # logical block size 0
        with open(bad, "wb") as f:
            f.write(data)
        r = run(["--drive", "E=" + bad, "e"], self.tmp)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"the logical block size is not 512, 1024 or 2048", r.stderr)
        self.assertIn(b'Your Computer does not have a "E" Drive', r.stdout)


def open_pty():
    """A pseudo-terminal (master, slave) that passes what the program writes
    as it is, and nothing else."""
    master, slave = pty.openpty()
    attrs = termios.tcgetattr(slave)
    attrs[1] &= ~termios.OPOST
    attrs[3] &= ~termios.ECHO
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    return master, slave


def tool(name):
    """The path of a disk tool, which may live in an sbin directory outside PATH."""
    return shutil.which(name) or shutil.which(name, path="/usr/sbin:/sbin")


def put(path, offset, data):
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(data)


def listing(args, cwd):
    """The listing without the header line that holds the time of the run."""
    r = run(args, cwd)
    assert r.returncode == 0, r.stderr
    return b"\n".join(line for line in r.stdout.split(b"\n") if b" as of " not in line), r.stderr


def make_gpt_4k(path, volume):
    """A disk of 4096-byte sectors with a GPT (no tool here writes one for a
    file): `volume` in entry 1 from 1 MiB, no backup table."""
    ss = 4096
    data = read_bytes(volume)
    count = -(-len(data) // ss)
    total = 256 + count + 256
    mbr = bytearray(ss)
    mbr[446:462] = struct.pack("<B3sB3sII", 0, b"\0\2\0", 0xEE, b"\xff\xff\xff", 1, total - 1)
    mbr[510:512] = b"\x55\xaa"
    entries = bytearray(128 * 128)
    esp_type = bytes.fromhex("28732ac11ff8d211ba4b00a0c93ec93b")
    entries[0:48] = esp_type + os.urandom(16) + struct.pack("<QQ", 256, 256 + count - 1)
    header = bytearray(struct.pack("<8sIIIIQQQQ16sQIII", b"EFI PART", 0x10000, 92, 0, 0, 1, total - 1, 6,
                                   total - 7, os.urandom(16), 2, 128, 128, zlib.crc32(entries)))
    header[16:20] = struct.pack("<I", zlib.crc32(header))
    with open(path, "wb") as f:
        f.truncate(total * ss)
        f.write(mbr + header + bytes(ss - len(header)) + entries)
        f.seek(256 * ss)
        f.write(data)


class UnchangedImagesMixin:
    """Every file made in cls.tmp is byte for byte the same after each test."""

    @classmethod
    def record_sums(cls):
        cls.sums = {}
        for root, _, files in os.walk(cls.tmp):
            for name in files:
                path = os.path.join(root, name)
                cls.sums[path] = hashlib.sha256(read_bytes(path)).digest()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def tearDown(self):
        for path, digest in self.sums.items():
            self.assertEqual(hashlib.sha256(read_bytes(path)).digest(), digest, path)


class CdDumpTest(UnchangedImagesMixin, unittest.TestCase):
    """An ISO made by xorriso, then as the dumps other programs keep of it
    (written by cd_dumps.py), each listed as the ISO lists; a multisession
    image shows its last session."""

    @classmethod
    def setUpClass(cls):
        need_image_tools("xorriso", fat=False)
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        import cd_dumps
        cls.tmp = tempfile.mkdtemp(prefix="norvask-cddump-")
        t = cls.tmp
        cls.iso = os.path.join(t, "disc.iso")
        make_iso(cls.iso, "SHAREWARE95", {"README.TXT": b"read me\n", "GAMES/SETUP.EXE": b"x" * 5000})
        iso = read_bytes(cls.iso)
        j = lambda name: os.path.join(t, name)
        cls.dumps = [cd_dumps.write_raw(j("raw2352.bin"), iso), cd_dumps.write_raw(j("raw2448.bin"), iso, True),
                     cd_dumps.write_raw(j("xa.bin"), iso, mode=2), cd_dumps.write_ccd(j("clone"), iso),
                     cd_dumps.write_mds(j("alcohol"), iso), cd_dumps.write_mds(j("sub"), iso, True),
                     cd_dumps.write_nrg(j("new.nrg"), iso), cd_dumps.write_nrg(j("old.nrg"), iso, False)]
        # A mixed-mode sheet written on Windows: an audio track, then the data.
        with open(j("MIXED.BIN"), "wb") as f:
            f.write(bytes(2352 * 75) + cd_dumps.raw_sectors(iso))
        with open(j("mixed.cue"), "w") as f:
            f.write('FILE "C:\\GAMES\\mixed.bin" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n'
                    '  TRACK 02 MODE1/2352\n    INDEX 01 00:01:00\n')
        cls.dumps.append(j("mixed.cue"))
        # A second session after the first's end and the gap a recorder leaves.
        os.makedirs(j("s2"))
        with open(j("s2/SECOND.TXT"), "wb") as f:
            f.write(b"two\n")
        end = struct.unpack("<I", iso[16 * 2048 + 80:16 * 2048 + 84])[0]
        start = end + 11400
        subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-V", "SESSION2", "-C", "0,%d" % start, "-M",
                        cls.iso, "-o", j("s2.part"), j("s2")], check=True, capture_output=True)
        with open(j("multi.iso"), "wb") as f:
            f.write(iso + bytes(start * 2048 - len(iso)) + read_bytes(j("s2.part")))
        cls.record_sums()

    def test_every_dump_lists_as_the_iso(self):
        want, _ = listing(["--drive", "E=" + self.iso, "E"], self.tmp)
        self.assertIn(b"SETUP     EXE        5000", want)
        for dump in self.dumps:
            with self.subTest(dump=os.path.basename(dump)):
                got, err = listing(["--drive", "E=" + dump, "E"], self.tmp)
                self.assertEqual(err, b"")
                self.assertEqual(got, want)

    def test_a_multisession_image_shows_its_last_session(self):
        got, err = listing(["--drive", "E=multi.iso", "E"], self.tmp)
        self.assertEqual(err, b"")
        for text in (b"Volume Name is : SESSION2", b"SECOND    TXT", b"README    TXT", b"SETUP     EXE        5000"):
            self.assertIn(text, got)

    def test_the_printer_is_never_a_file_a_dump_reads(self):
        for drive, printer in (("clone.ccd", "clone.img"), ("clone.ccd", "clone.sub"), ("alcohol.mds", "alcohol.mdf"),
                               ("new.nrg", "new.nrg"), ("mixed.cue", "MIXED.BIN"), ("raw2448.bin", "raw2448.bin")):
            with self.subTest(drive=drive, printer=printer):
                r = run(["--drive", "E=" + drive, "--printer=" + printer, "/P", "E"], self.tmp)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertEqual(r.stdout, b"")
                self.assertIn(b"--printer '%s' is " % printer.encode(), r.stderr)

    def test_a_damaged_descriptor_is_a_drive_without_a_disk_that_says_why(self):
        mds = bytearray(read_bytes(os.path.join(self.tmp, "alcohol.mds")))
        mds[80:84] = struct.pack("<I", 0xFFFFFF00)
        nrg = bytearray(read_bytes(os.path.join(self.tmp, "new.nrg")))
        nrg[-8:] = struct.pack(">Q", 2 ** 62)
        cases = (("bad.ccd", b"[CloneCD]\n[TRACK 1]\nMODE=7\nINDEX 1=0\n",
                  b"CloneCD image: track 1: MODE is not 0, 1 or 2"),
                 ("bad.mds", bytes(mds), b"Alcohol image: the session blocks lie past the end of the descriptor"),
                 ("bad.nrg", bytes(nrg), b"Nero image: the chunks' offset lies past the end of the file"),
                 ("lone.ccd", read_bytes(os.path.join(self.tmp, "clone.ccd")),
                  b"CloneCD image: 'lone.img': No such file or directory"))
        bad = tempfile.mkdtemp(dir=self.tmp)
        try:
            for name, data, why in cases:
                with self.subTest(name=name):
                    with open(os.path.join(bad, name), "wb") as f:
                        f.write(data)
                    r = run(["--drive", "E=" + name, "E"], bad)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(r.stderr, b"norvask: drive E: '%s': %s; the drive has no disk\n"
                                     % (name.encode(), why))
                    self.assertIn(b'Your Computer does not have a "E" Drive', r.stdout)
        finally:
            shutil.rmtree(bad)


class DiskTest(UnchangedImagesMixin, unittest.TestCase):
    """GPT and MBR disks with logical drives made by the partitioning tools,
    each listed as the volume inside it lists on its own."""

    @classmethod
    def setUpClass(cls):
        need_image_tools("sgdisk", "sfdisk")
        cls.tmp = tempfile.mkdtemp(prefix="norvask-disk-")
        t = cls.tmp
        cls.vol = {}
        for name, label, size, fat in (("esp", "EFISYS", 34 * 1024, "32"), ("data", "GPTDATA", 2048, "12"),
                                       ("p1", "PRIMEONE", 2048, "12"), ("p2", "PRIMETWO", 2048, "12"),
                                       ("l5", "LOGICFIVE", 2048, "12"), ("l6", "LOGICSIX", 2048, "12"),
                                       ("floppy", "FLOPPY", 1440, "12")):
            path = os.path.join(t, name + ".img")
            subprocess.run(["mkfs.fat", "-C", "-F", fat, "-s", "1", "-n", label, path, str(size)], check=True,
                           capture_output=True)
            for k in range(3):
                src = os.path.join(t, "src")
                with open(src, "wb") as f:
                    f.write(label.encode() * (k + 1))
                subprocess.run(["mcopy", "-i", path, src, "::/%s%d.TXT" % (name.upper()[:4], k)], check=True,
                               capture_output=True, env=ENV)
            cls.vol[name] = path
        # GPT: the ESP at 1 MiB, a basic data partition after it.
        cls.gpt = os.path.join(t, "gpt.img")
        with open(cls.gpt, "wb") as f:
            f.truncate(40 * 2**20)
        subprocess.run([tool("sgdisk"), "-n", "1:2048:+34M", "-t", "1:ef00", "-n", "2:0:+2M", "-t", "2:0700",
                        cls.gpt], check=True, capture_output=True)
        put(cls.gpt, 2048 * 512, read_bytes(cls.vol["esp"]))
        put(cls.gpt, (2048 + 34 * 2048) * 512, read_bytes(cls.vol["data"]))
        # MBR: primaries 1 and 2, an extended partition 3 holding logical drives 5 and 6.
        cls.mbr = os.path.join(t, "mbr.img")
        with open(cls.mbr, "wb") as f:
            f.truncate(16 * 2**20)
        script = ("label: dos\nunit: sectors\nstart=2048, size=4096, type=6\nstart=6144, size=4096, type=6\n"
                  "start=10240, size=16384, type=f\nstart=12288, size=4096, type=1\n"
                  "start=18432, size=4096, type=1\n")
        subprocess.run([tool("sfdisk"), "--no-reread", "--no-tell-kernel", cls.mbr], input=script.encode(),
                       check=True, capture_output=True)
        for name, sector in (("p1", 2048), ("p2", 6144), ("l5", 12288), ("l6", 18432)):
            put(cls.mbr, sector * 512, read_bytes(cls.vol[name]))
        os.remove(os.path.join(t, "src"))
        cls.gpt4k = os.path.join(t, "gpt4k.img")
        make_gpt_4k(cls.gpt4k, cls.vol["esp"])
        cls.record_sums()

    def assert_lists_as(self, disk_args, volume, drive="D"):
        got, err = listing(disk_args + [drive], self.tmp)
        self.assertEqual(err, b"")
        want, _ = listing(["--drive", drive + "=" + self.vol[volume], drive], self.tmp)
        self.assertEqual(got, want)

    def test_partitions_list_as_their_volumes(self):
        for args, volume in ((["--drive", "D=gpt.img"], "esp"), (["--drive", "D=gpt.img", "--partition", "D=1"], "esp"),
                             (["--drive", "D=gpt.img", "--partition", "D=2"], "data"),
                             (["--drive", "D=gpt4k.img"], "esp"),
                             (["--drive", "D=mbr.img"], "p1"), (["--drive", "D=mbr.img", "--partition=D=2"], "p2"),
                             (["--drive", "D=mbr.img", "--partition=D=5"], "l5"),
                             (["--drive", "D=mbr.img", "--partition=D=6"], "l6")):
            with self.subTest(args=args):
                self.assert_lists_as(args, volume)

    def test_esp_shows_its_label_entries_and_space(self):
        got, _ = listing(["--drive", "D=gpt.img", "D"], self.tmp)
        for text in (b"Volume Name is : EFISYS\r", b"ESP0      TXT           6", b"ESP2      TXT          18",
                     b"+  35084288 Free Space = 35086336 Total Space"):
            self.assertIn(text, got)

    def test_missing_partitions_say_why(self):
        for args, why in ((["--partition", "D=3"], b"partition 3 is empty"),
                          (["--partition", "D=7"], b"partition 7 is not in the partition table")):
            with self.subTest(args=args):
                r = run(["--drive", "D=mbr.img"] + args + ["D"], self.tmp)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn(why, r.stderr)
                self.assertIn(b'Your Computer does not have a "D" Drive', r.stdout)

    def test_disks_are_lettered_as_dos_letters_them(self):
        disks = ["--disk", "mbr.img", "--disk", "gpt.img", "--disk", "floppy.img"]
        for letter, volume in (("A", "floppy"), ("C", "p1"), ("D", "esp"), ("E", "l5"), ("F", "l6"), ("G", "p2"),
                               ("H", "data")):
            with self.subTest(letter=letter):
                self.assert_lists_as(disks, volume, letter)
        r = run(disks + ["I"], self.tmp)
        self.assertIn(b'Your Computer does not have a "I" Drive', r.stdout)
        # An explicit mapping takes its letter; the others stay where they were.
        self.assert_lists_as(disks + ["--drive", "E=" + self.vol["data"]], "data", "E")
        self.assert_lists_as(disks + ["--drive", "E=" + self.vol["data"]], "l6", "F")
        r = run(["--disk", "nothing.img", "C"], self.tmp)
        self.assertIn(b"disk 'nothing.img'", r.stderr)
        self.assertIn(b"GPT       IMG", r.stdout)  # C: is the start directory again


def vhd_checksum(data, at):
    b = bytearray(data)
    b[at:at + 4] = b"\0\0\0\0"
    return struct.pack(">I", (~sum(b)) & 0xFFFFFFFF)


def make_differencing_vhd(path, parent, cwd):
    """A differencing VHD whose every block is its parent's: an empty dynamic
    VHD from qemu-img (which writes no differencing ones) with the disk type
    4 in both copies of its footer and the parent's identifier and name in
    its dynamic header."""
    size = json.loads(subprocess.run(["qemu-img", "info", "--output=json", parent], check=True,
                                     capture_output=True, cwd=cwd).stdout)["virtual-size"]
    subprocess.run(["qemu-img", "create", "-f", "vpc", path, str(size)], check=True, capture_output=True, cwd=cwd)
    parent_id = read_bytes(os.path.join(cwd, parent))[-512 + 68:-512 + 84]
    d = bytearray(read_bytes(os.path.join(cwd, path)))
    for at in (0, len(d) - 512):
        footer = d[at:at + 512]
        footer[60:64] = struct.pack(">I", 4)
        footer[64:68] = vhd_checksum(footer, 64)
        d[at:at + 512] = footer
    at = struct.unpack(">Q", d[16:24])[0]
    header = d[at:at + 1024]
    header[40:56] = parent_id
    name = parent.encode("utf-16-be")
    header[64:576] = name + b"\0" * (512 - len(name))
    header[36:40] = vhd_checksum(header, 36)
    d[at:at + 1024] = header
    with open(os.path.join(cwd, path), "wb") as f:
        f.write(d)


def crc32c(data):
    table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ 0x82F63B78 if c & 1 else c >> 1
        table.append(c)
    crc = 0xFFFFFFFF
    for b in data:
        crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8)
    return crc ^ 0xFFFFFFFF


VHDX_BAT = "2dc27766-f623-4200-9d64-115e9bfd4a08"
VHDX_METADATA = "8b7ca206-4790-4b9a-b8fe-575f050f886e"
VHDX_FILE_PARAMETERS = "caa16737-fa36-4d43-b3b6-33f0aa44e76b"


def make_differencing_vhdx(path, parent, cwd):
    """A differencing VHDX whose every sector is its parent's: an empty
    dynamic VHDX from qemu-img (which writes no differencing ones) with a
    data write GUID of its own, HasParent in its file parameters, a parent
    locator naming the parent's data write GUID and file, no payload block
    and the first chunk's sector bitmap present with every bit clear."""
    size = json.loads(subprocess.run(["qemu-img", "info", "--output=json", parent], check=True,
                                     capture_output=True, cwd=cwd).stdout)["virtual-size"]
    subprocess.run(["qemu-img", "create", "-f", "vhdx", "-o", "block_state_zero=off", path, str(size)],
                   check=True, capture_output=True, cwd=cwd)
    p = read_bytes(os.path.join(cwd, parent))
    active = max((0x10000, 0x20000), key=lambda h: struct.unpack("<Q", p[h + 8:h + 16])[0])
    linkage = "{%s}" % uuid.UUID(bytes_le=p[active + 32:active + 48])
    d = bytearray(read_bytes(os.path.join(cwd, path)))
    mine = uuid.uuid4().bytes_le
    for h in (0x10000, 0x20000):  # both headers: the data write GUID and the CRC-32C over 4 KiB
        d[h + 32:h + 48] = mine
        d[h + 4:h + 8] = bytes(4)
        d[h + 4:h + 8] = struct.pack("<I", crc32c(bytes(d[h:h + 4096])))
    regions = {}
    for i in range(struct.unpack("<I", d[0x30008:0x3000C])[0]):
        e = d[0x30010 + 32 * i:0x30030 + 32 * i]
        regions[str(uuid.UUID(bytes_le=bytes(e[:16])))] = struct.unpack("<QI", e[16:28])
    bat, bat_length = regions[VHDX_BAT]
    d[bat:bat + bat_length] = bytes(bat_length)
    m, _ = regions[VHDX_METADATA]
    count = struct.unpack("<H", d[m + 10:m + 12])[0]
    end = block = 0
    for i in range(count):
        e = m + 32 + 32 * i
        offset, length = struct.unpack("<II", d[e + 16:e + 24])
        end = max(end, offset + length)
        if str(uuid.UUID(bytes_le=bytes(d[e:e + 16]))) == VHDX_FILE_PARAMETERS:
            block = struct.unpack("<I", d[m + offset:m + offset + 4])[0]
            d[m + offset + 4] |= 2  # HasParent
    pairs = (("parent_linkage", linkage), ("relative_path", ".\\" + parent))
    at = 20 + 12 * len(pairs)
    entries = blob = b""
    for key, value in pairs:
        k, v = key.encode("utf-16-le"), value.encode("utf-16-le")
        entries += struct.pack("<IIHH", at + len(blob), at + len(blob) + len(k), len(k), len(v))
        blob += k + v
    locator = (uuid.UUID("b04aefb7-d19e-4a81-b789-25b8e9445913").bytes_le + struct.pack("<HH", 0, len(pairs)) +
               entries + blob)
    d[m + end:m + end + len(locator)] = locator
    e = m + 32 + 32 * count
    d[e:e + 32] = (uuid.UUID("a8d35f2d-b30b-454d-abf7-d3d84834ab0c").bytes_le +
                   struct.pack("<IIII", end, len(locator), 4, 0))  # the parent locator, required
    d[m + 10:m + 12] = struct.pack("<H", count + 1)
    # The sector bitmap entry follows the chunk's payload entries: state 6
    # (present) and its place in MiB, a zeroed MiB at the end of the file.
    # (libvhdi reads a bitmap even where its entry says it is not present.)
    chunk_ratio = 2**23 * 512 // block
    tail = -(-len(d) // 2**20) * 2**20
    d += bytes(tail + 2**20 - len(d))
    d[bat + 8 * chunk_ratio:bat + 8 * chunk_ratio + 8] = struct.pack("<Q", (tail >> 20) << 20 | 6)
    with open(os.path.join(cwd, path), "wb") as f:
        f.write(d)


def make_differencing_vdi(path, parent, cwd):
    """A differencing VDI whose every block is its parent's: an empty dynamic
    VDI from qemu-img (which writes no differencing ones) with the type 4
    and the parent's ids (made, modified) as its parent's."""
    size = json.loads(subprocess.run(["qemu-img", "info", "--output=json", parent], check=True,
                                     capture_output=True, cwd=cwd).stdout)["virtual-size"]
    subprocess.run(["qemu-img", "create", "-f", "vdi", path, str(size)], check=True, capture_output=True, cwd=cwd)
    p = read_bytes(os.path.join(cwd, parent))
    d = bytearray(read_bytes(os.path.join(cwd, path)))
    d[0x4C:0x50] = struct.pack("<I", 4)
    d[0x1A8:0x1C8] = p[0x188:0x1A8]
    with open(os.path.join(cwd, path), "wb") as f:
        f.write(d)


class ContainerTest(UnchangedImagesMixin, unittest.TestCase):
    """A GPT disk and a bare floppy volume inside every container format,
    made by qemu-img and ewfacquire, each listed as the raw volume lists."""

    @classmethod
    def setUpClass(cls):
        need_image_tools("sgdisk", "qemu-img", "ewfacquire")
        cls.tmp = tempfile.mkdtemp(prefix="norvask-box-")
        t = cls.tmp
        cls.floppy = os.path.join(t, "floppy.img")
        make_fat(cls.floppy, "FLOPPY", {"HELLO.TXT": b"hello\n", "SUB/INNER.DAT": b"x" * 3000}, 1440)
        cls.esp = os.path.join(t, "esp.img")
        subprocess.run(["mkfs.fat", "-C", "-F", "32", "-s", "1", "-n", "EFISYS", cls.esp, str(34 * 1024)],
                       check=True, capture_output=True)
        subprocess.run(["mcopy", "-i", cls.esp, cls.floppy, "::/FLOPPY.IMG"], check=True, capture_output=True,
                       env=ENV)
        cls.disk = os.path.join(t, "disk.img")
        with open(cls.disk, "wb") as f:
            f.truncate(40 * 2**20)
        subprocess.run([tool("sgdisk"), "-n", "1:2048:+34M", "-t", "1:ef00", cls.disk], check=True,
                       capture_output=True)
        put(cls.disk, 2048 * 512, read_bytes(cls.esp))
        cls.boxes = []  # (container, raw volume it must list as)
        for raw, name in ((cls.disk, "disk"), (cls.floppy, "floppy")):
            for fmt, opts, ext in (("vpc", "subformat=dynamic", "vhd"), ("vpc", "subformat=fixed", "fixed.vhd"),
                                   ("vhdx", "subformat=dynamic", "vhdx"), ("vhdx", "subformat=fixed", "fixed.vhdx"),
                                   ("vdi", "static=off", "vdi"), ("vdi", "static=on", "fixed.vdi"),
                                   ("vmdk", "subformat=monolithicSparse", "vmdk"),
                                   ("vmdk", "subformat=twoGbMaxExtentSparse", "split.vmdk"),
                                   ("vmdk", "subformat=monolithicFlat", "flat.vmdk"),
                                   ("qcow2", "compression_type=zlib", "qcow2")):
                box = os.path.join(t, "%s.%s" % (name, ext))
                subprocess.run(["qemu-img", "convert", "-O", fmt, "-o", opts, raw, box], check=True,
                               capture_output=True)
                cls.boxes.append((box, raw))
            box = os.path.join(t, name + ".zipped.qcow2")
            subprocess.run(["qemu-img", "convert", "-c", "-O", "qcow2", raw, box], check=True, capture_output=True)
            cls.boxes.append((box, raw))
            # EWF in segments of 1 MiB: the disk spans about forty.
            subprocess.run(["ewfacquire", "-u", "-q", "-t", os.path.join(t, name), "-S", "1048576", "-c", "none",
                            raw], check=True, capture_output=True)
            cls.boxes.append((os.path.join(t, name + ".E01"), raw))
        # Overlays whose data is all in the image they name.
        for fmt, base in (("qcow2", "disk.qcow2"), ("vmdk", "disk.vmdk")):
            child = os.path.join(t, "child." + fmt)
            subprocess.run(["qemu-img", "create", "-f", fmt, "-b", base, "-F", fmt, child], check=True,
                           capture_output=True, cwd=t)
            cls.boxes.append((child, cls.disk))
        make_differencing_vhd("child.vhd", "floppy.vhd", t)
        cls.boxes.append((os.path.join(t, "child.vhd"), cls.floppy))
        make_differencing_vhdx("child.vhdx", "disk.vhdx", t)
        cls.boxes.append((os.path.join(t, "child.vhdx"), cls.disk))
        make_differencing_vdi("child.vdi", "floppy.vdi", t)
        cls.boxes.append((os.path.join(t, "child.vdi"), cls.floppy))
        # Raw pieces as examiners cut them: disk.raw.001, disk.raw.002, ...
        pieces = os.path.join(t, "pieces")
        os.mkdir(pieces)
        subprocess.run(["split", "-b", "3M", "-d", "-a", "3", "--numeric-suffixes=1", cls.disk,
                        os.path.join(pieces, "disk.raw.")], check=True)
        cls.boxes.append((os.path.join(pieces, "disk.raw.001"), cls.disk))
        cls.away = os.path.join(t, "away")
        os.mkdir(cls.away)
        for fmt in ("qcow2", "vmdk", "vhd", "vhdx", "vdi"):
            shutil.copy(os.path.join(t, "child." + fmt), cls.away)
        cls.record_sums()

    def test_every_container_lists_as_the_volume_inside(self):
        want = {}
        for raw in (self.disk, self.floppy):
            want[raw], _ = listing(["--drive", "D=" + raw, "D"], self.tmp)
            self.assertIn(b"Volume Name is : ", want[raw])
        for box, raw in self.boxes:
            with self.subTest(container=os.path.basename(box)):
                got, err = listing(["--drive", "D=" + box, "D"], self.tmp)
                self.assertEqual(err, b"")
                self.assertEqual(got, want[raw])
        got, _ = listing(["--drive", "D=disk.vhd", "--partition", "D=1", "D"], self.tmp)
        self.assertEqual(got, want[self.disk])
        got, _ = listing(["--disk", "disk.E01", "--disk", "floppy.vmdk", "A"], self.tmp)
        self.assertEqual(got, want[self.floppy])

    def test_missing_or_damaged_containers_are_drives_without_a_disk(self):
        cut = os.path.join(self.tmp, "cut.qcow2")
        with open(cut, "wb") as f:
            f.write(read_bytes(os.path.join(self.tmp, "disk.qcow2"))[:70000])
        lone = os.path.join(self.tmp, "lone.E01")
        with open(lone, "wb") as f:
            f.write(read_bytes(os.path.join(self.tmp, "disk.E01")))
        odd = os.path.join(self.tmp, "odd.vdi")
        with open(odd, "wb") as f:
            f.write(read_bytes(os.path.join(self.tmp, "floppy.vdi")))
        put(odd, 0x178, struct.pack("<I", 1000))  # the block size
        try:
            for path, why in ((os.path.join(self.away, "child.qcow2"), b"its backing file 'disk.qcow2' is not beside it"),
                              (os.path.join(self.away, "child.vmdk"), b"its parent image (a VMDK"),
                              (os.path.join(self.away, "child.vhd"), b"its parent image (a VHD "),
                              (os.path.join(self.away, "child.vhdx"), b"its parent image (a VHDX "),
                              (os.path.join(self.away, "child.vdi"), b"its parent image (a VDI "),
                              (odd, b"damaged VDI image: block size 1000 is not a power of two"),
                              (cut, b"qcow image"), (lone, b"EWF image")):
                with self.subTest(path=os.path.basename(path)):
                    r = run(["--drive", "D=" + path, "D"], self.tmp)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertIn(why, r.stderr)
                    self.assertIn(b'Your Computer does not have a "D" Drive', r.stdout)
        finally:
            os.remove(cut)
            os.remove(lone)
            os.remove(odd)

    def test_the_printer_is_never_a_parent_image(self):
        for drive, printer in (("child.vhdx", "disk.vhdx"), ("child.vdi", "floppy.vdi"), ("child.vhd", "floppy.vhd")):
            with self.subTest(drive=drive):
                r = run(["--drive", "D=" + drive, "--printer=" + printer, "/P", "D"], self.tmp)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertEqual(r.stdout, b"")
                self.assertIn(b"--printer '%s' is " % printer.encode(), r.stderr)

    def test_version_lists_the_containers(self):
        self.assertIn(b"in a VHD, VHDX,\n                     VDI, VMDK, qcow2, EWF", run(["--help"], self.tmp).stdout)
        v = run(["--version"], self.tmp)
        self.assertIn(b"Containers: VHD, VHDX, VDI, VMDK, qcow2, EWF\n", v.stdout)
        self.assertIn(b"ImageDisk (IMD), Teledisk (TD0), CopyQM", v.stdout)
        self.assertIn(b", CFI, JV3\n", v.stdout)


class FloppyImageTest(UnchangedImagesMixin, unittest.TestCase):
    """A floppy in the archive formats dsktrans writes, each listed as the raw
    floppy lists."""

    # The type dsktrans writes, and the name it is written under: CFI and JV3
    # have no signature and are told by their extension, in any case.
    FORMATS = (("imd", "fl.imd"), ("tele", "fl.tele"), ("copyqm", "fl.copyqm"), ("edsk", "fl.edsk"),
               ("ldbs", "fl.ldbs"), ("qrst", "fl.qrst"), ("cfi", "fl.cfi"), ("jv3", "FL.JV3"))
    # No tool here writes Teledisk's advanced compression: that image is
    # made from the normal one.
    IMAGES = tuple(name for _, name in FORMATS) + ("fl-advanced.td0", "raw.cfi")

    @classmethod
    def setUpClass(cls):
        need_image_tools("dsktrans")
        cls.tmp = tempfile.mkdtemp(prefix="norvask-floppy-")
        cls.raw = os.path.join(cls.tmp, "floppy.img")
        # NOISE.DAT does not compress: its bytes are enough symbols for the
        # adaptive code to halve its counts on the way.
        make_fat(cls.raw, "ARCHIVED", {"README.TXT": b"kept\r\n" * 100, "GAMES/PLAY.EXE": bytes(range(256)) * 40,
                                       "GAMES/NOISE.DAT": random.Random(13).randbytes(48 * 1024)}, 1440)
        for fmt, name in cls.FORMATS:
            subprocess.run(["dsktrans", "-itype", "raw", "-otype", fmt, cls.raw, os.path.join(cls.tmp, name)],
                           check=True, capture_output=True)
        with open(os.path.join(cls.tmp, "fl-advanced.td0"), "wb") as f:
            f.write(teledisk.compress(read_bytes(os.path.join(cls.tmp, "fl.tele"))))
        # A raw floppy under such a name: its boot sector wins over the name.
        shutil.copyfile(cls.raw, os.path.join(cls.tmp, "raw.cfi"))
        cls.record_sums()

    def test_each_format_lists_as_the_raw_floppy(self):
        want, _ = listing(["--drive", "A=" + self.raw, "A"], self.tmp)
        self.assertIn(b"ARCHIVED", want)
        for image in self.IMAGES:
            with self.subTest(image=image):
                got, err = listing(["--drive", "A=" + image, "A"], self.tmp)
                self.assertEqual(err, b"")
                self.assertEqual(got, want)
        got, _ = listing(["--disk", "fl.imd", "--disk", "FL.JV3", "B"], self.tmp)
        self.assertEqual(got, want)

    def test_a_damaged_image_is_a_drive_without_a_disk(self):
        cuts = []
        for name, keep in (("fl.imd", 200), ("fl.cfi", 500), ("FL.JV3", 5000)):
            cuts.append(os.path.join(self.tmp, "cut-" + name))
            with open(cuts[-1], "wb") as f:
                f.write(read_bytes(os.path.join(self.tmp, name))[:keep])
        # A Teledisk image found by the fuzzer: libdsk overflows a heap
        # buffer reading it.
        crafted = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "overflowing.td0")
        before = hashlib.sha256(read_bytes(crafted)).digest()
        try:
            for path in cuts + [crafted]:
                with self.subTest(path=os.path.basename(path)):
                    r = run(["--drive", "A=" + path, "A"], self.tmp)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertTrue(r.stderr.startswith(b"norvask: drive A:"), r.stderr)
                    self.assertIn(b"damaged floppy image", r.stderr)
                    self.assertEqual(r.stderr.count(b"\n"), 1, r.stderr)
                    self.assertIn(b'Your Computer does not have a "A" Drive', r.stdout)
        finally:
            for cut in cuts:
                os.remove(cut)
        self.assertEqual(hashlib.sha256(read_bytes(crafted)).digest(), before)


class PtyRun:
    """norvask with a pseudo-terminal as its controlling terminal and stdout
    sent elsewhere."""

    def __init__(self, args, cwd, stdout, address_space_kib=None):
        self.master, slave = open_pty()
        def become_terminal_user():
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # no core files from the signals sent
            for sig in (signal.SIGINT, signal.SIGQUIT, signal.SIGHUP):  # which a launcher may ignore
                signal.signal(sig, signal.SIG_DFL)
            if address_space_kib is not None:
                resource.setrlimit(resource.RLIMIT_AS, (address_space_kib * 1024, address_space_kib * 1024))

        self.proc = subprocess.Popen([BINARY] + args, cwd=cwd, env=ENV, stdin=slave, stdout=stdout, stderr=slave,
                                     start_new_session=True, preexec_fn=become_terminal_user)
        os.close(slave)

    def read(self, at_least=None, patience=60):
        """Reads until EOF, or until at least `at_least` bytes came."""
        data = b""
        while at_least is None or len(data) < at_least:
            ready, _, _ = select.select([self.master], [], [], patience)
            if not ready:
                raise TimeoutError("norvask wrote nothing for %s s" % patience)
            try:
                chunk = os.read(self.master, 65536)
            except OSError:  # EIO: the terminal's last user has gone
                break
            if not chunk:
                break
            data += chunk
        return data

    def echoctl(self):
        return bool(termios.tcgetattr(self.master)[3] & termios.ECHOCTL)

    def close(self):
        os.close(self.master)


class JobRun(PtyRun):
    """norvask as a shell runs a job: in a process group of its own, the
    foreground of a pseudo-terminal whose session its parent leads. Unlike a
    PtyRun (an orphaned process group), it can be stopped."""

    def __init__(self, args, cwd):
        self.master, slave = open_pty()
        pid_r, pid_w = os.pipe()
        go_r, go_w = os.pipe()
        self.leader = os.fork()
        if self.leader == 0:  # the session leader, as a shell would be
            try:
                os.close(self.master)
                os.setsid()
                fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
                job = os.fork()
                if job == 0:
                    os.setpgid(0, 0)
                    os.read(go_r, 1)  # until the job is the foreground
                    os.dup2(slave, 0)
                    os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
                    os.dup2(slave, 2)
                    os.chdir(cwd)
                    os.execve(BINARY, [BINARY] + args, ENV)
                os.setpgid(job, job)
                signal.signal(signal.SIGTTOU, signal.SIG_IGN)
                os.tcsetpgrp(slave, job)
                os.write(go_w, b"g")
                os.write(pid_w, b"%d" % job)
                _, status = os.waitpid(job, 0)
                os._exit(os.waitstatus_to_exitcode(status) & 0xFF)
            except BaseException:
                os._exit(127)
        os.close(slave)
        for fd in (pid_w, go_r, go_w):
            os.close(fd)
        self.pid = int(os.read(pid_r, 32))
        os.close(pid_r)

    def state(self):
        """The job's state letter in /proc ("T" when stopped)."""
        with open("/proc/%d/stat" % self.pid) as f:
            return f.read().rpartition(")")[2].split()[0]

    def wait(self):
        return os.waitstatus_to_exitcode(os.waitpid(self.leader, 0)[1])


def have_pty():
    try:
        master, slave = pty.openpty()
    except OSError:
        return False
    os.close(master)
    os.close(slave)
    return True


@unittest.skipUnless(have_pty(), "needs pseudo-terminals")
class MemoryLimitTest(unittest.TestCase):
    """No memory for a directory's names, under an address-space limit."""

    def test_out_of_memory_ends_with_203_and_the_terminal_restored(self):
        if not have_pty():
            self.skipTest("no pseudo-terminal")
        with tempfile.TemporaryDirectory() as tmp:
            tiny, big = os.path.join(tmp, "tiny"), os.path.join(tmp, "big")
            os.mkdir(tiny)
            open(os.path.join(tiny, "a.txt"), "w").close()
            os.mkdir(big)
            for i in range(20000):  # 2 MiB of names, sharing one basis
                open(os.path.join(big, "%s%05d" % ("n" * 95, i)), "w").close()
            # The least address space in which a one-file directory lists;
            # a build that reserves far more (a sanitizer's) cannot be limited.
            least = next((kib for kib in range(2048, 65536, 256)
                          if subprocess.run(["sh", "-c", 'ulimit -v %d && exec "$0" --drive D="$1" D' % kib, BINARY,
                                             tiny], env=ENV, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL).returncode == 0), None)
            if least is None:
                self.skipTest("this build cannot run under an address-space limit")
            run_ = PtyRun(["--drive", "D=" + big, "D"], tmp, subprocess.DEVNULL, address_space_kib=least + 1024)
            screen = run_.read()
            code = run_.proc.wait(timeout=60)
            echoctl_after = termios.tcgetattr(run_.master)[3] & termios.ECHOCTL
            run_.close()
        self.assertEqual(code, 203, screen[-300:])
        self.assertTrue(screen.endswith(b"Runtime error 203 at FindFirst.\r\n"), screen[-300:])
        self.assertTrue(echoctl_after, "the terminal's modes are given back")


class TerminalTest(TreeDirMixin, unittest.TestCase):
    def test_listing_goes_to_the_terminal_not_to_stdout(self):
        with tempfile.TemporaryFile() as stdout:
            run_ = PtyRun([], self.tree, stdout)
            screen = run_.read()
            code = run_.proc.wait(timeout=60)
            run_.close()
            stdout.seek(0)
            self.assertEqual(stdout.read(), b"")
        self.assertEqual(code, 0)
        self.assertTrue(screen.startswith(CLEAR), screen[:40])
        self.assertIn(b"README", screen)
        self.assertTrue(screen.endswith(b"\r\n"))
        assert_only_glyphs(self, screen.replace(CLEAR, b""))

    def many(self):
        """A tree whose listing (about 700 KB) is far larger than what the
        terminal and the console buffer hold, so that norvask waits for the
        reader and cannot finish before what the test sends arrives."""
        big = os.path.join(self.tmp, "many")
        if not os.path.exists(big):
            os.mkdir(big)
            for d in range(100):
                sub = os.path.join(big, "d%03d" % d)
                os.mkdir(sub)
                for i in range(100):
                    open(os.path.join(sub, "file%04d.txt" % i), "w").close()
        return big

    def test_ctrl_c_breaks_the_listing(self):
        run_ = PtyRun([], self.many(), subprocess.DEVNULL)
        first = run_.read(at_least=2000)
        # norvask shows the break itself, so the terminal's own "^C" is off meanwhile.
        self.assertFalse(termios.tcgetattr(run_.master)[3] & termios.ECHOCTL)
        os.write(run_.master, b"\x03")
        time.sleep(0.5)  # lets the line discipline deliver SIGINT while norvask waits
        rest = run_.read()
        code = run_.proc.wait(timeout=60)
        echoctl_after = termios.tcgetattr(run_.master)[3] & termios.ECHOCTL
        run_.close()
        self.assertEqual(code, 255)
        self.assertTrue(echoctl_after, "the terminal's modes are given back")
        screen = first + rest
        self.assertTrue(screen.endswith(b"^C\r\n"), screen[-200:])
        self.assertNotIn(b"Space Info", screen)

    def test_signals_give_the_terminal_modes_back(self):
        # A signal that ends the run ends it by that signal (a shell shows
        # 128 + N), the modes given back first; SIGXFSZ ends nothing.
        for sig, code in ((signal.SIGTERM, -signal.SIGTERM), (signal.SIGHUP, -signal.SIGHUP),
                          (signal.SIGQUIT, -signal.SIGQUIT), (signal.SIGABRT, -signal.SIGABRT),
                          (signal.SIGUSR1, -signal.SIGUSR1), (signal.SIGXFSZ, 0)):
            with self.subTest(signal=sig.name):
                run_ = PtyRun([], self.many(), subprocess.DEVNULL)
                run_.read(at_least=2000)
                self.assertFalse(run_.echoctl())
                run_.proc.send_signal(sig)
                rest = run_.read()
                self.assertEqual(run_.proc.wait(timeout=60), code)
                self.assertTrue(run_.echoctl(), "the terminal's modes are given back")
                run_.close()
                self.assertEqual(b"Space Info" in rest, code == 0)

    def test_stopped_run_gives_the_terminal_modes_back_until_continued(self):
        job = JobRun([], self.many())
        job.read(at_least=2000)
        self.assertFalse(job.echoctl())
        os.kill(job.pid, signal.SIGTSTP)
        deadline = time.monotonic() + 30
        while job.state() != "T":
            self.assertLess(time.monotonic(), deadline, "Ctrl-Z did not stop the run")
            time.sleep(0.01)
        self.assertTrue(job.echoctl(), "the modes are given back while the run is stopped")
        os.kill(job.pid, signal.SIGCONT)
        while job.echoctl():  # set again when the run goes on; meanwhile it waits for the reader
            self.assertLess(time.monotonic(), deadline, "the modes were not set again")
            job.read(at_least=1, patience=5)
        rest = job.read()
        self.assertEqual(job.wait(), 0)
        self.assertTrue(job.echoctl())
        job.close()
        self.assertIn(b"Space Info", rest)


class MediaStackTest(UnchangedImagesMixin, unittest.TestCase):
    """A disc and a volume list alike wherever they sit: a CD in a container
    or in pieces, the FAT partition of a hybrid CD; and the printer is never
    any file a drive reads."""

    @classmethod
    def setUpClass(cls):
        need_image_tools("xorriso", "qemu-img", "ewfacquire", "xz", "zip")
        cls.tmp = tempfile.mkdtemp(prefix="norvask-stack-")
        t = cls.tmp
        cls.iso = os.path.join(t, "disc.iso")
        make_iso(cls.iso, "STACKED", {"README.TXT": b"read me\n", "GAMES/SETUP.EXE": b"x" * 70000})
        cls.esp = os.path.join(t, "esp.img")
        make_fat(cls.esp, "EFIBOOT", {"BOOT.TXT": b"boot\n"}, 1440)
        # A hybrid as bootable CDs are made: ISO 9660, and an MBR whose
        # second entry is the EFI system partition appended after it.
        src = os.path.join(t, "hybrid.src")
        os.mkdir(src)
        with open(os.path.join(src, "ON_CD.TXT"), "wb") as f:
            f.write(b"on the disc\n")
        cls.hybrid = os.path.join(t, "hybrid.iso")
        subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-V", "HYBRID", "-o", cls.hybrid,
                        "-append_partition", "2", "0xef", cls.esp, src], check=True, capture_output=True, env=ENV)
        shutil.rmtree(src)
        for fmt in ("qcow2", "vmdk"):
            subprocess.run(["qemu-img", "convert", "-O", fmt, cls.iso, os.path.join(t, "disc." + fmt)],
                           check=True, capture_output=True)
        subprocess.run(["qemu-img", "convert", "-O", "vmdk", "-o", "subformat=monolithicFlat", cls.iso,
                        os.path.join(t, "flat.vmdk")], check=True, capture_output=True)
        subprocess.run(["qemu-img", "create", "-f", "qcow2", "-b", "disc.qcow2", "-F", "qcow2",
                        os.path.join(t, "child.qcow2")], check=True, capture_output=True, cwd=t)
        subprocess.run(["ewfacquire", "-u", "-q", "-t", os.path.join(t, "disc"), "-S", "1048576", "-c", "none",
                        cls.esp], check=True, capture_output=True)
        os.mkdir(os.path.join(t, "pieces"))
        subprocess.run(["split", "-b", "36864", "-d", "-a", "3", "--numeric-suffixes=1", cls.iso,
                        os.path.join(t, "pieces", "disc.iso.")], check=True)
        cls.cue = make_bin_cue(cls.iso, os.path.join(t, "dump"))
        # Compressed and zipped: a CD's first 32 KiB are zeros, which must not
        # read as an empty tar archive.
        subprocess.run(["xz", "-k", cls.iso], check=True)
        subprocess.run(["zip", "-q", os.path.join(t, "disc.zip"), "disc.iso"], check=True, cwd=t)
        cls.record_sums()

    def test_a_disc_lists_alike_in_a_container_and_in_pieces(self):
        want, _ = listing(["--drive", "E=" + self.iso, "E"], self.tmp)
        self.assertIn(b"SETUP     EXE       70000", want)
        for path in ("disc.qcow2", "disc.vmdk", "flat.vmdk", "child.qcow2", "pieces/disc.iso.001", "disc.iso.xz",
                     "disc.zip"):
            with self.subTest(path=path):
                got, err = listing(["--drive", "E=" + path, "E"], self.tmp)
                self.assertEqual(err, b"")
                self.assertEqual(got, want)

    def test_the_fat_partition_of_a_hybrid_disc_is_reached(self):
        cd, err = listing(["--drive", "E=" + self.hybrid, "E"], self.tmp)
        self.assertEqual(err, b"")
        self.assertIn(b"Volume Name is : HYBRID", cd)
        fat, _ = listing(["--drive", "D=" + self.esp, "D"], self.tmp)
        self.assertIn(b"Volume Name is : EFIBOOT", fat)
        for args in (["--drive", "D=" + self.hybrid, "--partition", "D=2", "D"], ["--disk", self.hybrid, "C"]):
            with self.subTest(args=args[:2]):
                got, err = listing(args, self.tmp)
                self.assertEqual(err, b"")
                self.assertEqual(got.replace(b"C:", b"D:"), fat)

    def test_the_printer_is_never_a_file_a_drive_reads(self):
        cases = (("pieces/disc.iso.001", "pieces/disc.iso.003"), (self.cue, "dump.bin"),
                 ("flat.vmdk", "flat-flat.vmdk"), ("child.qcow2", "disc.qcow2"), ("disc.E01", "disc.E02"),
                 ("disc.E02", "disc.E01"))
        for drive, printer in cases:
            with self.subTest(drive=drive, printer=printer):
                r = run(["--drive", "E=" + drive, "--printer=" + printer, "/P", "E"], self.tmp)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertEqual(r.stdout, b"")
                self.assertIn(b"--printer '%s' is " % printer.encode(), r.stderr)
                self.assertIn(b"; it is never written\n", r.stderr)
                self.assertEqual(r.stderr.count(b"\n"), 1, r.stderr)
        r = run(["--disk", "pieces/disc.iso.001", "--printer=pieces/disc.iso.002", "/P"], self.tmp)
        self.assertEqual(r.returncode, 2, r.stderr)

    def test_help_and_version_name_the_cd_roms(self):
        self.assertIn(b"CD-ROMs: ISO 9660 images, BIN/CUE dumps, CloneCD, Alcohol and Nero images",
                      run(["--version"], self.tmp).stdout)
        self.assertIn(b"or a CD-ROM (ISO 9660 image, CUE sheet, optical drive,\n                     raw sectors, CloneCD .ccd, Alcohol .mds, Nero .nrg)", run(["--help"], self.tmp).stdout)


class ArchiveTest(UnchangedImagesMixin, unittest.TestCase):
    """Images compressed and inside archives, made by the real tools, each
    listed as the bare volume lists; damaged ones are drives without a disk."""

    @classmethod
    def setUpClass(cls):
        need_image_tools("zip", "7zz", "xz", "gzip", "bzip2", "zstd", "lzip", "gcab", "tar", "qemu-img")
        cls.tmp = tempfile.mkdtemp(prefix="norvask-arc-")
        t = cls.tmp
        make_fat(os.path.join(t, "DISK1.IMG"), "FIRST", {"HELLO.TXT": b"hello\n", "SUB/INNER.DAT": b"x" * 3000},
                 1440)
        make_fat(os.path.join(t, "DISK2.IMG"), "SECOND", {"TWO.TXT": b"two\n"}, 1440)
        part = os.path.join(t, "part.img")
        make_fat(part, "HARDDISK", {"AUTOEXEC.BAT": b"@echo off\r\n"}, 2048)
        make_disk(os.path.join(t, "HD.IMG"), [part])
        os.remove(part)
        with open(os.path.join(t, "README.TXT"), "wb") as f:
            f.write(b"not an image\n")
        os.mkdir(os.path.join(t, "GAME"))
        shutil.copy(os.path.join(t, "DISK2.IMG"), os.path.join(t, "GAME", "DISK2.IMG"))

        def make(*args):
            subprocess.run(list(args), check=True, capture_output=True, cwd=t)

        for tool_args in (["gzip", "-k"], ["xz", "-k"], ["bzip2", "-k"], ["zstd", "-q", "-k"], ["lzip", "-k"]):
            make(*tool_args, "DISK1.IMG")
        make("qemu-img", "convert", "-O", "qcow2", "DISK1.IMG", "DISK1.QCOW2")
        make("xz", "-k", "DISK1.QCOW2")
        members = ["README.TXT", "DISK1.IMG", "GAME/DISK2.IMG", "HD.IMG"]
        make("zip", "-q", "GAME.ZIP", *members)
        make("7zz", "a", "-bd", "GAME.7Z", *members)
        make("tar", "cf", "GAME.TAR", *members)
        make("tar", "cJf", "GAME.TAR.XZ", *members)
        make("tar", "czf", "GAME.TGZ", *members)
        make("gcab", "-c", "-z", "GAME.CAB", *members)
        make("zip", "-q", "INNER.ZIP", "README.TXT", "DISK1.IMG.gz", "DISK1.QCOW2.xz")
        make("zip", "-q", "-P", "secret", "LOCKED.ZIP", "DISK1.IMG")
        with open(os.path.join(t, "CUT.IMG.XZ"), "wb") as f:
            f.write(read_bytes(os.path.join(t, "DISK1.IMG.xz"))[:-40])
        os.remove(os.path.join(t, "DISK1.QCOW2"))
        shutil.rmtree(os.path.join(t, "GAME"))
        cls.want = {}
        for name in ("DISK1.IMG", "DISK2.IMG", "HD.IMG"):
            cls.want[name], _ = listing(["--drive", "A=" + name, "A"], t)
        cls.record_sums()

    def test_every_packing_lists_as_the_bare_volume(self):
        for path in ("DISK1.IMG.gz", "DISK1.IMG.xz", "DISK1.IMG.bz2", "DISK1.IMG.zst", "DISK1.IMG.lz",
                     "DISK1.QCOW2.xz", "GAME.ZIP", "GAME.7Z", "GAME.TAR", "GAME.TAR.XZ", "GAME.TGZ", "GAME.CAB",
                     "INNER.ZIP"):
            with self.subTest(path=path):
                got, err = listing(["--drive", "A=" + path, "A"], self.tmp)
                self.assertEqual(err, b"")
                self.assertEqual(got, self.want["DISK1.IMG"])

    def test_member_picks_one_by_its_name_or_its_path(self):
        for path in ("GAME.ZIP", "GAME.7Z", "GAME.TGZ", "GAME.CAB"):
            for member, want in (("disk2.img", "DISK2.IMG"), ("game/Disk2.Img", "DISK2.IMG"), ("HD.IMG", "HD.IMG")):
                with self.subTest(path=path, member=member):
                    got, err = listing(["--drive", "A=" + path, "--member", "A=" + member, "A"], self.tmp)
                    self.assertEqual(err, b"")
                    self.assertEqual(got, self.want[want])
        r = run(["--drive", "A=GAME.ZIP", "--member=A=GAME/DISK3.IMG", "A"], self.tmp)
        self.assertEqual(r.stderr, b"norvask: drive A: 'GAME.ZIP': no member 'GAME/DISK3.IMG' in the archive; "
                                   b"the drive has no disk\n")

    def test_disk_letters_every_image_member(self):
        for path in ("GAME.ZIP", "GAME.TAR.XZ"):
            for letter, want in (("A", "DISK1.IMG"), ("B", "DISK2.IMG"), ("C", "HD.IMG")):
                with self.subTest(path=path, letter=letter):
                    got, err = listing(["--disk", path, letter], self.tmp)
                    self.assertEqual(err, b"")
                    self.assertEqual(got.replace(letter.encode() + b":", b"A:"), self.want[want])

    def test_damaged_or_bounded_members_are_drives_without_a_disk(self):
        cases = (
            (["--drive", "A=LOCKED.ZIP"], b"member 'DISK1.IMG' is encrypted (no password is asked for)"),
            (["--drive", "A=CUT.IMG.XZ"], b"xz stream: cut short"),
            (["--drive", "A=GAME.ZIP", "--unpack-limit=1M"],
             b"member 'DISK1.IMG' unpacks to more than --unpack-limit (1048576 bytes)"),
            (["--drive", "A=DISK1.IMG.xz", "--unpack-limit=1M"],
             b"the member unpacks to more than --unpack-limit (1048576 bytes)"),
        )
        for args, why in cases:
            with self.subTest(args=args):
                r = run(args + ["A"], self.tmp)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stderr.count(b"\n"), 1, r.stderr)
                self.assertIn(why, r.stderr)
                self.assertIn(b"; the drive has no disk\n", r.stderr)
                self.assertIn(b'Your Computer does not have a "A" Drive', r.stdout)

    def test_a_slow_unpacking_shows_its_progress_on_a_terminal_and_erases_it(self):
        # DISK1.IMG and then 1.2 GB of zeros, in bzip2 streams one after
        # another: some seconds to unpack, a few kilobytes to make, and still
        # the floppy's volume (the zeros lie past its end).
        slow = os.path.join(self.tmp, "slow")
        os.mkdir(slow)
        try:
            zeros = os.path.join(slow, "zeros")
            with open(zeros, "wb") as f:
                f.truncate(100 * 2**20)
            subprocess.run(["bzip2", zeros], check=True)
            subprocess.run(["bzip2", "-k", "-c", os.path.join(self.tmp, "DISK1.IMG")], check=True,
                           stdout=open(os.path.join(slow, "SLOW.IMG.bz2"), "wb"))
            with open(os.path.join(slow, "SLOW.IMG.bz2"), "ab") as f:
                f.write(read_bytes(zeros + ".bz2") * 12)
            os.remove(zeros + ".bz2")
            want, _ = listing(["--drive", "A=" + os.path.join(self.tmp, "DISK1.IMG"), "A"], slow)
            master, slave = open_pty()
            try:
                r = subprocess.run([BINARY, "--drive", "A=SLOW.IMG.bz2", "A"], cwd=slow, env=dict(ENV, TMPDIR=slow),
                                   stdout=subprocess.PIPE, stderr=slave, stdin=subprocess.DEVNULL,
                                   start_new_session=True, timeout=120)
                os.close(slave)
                slave = -1
                said = b""
                while select.select([master], [], [], 0.5)[0]:
                    try:
                        chunk = os.read(master, 65536)
                    except OSError:
                        break
                    if not chunk:
                        break
                    said += chunk
            finally:
                if slave >= 0:
                    os.close(slave)
                os.close(master)
            self.assertEqual(r.returncode, 0)
            self.assertIn(b"\rnorvask: unpacking the image: ", said)
            self.assertIn(b" MiB\x1b[K", said)
            self.assertTrue(said.endswith(b"\r\x1b[K"), said[-80:])  # erased before the listing
            self.assertEqual(b"\n".join(x for x in r.stdout.split(b"\n") if b" as of " not in x), want)
            self.assertEqual(os.listdir(slow), ["SLOW.IMG.bz2"])
            # Without a terminal nothing is said.
            r = run(["--drive", "A=SLOW.IMG.bz2", "A"], slow)
            self.assertEqual(r.stderr, b"")
        finally:
            shutil.rmtree(slow)

    def test_a_large_member_goes_to_tmpdir_and_leaves_nothing(self):
        big = os.path.join(self.tmp, "big")
        os.mkdir(big)
        try:
            image = os.path.join(big, "BIG.IMG")
            subprocess.run(["mkfs.fat", "-C", "-F", "16", "-n", "BIGDISK", image, str(100 * 1024)], check=True,
                           capture_output=True)
            subprocess.run(["mcopy", "-i", image, os.path.join(self.tmp, "README.TXT"), "::/README.TXT"],
                           check=True, capture_output=True, env=ENV)
            want, _ = listing(["--drive", "A=" + image, "A"], big)
            subprocess.run(["gzip", "-k", image], check=True)
            spill = os.path.join(big, "spill")
            os.mkdir(spill)
            env = dict(ENV, TMPDIR=spill)
            r = subprocess.run([BINARY, "--drive", "A=BIG.IMG.gz", "A"], cwd=big, env=env, capture_output=True,
                               stdin=subprocess.DEVNULL, timeout=60)
            self.assertEqual(r.stderr, b"")
            self.assertEqual(b"\n".join(x for x in r.stdout.split(b"\n") if b" as of " not in x), want)
            self.assertEqual(os.listdir(spill), [])
            # Without a $TMPDIR that can hold it, the member has nowhere to go.
            env = dict(ENV, TMPDIR=os.path.join(big, "missing"))
            r = subprocess.run([BINARY, "--drive", "A=BIG.IMG.gz", "--drive", "B=" + os.path.join(self.tmp, "GAME.ZIP"),
                                "B"], cwd=big, env=env, capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
            self.assertIn(b"the member is larger than 64 MiB and $TMPDIR cannot hold an unlinked file", r.stderr)
            self.assertIn(b"Volume Name is : FIRST", r.stdout)  # a small member stays in memory
        finally:
            shutil.rmtree(big)

    def test_version_names_the_packings(self):
        self.assertIn(b"gzip, xz, bzip2, zstd, lzip; zip, 7z, rar, lha, cab, tar", run(["--version"], self.tmp).stdout)


if __name__ == "__main__":
    unittest.main()
