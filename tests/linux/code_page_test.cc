/*
 * Checks that code page tables turn bytes into the right UTF-8. Two tests load a page into a fresh
 * GlyphTable for each case and render bytes with Show; the last also sends the text back through
 * FromUtf8. The test between them compares the built-in table of 437 with a converted one.
 */
#include "platform/linux/code_page.h"

#include <gtest/gtest.h>

#include <string>

namespace norvask {
namespace {

std::string Show(const GlyphTable& glyphs, std::string_view bytes) {
  // The buffer takes 64 bytes of UTF-8, so inputs must be short; no null is needed, as the length
  // is passed on.
  char out[64];
  return {out, ToUtf8(glyphs, bytes.data(), bytes.size(), out)};
}

TEST(CodePage, EveryKnownPageLoadsAndKeepsTheScreenFontBelowTheLetters) {
  for (const int number :
       {437, 737, 775, 850, 851, 852, 855, 857, 858, 860, 861, 862, 863, 864, 865, 866, 869, 874}) {
    ASSERT_TRUE(KnownCodePage(number));
    GlyphTable glyphs;
    std::string why;
    ASSERT_TRUE(LoadCodePage(number, &glyphs, &why)) << number << ": " << why;
    // The literal is split so that A is not read as one more hex digit of \x7f.
    EXPECT_EQ(Show(glyphs,
                   "\x01\x1b\x7f"
                   "A~"),
              "☺←⌂A~")
        << number;
    EXPECT_NE(KnownCodePages().find(std::to_string(number)), std::string_view::npos);
  }
  GlyphTable glyphs;
  std::string why;
  EXPECT_FALSE(LoadCodePage(1252, &glyphs, &why));
  EXPECT_EQ(why, "unknown code page 1252");
}

TEST(CodePage, TheBuiltInTableOf437MatchesTheCLibrarys) {
  GlyphTable converted;
  std::string why;
  ASSERT_TRUE(ConvertCodePage(437, &converted, &why)) << why;
  for (unsigned c = 0; c < 256; ++c) {
    const Utf8Glyph& want = Cp437Glyphs()[c];
    EXPECT_EQ(std::string(converted[c].bytes, converted[c].len), std::string(want.bytes, want.len)) << c;
  }
}

TEST(CodePage, LettersOfEachPageShowAsThemselvesAndReadBack) {
  const struct {
    int number;
    std::string bytes;
    std::string utf8;
  } cases[] = {
      {850, "\xE5\x9D\xD1", "ÕØÐ"},  // 0x9D is Ø in 850, ¥ in 437
      {866, "\x8F\x90\xA8\xE8", "ПРиш"}, {737, "\x80\x97", "ΑΩ"}, {852, "\xA5\x9F", "ąč"},
      {437, "\x9D\xE1", "¥ß"},           {858, "\xD5\x9D", "€Ø"},
  };
  // Byte 0x9D is in three cases, so a page that fell back to 437 would show.
  for (const auto& c : cases) {
    GlyphTable glyphs;
    std::string why;
    ASSERT_TRUE(LoadCodePage(c.number, &glyphs, &why)) << why;
    EXPECT_EQ(Show(glyphs, c.bytes), c.utf8) << c.number;
    EXPECT_EQ(FromUtf8(glyphs, c.utf8), c.bytes) << c.number;
  }
}

}  // namespace
}  // namespace norvask
