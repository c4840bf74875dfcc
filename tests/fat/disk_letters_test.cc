/*
 * Checks the letters LetterDisks gives to a set of disks by turning its result into one line of
 * text and comparing it with a table of expected lines.
 */
#include "platform/drives/disk_letters.h"

#include <gtest/gtest.h>

#include <string>

namespace norvask {
namespace {

// "A=0:0 C=1:1 ..." for the letters given: disk index and partition.
std::string Letters(const std::vector<DiskLayout>& disks) {
  std::string out;
  const auto letters = LetterDisks(disks);
  for (size_t d = 0; d < letters.size(); ++d) {
    // A negative disk marks a letter without a volume, such as A and B when no floppy is given.
    if (letters[d].disk < 0) continue;
    if (!out.empty()) out += ' ';
    out += std::string(1, static_cast<char>('A' + d)) + "=" + std::to_string(letters[d].disk) + ":" +
           std::to_string(letters[d].partition);
  }
  return out;
}

TEST(DiskLetters, FloppiesThenFirstPrimariesThenLogicalsThenTheRest) {
  const DiskLayout floppy{true, {}, {}};
  const DiskLayout two_primaries{false, {1, 2}, {}};
  const DiskLayout logical_only{false, {}, {5, 6}};
  const DiskLayout mixed{false, {2, 3}, {5}};
  const struct {
    std::vector<DiskLayout> disks;
    const char* want;
  } cases[] = {
      {{mixed}, "C=0:2 D=0:5 E=0:3"},
      {{two_primaries, mixed}, "C=0:1 D=1:2 E=1:5 F=0:2 G=1:3"},
      {{logical_only, two_primaries}, "C=1:1 D=0:5 E=0:6 F=1:2"},
      {{floppy, two_primaries, floppy}, "A=0:0 B=2:0 C=1:1 D=1:2"},
      {{floppy, floppy, floppy, mixed}, "A=0:0 B=1:0 C=2:0 D=3:2 E=3:5 F=3:3"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Letters(c.disks), c.want);
  // Volumes beyond Z: get no letter.
  EXPECT_EQ(LetterDisks(std::vector<DiskLayout>(30, two_primaries))[25].disk, 23);
}

}  // namespace
}  // namespace norvask
