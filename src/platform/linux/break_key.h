// Ctrl-C as the DOS break key.
#pragma once

#include <signal.h>

namespace norvask {

// While a BreakKey lives, SIGINT ends nothing: it only notes a break, which
// the console hands to the DOS layer at its next write statement. The break
// is noted in the lowest bit of a word, the BreakKey's own or `note_at`
// (whose other bits stay as they are).
class BreakKey {
 public:
  explicit BreakKey(volatile sig_atomic_t* note_at = nullptr);
  ~BreakKey();
  BreakKey(const BreakKey&) = delete;
  BreakKey& operator=(const BreakKey&) = delete;

 private:
  struct sigaction previous_ {};
};

// True when a break was noted since the last call; clears the note.
bool TakeBreakRequest();

// The word whose lowest bit the SIGINT handler sets, for a reader that polls
// it directly.
volatile sig_atomic_t* BreakRequestFlag();

}  // namespace norvask
