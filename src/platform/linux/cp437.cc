#include "platform/linux/cp437.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace norvask {
namespace {

// The code point of every code page 437 glyph. 0x00 shows as a blank, as on a
// DOS screen; 0x20-0x7E are ASCII.
constexpr std::array<char16_t, 32> kLowGlyphs = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00-07
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08-0F
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10-17
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18-1F
};
constexpr char16_t kDeleteGlyph = 0x2302;  // 7F
constexpr std::array<char16_t, 128> kHighGlyphs = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80-87
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88-8F
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90-97
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98-9F
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0-A7
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8-AF
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0-B7
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8-BF
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0-C7
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8-CF
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0-D7
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8-DF
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0-E7
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8-EF
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0-F7
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8-FF
};

constexpr char16_t CodePoint(unsigned c) {
  if (c < 0x20) return kLowGlyphs[c];
  if (c == 0x7F) return kDeleteGlyph;
  if (c >= 0x80) return kHighGlyphs[c - 0x80];
  return static_cast<char16_t>(c);
}

constexpr Utf8Glyph Encode(char16_t cp) {
  if (cp < 0x80) return {1, {static_cast<char>(cp), 0, 0}};
  if (cp < 0x800) {
    return {2, {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F)), 0}};
  }
  return {3,
          {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
           static_cast<char>(0x80 | (cp & 0x3F))}};
}

constexpr GlyphTable MakeGlyphTable() {
  GlyphTable table{};
  for (unsigned c = 0; c < 256; ++c) table[c] = Encode(CodePoint(c));
  return table;
}

constexpr GlyphTable kGlyphs = MakeGlyphTable();

}  // namespace

