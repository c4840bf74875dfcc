#include "platform/dos/statement_layout.h"

#include <cstddef>

namespace norvask::dos {

char* detail::FormatAnyNumber(char* out, int64_t number, int width) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char digits[24];
  int k = 0;
  const bool negative = number < 0;
  // Work on the negative side so that the smallest value formats too; two
  // digits a step.
  int64_t v = negative ? number : -number;
  while (v <= -100) {
    const auto pair = static_cast<size_t>(-(v % 100));
    v /= 100;
    digits[k++] = kPairs[pair * 2 + 1];
    digits[k++] = kPairs[pair * 2];
  }
  if (v <= -10) {
    const auto pair = static_cast<size_t>(-v);
    digits[k++] = kPairs[pair * 2 + 1];
    digits[k++] = kPairs[pair * 2];
  } else {
    digits[k++] = static_cast<char>('0' - v);
  }
  if (negative) digits[k++] = '-';
  out = Spaces(out, width - k);
  while (k > 0) *out++ = digits[--k];
  return out;
}

}  // namespace norvask::dos
