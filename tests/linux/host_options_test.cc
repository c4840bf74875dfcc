/*
 * Checks how a command line is split into options for the host and words for the DOS program, and
 * what is reported when an option is wrong. Most tests pass a list of arguments through Parse to
 * ParseHostOptions and look at the HostOptions that comes back: the action to take, the words left
 * over, the settings and the error text. Settings that belong to a drive sit in arrays indexed by
 * letter, with A at 0. The remaining checks call the helpers for quoting, the command tail and the
 * usage text directly. No state is shared between tests.
 */
#include "platform/linux/host_options.h"

#include <gtest/gtest.h>

#include <vector>

namespace norvask {
namespace {

using Action = HostOptions::Action;

// The list is taken by value, so the program name goes into a copy, in the place where main's argv
// has it. Unlike in main, no null pointer follows the last argument: the count alone marks the
// end.
HostOptions Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "norvask");
  return ParseHostOptions(static_cast<int>(args.size()), args.data());
}

TEST(HostOptions, TakesHostOptionsOffTheProgramWords) {
  // "--drive" takes the next word as its value, while "--printer=-" carries its own. The lone "D"
  // belongs to no option, so it stays among the words, in order. The letter in "d=/x" may be of
  // either case and lands at index 3.
  const HostOptions o = Parse({"/W", "--drive", "d=/x", "D", "--printer=-", "/P"});
  EXPECT_EQ(o.action, Action::kRun);
  EXPECT_EQ(o.words, (std::vector<std::string>{"/W", "D", "/P"}));
  EXPECT_TRUE(o.drives[3].mapped);
  EXPECT_EQ(o.drives[3].path, "/x");
  EXPECT_FALSE(o.drives[2].mapped);
  EXPECT_EQ(o.printer, "-");
  EXPECT_TRUE(o.printer_given);
}

TEST(HostOptions, Defaults) {
  const HostOptions o = Parse({});
  EXPECT_EQ(o.action, Action::kRun);
  EXPECT_TRUE(o.words.empty());
  // The path holds a default even when no option was given, so printer_given is what tells a
  // user's choice from it.
  EXPECT_EQ(o.printer, "/dev/lp0");
  EXPECT_FALSE(o.printer_given);
  for (const DriveMapping& d : o.drives) EXPECT_FALSE(d.mapped);
}

TEST(HostOptions, LaterDriveMappingWinsInEitherForm) {
  // D and d are one letter, so the second mapping replaces "/a". Only the first "=" separates
  // letter from path, which leaves "/b=c" whole.
  const HostOptions o = Parse({"--drive=D=/a", "--drive", "d=/b=c", "--dr=e=/e"});
  EXPECT_EQ(o.drives[3].path, "/b=c");
  EXPECT_EQ(o.drives[4].path, "/e");  // an unambiguous prefix names its option
}

TEST(HostOptions, DoubleDashEndsHostOptions) {
  // The "--" itself is dropped. After it "--drive" is an ordinary word and does not take "x" as
  // its value.
  const HostOptions o = Parse({"--", "--drive", "x", "-W"});
  EXPECT_EQ(o.action, Action::kRun);
  EXPECT_EQ(o.words, (std::vector<std::string>{"--drive", "x", "-W"}));
}

TEST(HostOptions, PartitionDiskAndCodePage) {
  // The partition for E comes before the drive for E and is kept all the same, so the two may be
  // given in either order.
  const HostOptions o = Parse({"--partition", "e=2", "--drive", "E=disk.img", "--partition=F=128", "--disk",
                               "one.img", "--disk=two.vhd", "--codepage=850"});
  EXPECT_EQ(o.partitions[4], 2);
  EXPECT_EQ(o.partitions[5], 128);
  // 0 stands for no partition chosen, which is why "D=0" is refused as a number further down.
  EXPECT_EQ(o.partitions[3], 0);
  // Disks have no letter to replace one another by, so they add up in the order given.
  EXPECT_EQ(o.disks, (std::vector<std::string>{"one.img", "two.vhd"}));
  EXPECT_EQ(o.codepage, 850);
  EXPECT_EQ(Parse({}).codepage, 437);
}

