#include "platform/linux/terminal_console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "platform/linux/break_key.h"
#include "platform/linux/cp437.h"
#include "test_files.h"

namespace norvask {
namespace {

using testing::Pipe;
using testing::ReadAvailable;

bool PutText(TerminalConsole& c, std::string_view text) { return c.Put(text.data(), text.size()); }

TEST(TerminalConsole, ShowsEveryByteAsItsGlyph) {
  Pipe pipe;
  TerminalConsole console(pipe.write.Get(), false);
  std::string all;
  std::string expected;
  for (int c = 0; c < 256; ++c) {
    all += static_cast<char>(c);
    expected.append(Cp437Glyph(static_cast<unsigned char>(c)).bytes,
                    Cp437Glyph(static_cast<unsigned char>(c)).len);
  }
  console.Clear();  // nothing: standard output stands in
  EXPECT_TRUE(PutText(console, all));
  EXPECT_TRUE(console.NewLine());
  EXPECT_TRUE(console.Flush());
  EXPECT_EQ(ReadAvailable(pipe.read.Get()), expected + "\r\n");
}

TEST(TerminalConsole, ClearsOnlyATerminal) {
  Pipe pipe;
  TerminalConsole console(pipe.write.Get(), true);
  console.Clear();
  EXPECT_TRUE(PutText(console, "x"));
  EXPECT_TRUE(console.Flush());
  EXPECT_EQ(ReadAvailable(pipe.read.Get()), "\x1b[H\x1b[2Jx");
}

TEST(TerminalConsole, HandsOverWhenTheBufferFills) {
  Pipe pipe;
  ::fcntl(pipe.write.Get(), F_SETPIPE_SZ, 1 << 20);
  TerminalConsole console(pipe.write.Get(), false);
  const std::string text(TerminalConsole::kBufferSize + 100, 'a');
  EXPECT_TRUE(PutText(console, text));
  const std::string before_flush = ReadAvailable(pipe.read.Get());
  EXPECT_GE(before_flush.size(), TerminalConsole::kBufferSize - kMaxGlyphBytes);
  EXPECT_TRUE(console.Flush());
  EXPECT_EQ(before_flush + ReadAvailable(pipe.read.Get()), text);
}

// A listing that trickles out still reaches the screen without a Flush: a
// write 50 ms or more after the last hand-over goes out with it.
TEST(TerminalConsole, HandsOverAfterAPause) {
  Pipe pipe;
  TerminalConsole console(pipe.write.Get(), false);
  EXPECT_TRUE(console.Flush());
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  EXPECT_TRUE(PutText(console, "late"));
  EXPECT_EQ(ReadAvailable(pipe.read.Get()), "late");
}

// Rows in quick succession read the clock only now and then, yet a pause is
// still seen: within kRowsPerClockRead rows after it, and then at the first
// row after the next pause, as rows that trickle out need.
TEST(TerminalConsole, RowsAfterAPauseAreHandedOver) {
  Pipe pipe;
  TerminalConsole console(pipe.write.Get(), false);
  const std::string row(60, 'r');
  std::string written;
  auto put_row = [&] {
    EXPECT_TRUE(console.PutLine(row.data(), row.size()));
    written += row + "\r\n";
  };
  for (int i = 0; i < 100; ++i) put_row();
  EXPECT_TRUE(console.Flush());
  EXPECT_EQ(ReadAvailable(pipe.read.Get()), written);
  written.clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  std::string received;
  for (int i = 0; i < TerminalConsole::kRowsPerClockRead && received.empty(); ++i) {
    put_row();
    received = ReadAvailable(pipe.read.Get());
  }
  EXPECT_EQ(received, written);
  written.clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  put_row();
  EXPECT_EQ(ReadAvailable(pipe.read.Get()), written);
}

// Standard output may be a shared non-blocking pipe: a full one is waited for.
TEST(TerminalConsole, WaitsForAFullNonBlockingPipe) {
  Pipe pipe;
  ::fcntl(pipe.write.Get(), F_SETPIPE_SZ, 4096);
  ::fcntl(pipe.write.Get(), F_SETFL, O_NONBLOCK);
  std::string received;
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = ::read(pipe.read.Get(), buf, sizeof buf)) > 0;)
      received.append(buf, static_cast<size_t>(n));
  });
  const std::string text(200'000, 'b');
  {
    TerminalConsole console(pipe.write.Get(), false);
    EXPECT_TRUE(PutText(console, text));
    EXPECT_TRUE(console.Flush());
  }
  pipe.write.Reset();
  reader.join();
  EXPECT_EQ(received, text);
}

TEST(TerminalConsole, ClosedOutputIsGoneForGood) {
  std::signal(SIGPIPE, SIG_IGN);
  Pipe pipe;
  TerminalConsole console(pipe.write.Get(), false);
  pipe.read.Reset();
  EXPECT_TRUE(console.Flush());  // nothing buffered, nothing written
  PutText(console, "lost");
  EXPECT_FALSE(console.Flush());
  EXPECT_FALSE(PutText(console, "more"));
  EXPECT_FALSE(console.NewLine());
  EXPECT_FALSE(console.Flush());
}

TEST(TerminalConsole, BreakKeyNotesCtrlCOnce) {
  Pipe pipe;
  TerminalConsole console(pipe.write.Get(), false);
  const BreakKey break_key;
  EXPECT_FALSE(console.TakeBreak());
  std::raise(SIGINT);
  EXPECT_TRUE(console.TakeBreak());
  EXPECT_FALSE(console.TakeBreak());
}

// Noted in the lowest bit of a word of its owner, whose other bits stay.
TEST(TerminalConsole, BreakKeyNotesInTheLowestBitOfAWord) {
  Pipe pipe;
  TerminalConsole console(pipe.write.Get(), false);
  volatile sig_atomic_t word = 6;
  {
    const BreakKey break_key(&word);
    EXPECT_EQ(BreakRequestFlag(), &word);
    EXPECT_FALSE(console.TakeBreak());
    std::raise(SIGINT);
    EXPECT_EQ(word, 7);
    EXPECT_TRUE(console.TakeBreak());
    EXPECT_EQ(word, 6);
  }
  EXPECT_NE(BreakRequestFlag(), &word) << "its own flag again once it is gone";
}

}  // namespace
}  // namespace norvask
