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
  enum class Kind : uint8_t { kText, kChar, kNumber, kWords };
  const char* text;  // kText
  int64_t number;    // kNumber: the number; kChar: the character; kWords: the first eight characters
  uint32_t length;   // of the text, or of the characters of kWords
  int16_t width;
  Kind kind;
  uint64_t more;  // kWords: the next eight characters
};

namespace detail {

inline constexpr int kStatementCapacity = 4096;
// The most one item can add to a statement: a width of 255 or a string of 255.
inline constexpr int kItemMost = 255 + 24;

// Where a statement is laid out: at `at`, and, for a statement whose
// characters the printer's statement repeats, at the same place behind `twin`
// too. Each item is stored to both places as it is laid out: copying the
// characters afterwards would read back bytes that several small stores have
// only just written, and the processor waits for those stores to complete
// before it can, which cost more than the copy's instructions.
template <bool kTwin>
struct LayoutPlace;

template <>
struct LayoutPlace<false> {
  char* at;
  [[gnu::always_inline]] void Store(const char* from, size_t n) const { __builtin_memcpy(at, from, n); }
  [[gnu::always_inline]] void StoreWord(uint64_t w) const { __builtin_memcpy(at, &w, 8); }
  [[gnu::always_inline]] void Fill(char c, size_t n) const { __builtin_memset(at, c, n); }
  [[gnu::always_inline]] void Put(char c) const { *at = c; }
  [[nodiscard, gnu::always_inline]] LayoutPlace Plus(ptrdiff_t n) const { return {at + n}; }
};

template <>
struct LayoutPlace<true> {
  char* at;
  char* twin;
  [[gnu::always_inline]] void Store(const char* from, size_t n) const {
    __builtin_memcpy(at, from, n);
    __builtin_memcpy(twin, from, n);
  }
  [[gnu::always_inline]] void StoreWord(uint64_t w) const {
    __builtin_memcpy(at, &w, 8);
    __builtin_memcpy(twin, &w, 8);
  }
  [[gnu::always_inline]] void Fill(char c, size_t n) const {
    __builtin_memset(at, c, n);
    __builtin_memset(twin, c, n);
  }
  [[gnu::always_inline]] void Put(char c) const {
    *at = c;
    *twin = c;
  }
  [[nodiscard, gnu::always_inline]] LayoutPlace Plus(ptrdiff_t n) const { return {at + n, twin + n}; }
};

// Writes `count` spaces at out (at most 255). Short runs are stored 16 at a
// time: the statement buffers have room behind every item for the excess.
template <class Place>
[[gnu::always_inline]] inline Place Spaces(Place out, int count) {
  if (count <= 0) return out;
  if (count <= 16) {
    out.Fill(' ', 16);
  } else {
    out.Fill(' ', static_cast<size_t>(count));
  }
  return out.Plus(count);
}
[[gnu::always_inline]] inline char* Spaces(char* out, int count) {
  return Spaces(LayoutPlace<false>{out}, count).at;
}

// Copies n characters (at most 255); short ones by overlapping moves.
template <class Place>
[[gnu::always_inline]] inline Place CopyText(Place out, const char* text, uint32_t n) {
  if (n >= 8 && n <= 16) {
    out.Store(text, 8);
    out.Plus(n - 8).Store(text + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    out.Store(text, 4);
    out.Plus(n - 4).Store(text + n - 4, 4);
  } else if (n >= 2 && n < 4) {
    out.Store(text, 2);
    out.Plus(n - 2).Store(text + n - 2, 2);
  } else if (n < 2) {
    if (n == 1) out.Put(*text);
  } else {
    out.Store(text, n);
  }
  return out.Plus(n);
}
[[gnu::always_inline]] inline char* CopyText(char* out, const char* text, uint32_t n) {
  return CopyText(LayoutPlace<false>{out}, text, n).at;
}

// The two digits of 0 to 99, one pair after the other.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Any number right-aligned in `width`.
char* FormatAnyNumber(char* out, int64_t number, int width);
// The same, laid out at twin too.
char* FormatAnyNumber(char* out, char* twin, int64_t number, int width);

[[gnu::always_inline]] inline LayoutPlace<false> AnyNumber(LayoutPlace<false> out, int64_t number,
                                                           int width) {
  return {FormatAnyNumber(out.at, number, width)};
}
[[gnu::always_inline]] inline LayoutPlace<true> AnyNumber(LayoutPlace<true> out, int64_t number, int width) {
  char* const end = FormatAnyNumber(out.at, out.twin, number, width);
  return out.Plus(end - out.at);
}

template <class Place>
[[gnu::always_inline]] inline Place FormatNumber(Place out, int64_t number, int width) {
  // Most figures of a listing are small and not negative: day, minute, hour.
  // Their digits are one move of two characters from the pairs: the second
  // of the pair alone for one digit (the excess falls in the room behind).
  if (static_cast<uint64_t>(number) < 100) {
    const int k = number < 10 ? 1 : 2;
    out = Spaces(out, width - k);
    out.Store(kDigitPairs + number * 2 + (2 - k), 2);
    return out.Plus(k);
  }
  return AnyNumber(out, number, width);
}

// Lays the items out with their widths at `start`, which has room for
// kStatementCapacity characters; gives their number. Inline, so that each
// statement of the program is laid out by code made for its items.
template <class Place>
[[gnu::always_inline]] inline int FormatAt(std::initializer_list<WriteItem> items, Place start) {
  Place out = start;
  char* const last = start.at + kStatementCapacity - kItemMost;
#pragma GCC unroll 8
  for (const WriteItem& item : items) {
    if (items.size() > 8 && out.at > last) break;  // far beyond any statement of the program
    switch (item.kind) {
      case WriteItem::Kind::kText:
        out = Spaces(out, item.width - static_cast<int>(item.length));
        out = CopyText(out, item.text, item.length);
        break;
      case WriteItem::Kind::kChar:
        out = Spaces(out, item.width - 1);
        out.Put(static_cast<char>(item.number));
        out = out.Plus(1);
        break;
      case WriteItem::Kind::kNumber:
        out = FormatNumber(out, item.number, item.width);
        break;
      case WriteItem::Kind::kWords:
        // The words are stored whole: the room behind the item takes the
        // characters past its length.
        out = Spaces(out, item.width - static_cast<int>(item.length));
        out.StoreWord(static_cast<uint64_t>(item.number));
        if (item.length > 8) out.Plus(8).StoreWord(item.more);
        out = out.Plus(item.length);
        break;
    }
  }
  return static_cast<int>(out.at - start.at);
}
[[gnu::always_inline]] inline int Format(std::initializer_list<WriteItem> items, char* start) {
  return FormatAt(items, LayoutPlace<false>{start});
}
// Lays the items out at `start` and at `twin`, which has the same room.
[[gnu::always_inline]] inline int FormatTwice(std::initializer_list<WriteItem> items, char* start,
                                              char* twin) {
  return FormatAt(items, LayoutPlace<true>{start, twin});
}

}  // namespace detail
}  // namespace norvask::dos
