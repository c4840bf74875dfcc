#include "platform/linux/break_key.h"

#include <csignal>

namespace norvask {
namespace {

// Set by the signal handler, cleared by TakeBreakRequest: the one flag that a
// signal handler may touch.
volatile std::sig_atomic_t break_requested = 0;

extern "C" void NoteBreak(int /*signal*/) { break_requested = 1; }

}  // namespace

BreakKey::BreakKey() {
  struct sigaction action {};
  action.sa_handler = NoteBreak;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // a write or read under way goes on
  sigaction(SIGINT, &action, &previous_);
}

BreakKey::~BreakKey() { sigaction(SIGINT, &previous_, nullptr); }

volatile sig_atomic_t* BreakRequestFlag() { return &break_requested; }

bool TakeBreakRequest() {
  if (break_requested == 0) return false;
  break_requested = 0;
  return true;
}

}  // namespace norvask
