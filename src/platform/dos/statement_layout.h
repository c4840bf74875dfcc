// How a write statement's items are laid out into characters. This code runs
// for every item of every entry written: it is tuned by instruction counts.
// Measure a listing under callgrind before and after any change to it (the
// benchmark notes, bench/README.md, say how), and keep a change only when the
// count does not rise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace norvask::dos {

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

namespace detail {

inline constexpr int kStatementCapacity = 4096;
// The most one item can add to a statement: a width of 255 or a string of 255.
inline constexpr int kItemMost = 255 + 24;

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
  } else if (n >= 2 && n < 4) {
    __builtin_memcpy(out, text, 2);
    __builtin_memcpy(out + n - 2, text + n - 2, 2);
  } else if (n < 2) {
    if (n == 1) *out = *text;
  } else {
    __builtin_memcpy(out, text, n);
  }
  return out + n;
}

// The two digits of 0 to 99, one pair after the other.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Any number right-aligned in `width`.
char* FormatAnyNumber(char* out, int64_t number, int width);

[[gnu::always_inline]] inline char* FormatNumber(char* out, int64_t number, int width) {
  // Most figures of a listing are small and not negative: day, minute, hour.
  // Their digits are one move of two characters from the pairs: the second
  // of the pair alone for one digit (the excess falls in the room behind).
  if (static_cast<uint64_t>(number) < 100) {
    const int k = number < 10 ? 1 : 2;
    out = Spaces(out, width - k);
    __builtin_memcpy(out, kDigitPairs + number * 2 + (2 - k), 2);
    return out + k;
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

}  // namespace detail
}  // namespace norvask::dos
