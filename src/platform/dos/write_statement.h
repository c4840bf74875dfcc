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

// Ends a printer statement of n characters laid out at text, behind the
// printer text gathered: adds the line end when asked, and lets it join the
// statements gathered, noting the screen's column.
[[gnu::always_inline]] inline void EndPrinterStatement(char* text, int n, bool line_end,
                                                       const char* routine) {
  Channels& c = run.chan;
  if (line_end) {
    if (n + 2 > kStatementCapacity) n = kStatementCapacity - 2;
    text[n] = '\r';
    text[n + 1] = '\n';
    n += 2;
  }
  // The common case: one more statement joins those gathered, and the batch
  // is not full with it. Each has one character at least, so the statements
  // gathered never outnumber the characters.
  char* const end = text + static_cast<unsigned>(n);
  if (n > 0 && end < c.batch_end && routine != nullptr) [[likely]] {
    *c.next++ = {routine, PrintedStatement::Low(end), static_cast<uint8_t>(c.column)};
    c.printed = end;
    return;
  }
  FinishPrinterStatement(n, routine);
}

// The long way of a screen statement of n characters: acts on a break,
// does nothing while a failure is pending, and wraps the row or ends it.
void EndScreenStatementSlowly(int n, bool line_end);
// Hands the row to the screen and starts the next one at column 1.
void EndRow();

// Ends a screen statement of n characters laid out behind the row's text.
// Nothing is shown until the column moves, so a break or a pending failure
// leaves the screen as it was. The common case, a statement that stays
// inside the row with the gate shut, is one test of the gate and one of the
// column, and a line end then ends the row at once.
[[gnu::always_inline]] inline void EndScreenStatement(int n, bool line_end) {
  Channels& c = run.chan;
  const int end = c.column + n;
  if (console_gate == 0 && end < kScreenColumns) [[likely]] {
    // The gate is never 0 while a failure is pending: the I/O check after
    // the statement has nothing to test.
    if (io_status != kOk) __builtin_unreachable();
    c.column = end;  // the statement is already in place
    if (line_end) EndRow();
    return;
  }
  EndScreenStatementSlowly(n, line_end);
}

// One write statement, with a line end (carriage return, line feed) or not.
// Does nothing while a failure is pending. `routine` names the I/O check that
// follows a printer statement, for a failure that the device reports later.
[[gnu::always_inline]] inline void WriteStatement(TextChannel channel, std::initializer_list<WriteItem> items,
                                                  bool line_end, const char* routine) {
  Channels& c = run.chan;
  if (channel == TextChannel::kPrinter) {
    if (io_status != kOk) return;
    char* const text = c.printed;
    EndPrinterStatement(text, Format(items, text), line_end, routine);
    return;
  }
  EndScreenStatement(Format(items, screen_row + c.column), line_end);
}

// A screen statement whose characters are kept, for the same statement on
// the printer that follows it (WriteKeptStatement): laid out once, each item
// stored both in the row and where the printer's statement goes, before the
// screen's statement ends, as the row moves when it wraps; should the
// screen's statement hand the gathered text over, they move with the place
// (EmptyJournal). Gives their number.
[[gnu::always_inline]] inline int WriteScreenKept(std::initializer_list<WriteItem> items, bool line_end) {
  Channels& c = run.chan;
  const int n = FormatTwice(items, screen_row + c.column, c.printed);
  EndScreenStatement(n, line_end);
  return n;
}

// The printer statement of the n characters that the kept screen statement
// before it laid out.
[[gnu::always_inline]] inline void WriteKeptStatement(int n, bool line_end, const char* routine) {
  Channels& c = run.chan;
  if (io_status != kOk) return;
  EndPrinterStatement(c.printed, n, line_end, routine);
}

[[noreturn]] void StopOnPending(const char* routine);

}  // namespace detail
}  // namespace norvask::dos
