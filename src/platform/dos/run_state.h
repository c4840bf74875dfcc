// Everything the DOS services hold during a run, in one object, and its one
// reset at the start of a run. Only the DOS services' own files and the
// inline write statements use it.
#pragma once

#include <csignal>
#include <cstdint>

#include "platform/devices.h"
#include "platform/dos/statement_layout.h"
#include "platform/short_string.h"

namespace norvask::dos::detail {

inline constexpr int kScreenColumns = 80;
// The most printer text gathered before it is handed over.
inline constexpr int kPrinterBatchMost = 16 * 1024;
// The most printer statements gathered before they are handed over.
inline constexpr int kGatheredMost = 8192;

// A printer statement gathered but not yet handed over, with what it takes to
// end the run at it should the device report it failed.
struct PrintedStatement {
  uint32_t end;          // its end in Channels::printer
  uint32_t screen;       // the screen text held back when it was written
  uint16_t screen_rows;  // the rows of held screen text ended by then
  uint8_t column;        // the screen cursor column then
  uint8_t handed;        // the part of the row before it that was held already
  const char* routine;   // the I/O check after it

  // Where the screen stood in the held text, once the row is held too.
  [[nodiscard]] uint32_t ScreenEnd() const { return screen + column - handed; }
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
  int printed = 0;
  int batch = 0;  // the printer text gathered before it is handed over; 0: none
  int count = 0;  // the statements gathered
  // More statements may join the first one cheaply while count - 1 is below
  // this (0 when nothing is gathered, as without a batch).
  int room = 0;
  uint32_t held = 0;       // screen text held back behind the statements
  uint32_t held_rows = 0;  // the rows of it ended
  PrintedStatement statements[kGatheredMost] = {};
  char printer[kPrinterBatchMost + kStatementCapacity] = {};
  // The characters of the last screen statement that the same statement on
  // the printer repeats; room behind them for the excess of short copies.
  int kept_length = 0;
  char kept[kStatementCapacity + 16] = {};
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
  char screen[kHeldScreenMost + kScreenColumns] = {};
  uint32_t row_ends[kHeldRowsMost] = {};  // where each held row ends in screen
  uint32_t given = 0;                     // held text already handed to the console
  uint32_t given_rows = 0;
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

// The failure not yet read, 0 if none: part of the run state, reset with it,
// but an object of its own, so that the compiler knows that text laid out in
// the buffers of `run` leaves it as it was. The I/O check after each write
// statement then reuses the value the statement read (about 1% fewer
// instructions for a listing with a printer copy).
extern int io_status;

}  // namespace norvask::dos::detail
