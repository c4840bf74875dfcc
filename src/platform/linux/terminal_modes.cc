#include "platform/linux/terminal_modes.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace norvask {
namespace {

// What the signal handlers need in order to give the terminal back. Signal
// handlers see nothing but process-wide state, hence this one record; the
// guard fills it before any handler can run and empties it after the last.
struct Held {
  int fd = -1;                           // the terminal; -1 while no guard lives
  termios saved{};                       // its modes before ECHOCTL went off
  volatile sig_atomic_t quiet = 0;       // 1 while ECHOCTL is off by the guard
  struct sigaction previous[NSIG] = {};  // the actions the handlers replaced
  bool handled[NSIG] = {};               // which signals have a handler here
};
Held held;

// The signals whose default action ends the process, but SIGINT (the break
// key) and SIGKILL (which no one can catch); the real-time ones are added at
// run time, since SIGRTMIN is no constant.
constexpr int kEndingSignals[] = {SIGHUP,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT, SIGBUS,  SIGFPE,
                                  SIGSEGV, SIGUSR1, SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT,
                                  SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

bool InForeground() { return ::tcgetpgrp(held.fd) == ::getpgrp(); }

// The modes from before, if the guard changed them. Safe in a signal handler.
void GiveBack() {
  if (held.quiet == 0) return;
  ::tcsetattr(held.fd, TCSANOW, &held.saved);
  held.quiet = 0;
}

// ECHOCTL off, when the process is the terminal's foreground and the terminal
// echoes control keys: so at the start, and again after a stop, keeping the
// modes found then as the ones to give back. Safe in a signal handler.
void TakeQuiet() {
  // A process in the background would be stopped by SIGTTOU for changing
  // the modes: leave its terminal alone.
  if (held.fd < 0 || held.quiet != 0 || !InForeground()) return;
  termios now{};
  if (::tcgetattr(held.fd, &now) != 0 || (now.c_lflag & ECHOCTL) == 0) return;
  held.saved = now;
  now.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
  if (::tcsetattr(held.fd, TCSANOW, &now) == 0) held.quiet = 1;
}

// Every signal the guard handles, and SIGTTOU, so that giving the modes back
// from the background does not stop the process.
sigset_t GuardedSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (held.handled[sig]) sigaddset(&set, sig);
  }
  sigaddset(&set, SIGTTOU);
  return set;
}

extern "C" void OnEndingSignal(int sig, siginfo_t* info, void* /*context*/) {
  const int saved_errno = errno;
  GiveBack();
  ::sigaction(sig, &held.previous[sig], nullptr);
  // A fault comes again by itself when the instruction that made it runs
  // again; any other signal is raised again, to come as soon as this handler
  // returns.
  const bool fault = (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL) && info != nullptr &&
                     info->si_code > 0;
  if (!fault) ::raise(sig);
  errno = saved_errno;
}

void Install(int sig, void (*handler)(int, siginfo_t*, void*), const sigset_t& mask) {
  struct sigaction action {};
  action.sa_sigaction = handler;
  action.sa_mask = mask;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  ::sigaction(sig, &action, nullptr);
}

extern "C" void OnStop(int /*sig*/, siginfo_t* /*info*/, void* /*context*/) {
  const int saved_errno = errno;
  GiveBack();
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGTSTP, &stop, nullptr);
  sigset_t just_stop;
  sigemptyset(&just_stop);
  sigaddset(&just_stop, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &just_stop, nullptr);
  // Stops here; the kernel lets an orphaned process group (no shell to
  // continue it) go on at once instead.
  ::raise(SIGTSTP);
  ::sigprocmask(SIG_BLOCK, &just_stop, nullptr);
  Install(SIGTSTP, OnStop, GuardedSet());
  TakeQuiet();
  errno = saved_errno;
}

extern "C" void OnContinue(int /*sig*/, siginfo_t* /*info*/, void* /*context*/) {
  const int saved_errno = errno;
  TakeQuiet();
  errno = saved_errno;
}

// Takes `sig` over unless it is ignored; remembers its old action.
void TakeOver(int sig) {
  struct sigaction old {};
  if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
  held.previous[sig] = old;
  held.handled[sig] = true;
}

}  // namespace

TerminalEchoGuard::TerminalEchoGuard(int fd) {
  if (fd < 0 || held.fd >= 0) return;
  for (const int sig : kEndingSignals) TakeOver(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) TakeOver(sig);
  TakeOver(SIGTSTP);
  TakeOver(SIGCONT);
  const sigset_t mask = GuardedSet();
  sigset_t old_mask;
  ::sigprocmask(SIG_BLOCK, &mask, &old_mask);
  held.fd = fd;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (!held.handled[sig]) continue;
    Install(sig, sig == SIGTSTP ? OnStop : sig == SIGCONT ? OnContinue : OnEndingSignal, mask);
  }
  TakeQuiet();
  installed_ = true;
  ::sigprocmask(SIG_SETMASK, &old_mask, nullptr);
}

TerminalEchoGuard::~TerminalEchoGuard() {
  if (!installed_) return;
  const sigset_t mask = GuardedSet();
  sigset_t old_mask;
  ::sigprocmask(SIG_BLOCK, &mask, &old_mask);
  GiveBack();
  for (int sig = 1; sig < NSIG; ++sig) {
    if (!held.handled[sig]) continue;
    ::sigaction(sig, &held.previous[sig], nullptr);
    held.handled[sig] = false;
  }
  held.fd = -1;
  // A signal that came meanwhile now meets its old action, the modes given back.
  ::sigprocmask(SIG_SETMASK, &old_mask, nullptr);
}

}  // namespace norvask