int32_t DecodeUtf8(std::string_view text, size_t* pos) {
  const auto lead = static_cast<unsigned char>(text[(*pos)++]);
  if (lead < 0x80) return lead;
  int extra = 0;
  int32_t cp = 0;
  int32_t min = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  size_t p = *pos;
  for (int i = 0; i < extra; ++i, ++p) {
    if (p >= text.size()) return -1;
    const auto b = static_cast<unsigned char>(text[p]);
    if ((b & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  *pos = p;
  return cp;
}

namespace {

// The byte whose glyph above 0x7F is code point cp, or '?'.
char ToCodePage(const GlyphTable& glyphs, int32_t cp) {
  if (cp >= 0 && cp < 0x80) return static_cast<char>(cp);
  if (cp < 0 || cp > 0xFFFF) return '?';
  const Utf8Glyph want = Encode(static_cast<char16_t>(cp));
  for (unsigned c = 0x80; c < 256; ++c) {
    if (glyphs[c].len == want.len && std::memcmp(glyphs[c].bytes, want.bytes, want.len) == 0)
      return static_cast<char>(c);
  }
  return '?';
}

}  // namespace

const GlyphTable& Cp437Glyphs() { return kGlyphs; }

const Utf8Glyph& Cp437Glyph(unsigned char c) { return kGlyphs[c]; }

namespace {

// Nonzero when some byte of w is not a plain printable character (0x20 to
// 0x7E): the lowest such byte has its top bit set, or is below 0x20 (a borrow
// when 0x20 is taken away sets it), or is 0x7F (adding 1 sets it).
uint64_t NotPlain(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kTops = 0x8080808080808080ULL;
  return ((w - 0x20 * kOnes) | (w + kOnes) | w) & kTops;
}

// True when the 8 * words characters at p are all plain printable ones.
template <int words>
bool Plain(const char* p) {
  uint64_t x[words];
  std::memcpy(x, p, sizeof x);
  uint64_t bad = 0;
  for (const uint64_t w : x) bad |= NotPlain(w);
  return bad == 0;
}

// The top bit of each byte of w that is zero; the others clear. Exact per
// byte: no sum carries into the next byte.
uint64_t ZeroBytes(uint64_t v) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  return ~(((v & kLow7) + kLow7) | v | kLow7);
}

// True when the eight characters at p are all plain printable ones or line
// ends (carriage return, line feed). Each byte is judged on its own: with
// its top bit set first, taking 0x20 away borrows from no other byte.
bool PlainOrLineEnds8(const char* p) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kTops = 0x8080808080808080ULL;
  uint64_t w = 0;
  std::memcpy(&w, p, sizeof w);
  const uint64_t control = ~((w | kTops) - 0x20 * kOnes) & kTops;  // below 0x20 once the top bit is off
  const uint64_t bad = (w & kTops) | control | ZeroBytes(w ^ (0x7F * kOnes));
  const uint64_t ends = ZeroBytes(w ^ (0x0D * kOnes)) | ZeroBytes(w ^ (0x0A * kOnes));
  return (bad & ~ends) == 0;
}

#if defined(__SSE2__)
// True when the 16 characters at p are all plain printable ones. With
// kLineEnds, carriage return and line feed are plain too.
template <bool kLineEnds>
bool Plain16(const char* p) {
  __m128i x;
  std::memcpy(&x, p, sizeof x);
  __m128i bad = NotPlainBytes(x);
  if constexpr (kLineEnds) {
    const __m128i ends =
        _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\n')));
    bad = _mm_andnot_si128(ends, bad);
  }
  return _mm_movemask_epi8(bad) == 0;
}
#else
template <bool kLineEnds>
bool Plain16(const char* p) {
  if constexpr (kLineEnds) {
    return PlainOrLineEnds8(p) && PlainOrLineEnds8(p + 8);
  } else {
    return Plain<2>(p);
  }
}
#endif

template <bool kLineEnds>
bool Plain8(const char* p) {
  if constexpr (kLineEnds) {
    return PlainOrLineEnds8(p);
  } else {
    return Plain<1>(p);
  }
}

// ToUtf8, made once for text that keeps its line ends and once for rows.
template <bool kLineEnds>
size_t Convert(const GlyphTable& glyphs, const char* in, size_t n, char* out) {
  // A row of the screen, mostly: moved and tested in blocks of 16.
  if (!kLineEnds && MovePlainRow(in, n, out)) return n;
  char* o = out;
  size_t i = 0;
  // Runs of plain printable characters go across unchanged, 16 and then
  // eight at a time.
  while (i + 16 <= n && Plain16<kLineEnds>(in + i)) {
    std::memcpy(o, in + i, 16);
    o += 16;
    i += 16;
  }
  // A plain tail shorter than 16 (a row of the listing, mostly): the last 16
  // characters, of which those already passed went across unchanged too, are
  // moved again.
  if (i < n && n >= 16 && i + 16 > n && Plain16<kLineEnds>(in + n - 16)) {
    std::memcpy(o - (i + 16 - n), in + n - 16, 16);
    return static_cast<size_t>(o - out) + (n - i);
  }
  while (i < n) {
    // Printer text is long: past a glyph, blocks of 16 go on.
    if (kLineEnds && i + 16 <= n && Plain16<kLineEnds>(in + i)) {
      std::memcpy(o, in + i, 16);
      o += 16;
      i += 16;
      continue;
    }
    if (i + 8 <= n && Plain8<kLineEnds>(in + i)) {
      std::memcpy(o, in + i, 8);
      o += 8;
      i += 8;
      continue;
    }
    // A plain tail shorter than eight: the last eight characters, of which
    // those already passed went across unchanged too, are moved again.
    if (i + 8 > n && n >= 8 && Plain8<kLineEnds>(in + n - 8)) {
      const size_t back = i + 8 - n;
      std::memcpy(o - back, in + n - 8, 8);
      o += n - i;
      break;
    }
    const auto c = static_cast<unsigned char>(in[i++]);
    if ((c >= 0x20 && c < 0x7F) || (kLineEnds && (c == '\r' || c == '\n'))) {
      *o++ = static_cast<char>(c);
      continue;
    }
    const Utf8Glyph& g = glyphs[c];
    std::memcpy(o, g.bytes, kMaxGlyphBytes);
    o += g.len;
  }
  return static_cast<size_t>(o - out);
}

}  // namespace

size_t ToUtf8(const GlyphTable& glyphs, const char* in, size_t n, char* out, bool keep_line_ends) {
  return keep_line_ends ? Convert<true>(glyphs, in, n, out) : Convert<false>(glyphs, in, n, out);
}

std::string FromUtf8(const GlyphTable& glyphs, std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) out.push_back(ToCodePage(glyphs, DecodeUtf8(text, &pos)));
  return out;
}

}  // namespace norvask
