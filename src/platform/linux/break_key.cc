#include "platform/linux/break_key.h"

#include <csignal>

namespace norvask {
namespace {

// Set by the signal handler, cleared by TakeBreakRequest: the one flag that a
// signal handler may touch, unless the BreakKey notes breaks elsewhere.
volatile std::sig_atomic_t break_requested = 0;
// Where the handler notes a break. Its lowest bit is set and cleared in one
// atomic step each, so that the word's other bits, which its owner changes
// the same way, are never lost.
volatile std::sig_atomic_t* note_at = &break_requested;

extern "C" void NoteBreak(int /*signal*/) { __atomic_fetch_or(note_at, 1, __ATOMIC_RELAXED); }

}  // namespace

BreakKey::BreakKey(volatile sig_atomic_t* note) {
  note_at = note != nullptr ? note : &break_requested;
  struct sigaction action {};
  action.sa_handler = NoteBreak;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // a write or read under way goes on
  sigaction(SIGINT, &action, &previous_);
}

BreakKey::~BreakKey() {
  sigaction(SIGINT, &previous_, nullptr);
  note_at = &break_requested;
}

volatile sig_atomic_t* BreakRequestFlag() { return note_at; }

bool TakeBreakRequest() {
  if ((*note_at & 1) == 0) return false;
  __atomic_fetch_and(note_at, ~1, __ATOMIC_RELAXED);
  return true;
}

}  // namespace norvask
