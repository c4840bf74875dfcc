// The console on a Linux host: the controlling terminal, or standard output
// standing in for it.
#pragma once

#include <cstddef>
#include <ctime>
#include <memory>

#include "platform/devices.h"
#include "platform/linux/cp437.h"
#include "platform/unique_fd.h"

namespace norvask {

// Where the console's bytes go.
struct ConsoleTarget {
  UniqueFd terminal;  // holds /dev/tty when the process has one
  int fd = 1;         // the descriptor written: the terminal or standard output
  bool is_terminal = false;
};

// The controlling terminal when the process has one (even with standard output
// redirected), else standard output.
ConsoleTarget OpenConsoleTarget();

// Shows DOS text (code page 437 unless told) as UTF-8 glyphs on `fd`. Nothing but glyphs, CR LF
// and (on a terminal) the clear-screen codes is ever written. Output is
// buffered and handed over when the buffer fills, on Flush, and when a write
// comes 50 ms or more after the last hand-over. The clock is read at every
// Put and NewLine; of whole rows (PutLine) that come in quick succession only
// every kRowsPerClockRead-th reads it, and once a read finds the clock moved
// since the read before, every row does until one finds it still.
class TerminalConsole final : public ConsoleDevice {
 public:
  static constexpr size_t kBufferSize = size_t{32} * 1024;
  static constexpr int kRowsPerClockRead = 32;

  // `fd` is borrowed. Without `is_terminal`, Clear does nothing. `glyphs`
  // (the code page's) must outlive the console.
  TerminalConsole(int fd, bool is_terminal, const GlyphTable& glyphs = Cp437Glyphs());

  void Clear() override;
  bool Put(const char* text, size_t n) override;
  bool NewLine() override;
  bool PutLine(const char* text, size_t n) override;
  bool Flush() override;
  bool TakeBreak() override;

 private:
  // PutLine's long way: the row converted, the buffer handed over when it is
  // full, the clock read when it is time.
  [[gnu::noinline]] bool PutLineSlowly(const char* text, size_t n);
  // Converts and appends n characters.
  void AppendText(const char* text, size_t n);
  // Appends raw bytes that are known to be safe.
  void Append(const char* bytes, size_t n);
  // Reads the clock and hands the buffer over when 50 ms have passed since
  // the last hand-over.
  bool HandOverIfDue();
  bool HandOver();

  const GlyphTable& glyphs_;
  int fd_;
  bool is_terminal_;
  bool gone_ = false;  // the output failed for good
  size_t used_ = 0;
  timespec last_handover_{};
  timespec last_read_{};   // the clock at its last read
  int rows_to_clock_ = 1;  // PutLine reads the clock when this reaches 0
  std::unique_ptr<char[]> buffer_;
};

}  // namespace norvask
