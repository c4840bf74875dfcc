// The walk through the tree: order, entry classes, the bound of the stack of
// pending directories, and directories that must not or cannot be entered.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/state.h"
#include "listing_text.h"
#include "platform/dos.h"
#include "support/memory_devices.h"
#include "walk/dir_stack.h"

namespace norvask::testing {
namespace {

const uint32_t kStamp = Stamp(1993, 8, 17, 14, 20);

// The long line of a file of these trees (all stamped 17 Aug 1993 2:20 pm, no tag letters).
std::string FileLine(std::string_view name, std::string_view ext, int64_t size) {
  std::string line(name);
  line.resize(10, ' ');
  line += ext;
  line.resize(15, ' ');
  const std::string digits = std::to_string(size);
  line += std::string(10 - digits.size(), ' ') + digits;
  return line + "  17 Aug 93  2:20p      \r\n";
}

const char kStackFull[] = "Too many subdirectories. Please contact Holmek Software.";

// "D001" for 1.
std::string Numbered(int i) {
  const std::string digits = std::to_string(i);
  return "D" + std::string(3 - std::min<size_t>(3, digits.size()), '0') + digits;
}

// D<from> to D<to> as plain subdirectories of `dir`.
void AddNumberedDirs(MemoryVolume& volume, std::string_view dir, int from, int to) {
  for (int i = from; i <= to; ++i) volume.Dir(dir, Numbered(i));
}

std::string NumberedHeadings(int from_top, int down_to) {
  std::string text;
  for (int i = from_top; i >= down_to; --i) text += Heading("\\" + Numbered(i));
  return text;
}

std::vector<std::string> DirectoryCalls(const MemoryVolume& volume) {
  std::vector<std::string> calls;
  for (const std::string& call : volume.calls()) {
    if (call.rfind("Ready", 0) != 0 && call != "Space") calls.push_back(call);
  }
  return calls;
}

// The tree of the walk's worked example: the directories come out in the
// order GAMES, GAMES\CHESS, UTIL, UTIL\SRC, UTIL\BIN, DOS, on both channels.
TEST(Walk, WorkedExampleOrderOnBothChannels) {
  TestHost host;
  MemoryVolume& c = host.Drive('C');
  c.File("", "LETTER.TXT", 212, kStamp);
  c.Label("WORKDISK");
  c.Dir("", "DOS");
  c.Dir("", "UTIL");
  c.Dir("", "GAMES");
  c.File("", "BUDGET.DAT", 4096, kStamp);
  c.File("\\DOS", "FORMAT.COM", 22916, kStamp);
  c.Dir("\\UTIL", "BIN");
  c.Dir("\\UTIL", "SRC");
  c.File("\\UTIL", "NOTES.TXT", 77, kStamp);
  c.File("\\UTIL\\BIN", "LIST.EXE", 9000, kStamp);
  c.File("\\UTIL\\SRC", "LIST.TXT", 300, kStamp);
  c.Dir("\\GAMES", "CHESS");
  c.File("\\GAMES\\CHESS", "CHESS.EXE", 51200, kStamp);
  c.SetSpace(5242880, 21309440);
  ASSERT_EQ(host.Run("/P"), 0);
  const std::string listing =
      Header("WORKDISK") + FileLine("LETTER", "TXT", 212) + FileLine("BUDGET", "DAT", 4096) +
      Heading("\\GAMES") + Heading("\\GAMES\\CHESS") + FileLine("CHESS", "EXE", 51200) + Heading("\\UTIL") +
      FileLine("NOTES", "TXT", 77) + Heading("\\UTIL\\SRC") + FileLine("LIST", "TXT", 300) +
      Heading("\\UTIL\\BIN") + FileLine("LIST", "EXE", 9000) + Heading("\\DOS") +
      FileLine("FORMAT", "COM", 22916);
  EXPECT_EQ(host.screen.SinceClear(), listing + Summary(5242880, 21309440));
  EXPECT_EQ(host.printer.text(), listing + Summary(5242880, 21309440, true));
  // Each directory is entered before its heading and left for the root after its scan.
  const std::vector<std::string> calls = {
      "CheckDir ",  // the drive check
      "OpenDir ",   // the label search
      "OpenDir ",   // the root
      "CheckDir \\GAMES",
      "OpenDir \\GAMES",
      "CheckDir ",
      "CheckDir \\GAMES\\CHESS",
      "OpenDir \\GAMES\\CHESS",
      "CheckDir ",
      "CheckDir \\UTIL",
      "OpenDir \\UTIL",
      "CheckDir ",
      "CheckDir \\UTIL\\SRC",
      "OpenDir \\UTIL\\SRC",
      "CheckDir ",
      "CheckDir \\UTIL\\BIN",
      "OpenDir \\UTIL\\BIN",
      "CheckDir ",
      "CheckDir \\DOS",
      "OpenDir \\DOS",
      "CheckDir ",
      "CheckDir ",  // back to the start-up directory
  };
  EXPECT_EQ(DirectoryCalls(c), calls);
}

// Exactly 0x10 is a directory to enter ("." and ".." aside); any further bit
// makes it an entry of its parent, never entered; the label is no entry.
TEST(Walk, EntryClassesOfTheScan) {
  TestHost host;
  MemoryVolume& c = host.Drive('C');
  c.Label("DISK");
  c.File("", "IO.SYS", 40000, kStamp, kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive);
  c.Dir("", "X");
  c.Dir("\\X", "EMPTY");
  for (const auto& [name, attr] : std::vector<std::pair<const char*, uint8_t>>{
           {"RO", 0x11}, {"HID", 0x12}, {"SYS", 0x14}, {"ARC", 0x30}, {"ALL", 0x37}}) {
    c.Dir("\\X", name, attr);
    c.File(std::string("\\X\\") + name, "INSIDE.TXT", 1, kStamp);
  }
  c.Dir("\\X", ".", kAttrDirectory | kAttrReadOnly, false);
  c.Dir("\\X", "..", kAttrDirectory | kAttrHidden, false);
  c.File("\\X", "HIDDEN.TXT", 5, kStamp, kAttrHidden | kAttrArchive);
  c.File("\\X", "ODD.LBL", 0, kStamp, kAttrVolume);                 // label bits outside the root
  c.File("\\X", "ODDER", 0, kStamp, kAttrVolume | kAttrDirectory);  // label and directory bits
  ASSERT_EQ(host.Run("/P"), 0);
  const std::string listing =
      Header("DISK") + Line("IO········SYS·······40000··17·Aug·93··2:20p··SRH·") + Heading("\\X") +
      Line("RO·················R·") + Line("HID················H·") + Line("SYS················S·") +
      Line("ARC··················") + Line("ALL··············SRH·") + Line("···················R·") +
      Line("··········.········H·") + Line("HIDDEN····TXT···········5··17·Aug·93··2:20p····H·") +
      Heading("\\X\\EMPTY");
  EXPECT_EQ(host.screen.SinceClear(), listing + DefaultSummary());
  EXPECT_EQ(host.printer.text(), listing + DefaultSummary(true));
}

// The wide layout writes no line end of its own: a full row is ended by the
// screen's wrap, every last row by the line ends of what follows; the row
// count starts again in each directory.
TEST(Walk, WideRowsAcrossDirectories) {
  TestHost host;
  MemoryVolume& c = host.Drive('C');
  for (const char* name : {"R1.TXT", "R2.TXT", "R3.TXT", "R4.TXT"}) c.File("", name, 1, kStamp);
  c.Dir("", "S");
  c.Dir("", "T");
  for (const char* name : {"S1", "S2", "S3", "S4", "S5"}) c.File("\\S", name, 1, kStamp);
  for (const char* name : {"T1", "T2", "T3"}) c.File("\\T", name, 1, kStamp, kAttrHidden);
  ASSERT_EQ(host.Run("/W /P"), 0);
  auto cells = [](std::initializer_list<const char*> names, const char* tail) {
    std::string text;
    for (const char* name : names) text += Dots(name) + Dots(tail);
    return text;
  };
  const std::string root =
      cells({"R1········TXT··", "R2········TXT··", "R3········TXT··", "R4········TXT··"}, "·····");
  const std::string t = cells({"T1·············", "T2·············", "T3·············"}, "···H·");
  const std::string s4 =
      cells({"S1·············", "S2·············", "S3·············", "S4·············"}, "·····");
  const std::string s5 = cells({"S5·············"}, "·····");
  EXPECT_EQ(host.screen.SinceClear(), Header() + root + "\r\n" + Heading("\\T") + t + Heading("\\S") + s4 +
                                          "\r\n" + s5 + DefaultSummary());
  EXPECT_EQ(host.printer.text(),
            Header() + root + Heading("\\T") + t + Heading("\\S") + s4 + s5 + DefaultSummary(true));
}

// At most 100 directories wait to be listed: each one found beyond that is
// dropped with a console message of its own, and the walk goes on.
TEST(Walk, StackOfPendingDirectoriesHoldsOneHundred) {
  for (const int found : {99, 100, 101, 103}) {
    SCOPED_TRACE(found);
    TestHost host;
    AddNumberedDirs(host.Drive('C'), "", 1, found);
    for (int i = 1; i <= found; ++i)
      host.Drive('C').File("\\" + Numbered(i), "IN.TXT", static_cast<uint64_t>(i), kStamp);
    ASSERT_EQ(host.Run("/P"), 0);
    std::string messages;
    for (int i = 100; i < found; ++i) messages += std::string(kStackFull) + "\r\n";
    std::string headings;
    for (int i = std::min(found, 100); i >= 1; --i)
      headings += Heading("\\" + Numbered(i)) + FileLine("IN", "TXT", i);
    EXPECT_EQ(host.screen.SinceClear(), Header() + messages + headings + DefaultSummary());
    EXPECT_EQ(host.printer.text(), Header() + headings + DefaultSummary(true));
  }
}

// The full-stack message stands where the cursor is: a line of its own after
// a long line; in the wide layout it continues the row and its line end ends
// it. It never reaches the printer.
TEST(Walk, FullStackMessageTakesTheCursorWhereItIs) {
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "wide" : "long");
    TestHost host;
    MemoryVolume& c = host.Drive('C');
    AddNumberedDirs(c, "", 1, 100);
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT"}) c.File("", name, 1, kStamp);
    c.Dir("", "D101");
    c.File("", "D.TXT", 1, kStamp);
    ASSERT_EQ(host.Run(wide ? "/W /P" : "/P"), 0);
    std::string before, after;
    for (const char* name : {"A", "B", "C"})
      before += wide ? Dots(name) + Dots("·········TXT·······") : FileLine(name, "TXT", 1);
    after = wide ? Dots("D·········TXT·······") : FileLine("D", "TXT", 1);
    const std::string headings = NumberedHeadings(100, 1);
    EXPECT_EQ(host.screen.SinceClear(),
              Wrapped(Header() + before + kStackFull + "\r\n" + after + headings + DefaultSummary()));
    EXPECT_EQ(host.printer.text(), Header() + before + after + headings + DefaultSummary(true));
  }
}

