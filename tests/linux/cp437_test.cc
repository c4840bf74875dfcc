#include "platform/linux/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace norvask {
namespace {

std::string Glyph(unsigned char c) { return {Cp437Glyph(c).bytes, Cp437Glyph(c).len}; }

TEST(Cp437, KnownGlyphs) {
  const struct {
    unsigned char byte;
    const char* utf8;
  } cases[] = {
      {0x00, " "}, {0x01, "☺"}, {0x07, "•"}, {0x0A, "◙"}, {0x0D, "♪"}, {0x1B, "←"},
      {0x1F, "▼"}, {'A', "A"},  {'~', "~"},  {0x7F, "⌂"}, {0x80, "Ç"}, {0x9E, "₧"},
      {0xB3, "│"}, {0xC4, "─"}, {0xE1, "ß"}, {0xEE, "ε"}, {0xFE, "■"}, {0xFF, "\u00A0"},
  };
  for (const auto& c : cases) EXPECT_EQ(Glyph(c.byte), c.utf8) << "byte " << int{c.byte};
}

// A slip in the table shows as a duplicate glyph or a raw control byte, which
// could move a terminal's cursor. Only 0x00 shares a glyph: the blank of 0x20.
TEST(Cp437, EveryGlyphIsDistinctAndHarmless) {
  std::set<std::string> seen;
  for (int c = 0; c < 256; ++c) {
    const std::string g = Glyph(static_cast<unsigned char>(c));
    if (c != 0) {
      EXPECT_TRUE(seen.insert(g).second) << "byte " << c;
    }
    for (const char b : g) {
      const auto u = static_cast<unsigned char>(b);
      EXPECT_TRUE(u >= 0x20 && u != 0x7F) << "byte " << c;
    }
  }
}

TEST(Cp437, ToUtf8KeepsLineEndsOnlyWhenAsked) {
  const char in[] = "a\r\n\x1b";
  char out[4 * kMaxGlyphBytes];
  EXPECT_EQ(std::string(out, Cp437ToUtf8(in, 4, out)), "a♪◙←");
  EXPECT_EQ(std::string(out, Cp437ToUtf8(in, 4, out, true)), "a\r\n←");
}

// Runs of plain characters are moved in blocks, and a short plain tail by
// moving the last 16 or eight again: one special byte anywhere in a row of
// any length must come out exactly as glyph by glyph, whichever side of the
// plain range it lies on. The same for printer text that keeps its line ends
// (a carriage return and a line feed in every ten characters), with the
// control codes next to those two among the special bytes.
TEST(Cp437, ToUtf8BlocksMatchGlyphByGlyph) {
  for (const bool keep : {false, true}) {
    for (const char odd : {'\x09', '\x0b', '\x0c', '\x0e', '\x1b', '\x1f', '\x7f', '\x80', '\xff'}) {
      for (size_t n = 0; n <= 80; ++n) {
        for (size_t special = 0; special <= n; ++special) {  // n: none
          std::string in;
          for (size_t k = 0; k < n; ++k) {
            const size_t place = k % 10;
            in.push_back(keep && place == 8   ? '\r'
                         : keep && place == 9 ? '\n'
                                              : static_cast<char>('A' + k % 26));
          }
          if (special < n) in[special] = odd;
          std::string expected;
          for (const char c : in) {
            if (keep && (c == '\r' || c == '\n')) {
              expected += c;
            } else {
              expected += Glyph(static_cast<unsigned char>(c));
            }
          }
          char out[80 * kMaxGlyphBytes + 8];
          EXPECT_EQ(std::string(out, Cp437ToUtf8(in.data(), n, out, keep)), expected)
              << keep << " " << n << " " << special << " "
              << static_cast<int>(static_cast<unsigned char>(odd));
          if (!keep) {
            // The console's quick path for rows: plain rows of 16 to 80 only, moved unchanged.
            char moved[80 + 16];
            const bool plain = MovePlainRow(in.data(), n, moved);
#if defined(__SSE2__)
            EXPECT_EQ(plain, n >= 16 && special == n) << n << " " << special;
#endif
            if (plain) {
              EXPECT_EQ(std::string(moved, n), expected) << n;
            }
          }
        }
      }
    }
  }
}

TEST(Cp437, GlyphsReadBackAsTheirBytes) {
  for (int c = 0x20; c < 0x100; ++c) {
    if (c == 0x7F) continue;
    EXPECT_EQ(Utf8ToCp437(Glyph(static_cast<unsigned char>(c))), std::string(1, static_cast<char>(c)))
        << "byte " << c;
  }
}

TEST(Cp437, FromUtf8MarksWhatItCannotShow) {
  const struct {
    const char* utf8;
    const char* cp437;
  } cases[] = {
      {"plain /W", "plain /W"},
      {"d\xC3\xA9j\xC3\xA0", "d\x82j\x85"},  // déjà
      {"\xE2\x82\xAC", "?"},                 // euro sign: no glyph
      {"\xF0\x9F\x98\x80x", "?x"},           // four-byte character
      {"\xE2\x98\xBA", "?"},                 // smiling face: a control code's glyph
      {"\xFF", "?"},                         // not UTF-8
      {"a\xC3", "a?"},                       // cut short
      {"\xC0\xAF", "??"},                    // overlong
      {"\xED\xA0\x80", "???"},               // surrogate
      {"\t", "\t"},                          // control codes stay: the tail splits at them
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToCp437(c.utf8), c.cp437) << c.utf8;
}

}  // namespace
}  // namespace norvask
