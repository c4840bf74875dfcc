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

// Keeps n characters for the screen behind the printer statements gathered,
// with a line end when asked.
void Hold(const char* text, size_t n, bool line_end) {
  std::memcpy(jn.screen + chan.held, text, n);
  chan.held += static_cast<uint32_t>(n);
  if (line_end) jn.row_ends[chan.held_rows++] = chan.held;
}

// The screen while printer statements are gathered: what it is given waits
// in the journal until the printer has taken the statements before it.
class HeldScreen final : public ConsoleDevice {
 public:
  void Clear() override {}
  bool Put(const char* text, size_t n) override {
    Hold(text, n, false);
    return true;
  }
  bool NewLine() override { return PutLine(nullptr, 0); }
  bool PutLine(const char* text, size_t n) override {
    Hold(text, n, true);
    if (chan.held >= kHeldScreenMost || chan.held_rows >= kHeldRowsMost || g.host->printer->HandOverDue())
      HandJournalOver();
    return true;
  }
  bool Flush() override { return true; }
  bool TakeBreak() override { return g.host->console->TakeBreak(); }
};

HeldScreen held_screen;

// Hands the part of the current row not yet shown to the screen.
void PutRow() {
  if (chan.column > chan.handed) {
    if (!g.screen->Put(chan.row + chan.handed, static_cast<size_t>(chan.column - chan.handed))) ConsoleGone();
    chan.handed = chan.column;
  }
}

// The cursor goes to column 1 of the next row.
void EndRow() {
  const auto rest = static_cast<size_t>(chan.column - chan.handed);
  if (!g.screen->PutLine(chan.row + chan.handed, chan.column > chan.handed ? rest : 0)) ConsoleGone();
  chan.column = 0;
  chan.handed = 0;
}

// Shows text on the screen, wrapping at column 80. The row is kept here and
// handed to the console whole, so the device sees one call a row.
void ScreenText(const char* text, size_t n, bool line_end) {
  while (n > 0) {
    const auto room = static_cast<size_t>(kScreenColumns - chan.column);
    const size_t chunk = std::min(room, n);
    std::memcpy(chan.row + chan.column, text, chunk);
    text += chunk;
    n -= chunk;
    chan.column += static_cast<int>(chunk);
    if (chan.column == kScreenColumns) EndRow();
  }
  if (line_end) EndRow();
}

// Hands the held screen text to the console up to `upto`, which holds `rows` row ends.
void GiveHeldScreen(uint32_t upto, uint32_t rows) {
  ConsoleDevice* console = g.host->console;
  for (; jn.given_rows < rows; ++jn.given_rows) {
    const uint32_t end = jn.row_ends[jn.given_rows];
    if (!console->PutLine(jn.screen + jn.given, end - jn.given)) ConsoleGone();
    jn.given = end;
  }
  if (upto > jn.given && !console->Put(jn.screen + jn.given, upto - jn.given)) ConsoleGone();
  jn.given = std::max(jn.given, upto);
}

// The statement that holds byte `at` of the gathered text: the first that ends
// behind it (zero-length statements before it were all taken).
int StatementAt(size_t at) {
  int lo = 0;
  int hi = chan.count - 1;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (chan.statements[mid].end > at) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

// Before the printer waits: the screen shows every block up to the statement
// the device is taking, so that it is never behind what has been printed.
class ScreenBeforeWait final : public PrinterWatcher {
 public:
  void BeforeWait(size_t taken) override {
    PutRow();
    const PrintedStatement& s = chan.statements[StatementAt(taken)];
    GiveHeldScreen(s.ScreenEnd(), s.screen_rows);
    if (!g.host->console->Flush()) ConsoleGone();
  }
};

}  // namespace

void ScreenOut(std::string_view text, bool line_end) { ScreenText(text.data(), text.size(), line_end); }

void EmptyJournal() {
  if (g.host != nullptr) g.screen = g.host->console;
  chan.count = 0;
  chan.room = 0;
  chan.held = chan.held_rows = jn.given = jn.given_rows = 0;
  jn.change_count = 0;
  jn.dir_pool_used = 0;
  chan.printed = 0;
}

