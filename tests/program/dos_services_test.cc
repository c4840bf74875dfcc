// The DOS rules the listing stands on, probed by small programs on the
// in-memory host: drive selection, the status of the last failure, the
// attribute mask of the search, the pending failure, widths, the screen wrap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/state.h"
#include "platform/dos.h"
#include "report/channels.h"
#include "support/memory_devices.h"

namespace norvask::testing {
namespace {

struct ChangeStep {
  const char* path;
  DosStatus status;  // IoStatus right after the change
  int drive_after;   // 3 for C:
  const char* dir_after;
};

// Steps run in order in one run: C holds \SUB\DEEP, D has no disk, Q is no drive.
TEST(DosServices, DriveSelectionAndChangeDir) {
  const ChangeStep steps[] = {
      {"Q:\\", kInvalidDrive, 3, "C:\\"},  // no such drive: the drive stays as it was
      {"Q:", kInvalidDrive, 3, "C:\\"},
      {"D:\\", kNotReady, 4, "D:\\"},  // selected, then the root fails
      {"C:", kOk, 3, "C:\\"},          // letter and colon: the drive only
      {"C:\\NOPE", kPathNotFound, 3, "C:\\"},
      {"C:\\SUB\\DEEP", kOk, 3, "C:\\SUB\\DEEP"},
      {"..", kOk, 3, "C:\\SUB"},
      {"deep", kOk, 3, "C:\\SUB\\DEEP"},  // relative, upper-cased
      {"\\", kOk, 3, "C:\\"},
      {"D:", kOk, 4, "D:\\"},                      // selecting a drive needs no disk
      {"C:\\sub\\dEeP", kOk, 3, "C:\\SUB\\DEEP"},  // absolute, upper-cased
      {"C:\\SUB\\DEEP\\", kOk, 3, "C:\\SUB\\DEEP"},
      {"C:\\SUB\\\\DEEP", kOk, 3, "C:\\SUB\\DEEP"},
      {"C:\\SUB\\.\\DEEP", kOk, 3, "C:\\SUB\\DEEP"},
      {"C:\\SUB\\DE\\..", kOk, 3, "C:\\SUB"},  // ".." right after the first eight
      {"C:\\SUB\\DEEP\\..\\..", kOk, 3, "C:\\"},
      {"C:SUB", kOk, 3, "C:\\SUB"},
      // Paths of 16 characters and more, with the same forms past the 16th.
      {"C:\\sub\\deep\\longname.ext\\xyz", kOk, 3, "C:\\SUB\\DEEP\\LONGNAME.EXT\\XYZ"},
      {"C:\\SUB\\DEEP\\ABCDE\\..\\LONGNAME.EXT\\XYZ", kOk, 3,
       "C:\\SUB\\DEEP\\LONGNAME.EXT\\XYZ"},  // ".." at 16
      {"C:\\SUB\\DEEP\\LONGNAME.EXT\\\\XYZ", kOk, 3, "C:\\SUB\\DEEP\\LONGNAME.EXT\\XYZ"},
      {"C:\\SUB\\DEEP\\LONGNAME.EXT\\XYZ\\.", kOk, 3, "C:\\SUB\\DEEP\\LONGNAME.EXT\\XYZ"},
      {"C:\\SUB\\\\DEEP\\LONGNAME.EXT\\XYZ\\..", kOk, 3, "C:\\SUB\\DEEP\\LONGNAME.EXT"},
      {"C:\\SUB\\DEEP\\LONGNAME.EXT\\Y", kPathNotFound, 3, "C:\\SUB\\DEEP\\LONGNAME.EXT"},
      {"C:\\SUB", kOk, 3, "C:\\SUB"},
  };
  TestHost host;
  host.Drive('C').Dir("", "SUB");
  host.Drive('C').Dir("\\SUB", "DEEP");
  host.Drive('C').Dir("\\SUB\\DEEP", "LONGNAME.EXT");
  host.Drive('C').Dir("\\SUB\\DEEP\\LONGNAME.EXT", "XYZ");
  host.Faults('D').SetReady(kNotReady);
  EXPECT_EQ(host.RunBody([&steps] {
    for (const ChangeStep& step : steps) {
      SCOPED_TRACE(step.path);
      dos::ChangeDir(step.path);
      EXPECT_EQ(dos::IoStatus(), DosCode(step.status));
      EXPECT_EQ(dos::IoStatus(), 0) << "reading the status clears it";
      EXPECT_EQ(CurrentDrive(), step.drive_after);
      EXPECT_EQ(dos::GetCurrentDir(0, 255).View(), step.dir_after);
    }
    EXPECT_EQ(dos::GetCurrentDir(3, 1).View(), "C");
    EXPECT_EQ(dos::GetCurrentDir(3, 3).View(), "C:\\");
    EXPECT_EQ(dos::GetCurrentDir(3, 255).View(), "C:\\SUB");
  }),
            0);
}

struct MaskCase {
  const char* pattern;
  uint8_t mask;
  std::vector<std::string> names;
  DosStatus end_status;
};

TEST(DosServices, SearchDeliversWhatTheMaskAdmits) {
  const MaskCase cases[] = {
      {"C:\\*.*", 63, {"PLAIN.TXT", "HID.TXT", "SYS.TXT", "RO.TXT", "DIR", "LABEL", "ODD"}, kNoMoreFiles},
      {"C:\\*.*", kAttrVolume, {"LABEL", "ODD"}, kNoMoreFiles},
      {"C:\\*.*", 0, {"PLAIN.TXT", "RO.TXT"}, kNoMoreFiles},
      {"C:\\*.*", kAttrHidden, {"PLAIN.TXT", "HID.TXT", "RO.TXT"}, kNoMoreFiles},
      {"C:\\*.*", kAttrDirectory, {"PLAIN.TXT", "RO.TXT", "DIR"}, kNoMoreFiles},
      {"C:\\*.*", 0x37, {"PLAIN.TXT", "HID.TXT", "SYS.TXT", "RO.TXT", "DIR"}, kNoMoreFiles},
      {"C:\\DIR\\*.*", 63, {".", ".."}, kNoMoreFiles},
      {"D:\\*.*", 63, {}, kNoMoreFiles},  // an empty root: 18 at once
      {"C:\\NOPE\\*.*", 63, {}, kPathNotFound},
      {"E:\\*.*", 63, {}, kNotReady},
  };
  for (const MaskCase& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " mask " + std::to_string(c.mask));
    TestHost host;
    MemoryVolume& volume = host.Drive('C');
    volume.File("", "PLAIN.TXT", 1, 0, kAttrArchive);
    volume.File("", "HID.TXT", 1, 0, kAttrHidden);
    volume.File("", "SYS.TXT", 1, 0, kAttrSystem);
    volume.File("", "RO.TXT", 1, 0, kAttrReadOnly);
    volume.Dir("", "DIR");
    volume.Label("LABEL");
    volume.File("", "ODD", 1, 0, 0xFF);  // every bit, as on a damaged disk
    host.Drive('D');
    host.Faults('E').SetReady(kNotReady);
    std::vector<std::string> names;
    int end_status = -1;
    int after_end = -1;
    host.RunBody([&] {
      dos::DirEntry entry;
      dos::FindFirst(c.pattern, c.mask, entry);
      while (dos::SearchStatus == 0) {
        names.emplace_back(entry.name.View());
        dos::FindNext(entry);
      }
      end_status = dos::SearchStatus;
      dos::FindNext(entry);
      after_end = dos::SearchStatus;
    });
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(end_status, DosCode(c.end_status));
    EXPECT_EQ(after_end, DosCode(kNoMoreFiles));
  }
}

// On a volume that never holds a label (a host directory) the label search
// ends at once, without listing the directory: only its path is checked.
TEST(DosServices, LabelSearchReadsNoDirectoryOfAVolumeWithoutLabels) {
  struct Case {
    const char* pattern;
    uint8_t mask;
    DosStatus status;  // after FindFirst
    bool listed;       // the directory was opened
  };
  const Case cases[] = {
      {"C:\\*.*", kAttrVolume, kNoMoreFiles, false},
      {"C:\\DIR\\*.*", kAttrVolume, kNoMoreFiles, false},
      {"C:\\NOPE\\*.*", kAttrVolume, kPathNotFound, false},
      {"C:\\*.*", kAttrVolume | kAttrDirectory, kOk, true},  // not a label search: the directory is listed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " mask " + std::to_string(c.mask));
    TestHost host;
    MemoryVolume& volume = host.Drive('C');
    volume.SetHoldsLabel(false);
    volume.File("", "PLAIN.TXT", 1, 0, kAttrArchive);
    volume.Dir("", "DIR");
    int status = -1;
    host.RunBody([&] {
      dos::DirEntry entry;
      dos::FindFirst(c.pattern, c.mask, entry);
      status = dos::SearchStatus;
    });
    EXPECT_EQ(status, DosCode(c.status));
    const auto& calls = volume.calls();
    EXPECT_EQ(std::ranges::any_of(calls, [](const std::string& call) { return call.starts_with("OpenDir"); }),
              c.listed);
  }
}

// A volume that can reach one directory from two places hands each
// directory out once: the second entry that leads there comes as a system
// entry, which the walk lists and does not enter.
class ClaimingVolume : public MemoryVolume {
 public:
  bool Claim(const DirId& id) override { return claimed_.insert({id.first, id.second}).second; }

