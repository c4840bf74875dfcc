#include "platform/names/dos_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace norvask {
namespace {

std::vector<std::string> Aliases(const std::vector<std::string>& names) {
  static AliasMaker maker;  // kept between calls, as the volume keeps it
  std::vector<std::string_view> views(names.begin(), names.end());
  std::vector<DosName> out(names.size());
  maker.Make(views, out);
  std::vector<std::string> result;
  result.reserve(out.size());
  for (const DosName& n : out) result.emplace_back(n.View());
  return result;
}

std::map<std::string, std::string> AliasMap(const std::vector<std::string>& names) {
  const std::vector<std::string> aliases = Aliases(names);
  std::map<std::string, std::string> map;
  for (size_t i = 0; i < names.size(); ++i) map[names[i]] = aliases[i];
  return map;
}

// Names handed out 100 at a time, read from `names` afresh at each Rewind:
// a source that can change between readings, as a host directory can.
class BatchSource final : public NameSource {
 public:
  std::vector<std::string> names;
  int Rewind() override {
    at_ = 0;
    views_.assign(names.begin(), names.end());
    return 0;
  }
  int Next(std::span<const std::string_view>* out) override {
    const size_t n = std::min<size_t>(100, views_.size() - at_);
    *out = std::span<const std::string_view>(views_).subspan(at_, n);
    at_ += n;
    return 0;
  }