// Hands the gathered printer text over in one Write, then the screen held
// behind it. When the device fails at statement k, the run ends as it would
// have there: the screen as it was at k, the printer with the statements
// before k only, the directories current then, the run-time stop naming k's
// I/O check. A statement with no I/O check known is handed over as it ends,
// so its failure is left pending for the check that follows it.
void HandJournalOver() {
  if (chan.count == 0) return;
  ScreenBeforeWait watcher;
  size_t taken = 0;
  const int status =
      g.host->printer->Write(chan.printer, static_cast<size_t>(chan.printed), &taken, &watcher);
  if (status == 0) {
    // The screen follows at once, so that it is behind the printer only for
    // the moment between the two writes.
    GiveHeldScreen(chan.held, chan.held_rows);
    EmptyJournal();
    if (!g.host->console->Flush()) ConsoleGone();
    return;
  }
  const int k = StatementAt(taken);
  const PrintedStatement failed = chan.statements[k];
  const uint32_t start = k == 0 ? 0 : chan.statements[k - 1].end;
  if (taken > start) g.host->printer->TakeBack(chan.printer + start, taken - start);
  PutRow();
  GiveHeldScreen(failed.ScreenEnd(), failed.screen_rows);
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
  RunError(status, failed.routine);
}

void FlushConsole() {
  if (g.host == nullptr || g.host->console == nullptr) return;
  HandJournalOver();
  PutRow();
  if (!g.host->console->Flush()) ConsoleGone();
}

// Notes what a change of drive or directory replaces while printer statements
// are gathered (chan.count > 0), so that a failure among them can undo it.
void NoteDirChange(int drive) {
  if (jn.change_count == kDirChangesMost || jn.dir_pool_used >= kDirPoolBytes) {
    HandJournalOver();
    if (chan.count == 0) return;
  }
  const PathString& dir = g.dirs[drive];
  std::memcpy(jn.dir_pool + jn.dir_pool_used, dir.ch, dir.len);
  jn.changes[jn.change_count++] = {chan.count, static_cast<uint8_t>(drive),
                                   static_cast<uint8_t>(g.current_drive), dir.len, jn.dir_pool_used};
  jn.dir_pool_used += dir.len;
}

namespace {

// A break noted since the last console write statement.
bool TakeBreak() {
  volatile std::sig_atomic_t* flag = chan.break_flag;
  if (flag == &ask_console_flag) return g.host->console->TakeBreak();
  if (*flag == 0) return false;
  *flag = 0;
  return true;
}

// The break: "^C", a line end, exit code 255.
[[noreturn, gnu::cold]] void ActOnBreak() {
  ScreenOut("^C", true);
  Halt(255);
}

}  // namespace

void FinishPrinterStatement(int n, const char* routine) {
  char* const text = chan.printer + chan.printed;
  if (chan.batch == 0) {
    if (g.host->flush_console_before_printer) FlushConsole();
    size_t taken = 0;
    const int status = g.host->printer->Write(text, static_cast<size_t>(n), &taken, nullptr);
    if (status != 0) {
      if (taken > 0) g.host->printer->TakeBack(text, taken);
      io_status = status;
    }
    return;
  }
  // The screen so far waits for the statement: the rows ended from now on
  // are held, and so is the rest of this one when it ends.
  chan.printed += n;
  if (chan.count == 0) {
    g.screen = &held_screen;
    chan.room = kGatheredMost - 2;  // the slow path takes the last and hands all over
  }
  chan.statements[chan.count++] = {static_cast<uint32_t>(chan.printed),   chan.held,
                                   static_cast<uint16_t>(chan.held_rows), static_cast<uint8_t>(chan.column),
                                   static_cast<uint8_t>(chan.handed),     routine};
  if (chan.printed >= chan.batch || chan.count == kGatheredMost || routine == nullptr) HandJournalOver();
}

void CheckBreak() {
  if (TakeBreak()) ActOnBreak();
}

namespace {

// Ends the rows of 80 that the text laid out in chan.row up to `end` fills,
// and moves what is left to the start of the row.
[[gnu::noinline]] void WrapRows(int end) {
  int from = 0;  // start of the unwrapped text in chan.row
  while (end - from >= kScreenColumns) {
    if (from != 0) std::memmove(chan.row, chan.row + from, kScreenColumns);
    chan.column = kScreenColumns;
    EndRow();
    from += kScreenColumns;
  }
  const int rest = end - from;
  if (rest != 0) std::memmove(chan.row, chan.row + from, static_cast<size_t>(rest));
  chan.column = rest;
}

}  // namespace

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
