/*
 * Runs the program once over a small labelled tree and compares the whole screen with text spelled
 * out literally, without the listing helpers.
 */
#include <gtest/gtest.h>

#include "support/memory_devices.h"

namespace norvask::testing {
namespace {

TEST(Listing, WorkedTreeRunsToTheSpaceLine) {
  TestHost host;
  MemoryVolume& c = host.Drive('C');
  c.File("", "LETTER.TXT", 212, Stamp(1989, 6, 5, 9, 7));
  c.Dir("", "DOS");
  // Of these two attributes only read-only shows in the expected row, as R.
  c.File("\\DOS", "FORMAT.COM", 1000, Stamp(1991, 1, 2, 13, 5), kAttrReadOnly | kAttrArchive);
  c.Label("WORKDISK");
  // Free space, then total; the summary's used figure is the difference, 21309440 - 5242880 =
  // 16066560.
  c.SetSpace(5242880, 21309440);
  EXPECT_EQ(host.Run(""), 0);
  const std::string expected =
      "\r\n\r\nVerevAzizavuro as of  Date 12/21/1990    Time 9:5:7\r\n\r\n"
      "Volume Name is : WORKDISK\r\n\r\n"
      "LETTER    TXT         212  05 Jun 89  9:07a      \r\n"
      "\r\n\r\nThe Files in SubDir  \\DOS Are: \r\n\r\n"
      "FORMAT    COM        1000  02 Jan 91  1:05p    R \r\n"
      "\r\n\r\nSpace Info:  16066560 Used Space +  5242880 Free Space = 21309440 Total Space\r\n";
  EXPECT_EQ(host.screen.SinceClear(), expected);
  EXPECT_TRUE(host.printer.statements().empty());
}

}  // namespace
}  // namespace norvask::testing
