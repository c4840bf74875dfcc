#include "platform/linux/terminal_modes.h"

#include <unistd.h>

namespace norvask {

TerminalEchoGuard::TerminalEchoGuard(int fd) {
  // A process in the background would be stopped by SIGTTOU for changing
  // the modes: leave its terminal alone.
  if (fd < 0 || ::tcgetpgrp(fd) != ::getpgrp() || ::tcgetattr(fd, &saved_) != 0) return;
  if ((saved_.c_lflag & ECHOCTL) == 0) return;
  termios quiet = saved_;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
  if (::tcsetattr(fd, TCSANOW, &quiet) == 0) fd_ = fd;
}

TerminalEchoGuard::~TerminalEchoGuard() {
  if (fd_ >= 0) ::tcsetattr(fd_, TCSANOW, &saved_);
}

}  // namespace norvask
