// Everything the DOS services hold during a run, in one object, and its one
// reset at the start of a run. Only the DOS services' own files and the
// inline write statements use it.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>

#include "platform/devices.h"
#include "platform/dos/statement_layout.h"
#include "platform/short_string.h"

namespace norvask::dos::detail {

inline constexpr int kScreenColumns = 80;
// The most printer text gathered before it is handed over.
inline constexpr int kPrinterBatchMost = 16 * 1024;
// The most printer statements gathered before they are handed over: no more
// than their characters, as a statement of no characters joins none.
inline constexpr int kGatheredMost = kPrinterBatchMost + kStatementCapacity;

// A printer statement gathered but not yet handed over, with what it takes to
// end the run at it should the device report it failed. Where the screen
// stood then follows from its column and the rows held before it (Journal).
struct PrintedStatement {
  const char* routine;  // the I/O check after it
  // The low 16 bits of its end's address in Channels::printer: the buffer is
  // shorter than 64 KiB, so they give the place back (Channels::EndOf), and
  // the entry stays 16 bytes, a third less to store than with the address.
  uint16_t end;
  uint8_t column;  // the screen cursor column then

  [[nodiscard]] static uint16_t Low(const char* at) {
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(at));
  }
};

// Stands for a host without a break flag: never 0, so that every console
// statement asks the console for a break. Never written.
extern volatile std::sig_atomic_t ask_console_flag;

// What the write statements work on.
struct Channels {
  int column = 0;  // screen cursor column, 0-based: the characters in row
  int handed = 0;  // characters of the row already handed to the screen
  // The break flag read at each console statement; ask_console_flag when the
  // host has none.
  volatile std::sig_atomic_t* break_flag = &ask_console_flag;
  // The current screen row, and room behind it where a statement is laid out
  // in place before it is wrapped into rows.
  char row[kScreenColumns + kStatementCapacity] = {};
  // Printer statements not yet handed to the device, each laid out in place
  // behind the ones before it.
  char* printed = printer;
  int batch = 0;  // the printer text gathered before it is handed over; 0: none
  // printer + batch while statements are gathered; printer before the first,
  // so that it takes the slow path, which starts gathering.
  const char* batch_end = printer;
  PrintedStatement statements[kGatheredMost] = {};
  PrintedStatement* next = statements;  // behind the statements gathered
  // Room behind the text for the longest statement, and for the excess of
  // the short stores that a statement's items are laid out with.
  char printer[kPrinterBatchMost + kStatementCapacity + 16] = {};

  // The statements gathered.
  [[nodiscard]] int Count() const { return static_cast<int>(next - statements); }
  // Where statement s ends in printer.
  [[nodiscard]] size_t EndOf(const PrintedStatement& s) const {
    static_assert(sizeof printer <= 65536);
    return static_cast<uint16_t>(s.end - PrintedStatement::Low(printer));
  }
  [[nodiscard]] bool Gathering() const { return next != statements; }
};

// A change of directory made while printer statements were gathered, to be
// undone when one of those fails.
struct DirChange {
  int after;  // the statements gathered when it was made
  uint8_t drive;
  uint8_t current_drive;  // before the change
  uint8_t dir_length;     // the drive's directory before the change, kept in the pool
  uint32_t dir_at;
};

inline constexpr int kHeldScreenMost = 32 * 1024;
inline constexpr int kHeldRowsMost = 4096;
inline constexpr int kDirChangesMost = 1024;
inline constexpr int kDirPoolBytes = 16 * 1024;

// Printer statements gathered into one hand-over, and the screen text held
// back behind the first of them: the screen may not show what comes after a
// statement until the device has taken that statement.
struct Journal {
  // Room behind the most held for a row put in two parts, each moved with
  // the excess of a whole row.
  char screen[kHeldScreenMost + 2 * kScreenColumns] = {};
  uint32_t held = 0;                      // the screen text held
  uint32_t held_rows = 0;                 // the rows of it ended
  uint32_t row_ends[kHeldRowsMost] = {};  // where each held row ends in screen
  // Behind the statements gathered when each held row ended: the rows held
  // before statement k are those whose mark is at most its place.
  const PrintedStatement* row_marks[kHeldRowsMost] = {};
  // The part of the row already handed to the screen when the first
  // statement was gathered: until a row ends, the screen's place is column
  // less this.
  uint32_t first_handed = 0;
  uint32_t given = 0;  // held text already handed to the console
  uint32_t given_rows = 0;
  uint32_t rows_to_due_check = 1;  // row ends before the printer is asked whether a hand-over is due
  DirChange changes[kDirChangesMost] = {};
  int change_count = 0;
  char dir_pool[kDirPoolBytes + 256] = {};
  uint32_t dir_pool_used = 0;
};

