#include "platform/dos/statement_layout.h"

#include <cstddef>

namespace norvask::dos {

char* detail::FormatAnyNumber(char* out, int64_t number, int width) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  // Laid out from the end of digits backwards, then moved in one copy.
  char digits[24];
  char* const end = digits + sizeof digits;
  char* p = end;
  const bool negative = number < 0;
  // Work on the negative side so that the smallest value formats too; two
  // digits a step.
  int64_t v = negative ? number : -number;
  while (v <= -100) {
    const auto pair = static_cast<size_t>(-(v % 100));
    v /= 100;
    *--p = kPairs[pair * 2 + 1];
    *--p = kPairs[pair * 2];
  }
  if (v <= -10) {
    const auto pair = static_cast<size_t>(-v);
    *--p = kPairs[pair * 2 + 1];
    *--p = kPairs[pair * 2];
  } else {
    *--p = static_cast<char>('0' - v);
  }
  if (negative) *--p = '-';
  const auto k = static_cast<uint32_t>(end - p);
  out = Spaces(out, width - static_cast<int>(k));
  return CopyText(out, p, k);
}

}  // namespace norvask::dos
