#include "platform/fat/fat_names.h"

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

}  // namespace

int FormatFatName(const uint8_t field[11], char out[12]) {
  if (std::memcmp(field, ".          ", 11) == 0 || std::memcmp(field, "..         ", 11) == 0) {
    const int n = field[1] == '.' ? 2 : 1;
    std::memcpy(out, field, static_cast<size_t>(n));
    return n;
  }
  int base = 8;
  while (base > 0 && field[base - 1] == ' ') --base;
  int ext = 3;
  while (ext > 0 && field[8 + ext - 1] == ' ') --ext;
  auto shown = [](uint8_t b) { return kShown.map[b]; };
  int n = 0;
  for (int k = 0; k < base; ++k) {
    uint8_t b = field[k];
    if (k == 0 && b == 0x05) b = 0xE5;
    out[n++] = k == 0 && b == ' ' ? '_' : shown(b);
  }
  if (n == 0) out[n++] = '_';  // a blank base
  if (ext > 0) {
    out[n++] = '.';
    for (int k = 0; k < ext; ++k) out[n++] = shown(field[8 + k]);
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
