#include "platform/fat/fat_names.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/short_string.h"

namespace norvask {
namespace {

// The shown form of each byte of a name field, and whether a byte is shown as
// it stands.
struct ShownBytes {
  char map[256] = {};
  uint8_t same[256] = {};
  constexpr ShownBytes() {
    for (int b = 0; b < 256; ++b) map[b] = static_cast<char>(b);
    for (int b = 0; b < 0x20; ++b) map[b] = '_';
    map[0x7F] = '_';
    for (const char* p = "\"*+,./:;<=>?[\\]|"; *p != 0; ++p) map[static_cast<uint8_t>(*p)] = '_';
    for (int b = 0; b < 256; ++b) same[b] = map[b] == static_cast<char>(b) ? 1 : 0;
  }
};
constexpr ShownBytes kShown;

// How many of the 8 base bytes are left once trailing spaces go.
int BaseLength(const uint8_t* p) {
  uint64_t x = 0;
  std::memcpy(&x, p, 8);
  if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
  x ^= 0x2020202020202020ULL;  // a space becomes 0: the last nonzero byte ends the name
  return x == 0 ? 0 : 8 - static_cast<int>(static_cast<unsigned>(__builtin_clzll(x)) >> 3);
}

// The same for the 3 extension bytes.
int ExtLength(const uint8_t* p) {
  const uint32_t x =
      (p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16) ^ 0x202020u;
  return x == 0 ? 0 : 4 - static_cast<int>(static_cast<unsigned>(__builtin_clz(x)) >> 3);
}

#if defined(__SSE2__)
// Most fields hold nothing but capitals, digits, '_', '~' and spaces after
// the first byte: those are shown as they stand, their lengths read off one
// comparison of all eleven bytes. -1 for any other field.
int FormatPlainName(const uint8_t field[11], char out[12]) {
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
  out[base_length] = '.';
  std::memcpy(out + base_length + 1, field + 8, 3);
  return base_length + 1 + (32 - __builtin_clz(ext_filled));
}
#endif

}  // namespace

int FormatFatName(const uint8_t field[11], char out[12]) {
#if defined(__SSE2__)
  if (const int n = FormatPlainName(field, out); n >= 0) return n;
#endif
  if (field[0] == '.' &&
      (std::memcmp(field + 1, "          ", 10) == 0 || std::memcmp(field + 1, ".         ", 10) == 0)) {
    const int n = field[1] == '.' ? 2 : 1;
    std::memcpy(out, field, static_cast<size_t>(n));
    return n;
  }
  const int base = BaseLength(field);
  const int ext = ExtLength(field + 8);
  // Nearly every name is shown as it stands: its bytes are copied whole.
  const uint8_t* same = kShown.same;
  if ((same[field[0]] & same[field[1]] & same[field[2]] & same[field[3]] & same[field[4]] & same[field[5]] &
       same[field[6]] & same[field[7]] & same[field[8]] & same[field[9]] & same[field[10]]) != 0 &&
      field[0] != ' ') {
    std::memcpy(out, field, 8);
    if (ext == 0) return base;
    out[base] = '.';
    std::memcpy(out + base + 1, field + 8, 3);
    return base + 1 + ext;
  }
  auto shown = [](uint8_t b) { return kShown.map[b]; };
  // All eight base bytes are laid out; the dot and extension go after the
  // trimmed base, within out's twelve.
  const uint8_t first = field[0];
  out[0] = first == 0x05 ? static_cast<char>(0xE5) : first == ' ' ? '_' : shown(first);
  for (int k = 1; k < 8; ++k) out[k] = shown(field[k]);
  int n = base == 0 ? 1 : base;  // a blank base shows as "_"
  if (ext > 0) {
    out[n] = '.';
    for (int k = 0; k < 3; ++k) out[n + 1 + k] = shown(field[8 + k]);
    n += 1 + ext;
  }
  return n;
}

bool SameFatName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    if (UpCase(a[k]) != UpCase(b[k])) return false;
  }
  return true;
}

}  // namespace norvask
