// The terminal's own echo of Ctrl-C, turned off for the run and given back
// whatever ends or stops it.
#pragma once

namespace norvask {

// The break is shown by the program itself ("^C" and a line end), so while a
// TerminalEchoGuard lives the terminal does not echo control keys as well
// (ECHOCTL off). Only a terminal whose foreground the process is, is touched;
// the old modes come back when the guard goes, and also:
// - before a signal ends the process: the signal is then raised again with the
//   action it had before, so the process still ends by it (a shell reports
//   128 + N); a fault (SIGSEGV and the like) comes back to its old handler;
// - while the process is stopped (SIGTSTP, Ctrl-Z): ECHOCTL goes off again
//   when it is continued in the foreground (SIGCONT).
// Signals that were ignored when the guard came (SIGPIPE and SIGXFSZ by the
// program, SIGHUP under nohup) stay ignored; SIGINT is the break key's. One
// guard at a time: the signals' handlers belong to the process.
class TerminalEchoGuard {
 public:
  // `fd` is borrowed: the console's terminal, or -1 for none.
  explicit TerminalEchoGuard(int fd);
  ~TerminalEchoGuard();
  TerminalEchoGuard(const TerminalEchoGuard&) = delete;
  TerminalEchoGuard& operator=(const TerminalEchoGuard&) = delete;

 private:
  bool installed_ = false;  // the handlers are in place
};

}  // namespace norvask