TEST(HostOptions, MemberPerLetterAndUnpackLimit) {
  const HostOptions o = Parse(
      {"--member", "a=GAME/DISK2.IMG", "--member=B=x=y", "--member=a=DISK3.IMG", "--unpack-limit", "2G"});
  EXPECT_EQ(o.action, Action::kRun) << o.error;
  EXPECT_EQ(o.members[0], "DISK3.IMG");  // a later choice for the same letter wins
  EXPECT_EQ(o.members[1], "x=y");
  // An empty name means no member was chosen; a user cannot give one, since "A=" is an error.
  EXPECT_EQ(o.members[2], "");
  EXPECT_EQ(o.unpack_limit, uint64_t{2} << 30);
  EXPECT_EQ(Parse({}).unpack_limit, uint64_t{64} << 30);
  // Suffixes are powers of 1024 in either case: 512k is 512 * 1024 = 524288. The last row is the
  // largest whole number of T that fits 64 bits, as 16777216 is 2^24 and 2^24 * 2^40 = 2^64 would
  // overflow; that value is among the bad options below.
  const struct {
    const char* text;
    uint64_t bytes;
  } limits[] = {{"1", 1},
                {"512k", 512 << 10},
                {"64M", 64 << 20},
                {"1t", uint64_t{1} << 40},
                {"16777215T", uint64_t{16777215} << 40}};
  for (const auto& l : limits) EXPECT_EQ(Parse({"--unpack-limit", l.text}).unpack_limit, l.bytes) << l.text;
}

// Arguments are taken from left to right and the first of these settles the action, so an unknown
// option after "--help" is no error, while one before it is.
TEST(HostOptions, FirstHelpVersionOrErrorDecides) {
  EXPECT_EQ(Parse({"--help", "--bogus"}).action, Action::kHelp);
  EXPECT_EQ(Parse({"/W", "--version", "--help"}).action, Action::kVersion);
  EXPECT_EQ(Parse({"--bogus", "--help"}).action, Action::kError);
  EXPECT_EQ(Parse({"--", "--help"}).action, Action::kRun);
}

TEST(HostOptions, BadOptionsGiveOneLineErrors) {
  // An ambiguous prefix is one that several options share: "--p" fits printer and partition, "--d"
  // fits drive and disk. Numbers must be digits to the end, so "2x" is not read as 2, nor "85O",
  // with a letter O, as 85.
  const struct {
    std::vector<const char*> args;
    const char* error;
  } cases[] = {
      {{"--bogus"}, "unrecognized option '--bogus'"},
      {{"--p=x"}, "ambiguous option '--p'"},
      {{"--drive"}, "option '--drive' requires an argument"},
      {{"--help=yes"}, "option '--help' doesn't allow an argument"},
      {{"--drive", "1=/x"}, "invalid drive mapping '1=/x' (expected LETTER=PATH)"},
      {{"--drive", "D"}, "invalid drive mapping 'D' (expected LETTER=PATH)"},
      {{"--drive=D="}, "invalid drive mapping 'D=' (expected LETTER=PATH)"},
      {{"--drive", "DE=/x"}, "invalid drive mapping 'DE=/x' (expected LETTER=PATH)"},
      {{"--partition", "D=0"}, "invalid partition 'D=0' (expected LETTER=NUMBER, NUMBER from 1 to 1024)"},
      {{"--partition", "D=1025"},
       "invalid partition 'D=1025' (expected LETTER=NUMBER, NUMBER from 1 to 1024)"},
      {{"--partition", "D=2x"}, "invalid partition 'D=2x' (expected LETTER=NUMBER, NUMBER from 1 to 1024)"},
      {{"--partition", "D="}, "invalid partition 'D=' (expected LETTER=NUMBER, NUMBER from 1 to 1024)"},
      {{"--disk="}, "option '--disk' needs a path"},
      {{"--codepage=999"},
       "unknown code page '999' (expected one of 437, 737, 775, 850, 851, 852, 855, 857, "
       "858, 860, 861, 862, 863, 864, 865, 866, 869, 874)"},
      {{"--codepage", "85O"},
       "unknown code page '85O' (expected one of 437, 737, 775, 850, 851, 852, 855, 857, "
       "858, 860, 861, 862, 863, 864, 865, 866, 869, 874)"},
      {{"--d=x"}, "ambiguous option '--d'"},
      {{"--printer="}, "option '--printer' needs a path"},
      {{"--member", "DISK1.IMG"}, "invalid member 'DISK1.IMG' (expected LETTER=NAME)"},
      {{"--member=A="}, "invalid member 'A=' (expected LETTER=NAME)"},
      {{"--member"}, "option '--member' requires an argument"},
      {{"--unpack-limit=0"},
       "invalid unpack limit '0' (expected a number of bytes, with K, M, G or T for KiB, MiB, GiB or TiB)"},
      {{"--unpack-limit=1.5G"},
       "invalid unpack limit '1.5G' (expected a number of bytes, with K, M, G or T for KiB, MiB, GiB or "
       "TiB)"},
      {{"--unpack-limit=16777216T"},
       "invalid unpack limit '16777216T' (expected a number of bytes, with K, M, G or T for KiB, MiB, GiB or "
       "TiB)"},
      {{"--unpack-limit=G"},
       "invalid unpack limit 'G' (expected a number of bytes, with K, M, G or T for KiB, MiB, GiB or TiB)"},
  };
  for (const auto& c : cases) {
    const HostOptions o = Parse(c.args);
    EXPECT_EQ(o.action, Action::kError) << c.args[0];
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(o.error.find('\n'), std::string::npos);
  }
}

