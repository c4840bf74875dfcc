// The DOS services the program calls. This level holds the DOS rules once:
// drive selection, one current directory per drive, path parsing, the
// attribute mask of the search, the pending status of the I/O check, write
// statements with widths, the 80-column screen, the ways the program ends.
#pragma once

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

// One item of a write statement, with its width: 16 bytes, built in place.
struct WriteItem {
  enum class Kind : uint8_t { kText, kChar, kNumber };
  union {
    const char* text;
    int64_t number;  // the number, or the character
  };
  uint32_t length;  // of the text
  int16_t width;
  Kind kind;
};
inline int16_t ItemWidth(int width) {
  return static_cast<int16_t>(width < 0 ? 0 : (width > 255 ? 255 : width));
}
inline WriteItem Txt(std::string_view s, int width = 0) {
  WriteItem item{};
  item.text = s.data();
  item.length = static_cast<uint32_t>(s.size() < 255 ? s.size() : 255);
  item.width = ItemWidth(width);
  item.kind = WriteItem::Kind::kText;
  return item;
}
template <int N>
WriteItem Txt(const ShortString<N>& s, int width = 0) {
  return Txt(s.View(), width);
}
inline WriteItem Chr(char c, int width = 0) {
  WriteItem item{};
  item.number = static_cast<unsigned char>(c);
  item.width = ItemWidth(width);
  item.kind = WriteItem::Kind::kChar;
  return item;
}
inline WriteItem Num(int64_t n, int width = 0) {
  WriteItem item{};
  item.number = n;
  item.width = ItemWidth(width);
  item.kind = WriteItem::Kind::kNumber;
  return item;
}

// One write statement, with a line end (carriage return, line feed) or not.
// Does nothing while a failure is pending.
void WriteStatement(TextChannel channel, std::initializer_list<WriteItem> items, bool line_end);

// One write statement, handed to the channel's device when it ends.
inline void Write(TextChannel channel, std::initializer_list<WriteItem> items) {
  WriteStatement(channel, items, false);
}
// The same, ending with a line end.
inline void WriteLn(TextChannel channel, std::initializer_list<WriteItem> items = {}) {
  WriteStatement(channel, items, true);
}

namespace detail {
extern int io_status;  // the failure not yet read, 0 if none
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

// --- The run -----------------------------------------------------------

// Runs `program` on `host` and gives the exit code it ended with. The only
// way a run ends is Halt; a program that returns ends with 0.
int RunProgram(const Host& host, void (*program)());

// The current drive, 1 for A: (for tests and the host).
int CurrentDrive();

}  // namespace norvask::dos