// A root with 105 subdirectories: the first 100 found are stacked, the last 5
// dropped; the 100th found is listed first with 99 still pending, so of its
// own three subdirectories only the first found is stacked.
TEST(Walk, RootWithOneHundredAndFiveSubdirectories) {
  TestHost host;
  MemoryVolume& c = host.Drive('C');
  AddNumberedDirs(c, "", 1, 105);
  for (const char* name : {"S1", "S2", "S3"}) c.Dir("\\D100", name);
  ASSERT_EQ(host.Run("/P"), 0);
  const std::string message = std::string(kStackFull) + "\r\n";
  std::string five;
  for (int i = 0; i < 5; ++i) five += message;
  const std::string headings = Heading("\\D100") + Heading("\\D100\\S1") + NumberedHeadings(99, 1);
  EXPECT_EQ(host.screen.SinceClear(), Header() + five + Heading("\\D100") + message + message +
                                          Heading("\\D100\\S1") + NumberedHeadings(99, 1) + DefaultSummary());
  EXPECT_EQ(host.printer.text(), Header() + headings + DefaultSummary(true));
}

// Deep trees: a directory is entered only while its path and the "\*.*" of
// its search fit in 255 characters; deeper ones are listed with "S".
TEST(Walk, DirectoriesTooDeepToSearchAreListedNotEntered) {
  TestHost host;
  MemoryVolume& c = host.Drive('C');
  std::string dir;
  std::string chain;
  for (int i = 0; i < 27; ++i) {
    c.Dir(dir, "DDDDDDDD");
    dir += "\\DDDDDDDD";
    chain += Heading(dir);
  }
  ASSERT_EQ(dir.size() + 2, 245U);
  c.Dir(dir, "ABCDE");      // path of 251: entered
  c.Dir(dir, "ABCDEF");     // 252: "\*.*" would be cut
  c.Dir(dir, "ABCDE.FGH");  // 255: the cut pattern would name the directory itself
  c.File(dir + "\\ABCDEF", "INSIDE.TXT", 1, kStamp);
  c.File(dir + "\\ABCDE.FGH", "INSIDE.TXT", 1, kStamp);
  c.File(dir + "\\ABCDE", "F.TXT", 1, kStamp);
  c.Dir(dir + "\\ABCDE", "LEAF");
  ASSERT_EQ(host.Run("/P"), 0);
  const std::string listing = Header() + chain + Line("ABCDEF·············S·") +
                              Line("ABCDE·····FGH······S·") + Heading(dir + "\\ABCDE") +
                              FileLine("F", "TXT", 1) + Line("LEAF···············S·");
  EXPECT_EQ(host.printer.text(), listing + DefaultSummary(true));
  EXPECT_EQ(host.screen.SinceClear(), Wrapped(listing + DefaultSummary()));
}

