// The DOS services the program calls. This level holds the DOS rules once:
// drive selection, one current directory per drive, path parsing, the
// attribute mask of the search, the pending status of the I/O check, write
// statements with widths, the 80-column screen, the ways the program ends.
#pragma once

#include <csignal>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "platform/devices.h"
#include "platform/short_string.h"

namespace norvask::dos {

// The record a directory search fills.
struct DirEntry {
  uint8_t search_state[21] = {};  // kept unchanged between FindFirst and FindNext
  uint8_t attr = 0;
  uint32_t stamp = 0;  // FileStamp: low word the time, high word the date
  int64_t size = 0;    // true byte count
  ShortString<12> name;
};

using FileStamp = uint32_t;

struct StampFields {
  int16_t year, month, day, hour, minute, second;
};

// Status of the last directory search: 0 an entry was delivered, 18 none left.
extern int SearchStatus;

// --- File and clock services -------------------------------------------

// Starts a search: `pattern` is a directory path followed by a file pattern
// ("C:\UTIL\*.*"); `mask` selects hidden, system, directory and label entries.
void FindFirst(std::string_view pattern, uint8_t mask, DirEntry& entry);
// The next match of the search that `entry` holds.
void FindNext(DirEntry& entry);
StampFields UnpackStamp(FileStamp stamp);
// "X:\DIR\SUB" for drive (0 current, 1 A:), cut to capacity.
PathString GetCurrentDir(int drive, int capacity);
// Changes drive and/or directory; a failure only sets IoStatus.
void ChangeDir(std::string_view path);
// The same into the directory that a search found (FoundDir) at `path`: that
// very directory, whatever else shares its name; 3 when it is no longer there.
// A search of `path` then lists it while it stays current.
void ChangeDir(std::string_view path, const DirId& id);
// What the subdirectory last delivered to `entry` leads to.
DirId FoundDir(const DirEntry& entry);
// The last failure's code, 0 if none; reading it clears it.
int IoStatus();
// Bytes free and in all on drive n (0 current, 1 A:); -1 for a drive that
// does not exist or cannot be read.
int64_t DiskFree(int drive);
int64_t DiskSize(int drive);
ClockDate GetDate();
ClockTime GetTime();
int ParamCount();
// The i-th word of the command tail; empty outside 1 to ParamCount.
ShortString<255> ParamStr(int i);

// --- Console, sound and printer ----------------------------------------

enum class TextChannel : uint8_t { kScreen, kPrinter };

// One item of a write statement, with its width. Built in place and laid out
// by inline code, so that a statement's items never reach memory.
struct WriteItem {
  enum class Kind : uint8_t { kText, kChar, kNumber };
  const char* text;  // kText
  int64_t number;    // kNumber: the number; kChar: the character
  uint32_t length;   // of the text
  int16_t width;
  Kind kind;
};
inline int16_t ItemWidth(int width) {
  return static_cast<int16_t>(width < 0 ? 0 : (width > 255 ? 255 : width));
}
inline WriteItem Txt(std::string_view s, int width = 0) {
  return WriteItem{s.data(), 0, static_cast<uint32_t>(s.size() < 255 ? s.size() : 255), ItemWidth(width),
                   WriteItem::Kind::kText};
}
template <int N>
WriteItem Txt(const ShortString<N>& s, int width = 0) {
  // The bound tells the layout code that the text is no longer than N.
  return Txt(std::string_view(s.ch, s.len < N ? s.len : N), width);
}
inline WriteItem Chr(char c, int width = 0) {
  return WriteItem{nullptr, static_cast<unsigned char>(c), 0, ItemWidth(width), WriteItem::Kind::kChar};
}
inline WriteItem Num(int64_t n, int width = 0) {
  return WriteItem{nullptr, n, 0, ItemWidth(width), WriteItem::Kind::kNumber};
}

namespace detail {

inline constexpr int kScreenColumns = 80;
inline constexpr int kStatementCapacity = 4096;
// The most one item can add to a statement: a width of 255 or a string of 255.
inline constexpr int kItemMost = 255 + 24;
// The most printer text gathered before it is handed over.
inline constexpr int kPrinterBatchMost = 16 * 1024;

extern int io_status;  // the failure not yet read, 0 if none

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

// What the write statements work on.
struct Channels {
  int column = 0;  // screen cursor column, 0-based: the characters in row
  int handed = 0;  // characters of the row already handed to the screen
  // The break flag read at each console statement; nullptr: ask the console.
  volatile std::sig_atomic_t* break_flag = nullptr;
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
};
extern Channels channels;

// Writes `count` spaces at out (at most 255). Short runs are stored 16 at a
// time: the statement buffers have room behind every item for the excess.
[[gnu::always_inline]] inline char* Spaces(char* out, int count) {
  if (count <= 0) return out;
  if (count <= 16) {
    __builtin_memset(out, ' ', 16);
  } else {
    __builtin_memset(out, ' ', static_cast<size_t>(count));
  }
  return out + count;
}

// Copies n characters (at most 255); short ones by overlapping moves.
[[gnu::always_inline]] inline char* CopyText(char* out, const char* text, uint32_t n) {
  if (n >= 8 && n <= 16) {
    __builtin_memcpy(out, text, 8);
    __builtin_memcpy(out + n - 8, text + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    __builtin_memcpy(out, text, 4);
    __builtin_memcpy(out + n - 4, text + n - 4, 4);
  } else if (n < 4) {
    for (uint32_t k = 0; k < n; ++k) out[k] = text[k];
  } else {
    __builtin_memcpy(out, text, n);
  }
  return out + n;
}

// Any number right-aligned in `width`.
char* FormatAnyNumber(char* out, int64_t number, int width);

[[gnu::always_inline]] inline char* FormatNumber(char* out, int64_t number, int width) {
  // Most figures of a listing are small and not negative: day, minute, hour.
  if (number >= 0 && number < 100) {
    const int k = number < 10 ? 1 : 2;
    out = Spaces(out, width - k);
    if (k == 2) *out++ = static_cast<char>('0' + number / 10);
    *out++ = static_cast<char>('0' + number % 10);
    return out;
  }
  return FormatAnyNumber(out, number, width);
}

// Lays the items out with their widths at `start`, which has room for
// kStatementCapacity characters; gives their number. Inline, so that each
// statement of the program is laid out by code made for its items.
[[gnu::always_inline]] inline int Format(std::initializer_list<WriteItem> items, char* start) {
  char* out = start;
  char* const last = start + kStatementCapacity - kItemMost;
#pragma GCC unroll 8
  for (const WriteItem& item : items) {
    if (items.size() > 8 && out > last) break;  // far beyond any statement of the program
    switch (item.kind) {
      case WriteItem::Kind::kText:
        out = Spaces(out, item.width - static_cast<int>(item.length));
        out = CopyText(out, item.text, item.length);
        break;
      case WriteItem::Kind::kChar:
        out = Spaces(out, item.width - 1);
        *out++ = static_cast<char>(item.number);
        break;
      case WriteItem::Kind::kNumber:
        out = FormatNumber(out, item.number, item.width);
        break;
    }
  }
  return static_cast<int>(out - start);
}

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

}  // namespace detail

// One write statement, with a line end (carriage return, line feed) or not.
// Does nothing while a failure is pending. `routine` names the I/O check that
// follows a printer statement, for a failure that the device reports later.
[[gnu::always_inline]] inline void WriteStatement(TextChannel channel, std::initializer_list<WriteItem> items,
                                                  bool line_end, const char* routine = nullptr) {
  detail::Channels& c = detail::channels;
  if (channel == TextChannel::kPrinter) {
    if (detail::io_status != 0) return;
    char* const text = c.printer + c.printed;
    int n = detail::Format(items, text);
    if (line_end) {
      if (n + 2 > detail::kStatementCapacity) n = detail::kStatementCapacity - 2;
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
    detail::FinishPrinterStatement(n, routine);
    return;
  }
  // Laid out behind the row's text first: nothing is shown until the column
  // moves, so a break or a pending failure leaves the screen as it was.
  const int n = detail::Format(items, c.row + c.column);
  volatile std::sig_atomic_t* flag = c.break_flag;
  if (flag == nullptr || *flag != 0) detail::CheckBreak();
  if (detail::io_status != 0) return;
  if (c.column + n < detail::kScreenColumns && !line_end) {
    c.column += n;  // the common case: the statement is already in place
    return;
  }
  detail::FinishScreenStatement(n, line_end);
}

// One write statement, handed to the channel's device when it ends; for the
// printer, `routine` names the I/O check that follows.
[[gnu::always_inline]] inline void Write(TextChannel channel, std::initializer_list<WriteItem> items,
                                         const char* routine = nullptr) {
  WriteStatement(channel, items, false, routine);
}
// The same, ending with a line end.
[[gnu::always_inline]] inline void WriteLn(TextChannel channel, std::initializer_list<WriteItem> items = {},
                                           const char* routine = nullptr) {
  WriteStatement(channel, items, true, routine);
}

namespace detail {
[[noreturn]] void StopOnPending(const char* routine);
}  // namespace detail

// The I/O check: a pending failure ends the run with the run-time stop,
// naming `routine` as its location.
inline void IoCheck(const char* routine) {
  if (detail::io_status != 0) detail::StopOnPending(routine);
}

void ClearScreen();
void Sound(int hz);
void NoSound();
void Delay(int ms);

// Ends the program with `code`. Never returns.
[[noreturn]] void Halt(int code);
// "Runtime error NNN at ROUTINE." and exit code `code`. Never returns.
[[noreturn]] void RunError(int code, const char* routine);

// The run-time error of a run that found no memory to be had (a directory's
// names, say, under a tight address-space limit).
inline constexpr int kHeapOverflow = 203;

// --- The run -----------------------------------------------------------

// Runs `program` on `host` and gives the exit code it ended with. The only
// way a run ends is Halt; a program that returns ends with 0, one that runs
// out of memory with run-time error kHeapOverflow.
int RunProgram(const Host& host, void (*program)());

// The current drive, 1 for A: (for tests and the host).
int CurrentDrive();

}  // namespace norvask::dos