// The one open directory search.
struct Search {
  bool open = false;
  uint32_t serial = 0;
  int drive = 0;
  int dir_length = 0;  // length of "X:" + the directory's path, for the 255 rule
  uint8_t mask = 0;
  uint8_t rejects = 0;  // the attribute bits that keep an entry out
  // The entries the volume gave and the search has not handed out yet:
  // from next up to end, within batch.
  static constexpr size_t kBatch = 32;
  const VolumeEntry* next = nullptr;
  const VolumeEntry* end = nullptr;
  VolumeEntry batch[kBatch];
};

inline constexpr int kTailCapacity = 4096;
inline constexpr int kMaxWords = 512;

// The command tail and where its words start.
struct CommandTail {
  char text[kTailCapacity] = {};
  int word_start[kMaxWords] = {};
  int word_length[kMaxWords] = {};
  int word_count = 0;
};

struct RunState {
  Channels chan;
  int search_status = 0;  // of the last directory search

  const Host* host = nullptr;
  // The host's console, or the held screen while printer text is gathered.
  ConsoleDevice* screen = nullptr;
  int current_drive = 0;     // 0 is A:
  PathString dirs[26] = {};  // each drive's current directory: "" or "\A\B"
  // The directory itself, when it was entered as the one a search found: a
  // search of that path lists it, whatever else shares its name.
  DirId dir_ids[26];
  bool dir_known[26] = {};
  Search search;
  CommandTail tail;
  Journal journal;

  // Everything as at the start of a run on `host`.
  void Reset(const Host& on);
};

extern RunState run;

// The console's gate: one word that a console write statement's quick path
// tests for everything that would send it the long way. 0 while no break is
// noted, no failure is pending and the host notes its breaks here; the bits:
inline constexpr std::sig_atomic_t kGateBreak = 1;    // a break noted by the host's signal handler
inline constexpr std::sig_atomic_t kGatePending = 2;  // a failure pending (io_status)
// The host notes its breaks elsewhere, or has the console asked at every
// statement: the long way each time.
inline constexpr std::sig_atomic_t kGateElsewhere = 4;

// The signal handler sets its bit while the run may be changing the others:
// those change by one atomic step each, so that neither is lost.
extern volatile std::sig_atomic_t console_gate;

inline void SetGateBits(std::sig_atomic_t bits) { __atomic_fetch_or(&console_gate, bits, __ATOMIC_RELAXED); }
inline void ClearGateBits(std::sig_atomic_t bits) {
  __atomic_fetch_and(&console_gate, ~bits, __ATOMIC_RELAXED);
}

// The status of the failure not yet read, kOk if none, kept in step with
// the gate's kGatePending bit: while a failure is pending the gate is never
// 0, so a statement that passed the gate knows there is none.
class PendingStatus {
 public:
  PendingStatus& operator=(DosStatus status) {
    if (status != kOk && value_ == kOk) SetGateBits(kGatePending);
    if (status == kOk && value_ != kOk) ClearGateBits(kGatePending);
    value_ = status;
    return *this;
  }
  // Read as the status it holds.
  operator DosStatus() const { return value_; }

 private:
  DosStatus value_ = kOk;
};

// The failure not yet read: part of the run state, reset with it, but an
// object of its own, so that the compiler knows that text laid out in the
// buffers of `run` leaves it as it was. The I/O check after each write
// statement then reuses what the statement knew of it.
extern PendingStatus io_status;

// The current screen row, and room behind it where a statement is laid out
// in place before it is wrapped into rows. An object of its own too, for the
// same reason: the characters a statement stores there leave the column as
// it was, so that the statement's end needs no second read of it.
extern char screen_row[kScreenColumns + kStatementCapacity];

}  // namespace norvask::dos::detail