// A directory entry that leads back to the directory itself or to an
// ancestor is listed with "S" and never entered; one that leads elsewhere is
// a directory like any other.
TEST(Walk, LinksToAncestorsAreListedNotEntered) {
  TestHost host;
  MemoryVolume& c = host.Drive('C');
  c.Dir("", "A");
  c.Dir("", "B");
  c.File("\\B", "B.TXT", 2, kStamp);
  c.Link("\\A", "ROOT", "");
  c.Link("\\A", "SELF", "\\A");
  c.Link("\\A", "SIB", "\\B");
  c.Link("\\A", "", "\\B");  // a nameless entry would lead back to \A itself
  ASSERT_EQ(host.Run("/P"), 0);
  const std::string listing = Header() + Heading("\\B") + FileLine("B", "TXT", 2) + Heading("\\A") +
                              Line("ROOT···············S·") + Line("SELF···············S·") +
                              Line("···················S·") + Heading("\\A\\SIB") + FileLine("B", "TXT", 2);
  EXPECT_EQ(host.screen.SinceClear(), listing + DefaultSummary());
  EXPECT_EQ(host.printer.text(), listing + DefaultSummary(true));
}

// The walk enters the directory the scan found, not the first one its path
// leads to by name: a hidden X holds a file, then comes an empty plain x,
// whose path \\X leads by name to the hidden one.
TEST(Walk, EachStackedDirectoryIsEnteredAsFound) {
  TestHost host;
  MemoryVolume& c = host.Drive('C');
  c.Dir("", "X", kAttrDirectory | kAttrHidden);
  c.File("\\X", "HIDDEN.TXT", 1, kStamp);
  c.Dir("", "x");
  ASSERT_EQ(host.Run(), 0);
  const std::string screen = host.screen.SinceClear();
  const size_t heading = screen.find(Heading("\\X"));
  ASSERT_NE(heading, std::string::npos) << screen;
  EXPECT_EQ(screen.find("HIDDEN", heading), std::string::npos) << screen;
}

