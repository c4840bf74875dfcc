// Entry lines of the long and the wide layout, as a whole run writes them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "listing_text.h"
#include "support/memory_devices.h"

namespace norvask::testing {
namespace {

// Runs the program on an in-memory C: root and compares what it writes with lines spelled out by
// hand. AddEntry turns an EntrySpec into a file or directory of the volume, host.Run starts the
// program with its switches, and the screen and printer texts are then held against Header, the
// entry lines and DefaultSummary. The entries of WorkedEntries serve both the long and the wide
// layout, while the last test gives each LineCase a root of its own. The volume must be filled
// before Run, and each run gets a new TestHost.
struct EntrySpec {
  std::string name;
  uint64_t size;
  uint32_t stamp;
  uint8_t attr;
};

// The directory bit of attr picks the kind of entry: 0x12 makes a hidden directory, 0x07 a file
// that is system, read-only and hidden. A directory's size is dropped, which is why the directory
// cases give 0. The empty path puts the entry in the root.
void AddEntry(MemoryVolume& volume, const EntrySpec& e) {
  if ((e.attr & kAttrDirectory) != 0) {
    volume.Dir("", e.name, e.attr, true, e.stamp);
  } else {
    volume.File("", e.name, e.size, e.stamp, e.attr);
  }
}

// The order matters: the listing is expected in the order in which the entries are added, and the
// wide test takes the first four or all five by index. The list is built on first use and handed
// out as a const reference, so one test cannot change it for the next.
const std::vector<EntrySpec>& WorkedEntries() {
  static const std::vector<EntrySpec> entries = {
      {"CONFIG.SYS", 212, Stamp(1989, 6, 5, 9, 7), 0x00},
      {"README", 1024, Stamp(1990, 11, 30, 0, 45), 0x01},
      {"SYSDATA.BIN", 1234567890, Stamp(1987, 12, 24, 12, 0), 0x07},
      {"PRIVATE", 0, Stamp(1991, 3, 3, 3, 3), 0x12},
      {"NOTES.LOG", 75000, Stamp(2001, 2, 14, 23, 59), 0x02},
  };
  return entries;
}

// The name part is padded to 10 columns and the extension to 3, and the size ends in column 25:
// for CONFIG.SYS that is 10 + 3 + 9 spaces + 3 digits. PRIVATE is a directory and gets no size,
// date or time, only its tag letter in column 20 of 21.
TEST(EntryLines, WorkedExamplesInTheLongLayoutOnBothChannels) {
  TestHost host;
  for (const EntrySpec& e : WorkedEntries()) AddEntry(host.Drive('C'), e);
  ASSERT_EQ(host.Run("/P"), 0);
  const std::string lines = Line("CONFIG····SYS·········212··05·Jun·89··9:07a······") +
                            Line("README···············1024··30·Nov·90·12:45a····R·") +
                            Line("SYSDATA···BIN··1234567890··24·Dec·87·12:00p··SRH·") +
                            Line("PRIVATE············H·") +
                            Line("NOTES·····LOG·······75000··14·Feb·01·11:59p····H·");
  // SinceClear drops what the screen got before it was cleared, whereas the printer's whole text
  // has to be the report. The flag of DefaultSummary allows for the one space by which the two
  // summaries differ.
  EXPECT_EQ(host.screen.SinceClear(), Header() + lines + DefaultSummary());
  EXPECT_EQ(host.printer.text(), Header() + lines + DefaultSummary(true));
}

// Four cells fill a screen row, which the screen's own wrap ends; the printer
// gets the cells as one unbroken run. The summary's line ends close the last row.
TEST(EntryLines, WideCellsFillRowsOfFour) {
  // Each cell takes 20 columns: 10 for the name part, 3 for the extension and 7 for the tags,
  // which are set to the right with one space after them.
  const std::string row =
      Dots("CONFIG····SYS·······README············R·SYSDATA···BIN···SRH·PRIVATE···········H·");
  // Dots makes one space of each two-byte "·", so size() counts columns. A miscounted literal
  // stops the test here instead of showing up as a wrong wrap.
  ASSERT_EQ(row.size(), 80U);
  const std::string fifth = Dots("NOTES·····LOG·····H·");
  // Four cells end exactly in column 80 and five leave a row begun, so the text around the summary
  // differs.
  for (size_t count : {4U, 5U}) {
    SCOPED_TRACE(count);
    TestHost host;
    for (size_t i = 0; i < count; ++i) AddEntry(host.Drive('C'), WorkedEntries()[i]);
    ASSERT_EQ(host.Run("/W /P"), 0);
    const std::string cells = count == 4 ? row : row + fifth;
    // After four cells the wrap has already moved to a new row, so the two line ends that open the
    // summary leave two empty rows. After the fifth cell the first of them only closes its row,
    // and one empty row is left.
    const std::string on_screen = count == 4 ? row + "\r\n" : row + "\r\n" + fifth;
    EXPECT_EQ(host.screen.SinceClear(), Header() + on_screen + DefaultSummary());
    EXPECT_EQ(host.printer.text(), Header() + cells + DefaultSummary(true));
  }
}

struct LineCase {
  const char* what;
  EntrySpec entry;
  // Long parts push the rest to the right. At least one space follows the name part, so a
  // one-digit size stands in column 25 after ABCDEFGHI, 26 after ABCDEFGHIJ.X and 28 after
  // ABCDEFGHIJKL. Only the extension is cut, to three characters.
  const char* line;  // "·" for each space
};

// Damaged stamps, odd names, sizes and tags: each a root with one entry.
TEST(EntryLines, OneEntryPerCase) {
  // A sound stamp for the cases that are about names, sizes or tags. The damaged stamps change one
  // part at a time: a month of 0, 13 or 15 drops the three letters but keeps the spaces on both
  // sides, and hour 31 shows as 7 p, since 31 mod 12 is 7 and 31 is not below 12.
  const uint32_t june5 = Stamp(1989, 6, 5, 9, 7);
  // One case a line: the "·" of the expected lines count twice against the column limit.
  // clang-format off
  const LineCase cases[] = {
      {"month 0: no month text", {"F.TXT", 212, Stamp(1989, 0, 5, 9, 7), 0x20}, "F·········TXT·········212··05··89··9:07a······"},
      {"month 13", {"F.TXT", 212, Stamp(1989, 13, 5, 9, 7), 0x20}, "F·········TXT·········212··05··89··9:07a······"},
      {"month 15", {"F.TXT", 212, Stamp(1989, 15, 5, 9, 7), 0x20}, "F·········TXT·········212··05··89··9:07a······"},
      {"day 0", {"F.TXT", 212, Stamp(1989, 6, 0, 9, 7), 0x20}, "F·········TXT·········212··00·Jun·89··9:07a······"},
      {"midnight", {"F.TXT", 212, Stamp(1989, 6, 5, 0, 0), 0x20}, "F·········TXT·········212··05·Jun·89·12:00a······"},
      {"noon", {"F.TXT", 212, Stamp(1989, 6, 5, 12, 30), 0x20}, "F·········TXT·········212··05·Jun·89·12:30p······"},
      {"hour 13, minute 5", {"F.TXT", 212, Stamp(1989, 6, 5, 13, 5), 0x20}, "F·········TXT·········212··05·Jun·89··1:05p······"},
      {"hour 31 (damaged)", {"F.TXT", 212, Stamp(1989, 6, 5, 31, 5), 0x20}, "F·········TXT·········212··05·Jun·89··7:05p······"},
      {"minute 63 (damaged)", {"F.TXT", 212, Stamp(1989, 6, 5, 9, 63), 0x20}, "F·········TXT·········212··05·Jun·89··9:63a······"},
      {"year 1980", {"F.TXT", 212, Stamp(1980, 1, 1, 9, 7), 0x20}, "F·········TXT·········212··01·Jan·80··9:07a······"},
      {"year 1999", {"F.TXT", 212, Stamp(1999, 6, 5, 9, 7), 0x20}, "F·········TXT·········212··05·Jun·99··9:07a······"},
      {"year 2000", {"F.TXT", 212, Stamp(2000, 6, 5, 9, 7), 0x20}, "F·········TXT·········212··05·Jun·00··9:07a······"},
      {"year 2107", {"F.TXT", 212, Stamp(2107, 6, 5, 9, 7), 0x20}, "F·········TXT·········212··05·Jun·07··9:07a······"},
      {"size 0", {"F.TXT", 0, june5, 0x20}, "F·········TXT···········0··05·Jun·89··9:07a······"},
      {"ten-digit size", {"F.TXT", 1234567890, june5, 0x20}, "F·········TXT··1234567890··05·Jun·89··9:07a······"},
      {"3 GiB keeps its true size", {"F.TXT", 3221225472, june5, 0x20}, "F·········TXT··3221225472··05·Jun·89··9:07a······"},
      {"eleven digits are not cut", {"F.TXT", 12345678901, june5, 0x20}, "F·········TXT··12345678901··05·Jun·89··9:07a······"},
      {"no dot", {"README", 5, june5, 0x20}, "README··················5··05·Jun·89··9:07a······"},
      {"long extension cut to 3", {"A.ABCD", 5, june5, 0x20}, "A·········ABC···········5··05·Jun·89··9:07a······"},
      {"nine-character name part", {"ABCDEFGHI", 5, june5, 0x20}, "ABCDEFGHI···············5··05·Jun·89··9:07a······"},
      {"ten-character name part", {"ABCDEFGHIJ.X", 5, june5, 0x20}, "ABCDEFGHIJ·X·············5··05·Jun·89··9:07a······"},
      {"twelve characters, no dot", {"ABCDEFGHIJKL", 5, june5, 0x20}, "ABCDEFGHIJKL···············5··05·Jun·89··9:07a······"},
      {"dot in twelfth place", {"ABCDEFGHIJK.", 5, june5, 0x20}, "ABCDEFGHIJK···············5··05·Jun·89··9:07a······"},
      {"trailing dot", {"ABC.", 5, june5, 0x20}, "ABC·····················5··05·Jun·89··9:07a······"},
      {"two dots: the first ends the name part", {"A.B.C", 5, june5, 0x20}, "A·········B.C···········5··05·Jun·89··9:07a······"},
      {"eight and three", {"ABCDEFGH.TXT", 5, june5, 0x20}, "ABCDEFGH··TXT···········5··05·Jun·89··9:07a······"},
      {"nine and two", {"ABCDEFGHI.TX", 5, june5, 0x20}, "ABCDEFGHI·TX············5··05·Jun·89··9:07a······"},
      {"dot first", {".AB", 5, june5, 0x20}, "··········AB············5··05·Jun·89··9:07a······"},
      {"dot ninth, no extension", {"ABCDEFGH.", 5, june5, 0x20}, "ABCDEFGH················5··05·Jun·89··9:07a······"},
      {"system", {"F.TXT", 1, june5, 0x24}, "F·········TXT···········1··05·Jun·89··9:07a····S·"},
      {"system, read-only", {"F.TXT", 1, june5, 0x05}, "F·········TXT···········1··05·Jun·89··9:07a···SR·"},
      {"archive shows no letter", {"F.TXT", 1, june5, 0x20}, "F·········TXT···········1··05·Jun·89··9:07a······"},
      {"hidden archive", {"F.TXT", 1, june5, 0x22}, "F·········TXT···········1··05·Jun·89··9:07a····H·"},
      {"read-only, hidden", {"F.TXT", 1, june5, 0x23}, "F·········TXT···········1··05·Jun·89··9:07a···RH·"},
      {"system, hidden", {"F.TXT", 1, june5, 0x26}, "F·········TXT···········1··05·Jun·89··9:07a···SH·"},
      {"system, read-only, hidden", {"F.TXT", 1, june5, 0x07}, "F·········TXT···········1··05·Jun·89··9:07a··SRH·"},
      {"read-only directory", {"RO", 0, june5, 0x11}, "RO·················R·"},
      {"system directory", {"SYS.DIR", 0, june5, 0x14}, "SYS·······DIR······S·"},
      {"archive directory", {"ARC", 0, june5, 0x30}, "ARC··················"},
  };
  // clang-format on
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The lines are laid out by code of their own when there is no printer.
    for (const bool print : {true, false}) {
      // Built inside the inner loop so that the second run starts with an empty root and empty
      // channels.
      TestHost host;
      AddEntry(host.Drive('C'), c.entry);
      ASSERT_EQ(host.Run(print ? "/P" : ""), 0);
      // Between returns a marked text if the header or the summary is not in its place, so this
      // also fails on a wrong frame. Wrapped changes nothing here, as no expected line reaches 80
      // columns.
      EXPECT_EQ(Between(host.screen.SinceClear(), Header(), DefaultSummary()), Wrapped(Line(c.line)));
      if (print) {
        EXPECT_EQ(Between(host.printer.text(), Header(), DefaultSummary(true)), Line(c.line));
      }
    }
  }
}

}  // namespace
}  // namespace norvask::testing
