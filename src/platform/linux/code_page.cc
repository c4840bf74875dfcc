#include "platform/linux/code_page.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

namespace norvask {
namespace {

constexpr std::array<int, 18> kKnown = {437, 737, 775, 850, 851, 852, 855, 857, 858,
                                        860, 861, 862, 863, 864, 865, 866, 869, 874};

// Owns one iconv conversion descriptor.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(::iconv_open(to, from)) {}
  ~Converter() {
    if (Valid()) ::iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // iconv_open gives (iconv_t)-1 when it fails.
  [[nodiscard]] bool Valid() const { return reinterpret_cast<intptr_t>(cd_) != -1; }

  // The code point of one byte, or -1 when it stands for none.
  int32_t CodePoint(unsigned char byte) {
    ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // a fresh state for each byte
    char in[1] = {static_cast<char>(byte)};
    uint32_t out = 0;
    char* in_p = in;
    auto* out_p = reinterpret_cast<char*>(&out);
    size_t in_left = 1;
    size_t out_left = sizeof out;
    if (::iconv(cd_, &in_p, &in_left, &out_p, &out_left) == static_cast<size_t>(-1) || in_left != 0 ||
        out_left != 0)
      return -1;
    return static_cast<int32_t>(out);
  }

 private:
  iconv_t cd_;
};

Utf8Glyph EncodeGlyph(int32_t cp) {
  // Nothing that a terminal could take for a control: C0, DEL and C1 codes,
  // and what lies beyond three UTF-8 bytes, show as '?'.
  if (cp < 0xA0 || cp > 0xFFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {1, {'?', 0, 0}};
  if (cp < 0x800) {
    return {2, {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F)), 0}};
  }
  return {3,
          {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
           static_cast<char>(0x80 | (cp & 0x3F))}};
}

}  // namespace

bool KnownCodePage(int number) { return std::find(kKnown.begin(), kKnown.end(), number) != kKnown.end(); }

std::string_view KnownCodePages() {
  return "437, 737, 775, 850, 851, 852, 855, 857, 858, 860, 861, 862, 863, 864, 865, 866, 869, 874";
}

bool LoadCodePage(int number, GlyphTable* glyphs, std::string* why) {
  if (number != 437) return ConvertCodePage(number, glyphs, why);
  *glyphs = Cp437Glyphs();
  return true;
}

bool ConvertCodePage(int number, GlyphTable* glyphs, std::string* why) {
  *glyphs = Cp437Glyphs();
  if (!KnownCodePage(number)) {
    *why = "unknown code page " + std::to_string(number);
    return false;
  }
  const std::string name = "CP" + std::to_string(number);
  Converter converter(std::endian::native == std::endian::little ? "UCS-4LE" : "UCS-4BE", name.c_str());
  if (!converter.Valid()) {
    *why = "the C library cannot convert code page " + std::to_string(number);
    return false;
  }
  for (unsigned c = 0x80; c < 256; ++c)
    (*glyphs)[c] = EncodeGlyph(converter.CodePoint(static_cast<unsigned char>(c)));
  return true;
}

}  // namespace norvask
