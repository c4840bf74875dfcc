#include "platform/linux/host_printer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>

#include <csignal>
#include <string>
#include <thread>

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

int WriteText(PrinterDevice& p, std::string_view text) {
  size_t taken = 0;
  return p.Write(text.data(), text.size(), &taken, nullptr);
}

TEST(HostPrinter, FileGetsUtf8AppendedAfterWhatItHeld) {
  TempDir dir;
  const std::string path = dir.Path("lpt1.txt");
  testing::WriteFile(path, "earlier\r\n");
  const auto printer = OpenPrinter(path, false);
  EXPECT_EQ(WriteText(*printer, "A\x82\xB3\x1b\r\n"), 0);
  EXPECT_EQ(WriteText(*printer, "B"), 0);
  EXPECT_EQ(ReadFile(path), "earlier\r\nAé│←\r\nB");
}

TEST(HostPrinter, FileIsCreatedOnlyWhenAsked) {
  TempDir dir;
  EXPECT_EQ(WriteText(*OpenPrinter(dir.Path("no"), false), "x"), kNotReady);
  EXPECT_FALSE(std::filesystem::exists(dir.Path("no")));
  EXPECT_EQ(WriteText(*OpenPrinter(dir.Path("yes"), true), "x"), 0);
  EXPECT_EQ(ReadFile(dir.Path("yes")), "x");
}

TEST(HostPrinter, LongStatementArrivesWhole) {
  TempDir dir;
  const std::string path = dir.Path("long");
  const std::string text(10000, '\xDB');
  EXPECT_EQ(WriteText(*OpenPrinter(path, true), text), 0);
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
  const int status = WriteText(*printer, text);
  printer.reset();  // the end of the stream for the reader
  drain.join();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(received, text);
}

TEST(HostPrinter, CharacterDeviceGetsRawBytes) {
  testing::RawPty pty;
  ASSERT_FALSE(pty.slave_path.empty());
  const auto printer = OpenPrinter(pty.slave_path, false);
  EXPECT_EQ(WriteText(*printer, "A\x82\xB3\x1b\r\n"), 0);
  EXPECT_EQ(ReadAvailable(pty.master.Get()), "A\x82\xB3\x1b\r\n");
}

TEST(HostPrinter, StandardOutputGetsUtf8) {
  testing::Pipe pipe;
  std::fflush(stdout);
  const UniqueFd saved(::dup(STDOUT_FILENO));
  ::dup2(pipe.write.Get(), STDOUT_FILENO);
  const int status = WriteText(*OpenPrinter("-", false), "\x82\r\n");
  ::dup2(saved.Get(), STDOUT_FILENO);
  EXPECT_EQ(status, 0);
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

}  // namespace
}  // namespace norvask
