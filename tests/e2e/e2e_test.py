#!/usr/bin/env python3
"""End-to-end tests of the norvask binary.

Usage: e2e_test.py NORVASK [unittest arguments, e.g. a test class name]

Every run but the terminal ones starts in a new session, without a
controlling terminal, so that standard output stands in for the console.
"""

import fcntl
import hashlib
import os
import pty
import resource
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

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

    def test_printer_that_cannot_be_opened_is_not_ready(self):
        r = run(["--printer=" + os.path.join(self.tmp, "no", "such", "dir"), "/P"], self.tree)
        self.assertEqual(r.returncode, 152, r.stderr)
        self.assertIn(b"Runtime error 152 at ", r.stdout)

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
            self.assertEqual(v.stdout, b"norvask %s\n" % expected.encode())
        self.assertRegex(v.stdout.decode(), r"^norvask \d+\.\d+\.\d+\n$")

    def test_bad_host_options_exit_2_with_one_line(self):
        for args in (["--bogus"], ["--drive"], ["--drive", "1=/tmp"], ["--drive=D"], ["--help=x"],
                     ["--partition", "D=9"], ["/W", "--printer="]):
            with self.subTest(args=args):
                r = run(args, self.tree)
                self.assertEqual(r.returncode, 2)
                self.assertEqual(r.stdout, b"")
                self.assertTrue(r.stderr.startswith(b"norvask: "), r.stderr)
                self.assertEqual(r.stderr.count(b"\n"), 1, r.stderr)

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


@unittest.skipUnless(shutil.which("mkfs.fat") and shutil.which("mcopy"), "needs dosfstools and mtools")
class ImageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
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

    def test_image_without_a_file_system_is_a_drive_without_a_disk(self):
        junk = os.path.join(self.tmp, "junk.img")
        with open(junk, "wb") as f:
            f.write(b"\xf6" * 65536)
        r = run(["--drive", "D=" + junk, "d"], self.tmp)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"drive D:", r.stderr)
        self.assertIn(junk.encode(), r.stderr)
        self.assertIn(b'Your Computer does not have a "D" Drive', r.stdout)


class PtyRun:
    """norvask with a pseudo-terminal as its controlling terminal and stdout
    sent elsewhere."""

    def __init__(self, args, cwd, stdout, address_space_kib=None):
        self.master, slave = pty.openpty()
        attrs = termios.tcgetattr(slave)
        attrs[1] &= ~termios.OPOST  # what the program writes arrives as it is
        attrs[3] &= ~termios.ECHO   # and nothing else does
        termios.tcsetattr(slave, termios.TCSANOW, attrs)
        def child():
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            if address_space_kib is not None:
                resource.setrlimit(resource.RLIMIT_AS, (address_space_kib * 1024, address_space_kib * 1024))

        self.proc = subprocess.Popen([BINARY] + args, cwd=cwd, env=ENV, stdin=slave, stdout=stdout, stderr=slave,
                                     start_new_session=True, preexec_fn=child)
        os.close(slave)

    def read(self, at_least=None):
        """Reads until EOF, or until at least `at_least` bytes came."""
        data = b""
        while at_least is None or len(data) < at_least:
            ready, _, _ = select.select([self.master], [], [], 60)
            if not ready:
                raise TimeoutError("norvask wrote nothing for 60 s")
            try:
                chunk = os.read(self.master, 65536)
            except OSError:  # EIO: the terminal's last user has gone
                break
            if not chunk:
                break
            data += chunk
        return data

    def close(self):
        os.close(self.master)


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

    def test_ctrl_c_breaks_the_listing(self):
        big = os.path.join(self.tmp, "many")
        os.mkdir(big)
        for d in range(100):
            sub = os.path.join(big, "d%03d" % d)
            os.mkdir(sub)
            for i in range(100):
                open(os.path.join(sub, "file%04d.txt" % i), "w").close()
        run_ = PtyRun([], big, subprocess.DEVNULL)
        # The listing (about 700 KB) is far larger than what the terminal and
        # the console buffer hold, so norvask waits for the reader and cannot
        # finish before the break is read.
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


if __name__ == "__main__":
    unittest.main()