// A directory that cannot be entered stops the run with the run-time stop:
// removed between its parent's scan and its turn, before its heading; a drive
// that stops being ready, when the walk goes back to the root after the scan.
TEST(Walk, DirectoryThatCannotBeEnteredStopsTheRun) {
  struct Case {
    const char* what;
    bool lose;  // X is lost; otherwise the drive stops being ready
    DosStatus status;
    std::string body;
    const char* dir_after;
  };
  const std::string root = Header() + FileLine("R", "TXT", 1);
  const Case cases[] = {
      {"directory lost", true, kPathNotFound,
       root + Heading("\\Y") + FileLine("Y", "TXT", 2) + "Runtime error 003 at WalkTree.\r\n", "C:\\"},
      {"drive not ready", false, kNotReady, root + Heading("\\Y") + "Runtime error 152 at WalkTree.\r\n",
       "C:\\Y"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TestHost host;
    MemoryVolume& c = host.Drive('C');
    c.File("", "R.TXT", 1, kStamp);
    c.Dir("", "X");
    c.Dir("", "Y");
    c.File("\\Y", "Y.TXT", 2, kStamp);
    host.start_paths = {"C:\\X"};
    // Two opens go first: the label search and the root; the third is Y's.
    if (k.lose) {
      host.Faults('C').LoseDirAfterOpens("\\X", 2);
    } else {
      host.Faults('C').NotReadyAfterOpens(2);
    }
    EXPECT_EQ(host.Run("/P"), DosCode(k.status));
    EXPECT_EQ(host.screen.SinceClear(), k.body);
    EXPECT_EQ(host.printer.text(), k.body.substr(0, k.body.find("Runtime error")));
    EXPECT_EQ(std::string(dos::GetCurrentDir(0, 255).View()), k.dir_after);
  }
}

// Names written in lower case on the disk are listed as they are; the
// heading shows the path in capitals.
TEST(Walk, LowerCaseNamesOnTheDisk) {
  TestHost host;
  MemoryVolume& c = host.Drive('C');
  c.Dir("", "sub");
  c.File("\\SUB", "lc.txt", 3, kStamp);
  c.Dir("\\SUB", "in9");
  ASSERT_EQ(host.Run("/P"), 0);
  const std::string listing = Header() + Heading("\\SUB") + FileLine("lc", "txt", 3) + Heading("\\SUB\\IN9");
  EXPECT_EQ(host.screen.SinceClear(), listing + DefaultSummary());
  EXPECT_EQ(host.printer.text(), listing + DefaultSummary(true));
}

// A search that fails with a status other than 18 ends that directory's
// listing (and the label search); the run goes on to the summary.
TEST(Walk, FailedSearchEndsOnlyThatDirectory) {
  struct Case {
    const char* failing;
    std::string body;
  };
  const Case cases[] = {
      {"\\A", Header("DISK") + FileLine("R", "TXT", 1) + Heading("\\B") + FileLine("B", "TXT", 4) +
                  Heading("\\A") + FileLine("A1", "TXT", 2)},
      // The label search stops at the label; the root scan after R.TXT.
      {"", Header("DISK") + FileLine("R", "TXT", 1)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.failing);
    TestHost host;
    MemoryVolume& c = host.Drive('C');
    c.Label("DISK");
    c.File("", "R.TXT", 1, kStamp);
    c.Dir("", "A");
    c.Dir("", "B");
    c.File("\\A", "A1.TXT", 2, kStamp);
    c.File("\\A", "A2.TXT", 3, kStamp);
    c.Dir("\\A", "SUB");
    c.File("\\B", "B.TXT", 4, kStamp);
    host.Faults('C').FailListing(k.failing, 2 + (*k.failing == 0 ? 0 : 1), kGeneralFailure);
    EXPECT_EQ(host.Run("/P"), 0);
    EXPECT_EQ(host.screen.SinceClear(), k.body + DefaultSummary());
    EXPECT_EQ(host.printer.text(), k.body + DefaultSummary(true));
  }
}

// The stack on its own: a clear empties it whatever its slots hold, a path of
// 255 characters comes back whole, and a pop of an empty stack writes its
// message on the console only and leaves the caller's path as it was.
TEST(DirStackOps, ClearPushPopAndTheEmptyMessage) {
  TestHost host;
  std::string long_path = "C:";
  while (long_path.size() < 255) long_path += long_path.size() % 9 == 2 ? '\\' : 'L';
  std::string popped_long, after_empty;
  DirId popped_dir;
  int count_after_empty = -1;
  bool empty_after_clear = false, empty_with_one = true;
  host.RunBody([&] {
    PrintFlag = true;
    DirStackRec stack;
    ClearDirStack(stack);
    PathString path;
    Assign(path, "C:\\OLD");
    PushDir(stack, path, DirId{});
    ClearDirStack(stack);
    empty_after_clear = DirStackEmpty(stack);
    Assign(path, long_path);
    PushDir(stack, path, DirId{7, 9});
    empty_with_one = DirStackEmpty(stack);
    PathString out;
    DirId dir;
    PopDir(stack, out, dir);
    popped_long = std::string(out.View());
    popped_dir = dir;
    Assign(out, "C:\\KEPT");
    PopDir(stack, out, dir);
    after_empty = std::string(out.View());
    count_after_empty = stack.count;
  });
  EXPECT_TRUE(empty_after_clear);
  EXPECT_FALSE(empty_with_one);
  EXPECT_EQ(popped_long, long_path);
  EXPECT_EQ(popped_dir, (DirId{7, 9}));  // the directory travels with its path
  EXPECT_EQ(after_empty, "C:\\KEPT");
  EXPECT_EQ(count_after_empty, 0);
  EXPECT_EQ(host.screen.raw(), "No subdirectories left\r\n");
  EXPECT_TRUE(host.printer.statements().empty());
}

}  // namespace
}  // namespace norvask::testing
