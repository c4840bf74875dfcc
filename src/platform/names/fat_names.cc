#include "platform/names/fat_names.h"

#include <bit>
#include <cstdint>
#include <cstring>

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

}  // namespace

int FormatOtherFatName(const uint8_t field[11], char out[12]) {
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
