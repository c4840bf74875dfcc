// The console and printer statements: the screen row wrapped at column 80,
// printer statements gathered into one hand-over with the screen held behind
// them, the break, clearing the screen, sound.
#include "platform/dos/console.h"

#include <algorithm>
#include <cstring>

#include "platform/dos.h"
#include "platform/dos/run_end.h"
#include "platform/dos/run_state.h"

namespace norvask::dos {
namespace detail {

namespace {

Channels& chan = run.chan;
Journal& jn = run.journal;
RunState& g = run;

// Keeps n characters of the row (at most 80, in screen_row, which has room
// behind them) for the screen behind the printer statements gathered.
[[gnu::always_inline]] inline void Hold(const char* text, size_t n) {
  char* const to = jn.screen + jn.held;
  if (n <= kScreenColumns) [[likely]] {
    __builtin_memcpy(to, text, kScreenColumns);  // one fixed move; both ends have room
  } else {
    std::memcpy(to, text, n);
  }
  jn.held += static_cast<uint32_t>(n);
}

// The screen while printer statements are gathered: what it is given waits
// in the journal until the printer has taken the statements before it.
class HeldScreen final : public ConsoleDevice {
 public:
  void Clear() override {}
  bool Put(const char* text, size_t n) override {
    Hold(text, n);
    return true;
  }
  bool NewLine() override { return PutLine(screen_row, 0); }
  bool PutLine(const char* text, size_t n) override {
    Hold(text, n);
    const uint32_t row = jn.held_rows++;
    jn.row_marks[row] = chan.next;
    jn.row_ends[row] = jn.held;
    if (jn.held >= kHeldScreenMost || row + 1 >= kHeldRowsMost || --jn.rows_to_due_check == 0) AfterRow();
    return true;
  }
  bool Flush() override { return true; }
  bool TakeBreak() override { return g.host->console->TakeBreak(); }

 private:
  // The held text is handed over when it fills the journal, or when the
  // printer asks for it although the batch is not full (a while has gone
  // since its last write). The printer is asked at every row end once it has
  // said yes, as the listing is slow then; while it says no, at every
  // kRowsPerDueCheck-th row end, which a fast listing reaches in moments.
  [[gnu::noinline]] static void AfterRow() {
    if (jn.rows_to_due_check == 0) {
      const bool due = g.host->printer->HandOverDue();
      jn.rows_to_due_check = due ? 1 : kRowsPerDueCheck;
      if (!due && jn.held < kHeldScreenMost && jn.held_rows < kHeldRowsMost) return;
    }
    // The row is held whole: a printer that waits during the hand-over
    // finds nothing more of it to show.
    chan.handed = chan.column;
    HandJournalOver();
  }