// Nothing a user types can reach the terminal raw through a message.
TEST(HostOptions, MessagesQuoteBytesThatCouldChangeTheTerminal) {
  // Control bytes below 0x80 and 0x7F become three octal digits (0x1B is \033); higher bytes that
  // are not valid UTF-8 become hex. C2 9B is valid UTF-8 but encodes a control character, so it is
  // escaped as well. The row with a NUL gives its length of 6, because a plain literal would end
  // at the NUL.
  const struct {
    std::string_view bytes;
    const char* quoted;
  } cases[] = {
      {"/srv/disk.img", "'/srv/disk.img'"},
      {"D=/x/\x1b]0;TITLE\a", "'D=/x/\\033]0;TITLE\\007'"},
      {{"a\0b\tc\x7f", 6}, "'a\\000b\\011c\\177'"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "'caf\xC3\xA9 \xE2\x82\xAC'"},  // valid UTF-8 stays
      {"\x9b[2J", "'\\x9b[2J'"},                                   // a lone byte
      {"\xC2\x9b[2J", "'\\xc2\\x9b[2J'"},                          // CSI as a C1 character
      {"\xC3", "'\\xc3'"},                                         // cut short at the end
      {"\xC0\xAF \xED\xA0\x80", "'\\xc0\\xaf \\xed\\xa0\\x80'"},   // overlong, surrogate
      {"C:\\it's", "'C:\\\\it\\'s'"},                              // escapes read one way
  };
  for (const auto& c : cases) EXPECT_EQ(QuotedForMessage(c.bytes), c.quoted) << c.quoted;
  // The same quoting has to be applied by the parser itself, both to an option's value and to an
  // unknown option's name.
  const HostOptions o = Parse({"--drive", "1=\x1b[2J"});
  EXPECT_EQ(o.error, "invalid drive mapping '1=\\033[2J' (expected LETTER=PATH)");
  EXPECT_EQ(Parse({"--\x1b[2J"}).error, "unrecognized option '--\\033[2J'");
}

TEST(HostOptions, CommandTailJoinsAndConverts) {
  EXPECT_EQ(CommandTail({}), "");
  // Words are joined by one space and turned from UTF-8 into code page 437: é becomes the single
  // byte 0x82, and the euro sign, which has no glyph there, a question mark.
  EXPECT_EQ(CommandTail({"/W", "d\xC3\xA9", "\xE2\x82\xAC"}), "/W d\x82 ?");
}

TEST(HostOptions, UsageFitsTheScreen) {
  const std::string_view usage = HostUsage();
  EXPECT_TRUE(usage.starts_with("Usage: norvask [HOST-OPTION]... [/W] [/P] [DRIVE]\n"));
  size_t start = 0;
  // Each pass measures one line without its newline, then steps past it. The limit of 79 leaves
  // the last column of an 80-column screen free, where a full line could wrap.
  for (size_t end; (end = usage.find('\n', start)) != std::string_view::npos; start = end + 1) {
    EXPECT_LE(end - start, 79u) << usage.substr(start, end - start);
  }
}

}  // namespace
}  // namespace norvask