 private:
  std::set<std::pair<uint64_t, uint64_t>> claimed_;
};

TEST(DosServices, DirectoryReachedTwiceComesAsASystemEntryTheSecondTime) {
  TestHost host;
  auto volume = std::make_unique<ClaimingVolume>();
  volume->Dir("", "A");
  volume->Link("", "B", "\\A");
  host.volumes['C' - 'A'] = std::move(volume);
  std::vector<std::pair<std::string, int>> found;
  host.RunBody([&found] {
    dos::DirEntry entry;
    for (dos::FindFirst("C:\\*.*", 0x3F, entry); dos::SearchStatus == 0; dos::FindNext(entry)) {
      found.emplace_back(entry.name.View(), entry.attr);
    }
  });
  const std::vector<std::pair<std::string, int>> want = {{"A", kAttrDirectory},
                                                         {"B", kAttrDirectory | kAttrSystem}};
  EXPECT_EQ(found, want);
}

// A gathered printer statement that fails ends the run where it stood: the
// changes of directory made after it are undone, those made before it kept.
TEST(DosServices, PrinterFailureUndoesOnlyTheDirectoryChangesAfterIt) {
  struct Case {
    size_t fail_at_byte;  // each statement is 4 bytes
    const char* routine;
    const char* printed;
    const char* dir_after;
  };
  const Case cases[] = {
      {0, "Probe0", "", "C:\\"},
      {4, "Probe1", "P0\r\n", "C:\\A"},
      {8, "Probe2", "P0\r\nP1\r\n", "C:\\B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.routine);
    TestHost host;
    host.Drive('C').Dir("", "A");
    host.Drive('C').Dir("", "B");
    host.printer_batch = 16384;
    host.printer.FailAtByte(c.fail_at_byte, kOutOfPaper);
    const int code = host.RunBody([] {
      dos::WriteLn(dos::TextChannel::kPrinter, {dos::Txt("P0")}, "Probe0");
      dos::IoCheck("Probe0");
      dos::ChangeDir("C:\\A");
      dos::WriteLn(dos::TextChannel::kPrinter, {dos::Txt("P1")}, "Probe1");
      dos::IoCheck("Probe1");
      dos::ChangeDir("C:\\B");
      dos::WriteLn(dos::TextChannel::kPrinter, {dos::Txt("P2")}, "Probe2");
      dos::IoCheck("Probe2");
    });
    EXPECT_EQ(code, DosCode(kOutOfPaper));
    EXPECT_EQ(host.printer.text(), c.printed);
    EXPECT_EQ(host.screen.raw(), "Runtime error 159 at " + std::string(c.routine) + ".\r\n");
    EXPECT_EQ(dos::GetCurrentDir(0, 255).View(), c.dir_after);
  }
}

// A failure that nobody read silences every write until the next check,
// which ends the run with its number.
// Also with the breaks noted where a statement that stays inside its row
// takes the quick path.
TEST(DosServices, PendingFailureSilencesWritesUntilTheCheck) {
  for (const bool noted : {false, true}) {
    for (const bool from_printer : {false, true}) {
      SCOPED_TRACE(from_printer ? "printer failure" : "failed change of directory");
      SCOPED_TRACE(noted ? "breaks noted" : "screen asked");
      TestHost host;
      if (noted) host.break_flag = dos::BreakNote();
      host.printer.FailOn(1, kWriteFault);
      const int code = host.RunBody([from_printer] {
        if (from_printer) {
          dos::Write(dos::TextChannel::kPrinter, {dos::Txt("lost")});
        } else {
          dos::ChangeDir("Q:\\");
        }
        dos::Write(dos::TextChannel::kScreen, {dos::Txt("not shown")});
        dos::WriteLn(dos::TextChannel::kScreen, {dos::Txt("not shown")});
        dos::Write(dos::TextChannel::kPrinter, {dos::Txt("not printed")});
        dos::IoCheck("Probe");
        dos::WriteLn(dos::TextChannel::kScreen, {dos::Txt("never reached")});
      });
      const int status = DosCode(from_printer ? kWriteFault : kInvalidDrive);
      EXPECT_EQ(code, status);
      EXPECT_EQ(host.screen.raw(),
                "Runtime error " + std::string(from_printer ? "160" : "015") + " at Probe.\r\n");
      EXPECT_TRUE(host.printer.statements().empty());
    }
  }
}

struct WidthCase {
  dos::WriteItem item;
  const char* text;
};

// Sixteen characters as the two words of a Words item.
dos::WriteItem WordsOf(const char (&text)[17], int length, int width = 0) {
  uint64_t first = 0;
  uint64_t second = 0;
  std::memcpy(&first, text, 8);
  std::memcpy(&second, text + 8, 8);
  return dos::Words(first, second, length, width);
}

// Widths fill on the left with spaces and never cut; the same on both
// channels, and in a block laid out once for the screen and the printer.
TEST(DosServices, WidthsOfItems) {
  const WidthCase cases[] = {
      {dos::Txt("ABCDE", 4), "ABCDE"},
      {dos::Txt("AB", 4), "  AB"},
      {dos::Txt("AB", 0), "AB"},
      {dos::Txt("AB", -3), "AB"},
      {dos::Txt("", 3), "   "},
      {dos::Num(-5, 3), " -5"},
      {dos::Num(1234567, 3), "1234567"},
      {dos::Num(0), "0"},
      {dos::Num(-2147483648LL), "-2147483648"},
      {dos::Num(INT64_MIN, 25), "     -9223372036854775808"},
      {dos::Num(9, 3), "  9"},  // each side of the short numbers and of 32 bits
      {dos::Num(10, 3), " 10"},
      {dos::Num(99, 1), "99"},
      {dos::Num(100, 4), " 100"},
      {dos::Num(4294967295LL, 11), " 4294967295"},
      {dos::Num(4294967296LL), "4294967296"},
      {dos::Num(INT64_MAX), "9223372036854775807"},
      {dos::Chr('x', 0), "x"},
      {dos::Chr('x', -4), "x"},
      {dos::Chr('x', 1), "x"},
      {dos::Chr('x', 3), "  x"},
      // Past the short moves of 16 characters.
      {dos::Txt("ABCDEFGHIJKLMNOPQRSTU", 3), "ABCDEFGHIJKLMNOPQRSTU"},
      {dos::Txt("AB", 20), "                  AB"},
      {dos::Chr('x', 17), "                x"},
      {dos::Num(7, 30), "                             7"},
      {dos::Num(123456, 19), "             123456"},
      {dos::Num(4294967295LL, 16), "      4294967295"},  // each side of the widths laid out in one step
      {dos::Num(4294967295LL, 17), "       4294967295"},
      // Characters held in words: only their length is written.
      {WordsOf("ABCDEFGHIJKLMNOP", 15), "ABCDEFGHIJKLMNO"},
      {WordsOf("ABCDEFGHIJKLMNOP", 16), "ABCDEFGHIJKLMNOP"},
      {WordsOf("ABCDEFGHIJKLMNOP", 5, 8), "   ABCDE"},
      {WordsOf("ABCDEFGHIJKLMNOP", 9, 20), "           ABCDEFGHI"},
      {WordsOf("ABCDEFGHIJKLMNOP", 0, 2), "  "},
  };
  for (const WidthCase& c : cases) {
    SCOPED_TRACE(c.text);
    for (const bool block : {true, false}) {  // the block first: nothing of the other in the buffers
      TestHost host;
      host.RunBody([&c, block] {
        if (block) {
          PrintFlag = true;
          WriteReport("Probe", {c.item});
          return;
        }
        dos::Write(dos::TextChannel::kScreen, {c.item});
        dos::Write(dos::TextChannel::kPrinter, {c.item});
      });
      EXPECT_EQ(host.screen.raw(), c.text);
      EXPECT_EQ(host.printer.text(), c.text);
      EXPECT_EQ(host.printer.statements().size(), 1U);
    }
  }
}

// Each side of every power of ten, as the decimal form has it.
TEST(DosServices, NumbersAroundEachPowerOfTen) {
  std::vector<int64_t> numbers = {0, 1, UINT32_MAX, int64_t{UINT32_MAX} + 1, INT64_MAX, INT64_MIN};
  for (int64_t p = 10;; p *= 10) {
    for (const int64_t n : {p - 1, p, p + 1, -p}) numbers.push_back(n);
    if (p > INT64_MAX / 10) break;  // 10^18, the last power below INT64_MAX
  }
  for (const int64_t n : numbers) {
    TestHost host;
    host.RunBody([n] { dos::Write(dos::TextChannel::kScreen, {dos::Num(n, 12)}); });
    std::string expected = std::to_string(n);
    if (expected.size() < 12) expected.insert(0, 12 - expected.size(), ' ');
    EXPECT_EQ(host.screen.raw(), expected);
  }
}

TEST(DosServices, TwoDigitsWithALeadingZero) {
  TestHost host;
  host.RunBody([] {
    PrintFlag = true;
    for (int n : {0, 9, 10, 63}) WriteTwoDigits(static_cast<int16_t>(n));
  });
  EXPECT_EQ(host.screen.raw(), "00091063");
  const std::vector<std::string> statements = {"00", "09", "10", "63"};
  EXPECT_EQ(host.printer.statements(), statements);
}

struct WrapCase {
  const char* what;
  std::vector<std::string> statements;  // "\n" at the end of one means a line end
  std::string raw;
};

// The screen is 80 columns wide: a character written into column 80 moves the
// cursor to the next row; the printer never breaks a statement.
TEST(DosServices, ScreenWrapsAtEightyColumns) {
  const std::string x79(79, 'X');
  const std::string x80(80, 'X');
  const std::string x170(170, 'X');
  const WrapCase cases[] = {
      {"79 columns, then two more characters", {x79, "Y", "Z"}, x79 + "Y\r\nZ"},
      {"a full row, then a line end: one empty row", {x80, "\n"}, x80 + "\r\n\r\n"},
      {"a full row with its line end", {x80 + "\n"}, x80 + "\r\n\r\n"},
      {"one statement over three rows", {x170}, x80 + "\r\n" + x80 + "\r\n" + std::string(10, 'X')},
      {"line ends start the count again", {x79 + "\n", x79}, x79 + "\r\n" + x79},
  };
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(c.what);
    TestHost host;
    host.RunBody([&c] {
      PrintFlag = true;
      for (const std::string& s : c.statements) {
        const bool line_end = !s.empty() && s.back() == '\n';
        const std::string_view text(s.data(), s.size() - (line_end ? 1 : 0));
        if (line_end) {
          WriteLnReport("Probe", {dos::Txt(text)});
        } else {
          WriteReport("Probe", {dos::Txt(text)});
        }
      }
    });
    EXPECT_EQ(host.screen.raw(), c.raw);
    std::string printed;
    for (const std::string& s : c.statements)
      printed += s.back() == '\n' ? s.substr(0, s.size() - 1) + "\r\n" : s;
    EXPECT_EQ(host.printer.text(), printed);
  }
}

// Clearing the screen homes the cursor: the count of columns starts again.
TEST(DosServices, ClearScreenStartsTheRowAgain) {
  TestHost host;
  host.RunBody([] {
    dos::Write(dos::TextChannel::kScreen, {dos::Txt(std::string(50, 'A'))});
    dos::ClearScreen();
    dos::Write(dos::TextChannel::kScreen, {dos::Txt(std::string(50, 'B'))});
  });
  EXPECT_EQ(host.screen.SinceClear(), std::string(50, 'B'));
  EXPECT_EQ(host.screen.Rows()[0], std::string(50, 'B'));
}

}  // namespace
}  // namespace norvask::testing
