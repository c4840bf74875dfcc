// The write statement itself: inline, so that the common case (a statement
// that fits the screen row, or joins the printer statements gathered) stays
// in the caller. The layout of its items is in statement_layout.h; the same
// rule holds here: measure with callgrind before changing it.
#pragma once

#include <csignal>
#include <initializer_list>

#include "platform/dos/run_state.h"
#include "platform/dos/statement_layout.h"

namespace norvask::dos {

enum class TextChannel : uint8_t { kScreen, kPrinter };

namespace detail {

// Asks the console whether a break came since the last console statement, or
// reads a raised flag; a break taken ends the run ("^C", exit code 255).
void CheckBreak();
// Ends a screen statement of n characters laid out behind the row's text:
// wraps it into rows of 80 and ends the row when asked.
void FinishScreenStatement(int n, bool line_end);
// Ends a printer statement of n characters, its line end included, laid out
// behind the printer text gathered; `routine` names the I/O check that
// follows it (nullptr: none known). Hands the text over when it is due.
void FinishPrinterStatement(int n, const char* routine);

// One write statement, with a line end (carriage return, line feed) or not.
// Does nothing while a failure is pending. `routine` names the I/O check that
// follows a printer statement, for a failure that the device reports later.
[[gnu::always_inline]] inline void WriteStatement(TextChannel channel, std::initializer_list<WriteItem> items,
                                                  bool line_end, const char* routine) {
  Channels& c = run.chan;
  if (channel == TextChannel::kPrinter) {
    if (io_status != 0) return;
    char* const text = c.printer + c.printed;
    int n = Format(items, text);
    if (line_end) {
      if (n + 2 > kStatementCapacity) n = kStatementCapacity - 2;
      text[n] = '\r';
      text[n + 1] = '\n';
      n += 2;
    }
    // The common case: one more statement joins those gathered, noting
    // where the screen stood.
    if (static_cast<unsigned>(c.count - 1) < static_cast<unsigned>(c.room) && routine != nullptr) {
      c.printed += n;
      c.statements[c.count++] = {static_cast<uint32_t>(c.printed),   c.held,
                                 static_cast<uint16_t>(c.held_rows), static_cast<uint8_t>(c.column),
                                 static_cast<uint8_t>(c.handed),     routine};
      if (c.printed < c.batch) return;
      c.printed -= n;
      --c.count;
    }
    FinishPrinterStatement(n, routine);
    return;
  }
  // Laid out behind the row's text first: nothing is shown until the column
  // moves, so a break or a pending failure leaves the screen as it was.
  const int n = Format(items, c.row + c.column);
  volatile std::sig_atomic_t* flag = c.break_flag;
  if (flag == nullptr || *flag != 0) CheckBreak();
  if (io_status != 0) return;
  if (c.column + n < kScreenColumns && !line_end) {
    c.column += n;  // the common case: the statement is already in place
    return;
  }
  FinishScreenStatement(n, line_end);
}

[[noreturn]] void StopOnPending(const char* routine);

}  // namespace detail
}  // namespace norvask::dos
