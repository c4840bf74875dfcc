// Names of FAT directory entries as norvask shows them.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace norvask {

// FormatFatName for the fields the quick path leaves.
int FormatOtherFatName(const uint8_t field[11], char out[12]);

#if defined(__SSE2__)
// Most fields hold nothing but capitals, digits, '_', '~' and spaces after
// the first byte: those are shown as they stand, their lengths read off one
// comparison of all eleven bytes. -1 for any other field.
inline int FormatPlainFatName(const uint8_t field[11], char out[12]) {
  uint64_t base = 0;
  std::memcpy(&base, field, 8);
  uint32_t tail = 0;  // bytes 7 to 10: the extension in the top three
  std::memcpy(&tail, field + 7, 4);
  // Bytes 11 to 15 of the comparison are capitals that end nothing.
  const __m128i v =
      _mm_set_epi64x(static_cast<int64_t>(0x4141414141000000ULL | (tail >> 8)), static_cast<int64_t>(base));
  const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
  auto within = [&](char first, int count) {  // first <= byte < first + count
    const __m128i shifted = _mm_xor_si128(_mm_sub_epi8(v, _mm_set1_epi8(first)), bias);
    return _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>(-128 + count)));
  };
  const __m128i spaces = _mm_cmpeq_epi8(v, _mm_set1_epi8(' '));
  const __m128i marks =
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('_')), _mm_cmpeq_epi8(v, _mm_set1_epi8('~')));
  const __m128i plain =
      _mm_or_si128(_mm_or_si128(within('A', 26), within('0', 10)), _mm_or_si128(spaces, marks));
  const auto blank = static_cast<unsigned>(_mm_movemask_epi8(spaces));
  if (_mm_movemask_epi8(plain) != 0xFFFF || (blank & 1) != 0) return -1;
  const unsigned filled = ~blank;
  const int base_length = 32 - __builtin_clz(filled & 0xFFU);
  const unsigned ext_filled = (filled >> 8) & 7U;
  std::memcpy(out, field, 8);
  if (ext_filled == 0) return base_length;
  // The dot and the extension in one move of four: tail's top three bytes
  // are the extension (x86, where this path runs, is little-endian).
  const uint32_t dotted = (tail & 0xFFFFFF00U) | '.';
  std::memcpy(out + base_length, &dotted, 4);
  return base_length + 1 + (32 - __builtin_clz(ext_filled));
}
#endif

// Writes the 8.3 form of an 11-byte name field into out (12 bytes) and
// returns its length: the base without trailing spaces, then "." and the
// extension without trailing spaces when that is not empty. A leading 0x05
// stands for 0xE5. A byte DOS never allows in a name (below 0x20, 0x7F,
// " * + , . / : ; < = > ? [ \ ] |, and a space in first place) becomes "_",
// so every name is a usable path component; the fields of "." and ".." stay.
inline int FormatFatName(const uint8_t field[11], char out[12]) {
#if defined(__SSE2__)
  if (const int n = FormatPlainFatName(field, out); n >= 0) return n;
#endif
  return FormatOtherFatName(field, out);
}

// True when two names are the same once ASCII letters are upper-cased.
bool SameFatName(std::string_view a, std::string_view b);

}  // namespace norvask
