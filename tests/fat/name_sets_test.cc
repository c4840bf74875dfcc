// The subdirectory names a listing and path lookups remember: two names are
// the same exactly when they match once ASCII letters are upper-cased.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/fat/dir_cache.h"
#include "platform/fat/name_set.h"

namespace norvask {
namespace {

struct NamePair {
  std::string_view first, second;
  bool same;
};

// Names that share a head of eight bytes, differ only in length or in a
// byte past the eighth, or only in the case of a letter; bytes that lie next
// to the letters ('@', '[', '`', '{') and bytes above 0x7F stay as they are.
constexpr NamePair kPairs[] = {
    {"README", "readme", true},
    {"LONGNAME.TXT", "longname.txt", true},
    {"LONGNAME.TXT", "LONGNAME.TXU", false},
    {"LONGNAME.TX", "LONGNAME.TXT", false},
    {"LONGNAME", "LONGNAME.", false},
    {"A", "B", false},
    {"A@", "A`", false},
    {"A[", "A{", false},
    {"\xE1X", "\xC1X", false},
    {"\xE1X", "\xE1x", true},
    {"X1234567.89", "x1234567.89", true},
};

TEST(NameSetsTest, NameSetKnowsATwinOnlyByCaseInsensitiveName) {
  NameSet set;
  for (const NamePair& p : kPairs) {
    set.Clear();
    EXPECT_FALSE(set.Note(p.first, true).any) << p.first;
    const NameSet::Earlier earlier = set.Note(p.second, false);
    EXPECT_EQ(earlier.any, p.same) << p.first << " / " << p.second;
    EXPECT_EQ(earlier.plain, p.same) << p.first << " / " << p.second;
  }
}

TEST(NameSetsTest, DirCacheFindsByCaseInsensitiveNameAndParent) {
  for (const NamePair& p : kPairs) {
    DirCache cache;
    cache.Insert(7, p.first, 100);
    EXPECT_EQ(cache.Find(7, p.second), p.same ? 100U : DirCache::kMissing) << p.first << " / " << p.second;
    EXPECT_EQ(cache.Find(8, p.first), DirCache::kMissing) << p.first;
    cache.Insert(7, p.second, 200);  // a twin keeps the first cluster
    EXPECT_EQ(cache.Find(7, p.first), 100U) << p.first;
  }
}

// Beyond the short list a listing's names go to the hash table: a second
// round of the same names, in other case, finds every one of them.
TEST(NameSetsTest, NameSetKnowsEveryNameOfALargeListing) {
  NameSet set;
  for (int round = 0; round < 2; ++round) {
    for (int k = 0; k < 3000; ++k) {
      const std::string name = "d" + std::to_string(k) + (round == 0 ? ".x" : ".y");
      EXPECT_FALSE(set.Note(name, true).any) << name;
    }
    for (int k = 0; k < 3000; ++k) {
      const std::string name = "D" + std::to_string(k) + (round == 0 ? ".X" : ".Y");
      EXPECT_TRUE(set.Note(name, false).plain) << name;
    }
    set.Clear();
  }
}

TEST(NameSetsTest, DirCacheLeavesOutNamesLongerThanTwelve) {
  DirCache cache;
  cache.Insert(0, "ABCDEFGHIJKLM", 5);
  EXPECT_EQ(cache.Find(0, "ABCDEFGHIJKLM"), DirCache::kMissing);
  EXPECT_EQ(cache.Find(0, "ABCDEFGHIJKL"), DirCache::kMissing);
}

}  // namespace
}  // namespace norvask
