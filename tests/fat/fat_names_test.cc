#include "platform/names/fat_names.h"

#include <gtest/gtest.h>

#include <string>

namespace norvask {
namespace {

std::string Shown(std::string_view field) {
  char out[12];
  const int n = FormatFatName(reinterpret_cast<const uint8_t*>(field.data()), out);
  return {out, static_cast<size_t>(n)};
}

TEST(FatNamesTest, ElevenByteFieldsBecomeEightDotThreeNames) {
  struct Case {
    std::string field;  // 11 bytes
    std::string shown;
  };
  const Case cases[] = {
      {"README  TXT", "README.TXT"},
      {"NOEXT      ", "NOEXT"},
      {"ABCDEFGHIJK", "ABCDEFGH.IJK"},
      {"A B     C D", "A B.C D"},  // inner spaces stay, trailing ones go
      {".          ", "."},
      {"..         ", ".."},
      {std::string("\x05"
                   "ABC    TXT"),
       "\xE5"
       "ABC.TXT"},  // 0x05 stands for 0xE5
      {std::string("X\x05"
                   "Y     TXT"),
       "X_Y.TXT"},  // ...only in first place
      {std::string("RE\x01"
                   "DME  TXT"),
       "RE_DME.TXT"},  // control bytes
      {std::string("DEL\x7F"
                   "    \x1B  "),
       "DEL_._"},
      {"A*B+C,D/TXT", "A_B_C_D_.TXT"},  // reserved punctuation
      {"E:F;G<H=I>J", "E_F_G_H_.I_J"},
      {"PLAIN   T|T", "PLAIN.T_T"},  // only in the extension
      {"K?L[M\\N]O|P", "K_L_M_N_.O_P"},
      {"\"Q.R    S.T", "_Q_R.S_T"},   // a dot inside a field is no separator
      {".GIT       ", "_GIT"},        // nor does a name begin with one
      {"  LEAD  TXT", "_ LEAD.TXT"},  // nor with a space
      {"        TXT", "_.TXT"},       // a blank base
      {"           ", "_"},           // a blank field
      {"\x80\x9A\xE1"
       "O!#$%&'-",
       "\x80\x9A\xE1"
       "O!#$%.&'-"},                 // code page 437 letters and allowed marks
      {"mixed   txt", "mixed.txt"},  // letters as stored
      {"FILE~1  TX_", "FILE~1.TX_"},
      {"/09:    AZ[", "_09_.AZ_"},  // the bytes around the digits and the capitals
      {"@AZ`    1~_", "@AZ`.1~_"},
      {"NAME    T  ", "NAME.T"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.field.size(), 11U) << c.shown;
    EXPECT_EQ(Shown(c.field), c.shown) << c.field;
  }
}

TEST(FatNamesTest, NamesCompareWithAsciiLettersUpperCased) {
  EXPECT_TRUE(SameFatName("readme.txt", "README.TXT"));
  EXPECT_TRUE(
      SameFatName("\x82"
                  "X",
                  "\x82"
                  "x"));
  EXPECT_FALSE(SameFatName("\x82", "\x90"));  // no folding beyond ASCII
  EXPECT_FALSE(SameFatName("README", "README.TXT"));
}

}  // namespace
}  // namespace norvask
