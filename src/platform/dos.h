// The DOS services the program calls. This level holds the DOS rules once:
// drive selection, one current directory per drive, path parsing, the
// attribute mask of the search, the pending status of the I/O check, write
// statements with widths, the 80-column screen, the ways the program ends.
#pragma once

#include <csignal>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <type_traits>

#include "platform/devices.h"
#include "platform/dos/write_statement.h"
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
inline constexpr int& SearchStatus = detail::run.search_status;

// --- File and clock services -------------------------------------------

// Starts a search of every entry of a directory: `pattern` is its path
// followed by "*.*" ("C:\UTIL\*.*"; "*" and nothing do as well, any other file
// pattern finds nothing); `mask` selects hidden, system, directory and label
// entries.
void FindFirst(std::string_view pattern, uint8_t mask, DirEntry& entry);
// The next match of the search that `entry` holds.
void FindNext(DirEntry& entry);
// Inline: a listing unpacks one stamp for every file it shows.
inline StampFields UnpackStamp(FileStamp stamp) {
  const uint32_t date = stamp >> 16;
  const uint32_t time = stamp & 0xFFFFU;
  StampFields f{};
  f.year = static_cast<int16_t>(1980 + (date >> 9));
  f.month = static_cast<int16_t>((date >> 5) & 15U);
  f.day = static_cast<int16_t>(date & 31U);
  f.hour = static_cast<int16_t>(time >> 11);
  f.minute = static_cast<int16_t>((time >> 5) & 63U);
  f.second = static_cast<int16_t>((time & 31U) * 2);
  return f;
}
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

inline int16_t ItemWidth(int width) {
  return static_cast<int16_t>(width < 0 ? 0 : (width > 255 ? 255 : width));
}
// The items of a write statement: a text, a character, a number, each with
// its width (right-aligned in it; 0 for none).
inline WriteItem Txt(std::string_view s, int width = 0) {
  return WriteItem{s.data(),
                   0,
                   static_cast<uint32_t>(s.size() < 255 ? s.size() : 255),
                   ItemWidth(width),
                   WriteItem::Kind::kText,
                   0};
}
template <int N>
WriteItem Txt(const ShortString<N>& s, int width = 0) {
  // The bound tells the layout code that the text is no longer than N.
  return Txt(std::string_view(s.ch, s.len < N ? s.len : N), width);
}
inline WriteItem Chr(char c, int width = 0) {
  return WriteItem{nullptr, static_cast<unsigned char>(c), 0, ItemWidth(width), WriteItem::Kind::kChar, 0};
}
inline WriteItem Num(int64_t n, int width = 0) {
  return WriteItem{nullptr, n, 0, ItemWidth(width), WriteItem::Kind::kNumber, 0};
}
// Up to sixteen characters held in two words, each in the order of memory
// (its lowest byte first on a little-endian host): `length` of them are
// written. Made for characters put together in registers.
inline WriteItem Words(uint64_t first, uint64_t second, int length, int width = 0) {
  return WriteItem{
      nullptr,          static_cast<int64_t>(first), static_cast<uint32_t>(length < 16 ? length : 16),
      ItemWidth(width), WriteItem::Kind::kWords,     second};
}

// One write statement, handed to the channel's device when it ends; for the
// printer, `routine` names the I/O check that follows. Does nothing while a
// failure is pending.
[[gnu::always_inline]] inline void Write(TextChannel channel, std::initializer_list<WriteItem> items,
                                         const char* routine = nullptr) {
  detail::WriteStatement(channel, items, false, routine);
}
// The same, ending with a line end (carriage return, line feed).
[[gnu::always_inline]] inline void WriteLn(TextChannel channel, std::initializer_list<WriteItem> items = {},
                                           const char* routine = nullptr) {
  detail::WriteStatement(channel, items, true, routine);
}

// A screen statement as Write and WriteLn give it, whose characters are kept
// for the same statement on the printer: it gives their number, and
// WritePrinterKept, after the I/O check, repeats those `kept` characters
// without laying the items out again.
[[gnu::always_inline]] inline int WriteScreenKept(std::initializer_list<WriteItem> items, bool line_end) {
  return detail::WriteScreenKept(items, line_end);
}
[[gnu::always_inline]] inline void WritePrinterKept(int kept, bool line_end, const char* routine) {
  detail::WriteKeptStatement(kept, line_end, routine);
}

// The I/O check: a pending failure ends the run with the run-time stop,
// naming `routine` as its location.
inline void IoCheck(const char* routine) {
  if (detail::io_status != kOk) detail::StopOnPending(routine);
}

// Where a host's break key is quickest to note a break, by setting the
// lowest bit of the word (the others are the DOS services' own): given as
// the host's break_flag, it is the one word that each console statement tests.
volatile std::sig_atomic_t* BreakNote();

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

// Runs `program` (a function, or anything called with no arguments) on
// `host` and gives the exit code it ended with. The only way a run ends is
// Halt; a program that returns ends with 0, one that runs out of memory
// with run-time error kHeapOverflow.
int RunProgram(const Host& host, void (*program)(void*), void* context);
template <typename Program>
int RunProgram(const Host& host, Program&& program) {
  using Callable = std::remove_reference_t<Program>;
  return RunProgram(
      host, [](void* p) { (*static_cast<Callable*>(p))(); },
      const_cast<void*>(
          static_cast<const void*>(&program)));  // NOLINT(cppcoreguidelines-pro-type-const-cast)
}

}  // namespace norvask::dos