 private:
  std::vector<std::string_view> views_;
  size_t at_ = 0;
};

TEST(ShortFormTest, AcceptsOnlyNamesThatAreEightThreeOnceUpperCased) {
  struct Case {
    std::string name;
    const char* form;  // nullptr: not an 8.3 name
  } const cases[] = {
      {"readme.txt", "README.TXT"},
      {"A", "A"},
      {"abcdefgh.ijk", "ABCDEFGH.IJK"},
      {"{}~!#$%&", "{}~!#$%&"},
      {"'()-@^_`.x", "'()-@^_`.X"},
      {"abcdefghi", nullptr},
      {"a.b.c", nullptr},
      {"foo.", nullptr},
      {".foo", nullptr},
      {"a.abcd", nullptr},
      {"a b", nullptr},
      {"a+b", nullptr},
      {"a;b", nullptr},
      {"x[1]", nullptr},
      {"caf\xc3\xa9", nullptr},
      {"x\x1b", nullptr},
      {"x\x7f", nullptr},
      {"x\x01", nullptr},
      {"", nullptr},
      {std::string("a\0b", 3), nullptr},
  };
  for (const Case& c : cases) {
    DosName out;
    const bool ok = ShortForm(c.name, &out);
    EXPECT_EQ(ok, c.form != nullptr) << c.name;
    if (ok && c.form != nullptr) {
      EXPECT_EQ(out.View(), c.form);
    }
  }
}

TEST(AliasMakerTest, GivesExpectedAliases) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> aliases;
  } const cases[] = {
      {{"readme.txt", "README.TXT"}, {"README~1.TXT", "README.TXT"}},
      {{"Readme.Txt", "readme.txt"}, {"README.TXT", "README~1.TXT"}},
      {{"longfilename.txt"}, {"LONGFI~1.TXT"}},
      {{"longfilename2.txt", "longfilename1.txt"}, {"LONGFI~2.TXT", "LONGFI~1.TXT"}},
      {{"longfilename.txt", "longfi~1.txt"}, {"LONGFI~2.TXT", "LONGFI~1.TXT"}},
      {{".bashrc", ".config.json", "..."}, {"BASHRC~1", "CONFIG~1.JSO", "_~1"}},
      {{"caf\xc3\xa9.txt", "\xe6\x97\xa5\xe6\x9c\xac"}, {"CAF_~1.TXT", "__~1"}},
      {{"\x1b[31mred",
        "a\x01"
        "b",
        "x y.t t"},
       {"__31MR~1", "A_B~1", "XY~1.TT"}},
      {{"a.b.c", "foo.", "tar.gz.backup"}, {"AB~1.C", "FOO~1", "TARGZ~1.BAC"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Aliases(c.names), c.aliases) << c.names[0];
}

TEST(AliasMakerTest, WidensTheTailAndStaysUnique) {
  std::vector<std::string> names;
  names.reserve(120);
  for (int i = 0; i < 120; ++i) names.push_back("longname" + std::to_string(1000 + i) + ".dat");
  const std::vector<std::string> aliases = Aliases(names);
  EXPECT_EQ(aliases[0], "LONGNA~1.DAT");
  EXPECT_EQ(aliases[8], "LONGNA~9.DAT");
  EXPECT_EQ(aliases[9], "LONGN~10.DAT");
  EXPECT_EQ(aliases[99], "LONG~100.DAT");
  EXPECT_EQ(std::set<std::string>(aliases.begin(), aliases.end()).size(), names.size());
}

// Bases that differ only beyond the first characters share the shorter
// tails: each group goes on where the ones before it stopped.
TEST(AliasMakerTest, GroupsSharingACutBasisContinueEachOther) {
  std::vector<std::string> names;
  for (int group = 0; group < 3; ++group) {
    for (int i = 0; i < 120; ++i)
      names.push_back("abcd0" + std::to_string(group) + std::to_string(100000 + i) + ".dat");
  }
  const std::vector<std::string> aliases = Aliases(names);
  const std::pair<size_t, const char*> cases[] = {
      {0, "ABCD00~1.DAT"},   {9, "ABCD0~10.DAT"},   {99, "ABCD~100.DAT"},  {119, "ABCD~120.DAT"},
      {120, "ABCD01~1.DAT"}, {129, "ABCD~121.DAT"}, {239, "ABCD~231.DAT"}, {240, "ABCD02~1.DAT"},
      {249, "ABCD~232.DAT"}, {359, "ABCD~342.DAT"},
  };
  for (const auto& [i, alias] : cases) EXPECT_EQ(aliases[i], alias) << i;
  EXPECT_EQ(std::set<std::string>(aliases.begin(), aliases.end()).size(), names.size());
}

// Random host names of every byte: each alias is a valid upper-case 8.3 name,
// all differ, and the same set in another order gives the same aliases.
TEST(AliasMakerTest, AliasesAreValidUniqueAndIndependentOfOrder) {
  std::mt19937 rng(7);
  const std::string pool = "aAbB.~1 _-\x1b\xc3\xa9\x01+,;=[]{}";
  std::vector<std::string> names;
  std::set<std::string> seen;
  while (names.size() < 3000) {
    std::string name;
    const size_t len = 1 + rng() % 14;
    for (size_t i = 0; i < len; ++i) name += pool[rng() % pool.size()];
    if (name == "." || name == ".." || name.find('/') != std::string::npos) continue;
    if (seen.insert(name).second) names.push_back(name);
  }
  const auto first = AliasMap(names);
  std::set<std::string> aliases;
  for (const auto& [name, alias] : first) {
    DosName form;
    ASSERT_TRUE(ShortForm(alias, &form)) << alias;
    EXPECT_EQ(form.View(), alias);
    aliases.insert(alias);
  }
  EXPECT_EQ(aliases.size(), names.size());
  for (int round = 0; round < 3; ++round) {
    std::shuffle(names.begin(), names.end(), rng);
    EXPECT_EQ(AliasMap(names), first);
  }
}

// Names held in memory are known by their place in a later reading; names
// read again from a source that may change are found by their fingerprint.
// Both ways give every name the same alias: 8.3 names that upper-case
// alike, names with a "~", tails of one basis and long shared beginnings.
TEST(AliasMakerTest, NamesKnownByPlaceGetTheAliasesOfNamesFoundAgain) {
  std::mt19937 rng(11);
  const std::string pool = "aAbB.~1 _-\xc3\xa9+";
  std::set<std::string> seen;
  BatchSource source;
  auto add = [&](const std::string& name) {
    if (seen.insert(name).second) source.names.push_back(name);
  };
  for (const char* name : {"readme.txt", "README.TXT", "ReadMe.txt", "longfi~1.txt", "LONGFI~2.TXT", "x"})
    add(name);
  for (int i = 0; i < 300; ++i) add("long file name " + std::to_string(i % 7) + ".txt");
  for (int i = 0; i < 300; ++i) add("a shared beginning far past sixteen bytes " + std::to_string(i));
  while (source.names.size() < 1500) {
    std::string name;
    const size_t len = 1 + rng() % 14;
    for (size_t i = 0; i < len; ++i) name += pool[rng() % pool.size()];
    if (name != "." && name != "..") add(name);
  }
  std::shuffle(source.names.begin(), source.names.end(), rng);
  const std::vector<std::string> by_place = Aliases(source.names);
  AliasMaker maker;
  ASSERT_EQ(maker.Make(source), 0);
  ASSERT_EQ(source.Rewind(), 0);
  maker.Restart();
  size_t i = 0;
  for (std::span<const std::string_view> batch; source.Next(&batch) == 0 && !batch.empty();) {
    for (const std::string_view name : batch) {
      DosName alias;
      ASSERT_TRUE(maker.Next(name, &alias)) << name;
      EXPECT_EQ(alias.View(), by_place[i++]) << name;
    }
  }
  EXPECT_EQ(i, source.names.size());
}

// The maker keeps its tables from one directory to the next: what a large
// directory of many bases left in them must not reach the next directory.
TEST(AliasMakerTest, ADirectoryAfterALargeOneGetsTheAliasesOfAFreshMaker) {
  auto make = [](AliasMaker& maker, const std::vector<std::string>& names) {
    const std::vector<std::string_view> views(names.begin(), names.end());
    std::vector<DosName> out(names.size());
    maker.Make(views, out);
    std::vector<std::string> aliases;
    for (const DosName& n : out) aliases.emplace_back(n.View());
    return aliases;
  };
  std::vector<std::string> large;
  for (int i = 0; i < 20000; ++i)
    large.push_back("base" + std::to_string(i % 500) + " long name " + std::to_string(i));
  std::vector<std::string> small;
  for (int i = 0; i < 30; ++i) small.push_back("base1 long name " + std::to_string(i));
  small.emplace_back("BASE1L~5");
  AliasMaker kept;
  make(kept, large);
  AliasMaker fresh;
  EXPECT_EQ(make(kept, small), make(fresh, small));
  EXPECT_EQ(make(kept, large), make(fresh, large));
}

// The alias that the k-th name (from 1) of a basis without extension gets
// when no other basis is near it.
std::string Tailed(const std::string& base, int k) {
  const std::string digits = std::to_string(k);
  return base.substr(0, std::min(base.size(), 7 - digits.size())) + "~" + digits;
}

// Names of one basis that share far more than 8 bytes take the tails in
// their byte order, whatever order they come in.
TEST(AliasMakerTest, TailsFollowByteOrderPastLongSharedBeginnings) {
  std::mt19937 rng(11);
  const std::string pool = "aAbB0-_~";
  std::set<std::string> sorted;
  while (sorted.size() < 2000) {
    std::string name = "common beginning of forty bytes or more, then ";
    const size_t len = 1 + rng() % 24;
    for (size_t i = 0; i < len; ++i) name += pool[rng() % pool.size()];
    sorted.insert(name);
  }
  std::vector<std::string> names(sorted.begin(), sorted.end());
  for (int round = 0; round < 3; ++round) {
    std::shuffle(names.begin(), names.end(), rng);
    const auto map = AliasMap(names);
    int k = 0;
    for (const std::string& name : sorted) ASSERT_EQ(map.at(name), Tailed("COMMON", ++k)) << name;
  }
}

// Past the six-digit tails a basis goes on with seven digits, which keep no
// character of it, and every alias still differs.
TEST(AliasMakerTest, SevenDigitTailsPastAMillionNamesOfOneBasis) {
  constexpr int kNames = 1000005;
  std::vector<std::string> names;
  names.reserve(kNames);
  char buf[16];
  for (int i = 0; i < kNames; ++i) {
    std::snprintf(buf, sizeof buf, "aaaaaaaa%07d", i);
    names.emplace_back(buf);
  }
  const std::vector<std::string> aliases = Aliases(names);
  EXPECT_EQ(aliases[999998], "A~999999");
  EXPECT_EQ(aliases[999999], "~1000000");
  EXPECT_EQ(aliases[kNames - 1], "~1000005");
  EXPECT_EQ(std::set<std::string>(aliases.begin(), aliases.end()).size(), names.size());
}

// Names read in batches, the directory changing between the reading that
// made the aliases and the one that hands them out: names gone are passed
// over (a long run of them too), a name made since has no alias, and every
// other name keeps the alias it was given.
TEST(AliasMakerTest, LaterReadingPassesOverNamesGoneAndNamesMade) {
  BatchSource source;
  for (int i = 0; i < 1000; ++i)
    source.names.push_back("a long name " + std::to_string(i) + (i % 3 ? ".txt" : ""));
  AliasMaker maker;
  ASSERT_EQ(maker.Make(source), 0);
  std::map<std::string, std::string> first;
  ASSERT_EQ(source.Rewind(), 0);
  maker.Restart();
  for (std::span<const std::string_view> batch; source.Next(&batch) == 0 && !batch.empty();) {
    for (const std::string_view name : batch) {
      DosName alias;
      ASSERT_TRUE(maker.Next(name, &alias)) << name;
      first[std::string(name)] = std::string(alias.View());
    }
  }
  std::vector<std::string> now;
  size_t made = 0;
  for (size_t i = 0; i < source.names.size(); ++i) {
    if (i % 7 == 3 || (i >= 400 && i < 600)) continue;  // removed
    if (i % 50 == 0) now.push_back("made since " + std::to_string(i)), ++made;
    now.push_back(source.names[i]);
  }
  source.names = now;
  ASSERT_EQ(source.Rewind(), 0);
  maker.Restart();
  size_t listed = 0;
  for (std::span<const std::string_view> batch; source.Next(&batch) == 0 && !batch.empty();) {
    for (const std::string_view name : batch) {
      DosName alias;
      const bool has = maker.Next(name, &alias);
      if (name.starts_with("made since")) {
        EXPECT_FALSE(has) << name;
        continue;
      }
      ASSERT_TRUE(has) << name;
      EXPECT_EQ(alias.View(), first.at(std::string(name)));
      ++listed;
    }
  }
  EXPECT_EQ(listed, now.size() - made);
}

}  // namespace
}  // namespace norvask
