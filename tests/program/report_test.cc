// The report header, the directory heading and the space summary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/state.h"
#include "listing_text.h"
#include "report/heading.h"
#include "support/memory_devices.h"

namespace norvask::testing {
namespace {

// Checks the text around the entries: the header with date, time and volume name, the heading of a
// directory, and the space summary. The header and summary tests set up a TestHost's clock, labels
// or space and run the program, while the heading test calls WriteDirHeading directly through
// RunBody. Expected texts come from the helpers of listing_text.h or are written out where those
// are fixed to one clock. Besides the texts, shown_before tells how much the screen had received
// at each printer statement, which pins the order of the two channels.
struct HeaderCase {
  const char* what;
  ClockDate date;
  ClockTime time;
  std::vector<std::string> labels;  // label entries of the root, in order
  std::string header;
};

// Figures are written without leading zeros, so 9, 5, 7 gives 9:5:7, and the fourth value of a
// date or a time does not show. Header() fits only dec21 with morning, so the other clocks need
// their text in full.
TEST(ReportHeader, DateTimeAndVolumeName) {
  const ClockDate dec21{1990, 12, 21, 5};
  const ClockTime morning{9, 5, 7, 33};
  const HeaderCase cases[] = {
      {"worked example", dec21, morning, {"WORKDISK"}, Header("WORKDISK")},
      {"no label", dec21, morning, {}, Header()},
      {"midnight",
       {1990, 3, 1, 4},
       {0, 0, 0, 0},
       {},
       "\r\n\r\nVerevAzizavuro as of  Date 3/1/1990    Time 0:0:0\r\n\r\n"},
      {"last second of a year",
       {2026, 12, 31, 4},
       {23, 59, 59, 99},
       {"A"},
       "\r\n\r\nVerevAzizavuro as of  Date 12/31/2026    Time 23:59:59\r\n\r\nVolume Name is : A\r\n\r\n"},
      {"only the last label found counts", dec21, morning, {"FIRST", "SECOND"}, Header("SECOND")},
      {"a label without a name is not shown", dec21, morning, {""}, Header()},
      {"an empty last label hides an earlier one", dec21, morning, {"FIRST", ""}, Header()},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    TestHost host;
    host.clock.date = c.date;
    host.clock.time = c.time;
    MemoryVolume& volume = host.Drive('C');
    // One plain file in each root shows that the listing follows the header directly and that
    // labels are not listed as entries.
    volume.File("", "A.TXT", 1, Stamp(1990, 1, 1));
    for (const std::string& label : c.labels) volume.Label(label);
    ASSERT_EQ(host.Run("/P"), 0);
    const std::string rest = Line("A·········TXT···········1··01·Jan·90·12:00a······");
    EXPECT_EQ(host.screen.SinceClear(), c.header + rest + DefaultSummary());
    EXPECT_EQ(host.printer.text(), c.header + rest + DefaultSummary(true));
    // The time is asked for first and the date second, once each, although the header shows the
    // date first.
    EXPECT_EQ(host.clock.order, "TD");
  }
}

// The date block, then the volume block, each whole on the screen before its printer copy.
TEST(ReportHeader, ScreenGetsEachBlockFirst) {
  TestHost host;
  host.Drive('C').Label("WORKDISK");
  ASSERT_EQ(host.Run("/P"), 0);
  // SinceClear is the tail of raw, so the difference is the offset at which the header begins;
  // shown_before counts from the start of raw.
  const size_t start = host.screen.raw().size() - host.screen.SinceClear().size();
  const std::vector<size_t>& shown = host.printer.shown_before();
  ASSERT_GE(shown.size(), 8U);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(shown[i], start + Header().size()) << "date statement " << i;
  // The volume block adds 17 + 8 + 4 = 29 characters, all of them on the screen before the printer
  // gets its part.
  for (size_t i = 6; i < 8; ++i)
    EXPECT_EQ(shown[i], start + Header("WORKDISK").size()) << "volume statement " << i;
}

struct HeadingCase {
  const char* what;
  std::string path;
  std::string shown;
};

// The heading on its own: both empty lines reach the screen before the
// printer; then each statement goes to the screen, then to the printer.
TEST(DirHeading, ShowsThePathAfterDriveAndColonInCapitals) {
  // 2 + 28 * 9 = 254, so the loop stops exactly there and the final x makes 255.
  std::string long_path = "C:";
  while (long_path.size() < 254) long_path += "\\dddddddd";
  long_path += 'x';
  std::string long_shown;
  // Plain letter arithmetic is enough, as only backslashes and lower-case letters follow the
  // colon.
  for (char ch : long_path.substr(2)) long_shown += ch == '\\' ? ch : static_cast<char>(ch - 'a' + 'A');
  const HeadingCase cases[] = {
      {"worked example", "C:\\DOS\\UTIL", "\\DOS\\UTIL"},
      {"two characters", "C:", ""},
      {"one character", "C", ""},
      {"lower case shown upper", "c:\\dos\\util", "\\DOS\\UTIL"},
      {"other characters unchanged", "C:\\a1_~{}\x82\x99z", "\\A1_~{}\x82\x99Z"},
      {"255 characters shown whole", long_path, long_shown},
  };
  for (const HeadingCase& c : cases) {
    SCOPED_TRACE(c.what);
    TestHost host;
    PathString path;
    Assign(path, c.path);
    // Makes sure that Assign did not shorten the path, or the longest case would test less than it
    // says.
    ASSERT_EQ(path.len, c.path.size());
    EXPECT_EQ(host.RunBody([&path] {
      PrintFlag = true;
      WriteDirHeading(path);
    }),
              0);
    EXPECT_EQ(host.printer.text(), Heading(c.shown));
    // The longest heading has 21 + 253 + 6 = 280 characters, so the screen breaks it after each 80
    // and ends with a row of 40; the printer text stays in one piece.
    EXPECT_EQ(host.screen.raw(), Wrapped(Heading(c.shown)));
    const std::vector<size_t>& shown = host.printer.shown_before();
    ASSERT_GE(shown.size(), 3U);
    EXPECT_EQ(shown[0], 4U);
    EXPECT_EQ(shown[1], 4U);
    // The 4 characters of the two line ends plus the 21 of "The Files in SubDir" with its two
    // spaces.
    EXPECT_EQ(shown[2], 4U + 21U);
  }
  EXPECT_EQ(long_path.size(), 255U);
}

struct SpaceCase {
  const char* what;
  int64_t free, total;
  const char* screen_line;  // after the two empty lines
};

// Used space is total minus free, so 21309440 - 5242880 gives 16066560, and -1 for both gives 0
// used.
TEST(SpaceSummary, UsedFreeAndTotalOnBothChannels) {
  const SpaceCase cases[] = {
      {"worked example", 5242880, 21309440,
       "Space Info:  16066560 Used Space +  5242880 Free Space = 21309440 Total Space"},
      {"full drive", 0, 21309440, "Space Info:  21309440 Used Space +  0 Free Space = 21309440 Total Space"},
      {"no figures", -1, -1, "Space Info:  0 Used Space +  -1 Free Space = -1 Total Space"},
      {"2 TB volume", 1099511627776, 2199023255552,
       "Space Info:  1099511627776 Used Space +  1099511627776 Free Space = 2199023255552 Total Space"},
      {"three nine-digit figures: 81 characters", 100000000, 999999999,
       "Space Info:  899999999 Used Space +  100000000 Free Space = 999999999 Total Space"},
  };
  for (const SpaceCase& c : cases) {
    SCOPED_TRACE(c.what);
    TestHost host;
    host.Drive('C').SetSpace(c.free, c.total);
    ASSERT_EQ(host.Run("/P"), 0);
    std::string printer_line = c.screen_line;
    // The match starts at the space before the plus sign, so offset 2 is the first of the two
    // spaces after it; the printer has only one.
    printer_line.erase(printer_line.find(" +  ") + 2, 1);
    EXPECT_EQ(host.screen.SinceClear(), Wrapped(Header() + "\r\n\r\n" + c.screen_line + "\r\n"));
    EXPECT_EQ(host.printer.text(), Header() + "\r\n\r\n" + printer_line + "\r\n");
  }
}

// The 81-character line continues on the next screen row; nothing is cut.
TEST(SpaceSummary, LineLongerThanTheScreenContinuesOnTheNextRow) {
  TestHost host;
  host.Drive('C').SetSpace(100000000, 999999999);
  ASSERT_EQ(host.Run(), 0);
  const std::vector<std::string> rows = host.screen.Rows();
  // The header fills rows 0 to 3 and the summary opens with two empty rows, which puts its text in
  // row 6.
  EXPECT_EQ(rows[6], "Space Info:  899999999 Used Space +  100000000 Free Space = 999999999 Total Spac");
  EXPECT_EQ(rows[7], "e");
  EXPECT_EQ(rows[8], "");
}

}  // namespace
}  // namespace norvask::testing