  static constexpr uint32_t kRowsPerDueCheck = 4;
};

HeldScreen held_screen;

}  // namespace

// The cursor goes to column 1 of the next row.
void EndRow() {
  const auto rest = static_cast<size_t>(chan.column - chan.handed);
  if (!g.screen->PutLine(screen_row + chan.handed, chan.column > chan.handed ? rest : 0)) ConsoleGone();
  chan.column = 0;
  chan.handed = 0;
}

namespace {

// Hands the part of the current row not yet shown to the screen.
void PutRow() {
  if (chan.column > chan.handed) {
    if (!g.screen->Put(screen_row + chan.handed, static_cast<size_t>(chan.column - chan.handed)))
      ConsoleGone();
    chan.handed = chan.column;
  }
}

// Shows text on the screen, wrapping at column 80. The row is kept here and
// handed to the console whole, so the device sees one call a row.
void ScreenText(const char* text, size_t n, bool line_end) {
  while (n > 0) {
    const auto room = static_cast<size_t>(kScreenColumns - chan.column);
    const size_t chunk = std::min(room, n);
    std::memcpy(screen_row + chan.column, text, chunk);
    text += chunk;
    n -= chunk;
    chan.column += static_cast<int>(chunk);
    if (chan.column == kScreenColumns) EndRow();
  }
  if (line_end) EndRow();
}

// Hands the held screen text to the console up to `upto`, which holds `rows` row ends.
void GiveHeldScreen(uint32_t upto, uint32_t rows) {
  ConsoleDevice* const console = g.host->console;
  uint32_t given = jn.given;
  for (uint32_t row = jn.given_rows; row < rows; ++row) {
    const uint32_t end = jn.row_ends[row];
    if (!console->PutLine(jn.screen + given, end - given)) ConsoleGone();  // nothing more is given
    given = end;
  }
  if (upto > given && !console->Put(jn.screen + given, upto - given)) ConsoleGone();
  jn.given = std::max(given, upto);
  jn.given_rows = std::max(jn.given_rows, rows);
}

// The statement that holds byte `at` of the gathered text: the first that ends
// behind it (zero-length statements before it were all taken).
int StatementAt(size_t at) {
  int lo = 0;
  int hi = chan.Count() - 1;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (chan.EndOf(chan.statements[mid]) > at) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

// Where the screen stood when statement k was gathered: how far into the held
// text, and the rows ended by then.
struct ScreenPlace {
  uint32_t end;
  uint32_t rows;
};

ScreenPlace ScreenAt(int k) {
  const PrintedStatement* const* const marks = jn.row_marks;
  const PrintedStatement* const place = chan.statements + k;
  const auto rows = static_cast<uint32_t>(std::upper_bound(marks, marks + jn.held_rows, place) - marks);
  const uint32_t column = chan.statements[k].column;
  // The row it ended in began where the last row held before it ended, or
  // with the part handed to the screen before the first statement.
  return {rows == 0 ? column - jn.first_handed : jn.row_ends[rows - 1] + column, rows};
}

// Before the printer waits: the screen shows every block up to the statement
// the device is taking, so that it is never behind what has been printed.
class ScreenBeforeWait final : public PrinterWatcher {
 public:
  void BeforeWait(size_t taken) override {
    PutRow();
    const ScreenPlace at = ScreenAt(StatementAt(taken));
    GiveHeldScreen(at.end, at.rows);
    if (!g.host->console->Flush()) ConsoleGone();
  }
};

}  // namespace

void ScreenOut(std::string_view text, bool line_end) { ScreenText(text.data(), text.size(), line_end); }

void EmptyJournal() {
  if (g.host != nullptr) g.screen = g.host->console;
  chan.next = chan.statements;
  chan.batch_end = chan.printer;
  jn.held = jn.held_rows = jn.given = jn.given_rows = 0;
  jn.change_count = 0;
  jn.dir_pool_used = 0;
  jn.rows_to_due_check = 1;
  // The characters a screen statement kept for the printer's statement after
  // it wait behind the gathered text: they move with it to the start.
  if (chan.printed != chan.printer) {
    const auto behind = static_cast<size_t>(std::end(chan.printer) - chan.printed);
    std::memmove(chan.printer, chan.printed, std::min(behind, size_t{kStatementCapacity}));
  }
  chan.printed = chan.printer;
}

// Hands the gathered printer text over in one Write, then the screen held
// behind it. When the device fails at statement k, the run ends as it would
// have there: the screen as it was at k, the printer with the statements
// before k only, the directories current then, the run-time stop naming k's
// I/O check. A statement with no I/O check known is handed over as it ends,
// so its failure is left pending for the check that follows it.
void HandJournalOver() {
  if (!chan.Gathering()) return;
  ScreenBeforeWait watcher;
  size_t taken = 0;
  DosStatus status = kOk;
  try {
    status = g.host->printer->Write(chan.printer, static_cast<size_t>(chan.printed - chan.printer), &taken,
                                    &watcher);
  } catch (const ProgramEnd&) {
    // The screen went while the printer waited: what the device took stays
    // taken, and nothing is handed over again.
    chan.next = chan.statements;
    throw;
  }
  if (status == kOk) {
    // The printer has them all, even should the screen now go. The screen
    // follows at once, so that it is behind the printer only for the moment
    // between the two writes.
    chan.next = chan.statements;
    GiveHeldScreen(jn.held, jn.held_rows);
    EmptyJournal();
    if (!g.host->console->Flush()) ConsoleGone();
    return;
  }
  const int k = StatementAt(taken);
  const PrintedStatement failed = chan.statements[k];
  const size_t start = k == 0 ? 0 : chan.EndOf(chan.statements[k - 1]);
  if (taken > start) g.host->printer->TakeBack(chan.printer + start, taken - start);
  chan.next = chan.statements;  // none is handed over again, even should the screen now go
  PutRow();
  const ScreenPlace at = ScreenAt(k);
  GiveHeldScreen(at.end, at.rows);
  chan.column = failed.column;
  chan.handed = failed.column;
  for (int i = jn.change_count - 1; i >= 0; --i) {
    const DirChange& c = jn.changes[i];
    if (c.after <= k) break;
    Assign(g.dirs[c.drive], std::string_view(jn.dir_pool + c.dir_at, c.dir_length));
    g.dir_known[c.drive] = false;
    g.current_drive = c.current_drive;
  }
  EmptyJournal();
  if (failed.routine == nullptr) {
    io_status = status;
    return;
  }
  RunError(DosCode(status), failed.routine);
}

void FlushConsole() {
  if (g.host == nullptr || g.host->console == nullptr) return;
  HandJournalOver();
  PutRow();
  if (!g.host->console->Flush()) ConsoleGone();
}

// Notes what a change of drive or directory replaces while printer statements
// are gathered, so that a failure among them can undo it.
void NoteDirChange(int drive) {
  if (jn.change_count == kDirChangesMost || jn.dir_pool_used >= kDirPoolBytes) {
    HandJournalOver();
    if (!chan.Gathering()) return;
  }
  const PathString& dir = g.dirs[drive];
  std::memcpy(jn.dir_pool + jn.dir_pool_used, dir.ch, dir.len);
  jn.changes[jn.change_count++] = {chan.Count(), static_cast<uint8_t>(drive),
                                   static_cast<uint8_t>(g.current_drive), dir.len, jn.dir_pool_used};
  jn.dir_pool_used += dir.len;
}

namespace {

// A break noted since the last console write statement: in the lowest bit of
// the host's flag, which may be the console's gate.
bool TakeBreak() {
  volatile std::sig_atomic_t* flag = chan.break_flag;
  if (flag == &ask_console_flag) return g.host->console->TakeBreak();
  if ((*flag & kGateBreak) == 0) return false;
  __atomic_fetch_and(flag, ~kGateBreak, __ATOMIC_RELAXED);
  return true;
}

// The break: "^C", a line end, exit code 255.
[[noreturn, gnu::cold]] void ActOnBreak() {
  ScreenOut("^C", true);
  Halt(255);
}

}  // namespace

void FinishPrinterStatement(int n, const char* routine) {
  char* const text = chan.printed;
  if (chan.batch == 0) {
    if (g.host->flush_console_before_printer) FlushConsole();
    size_t taken = 0;
    const DosStatus status = g.host->printer->Write(text, static_cast<size_t>(n), &taken, nullptr);
    if (status != kOk) {
      if (taken > 0) g.host->printer->TakeBack(text, taken);
      io_status = status;
    }
    return;
  }
  // A statement of no characters has nothing for the device to fail on.
  if (n == 0) return;
  // The screen so far waits for the statement: the rows ended from now on
  // are held, and so is the rest of this one when it ends.
  chan.printed += n;
  if (!chan.Gathering()) {
    g.screen = &held_screen;
    chan.batch_end = chan.printer + chan.batch;
    jn.first_handed = static_cast<uint32_t>(chan.handed);
  }
  *chan.next++ = {routine, PrintedStatement::Low(chan.printed), static_cast<uint8_t>(chan.column)};
  if (chan.printed >= chan.batch_end || routine == nullptr) HandJournalOver();
}

void CheckBreak() {
  if (TakeBreak()) ActOnBreak();
}

namespace {

// Ends the rows of 80 that the text laid out in screen_row up to `end` fills,
// and moves what is left to the start of the row.
[[gnu::noinline]] void WrapRows(int end) {
  int from = 0;  // start of the unwrapped text in screen_row
  while (end - from >= kScreenColumns) {
    if (from != 0) std::memmove(screen_row, screen_row + from, kScreenColumns);
    chan.column = kScreenColumns;
    EndRow();
    from += kScreenColumns;
  }
  const int rest = end - from;
  if (rest != 0) std::memmove(screen_row, screen_row + from, static_cast<size_t>(rest));
  chan.column = rest;
}

}  // namespace

void EndScreenStatementSlowly(int n, bool line_end) {
  CheckBreak();
  if (io_status != kOk) return;
  FinishScreenStatement(n, line_end);
}

// Wraps the n characters laid out behind the row's text into rows of 80.
void FinishScreenStatement(int n, bool line_end) {
  const int end = chan.column + n;
  if (end < kScreenColumns) [[likely]] {
    chan.column = end;  // the common case: the statement is already in place
  } else {
    WrapRows(end);
  }
  if (line_end) EndRow();
}

}  // namespace detail

void ClearScreen() {
  detail::HandJournalOver();
  detail::PutRow();  // what was written before still reaches a stream standing in
  detail::run.host->console->Clear();
  detail::run.chan.column = 0;
  detail::run.chan.handed = 0;
}

void Sound(int hz) {
  detail::FlushConsole();
  detail::run.host->speaker->Sound(hz);
}

void NoSound() { detail::run.host->speaker->NoSound(); }

void Delay(int ms) {
  detail::FlushConsole();
  detail::run.host->speaker->Delay(ms);
}

}  // namespace norvask::dos
