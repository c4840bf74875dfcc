#include "platform/linux/host_printer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "support/dos_status_print.h"
#include "test_files.h"

namespace norvask {
namespace testing {

RawPty::RawPty() {
  master.Reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master.Valid() || ::grantpt(master.Get()) != 0 || ::unlockpt(master.Get()) != 0) return;
  slave_path = ::ptsname(master.Get());
  const UniqueFd slave(::open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  termios t{};
  ::tcgetattr(slave.Get(), &t);
  ::cfmakeraw(&t);
  ::tcsetattr(slave.Get(), TCSANOW, &t);
}

}  // namespace testing

namespace {

using testing::ReadAvailable;
using testing::ReadFile;
using testing::TempDir;

DosStatus WriteText(PrinterDevice& p, std::string_view text) {
  size_t taken = 0;
  return p.Write(text.data(), text.size(), &taken, nullptr);
}

TEST(HostPrinter, FileGetsUtf8AppendedAfterWhatItHeld) {
  TempDir dir;
  const std::string path = dir.Path("lpt1.txt");
  testing::WriteFile(path, "earlier\r\n");
  const auto printer = OpenPrinter(path, false);
  EXPECT_EQ(WriteText(*printer, "A\x82\xB3\x1b\r\n"), kOk);
  EXPECT_EQ(WriteText(*printer, "B"), kOk);
  EXPECT_EQ(ReadFile(path), "earlier\r\nAé│←\r\nB");
}

TEST(HostPrinter, FileIsCreatedOnlyWhenAsked) {
  TempDir dir;
  EXPECT_EQ(WriteText(*OpenPrinter(dir.Path("no"), false), "x"), kNotReady);
  EXPECT_FALSE(std::filesystem::exists(dir.Path("no")));
  EXPECT_EQ(WriteText(*OpenPrinter(dir.Path("yes"), true), "x"), kOk);
  EXPECT_EQ(ReadFile(dir.Path("yes")), "x");
}

TEST(HostPrinter, LongStatementArrivesWhole) {
  TempDir dir;
  const std::string path = dir.Path("long");
  const std::string text(10000, '\xDB');
  EXPECT_EQ(WriteText(*OpenPrinter(path, true), text), kOk);
  std::string expected;
  for (size_t i = 0; i < text.size(); ++i) expected += "█";
  EXPECT_EQ(ReadFile(path), expected);
}

// A printer that takes bytes slowly (here a FIFO with a small buffer) is
// waited for: it is busy, not off-line.
TEST(HostPrinter, BusyPrinterIsWaitedFor) {
  TempDir dir;
  const std::string fifo = dir.Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  auto printer = OpenPrinter(fifo, false);
  ::fcntl(printer->Fd(), F_SETPIPE_SZ, 4096);
  ::fcntl(reader.Get(), F_SETFL, 0);
  std::string received;
  std::thread drain([&] {
    char buf[512];
    for (ssize_t n; (n = ::read(reader.Get(), buf, sizeof buf)) > 0;)
      received.append(buf, static_cast<size_t>(n));
  });
  const std::string text(100'000, 'p');
  const DosStatus status = WriteText(*printer, text);
  printer.reset();  // the end of the stream for the reader
  drain.join();
  EXPECT_EQ(status, kOk);
  EXPECT_EQ(received, text);
}

TEST(HostPrinter, CharacterDeviceGetsRawBytes) {
  testing::RawPty pty;
  ASSERT_FALSE(pty.slave_path.empty());
  const auto printer = OpenPrinter(pty.slave_path, false);
  EXPECT_EQ(WriteText(*printer, "A\x82\xB3\x1b\r\n"), kOk);
  EXPECT_EQ(ReadAvailable(pty.master.Get()), "A\x82\xB3\x1b\r\n");
}

TEST(HostPrinter, StandardOutputGetsUtf8) {
  testing::Pipe pipe;
  std::fflush(stdout);
  const UniqueFd saved(::dup(STDOUT_FILENO));
  ::dup2(pipe.write.Get(), STDOUT_FILENO);
  const DosStatus status = WriteText(*OpenPrinter("-", false), "\x82\r\n");
  ::dup2(saved.Get(), STDOUT_FILENO);
  EXPECT_EQ(status, kOk);
  EXPECT_EQ(ReadAvailable(pipe.read.Get()), "é\r\n");
}

TEST(HostPrinter, DriveIsNeverAPrinter) {
  const std::string device = testing::AnyBlockDevice();
  if (device.empty()) GTEST_SKIP() << "no block device";
  EXPECT_EQ(WriteText(*OpenPrinter(device, true), "x"), kNotReady);
}

// Each failure maps to the status a DOS printer gives.
TEST(HostPrinter, FailuresGiveDosStatus) {
  TempDir dir;
  const std::string fifo = dir.Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(WriteText(*OpenPrinter("/dev/full", false), "x"), kOutOfPaper);
  EXPECT_EQ(WriteText(*OpenPrinter(dir.Path("none/x"), true), "x"), kNotReady);
  EXPECT_EQ(WriteText(*OpenPrinter(dir.Path(""), true), "x"), kNotReady);  // a directory
  EXPECT_EQ(WriteText(*OpenPrinter(fifo, false), "x"), kNotReady);         // nobody reads
  {
    // A reader that never reads: the full FIFO is waited for only so long.
    const UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    const auto printer = OpenPrinter(fifo, false, /*patience_ms=*/20);
    EXPECT_EQ(WriteText(*printer, std::string(1 << 20, 'x')), kNotReady);
  }
  {
    // A pseudo-terminal whose other end is gone fails as a printer off-line does.
    testing::RawPty pty;
    const auto printer = OpenPrinter(pty.slave_path, false);
    pty.master.Reset();
    EXPECT_EQ(WriteText(*printer, "x"), kWriteFault);
  }
  std::signal(SIGPIPE, SIG_IGN);
  testing::Pipe pipe;
  const std::string pipe_path = "/proc/self/fd/" + std::to_string(pipe.write.Get());
  const auto printer = OpenPrinter(pipe_path, false);
  pipe.read.Reset();
  EXPECT_EQ(WriteText(*printer, "x"), kGeneralFailure);  // EPIPE
}

// Records how far the printer had got each time it was about to wait.
struct WaitLog final : PrinterWatcher {
  std::vector<size_t> taken;
  void BeforeWait(size_t t) override { taken.push_back(t); }
};

// A full FIFO: the printer tells how far it got before each wait, whether the
// reader then drains it (the write completes) or never reads (not ready).
TEST(HostPrinter, FullPrinterSaysHowFarItGotBeforeWaiting) {
  for (const bool drained : {true, false}) {
    SCOPED_TRACE(drained ? "read slowly" : "never read");
    TempDir dir;
    const std::string fifo = dir.Path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    auto printer = OpenPrinter(fifo, false, drained ? kPrinterPatienceMs : 20);
    ASSERT_EQ(::fcntl(printer->Fd(), F_SETPIPE_SZ, 4096), 4096);
    ::fcntl(reader.Get(), F_SETFL, 0);
    std::string received;
    std::thread drain;
    if (drained) {
      drain = std::thread([&] {
        char buf[1024];
        for (ssize_t n; (n = ::read(reader.Get(), buf, sizeof buf)) > 0;) {
          received.append(buf, static_cast<size_t>(n));
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      });
    }
    const std::string text(40'000, 'p');
    WaitLog log;
    size_t taken = 0;
    const DosStatus status = printer->Write(text.data(), text.size(), &taken, &log);
    printer.reset();
    if (drain.joinable()) drain.join();
    ASSERT_FALSE(log.taken.empty());
    EXPECT_EQ(log.taken.front(), 4096U);  // a short write first, then the wait
    for (size_t i = 1; i < log.taken.size(); ++i) EXPECT_GE(log.taken[i], log.taken[i - 1]);
    if (drained) {
      EXPECT_EQ(status, kOk);
      EXPECT_EQ(taken, text.size());
      EXPECT_EQ(received, text);
    } else {
      EXPECT_EQ(status, kNotReady);
      EXPECT_EQ(taken, 4096U);
    }
  }
}

// A file that stops taking bytes inside a statement (a file-size limit here,
// a full file system alike): the printer says how much of the text went out
// whole, and taking the statement back leaves the file as it was before it,
// also when the limit cut a glyph in two.
TEST(HostPrinter, StatementCutShortIsTakenBackFromAFile) {
  struct Case {
    const char* what;
    std::string before, text;  // text: the statements already taken, then the one that fails
    size_t failed_at;          // where the failing statement begins in text
    off_t limit;               // the file's size limit
    size_t taken;
  };
  const Case cases[] = {
      {"inside a plain statement", "old\r\n", "AAAA\r\nBBBB", 6, 5 + 8, 8},
      {"inside a glyph", "", "AAAA\xDB\xDB\xDB", 4, 4 + 7, 6},
      {"at the statement's first byte", "", "AAAABBBB", 4, 4, 4},
  };
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.Path("lpt1.txt");
    testing::WriteFile(path, c.before);
    const auto printer = OpenPrinter(path, false);
    rlimit limit = saved;
    limit.rlim_cur = static_cast<rlim_t>(c.limit);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    size_t taken = 0;
    const DosStatus status = printer->Write(c.text.data(), c.text.size(), &taken, nullptr);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_NE(status, kOk);
    EXPECT_EQ(taken, c.taken);
    printer->TakeBack(c.text.data() + c.failed_at, taken - c.failed_at);
    EXPECT_EQ(ReadFile(path), c.before + c.text.substr(0, c.failed_at));
  }
  std::signal(SIGXFSZ, old_handler);
}

}  // namespace
}  // namespace norvask
