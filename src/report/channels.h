// The two report channels and the rule by which the listing reaches them:
// each write statement goes to Screen, then to Printer when PrintFlag is set,
// each followed by the I/O check.
#pragma once

#include <initializer_list>
#include <type_traits>

#include "platform/dos.h"

namespace norvask {

extern bool PrintFlag;  // a copy on the printer was asked for

inline constexpr dos::TextChannel Screen = dos::TextChannel::kScreen;
inline constexpr dos::TextChannel Printer = dos::TextChannel::kPrinter;

// One write statement on one channel, then the I/O check naming `routine`.
[[gnu::always_inline]] inline void WriteChecked(const char* routine, dos::TextChannel channel,
                                                std::initializer_list<dos::WriteItem> items) {
  dos::Write(channel, items, routine);
  dos::IoCheck(routine);
}
[[gnu::always_inline]] inline void WriteLnChecked(const char* routine, dos::TextChannel channel,
                                                  std::initializer_list<dos::WriteItem> items = {}) {
  dos::WriteLn(channel, items, routine);
  dos::IoCheck(routine);
}

// Whether the statements of a routine's body also go to the printer, as a
// constant: PrintFlag is set before the listing starts and never changes, so
// a routine made once for each case (WithPrintFlag) tests it once instead of
// at each of its statements.
template <bool kPrint>
using Printing = std::bool_constant<kPrint>;

// Calls body(Printing<PrintFlag>()).
template <class Body>
[[gnu::always_inline]] inline void WithPrintFlag(Body&& body) {
  if (PrintFlag) {
    body(Printing<true>());
  } else {
    body(Printing<false>());
  }
}

// One write statement as a block of its own: Screen, then Printer when
// printing, the printer's statement repeating the characters laid out for
// the screen.
template <bool kPrint>
[[gnu::always_inline]] inline void WriteBlock(Printing<kPrint> /*printing*/, const char* routine,
                                              std::initializer_list<dos::WriteItem> items, bool line_end) {
  if constexpr (kPrint) {
    const int kept = dos::WriteScreenKept(items, line_end);
    dos::IoCheck(routine);
    dos::WritePrinterKept(kept, line_end, routine);
    dos::IoCheck(routine);
  } else if (line_end) {
    WriteLnChecked(routine, Screen, items);
  } else {
    WriteChecked(routine, Screen, items);
  }
}
[[gnu::always_inline]] inline void WriteBlock(const char* routine,
                                              std::initializer_list<dos::WriteItem> items, bool line_end) {
  if (PrintFlag) [[unlikely]] {
    WriteBlock(Printing<true>(), routine, items, line_end);
  } else {
    WriteBlock(Printing<false>(), routine, items, line_end);
  }
}
[[gnu::always_inline]] inline void WriteReport(const char* routine,
                                               std::initializer_list<dos::WriteItem> items) {
  WriteBlock(routine, items, false);
}
[[gnu::always_inline]] inline void WriteLnReport(const char* routine,
                                                 std::initializer_list<dos::WriteItem> items = {}) {
  WriteBlock(routine, items, true);
}
// The same in a body made for one case of PrintFlag.
template <bool kPrint>
[[gnu::always_inline]] inline void WriteReport(Printing<kPrint> printing, const char* routine,
                                               std::initializer_list<dos::WriteItem> items) {
  WriteBlock(printing, routine, items, false);
}
template <bool kPrint>
[[gnu::always_inline]] inline void WriteLnReport(Printing<kPrint> printing, const char* routine,
                                                 std::initializer_list<dos::WriteItem> items = {}) {
  WriteBlock(printing, routine, items, true);
}

// n (0 to 99) in two digits with a leading zero, as one statement of its own.
// Inline, so that a caller that knows the range of n tests no more of it.
template <bool kPrint>
[[gnu::always_inline]] inline void WriteTwoDigits(Printing<kPrint> printing, int16_t n) {
  if (n < 10) {
    WriteReport(printing, "WriteTwoDigits", {dos::Chr('0'), dos::Num(n, 1)});
  } else {
    WriteReport(printing, "WriteTwoDigits", {dos::Num(n, 2)});
  }
}
[[gnu::always_inline]] inline void WriteTwoDigits(int16_t n) {
  WithPrintFlag([n](auto printing) { WriteTwoDigits(printing, n); });
}

}  // namespace norvask
