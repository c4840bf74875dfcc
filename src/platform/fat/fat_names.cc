#include "platform/fat/fat_names.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace norvask {
namespace {

// The shown form of each byte of a name field.
struct ShownBytes {
  char map[256] = {};
  constexpr ShownBytes() {
    for (int b = 0; b < 256; ++b) map[b] = static_cast<char>(b);
    for (int b = 0; b < 0x20; ++b) map[b] = '_';
    map[0x7F] = '_';
    for (const char* p = "\"*+,./:;<=>?[\\]|"; *p != 0; ++p) map[static_cast<uint8_t>(*p)] = '_';
  }
};
constexpr ShownBytes kShown;

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// How many of the n (at most 8) bytes at p are left once trailing spaces go.
int TrimmedLength(const uint8_t* p, int n) {
  uint64_t x = 0x2020202020202020ULL;
  std::memcpy(&x, p, static_cast<size_t>(n));
  if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
  x ^= 0x2020202020202020ULL;  // a space becomes 0: the last nonzero byte ends the name
  return x == 0 ? 0 : 8 - __builtin_clzll(x) / 8;
}

}  // namespace

int FormatFatName(const uint8_t field[11], char out[12]) {
  if (field[0] == '.' &&
      (std::memcmp(field + 1, "          ", 10) == 0 || std::memcmp(field + 1, ".         ", 10) == 0)) {
    const int n = field[1] == '.' ? 2 : 1;
    std::memcpy(out, field, static_cast<size_t>(n));
    return n;
  }
  const int base = TrimmedLength(field, 8);
  const int ext = TrimmedLength(field + 8, 3);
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
    if (Upper(a[k]) != Upper(b[k])) return false;
  }
  return true;
}

}  // namespace norvask
