// The clock, the speaker and the drive paths.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/drives/drive_path.h"
#include "platform/linux/fd_io.h"
#include "platform/linux/system_clock.h"
#include "platform/linux/terminal_speaker.h"
#include "support/dos_status_print.h"
#include "test_files.h"

namespace norvask {
namespace {

// The console is handed over before each printer statement only when the two
// may reach one stream in which their order shows.
TEST(SameStream, OnlyWhereOrderCanShow) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // mkstemp writes the finished name over the six X characters, so both templates must be writable
  // arrays. The second open and the unlinks at the end then use the names it made.
  char name_a[] = "/tmp/norvask-same-XXXXXX";
  char name_b[] = "/tmp/norvask-same-XXXXXX";
  const int file_a = ::mkstemp(name_a);
  const int file_b = ::mkstemp(name_b);
  // A second open of the same name gives a descriptor with its own number and its own file offset,
  // so a match with file_a has to come from the file behind the two.
  const int file_a_again = ::open(name_a, O_WRONLY | O_APPEND);
  const int null_a = ::open("/dev/null", O_WRONLY);
  const int null_b = ::open("/dev/null", O_WRONLY);
  ASSERT_GE(file_a, 0);
  ASSERT_GE(file_b, 0);
  ASSERT_GE(file_a_again, 0);
  ASSERT_GE(null_b, 0);
  EXPECT_TRUE(SameStream(pipe_fds[1], pipe_fds[1]));
  EXPECT_TRUE(SameStream(file_a, file_a_again));
  EXPECT_FALSE(SameStream(file_a, file_b));
  EXPECT_FALSE(SameStream(file_a, pipe_fds[1]));
  // Both descriptors lead to the same device, yet the answer is false: what is written there is
  // discarded, so no order between two writers can show.
  EXPECT_FALSE(SameStream(null_a, null_b));
  for (int fd : {pipe_fds[0], pipe_fds[1], file_a, file_b, file_a_again, null_a, null_b}) ::close(fd);
  ::unlink(name_a);
  ::unlink(name_b);
}

using testing::ReadAvailable;
using testing::TempDir;

// A write(2) that is interrupted before every call it lets through, and
// takes at most three bytes at a time; or, told to, fails for good.
int g_write_calls = 0;
// The parity of g_write_calls picks the outcome: odd calls fail with EINTR, even ones write. The
// counter must be zeroed before a test uses this, or the sequence could begin with a write and the
// expected count would be off.
ssize_t InterruptedShortWrite(int fd, const void* data, size_t n) {
  if (++g_write_calls % 2 == 1) {
    errno = EINTR;
    return -1;
  }
  return ::write(fd, data, n < 3 ? n : 3);
}
// The call is counted although it fails, which lets the test tell a single attempt from a retry.
ssize_t FailingWrite(int /*fd*/, const void* /*data*/, size_t /*n*/) {
  ++g_write_calls;
  errno = EIO;
  return -1;
}

TEST(WriteAll, RetriesInterruptedAndShortWritesUntilAllIsWritten) {
  testing::Pipe pipe;
  g_write_calls = 0;
  ASSERT_EQ(WriteAll(pipe.write.Get(), "hello world", 11, kWaitForever, &InterruptedShortWrite), 0);
  EXPECT_EQ(g_write_calls, 8);  // 3 + 3 + 3 + 2 bytes, each after an EINTR
  // With no writer left, a read of an empty pipe returns 0 at once instead of blocking, so lost
  // output fails the next check rather than hanging the test.
  pipe.write.Reset();
  // Zero-filled and longer than the 11 bytes expected, so the text read is followed by a NUL for
  // the string comparison.
  char got[32] = {};
  EXPECT_EQ(::read(pipe.read.Get(), got, sizeof got), 11);
  EXPECT_STREQ(got, "hello world");
  g_write_calls = 0;
  EXPECT_EQ(WriteAll(pipe.write.Get(), "x", 1, kWaitForever, &FailingWrite), EIO);
  EXPECT_EQ(g_write_calls, 1) << "a failure other than EINTR is not retried";
}

// 2024-03-01 23:45:30.25 UTC, a Friday.
timespec FixedInstant() { return {1709336730, 250'000'000}; }

// The same instant read under each TZ: the local date, weekday and time.
TEST(SystemClock, FollowsTz) {
  struct TzCase {
    const char* tz;
    int year, month, day, day_of_week;
    int hour, minute;
  };
  // A POSIX TZ offset counts hours west of UTC, so its sign is the reverse of the name in
  // brackets: -5:30 is ahead of UTC, and 23:45 + 5:30 = 29:15 gives 05:15 on the 2nd. Weekdays
  // count from Sunday as 0, so Friday is 5 and that next day 6.
  const TzCase cases[] = {
      {"UTC0", 2024, 3, 1, 5, 23, 45},
      {"<+0530>-5:30", 2024, 3, 2, 6, 5, 15},  // past midnight: the next day
      {"<-10>10", 2024, 3, 1, 5, 13, 45},
  };
  const char* old_tz = std::getenv("TZ");
  // The string getenv points to may change once setenv runs, so the value is copied before the
  // loop. Afterwards old_tz only tells whether TZ was set at all.
  const std::string saved = old_tz != nullptr ? old_tz : "";
  for (const TzCase& c : cases) {
    SCOPED_TRACE(c.tz);
    ::setenv("TZ", c.tz, 1);
    SystemClock clock(&FixedInstant);
    const ClockDate d = clock.Date();
    const ClockTime t = clock.Time();
    EXPECT_EQ(d.year, c.year);
    EXPECT_EQ(d.month, c.month);
    EXPECT_EQ(d.day, c.day);
    EXPECT_EQ(d.day_of_week, c.day_of_week);
    EXPECT_EQ(t.hour, c.hour);
    EXPECT_EQ(t.minute, c.minute);
    // The offsets are whole minutes, so the seconds are alike in every case; 250,000,000 ns at
    // 10,000,000 to a hundredth make 25.
    EXPECT_EQ(t.second, 30);
    EXPECT_EQ(t.hundredths, 25);
  }
  if (old_tz != nullptr) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  // Changing the environment alone need not reach the C library's time zone state; this call makes
  // it read the restored TZ, so the last case does not linger into later tests.
  tzset();
  // Without an instant given, the host's clock.
  EXPECT_GE(SystemClock().Date().year, 2024);
}

TEST(TerminalSpeaker, RingsTheTerminalBellOnlyOnATerminal) {
  testing::Pipe pipe;
  {
    TerminalSpeaker speaker(pipe.write.Get(), true);  // not a console: no PC speaker
    speaker.Sound(220);
    speaker.NoSound();
    speaker.Sound(0);
  }
  {
    TerminalSpeaker speaker(pipe.write.Get(), false);
    speaker.Sound(220);
    speaker.NoSound();
  }
  // One bell stands for all five calls on both speakers, since they share the pipe: the first
  // Sound(220) rings, while NoSound, a frequency of 0 and the speaker made with false add nothing.
  // Both speakers are destroyed by now, so output from their destructors would be caught too.
  EXPECT_EQ(ReadAvailable(pipe.read.Get()), "\a");
}

TEST(DrivePath, SortsPathsWithoutOpeningThem) {
  TempDir dir;
  testing::WriteFile(dir.Path("image"), "x");
  ASSERT_EQ(::mkfifo(dir.Path("fifo").c_str(), 0600), 0);  // opening it would block
  // A relative link target is resolved from the link's own directory, so this finds the image
  // whatever the working directory is.
  ASSERT_EQ(::symlink("image", dir.Path("to-image").c_str()), 0);
  ASSERT_EQ(::symlink("nothing", dir.Path("dangling").c_str()), 0);
  // Links are judged by what they lead to, and one that leads nowhere counts as missing. So does
  // "image/x", which treats a regular file as a directory.
  const struct {
    std::string path;
    DrivePathKind kind;
  } cases[] = {
      {dir.Path(""), DrivePathKind::kDirectory},     {dir.Path("image"), DrivePathKind::kImage},
      {dir.Path("to-image"), DrivePathKind::kImage}, {dir.Path("fifo"), DrivePathKind::kRefused},
      {"/dev/null", DrivePathKind::kRefused},        {dir.Path("dangling"), DrivePathKind::kMissing},
      {dir.Path("none"), DrivePathKind::kMissing},   {dir.Path("image/x"), DrivePathKind::kMissing},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckDrivePath(c.path).kind, c.kind) << c.path;
  EXPECT_EQ(CheckDrivePath(dir.Path("none")).error, ENOENT);
  EXPECT_STREQ(CheckDrivePath(dir.Path("fifo")).what, "a FIFO");
}

TEST(DrivePath, BlockDeviceIsAnImage) {
  const std::string device = testing::AnyBlockDevice();
  if (device.empty()) GTEST_SKIP() << "no block device";
  EXPECT_EQ(CheckDrivePath(device).kind, DrivePathKind::kImage);
}

TEST(DrivePath, SocketIsRefused) {
  TempDir dir;
  const std::string path = dir.Path("sock");
  const UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // string::copy adds no terminator. The path must be strictly shorter than sun_path so that a
  // zero byte of the cleared address follows it; a scratch path that is too long stops the test
  // here.
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  path.copy(addr.sun_path, path.size());
  // Binding is what creates the socket's name in the file system; nothing needs to listen on it
  // for the path to be checked.
  ASSERT_EQ(::bind(sock.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(CheckDrivePath(path).kind, DrivePathKind::kRefused);
  EXPECT_STREQ(CheckDrivePath(path).what, "a socket");
}

TEST(DrivePath, DisklessVolumeIsNotReady) {
  const auto volume = MakeDisklessVolume();
  VolumeEntry entry;
  EXPECT_EQ(volume->Ready(), kNotReady);
  EXPECT_EQ(volume->CheckDir(""), kNotReady);
  EXPECT_EQ(volume->OpenDir(""), kNotReady);
  // After the failed OpenDir the listing simply ends, so a loop over entries stops as it would at
  // the end of a directory.
  EXPECT_EQ(volume->NextEntry(&entry), kNoMoreFiles);
  // No real size is negative, so -1 cannot be mistaken for a disk of 0 bytes.
  EXPECT_EQ(volume->Space().total, -1);
}

}  // namespace
}  // namespace norvask
