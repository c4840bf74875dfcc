#include "platform/dos/statement_layout.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace norvask::dos {

namespace {

// The digits of v, laid out backwards from end, two a step; gives where
// they start.
[[gnu::always_inline]] inline char* Digits32(char* end, uint32_t v) {
  using detail::kDigitPairs;
  char* p = end;
  while (v >= 100) {
    const auto pair = static_cast<size_t>(v % 100);
    v /= 100;
    p -= 2;
    std::memcpy(p, kDigitPairs + pair * 2, 2);
  }
  if (v >= 10) {
    p -= 2;
    std::memcpy(p, kDigitPairs + static_cast<size_t>(v) * 2, 2);
  } else {
    *--p = static_cast<char>('0' + v);
  }
  return p;
}

// The digits of number, laid out backwards from end; gives where they start.
[[gnu::always_inline]] inline char* Digits(char* end, int64_t number) {
  using detail::kDigitPairs;
  // Laid out from the end of digits backwards, two digits a step, then moved
  // in one copy.
  char* p = end;
  if (number >= 0 && number <= UINT32_MAX) {
    // The sizes of a listing: 32-bit steps are the cheaper ones.
    p = Digits32(end, static_cast<uint32_t>(number));
  } else {
    const bool negative = number < 0;
    // Work on the negative side so that the smallest value formats too.
    int64_t v = negative ? number : -number;
    while (v <= -100) {
      const auto pair = static_cast<size_t>(-(v % 100));
      v /= 100;
      p -= 2;
      std::memcpy(p, kDigitPairs + pair * 2, 2);
    }
    if (v <= -10) {
      p -= 2;
      std::memcpy(p, kDigitPairs + static_cast<size_t>(-v) * 2, 2);
    } else {
      *--p = static_cast<char>('0' - v);
    }
    if (negative) *--p = '-';
  }
  return p;
}

// The number of digits of v.
[[gnu::always_inline]] inline int DigitCount(uint32_t v) {
  static constexpr uint32_t kPowers[10] = {1,      10,      100,      1000,      10000,
                                           100000, 1000000, 10000000, 100000000, 1000000000};
  // log10 from log2: 1233 / 4096 is just above log10(2).
  const int t = ((32 - __builtin_clz(v | 1)) * 1233) >> 12;
  return t + 1 - static_cast<int>(v < kPowers[t]);
}

}  // namespace

char* detail::FormatAnyNumber(char* out, int64_t number, int width) {
  if (number >= 0 && number <= UINT32_MAX && width <= 16) [[likely]] {
    // The sizes of a listing: the digits go straight to their places behind
    // the spaces, two a step from the end.
    const auto v = static_cast<uint32_t>(number);
    const int k = DigitCount(v);
    const int n = k > width ? k : width;
    Spaces(out, 16);
    Digits32(out + n, v);
    return out + n;
  }
  char digits[24];
  char* const end = digits + sizeof digits;
  const char* const p = Digits(end, number);
  const auto k = static_cast<uint32_t>(end - p);
  out = Spaces(out, width - static_cast<int>(k));
  return CopyText(out, p, k);
}

char* detail::FormatAnyNumber(char* out, char* twin, int64_t number, int width) {
  char digits[24];
  char* const end = digits + sizeof digits;
  const char* const p = Digits(end, number);
  const auto k = static_cast<uint32_t>(end - p);
  char* const digits_at = Spaces(out, width - static_cast<int>(k));
  Spaces(twin, width - static_cast<int>(k));
  CopyText(twin + (digits_at - out), p, k);
  return CopyText(digits_at, p, k);
}

}  // namespace norvask::dos
