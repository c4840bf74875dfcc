// The terminal's own echo of Ctrl-C, turned off for the run.
#pragma once

#include <termios.h>

namespace norvask {

// The break is shown by the program itself ("^C" and a line end), so while a
// TerminalEchoGuard lives the terminal does not echo control keys as well
// (ECHOCTL off). Only a terminal whose foreground the process is, is touched;
// the old modes come back when the guard goes.
class TerminalEchoGuard {
 public:
  // `fd` is borrowed: the console's terminal, or -1 for none.
  explicit TerminalEchoGuard(int fd);
  ~TerminalEchoGuard();
  TerminalEchoGuard(const TerminalEchoGuard&) = delete;
  TerminalEchoGuard& operator=(const TerminalEchoGuard&) = delete;

 private:
  int fd_ = -1;  // -1 when nothing was changed
  termios saved_{};
};

}  // namespace norvask
