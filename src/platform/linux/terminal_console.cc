/*
 * Text is converted to UTF-8 in one fixed buffer, and HandOver is the one place that writes it to
 * the descriptor. A failed write sets gone_, which is never cleared: from then on the writing
 * methods return false and what they buffer is dropped. PutLine has a short path for plain rows
 * and leaves the rest to PutLineSlowly; both count down rows_to_clock_, which HandOverIfDue sets
 * again after each clock read.
 */
#include "platform/linux/terminal_console.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>

#include "platform/linux/break_key.h"
#include "platform/linux/coarse_clock.h"
#include "platform/linux/cp437.h"
#include "platform/linux/fd_io.h"

namespace norvask {
namespace {

constexpr char kClearCodes[] = "\x1b[H\x1b[2J";

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool AtLeastApart(const timespec& earlier, const timespec& later, long nanos) {
  // The nanosecond part may be negative and then borrows from the seconds: from 10 s 980 ms to 11
  // s 30 ms is 1,000,000,000 - 950,000,000 = 50,000,000. The seconds are widened first, so that
  // the product does not overflow a 32-bit long.
  const long long diff = (static_cast<long long>(later.tv_sec) - earlier.tv_sec) * 1'000'000'000LL +
                         (later.tv_nsec - earlier.tv_nsec);
  return diff >= nanos;
}

}  // namespace

ConsoleTarget OpenConsoleTarget() {
  ConsoleTarget target;
  // The open fails when the process has no controlling terminal; the target then keeps its
  // defaults, descriptor 1 and is_terminal false.
  target.terminal.Reset(::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC));
  if (target.terminal.Valid()) {
    target.fd = target.terminal.Get();
    target.is_terminal = true;
  }
  return target;
}

TerminalConsole::TerminalConsole(int fd, bool is_terminal, const GlyphTable& glyphs)
    : glyphs_(glyphs),
      fd_(fd),
      is_terminal_(is_terminal),
      last_handover_(CoarseNow()),
      last_read_(last_handover_),
      buffer_(new char[kBufferSize]) {}

void TerminalConsole::Clear() {
  // sizeof counts the literal's closing null byte, which must not be sent.
  if (is_terminal_) Append(kClearCodes, sizeof kClearCodes - 1);
}

void TerminalConsole::AppendText(const char* text, size_t n) {
  while (n > 0 && !gone_) {
    if (kBufferSize - used_ < kMaxGlyphBytes) HandOver();
    // Room is counted in glyphs of the longest form, so the conversion cannot overrun the buffer.
    // The check above makes take at least 1, so the loop moves on.
    const size_t take = std::min(n, (kBufferSize - used_) / kMaxGlyphBytes);
    used_ += ToUtf8(glyphs_, text, take, buffer_.get() + used_);
    text += take;
    n -= take;
  }
}

bool TerminalConsole::Put(const char* text, size_t n) {
  AppendText(text, n);
  return HandOverIfDue();
}

bool TerminalConsole::NewLine() {
  Append("\r\n", 2);
  return HandOverIfDue();
}

bool TerminalConsole::PutLine(const char* text, size_t n) {
  // A row of plain characters, mostly, with room for it in the buffer and no
  // clock to read: moved straight in, with no call made.
  if (kBufferSize - used_ >= 80 + 2 && !gone_ && rows_to_clock_ > 1) [[likely]] {
    char* const out = buffer_.get() + used_;
    // A refused row leaves used_ as it was, so the slow path writes over whatever was moved here.
    if (MovePlainRow(text, n, out)) [[likely]] {
      out[n] = '\r';
      out[n + 1] = '\n';
      used_ += n + 2;
      --rows_to_clock_;
      return true;
    }
  }
  return PutLineSlowly(text, n);
}

bool TerminalConsole::PutLineSlowly(const char* text, size_t n) {
  // Converted straight into the buffer when it has room for the row's
  // longest form.
  if (n * kMaxGlyphBytes + 2 <= kBufferSize - used_ && !gone_) {
    char* const out = buffer_.get() + used_;
    const size_t k = ToUtf8(glyphs_, text, n, out);
    out[k] = '\r';
    out[k + 1] = '\n';
    used_ += k + 2;
  } else {
    AppendText(text, n);
    Append("\r\n", 2);
  }
  if (--rows_to_clock_ > 0) return !gone_;
  return HandOverIfDue();
}

bool TerminalConsole::Flush() { return used_ == 0 ? !gone_ : HandOver(); }

bool TerminalConsole::TakeBreak() { return TakeBreakRequest(); }

void TerminalConsole::Append(const char* bytes, size_t n) {
  // HandOver empties the buffer even when the write fails, so the copy below has room for the
  // short codes passed here.
  if (kBufferSize - used_ < n) HandOver();
  std::memcpy(buffer_.get() + used_, bytes, n);
  used_ += n;
}

bool TerminalConsole::HandOverIfDue() {
  if (gone_) return false;
  if (used_ == 0) return true;
  const timespec now = CoarseNow();
  rows_to_clock_ = SameTime(now, last_read_) ? kRowsPerClockRead : 1;
  last_read_ = now;
  if (!AtLeastApart(last_handover_, now, kHandOverNanos)) return true;
  return HandOver();
}

bool TerminalConsole::HandOver() {
  if (!gone_ && used_ > 0 && WriteAll(fd_, buffer_.get(), used_, kWaitForever) != 0) gone_ = true;
  // Emptied after a failure too: later text still finds room and is thrown away.
  used_ = 0;
  last_handover_ = CoarseNow();
  return !gone_;
}

}  // namespace norvask
