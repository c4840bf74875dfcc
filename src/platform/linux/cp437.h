// Code page 437, the DOS character set, and UTF-8, the host's; the
// conversions work on the glyph table of any code page (code_page.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace norvask {

// The UTF-8 form of one code page 437 glyph: one to three bytes.
struct Utf8Glyph {
  uint8_t len;
  char bytes[3];
};

// The glyph of every byte of one code page.
using GlyphTable = std::array<Utf8Glyph, 256>;

// The glyphs of code page 437.
const GlyphTable& Cp437Glyphs();

// The glyph that byte `c` shows on a DOS screen. Control codes 0x00-0x1F and
// 0x7F have glyphs too (0x01 is a smiling face, 0x1B a left arrow), so no
// result holds a byte below 0x20 or the byte 0x7F.
const Utf8Glyph& Cp437Glyph(unsigned char c);

// Largest UTF-8 length of one character of any code page.
inline constexpr size_t kMaxGlyphBytes = 3;

// Writes the glyphs of in[0..n) to `out`, which holds at least n * kMaxGlyphBytes
// bytes, and gives the count written. With `keep_line_ends`, carriage return and
// line feed pass through as they are instead of as glyphs.
size_t ToUtf8(const GlyphTable& glyphs, const char* in, size_t n, char* out, bool keep_line_ends = false);
inline size_t Cp437ToUtf8(const char* in, size_t n, char* out, bool keep_line_ends = false) {
  return ToUtf8(Cp437Glyphs(), in, n, out, keep_line_ends);
}

#if defined(__SSE2__)
// All ones in each byte of x that is not a plain printable character (0x20
// to 0x7E): plus 0x60, the plain ones are the signed bytes -128 to -34 and no
// other byte is.
inline __m128i NotPlainBytes(__m128i x) {
  return _mm_cmpgt_epi8(_mm_add_epi8(x, _mm_set1_epi8(0x60)), _mm_set1_epi8(-34));
}
#endif

// The quick path for one row of the screen: moves a row of 16 to 80 plain
// printable characters (0x20 to 0x7E), as nearly every row of a listing is,
// to `out` unchanged, in blocks of 16, the last one overlapping the one
// before, tested with one test at the end. False for any other row, which
// ToUtf8 converts (what was moved to `out` is then of no use).
inline bool MovePlainRow(const char* in, size_t n, char* out) {
#if defined(__SSE2__)
  if (n < 16 || n > 80) return false;
  __m128i bad = _mm_setzero_si128();
  auto move = [&](size_t at) {
    __m128i x;
    std::memcpy(&x, in + at, sizeof x);
    bad = _mm_or_si128(bad, NotPlainBytes(x));
    std::memcpy(out + at, &x, sizeof x);
  };
  move(0);
  if (n > 32) move(16);
  if (n > 48) move(32);
  if (n > 64) move(48);
  move(n - 16);
  return _mm_movemask_epi8(bad) == 0;
#else
  (void)in;
  (void)n;
  (void)out;
  return false;
#endif
}

// Decodes one UTF-8 character at text[*pos], advancing *pos; -1 for a byte
// sequence that is not valid UTF-8 (one byte is then consumed).
int32_t DecodeUtf8(std::string_view text, size_t* pos);

// The code page form of UTF-8 text: ASCII stays, a character that has a
// glyph above 0x7F becomes that byte, and every other character,
// as well as every byte that is not valid UTF-8, becomes '?'.
std::string FromUtf8(const GlyphTable& glyphs, std::string_view text);
inline std::string Utf8ToCp437(std::string_view text) { return FromUtf8(Cp437Glyphs(), text); }

}  // namespace norvask
