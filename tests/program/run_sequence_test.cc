// The run as a whole: the drive check and its report, the start-up
// directory, and every way a run ends early (a failed return, a failing
// printer, a user break).
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "listing_text.h"
#include "platform/dos.h"
#include "support/memory_devices.h"

namespace norvask::testing {
namespace {

std::string CurrentDir(int drive = 0) { return std::string(dos::GetCurrentDir(drive, 255).View()); }

const char kLetterLine[] = "LETTER····TXT·········212··05·Jun·89··9:07a······";
const char kFormatLine[] = "FORMAT····COM········1000··02·Jan·91··1:05p····R·";

// C: LETTER.TXT and DOS in the root, FORMAT.COM in DOS, a WORK directory to start in.
void AddSmallTree(MemoryVolume& c) {
  c.File("", "LETTER.TXT", 212, Stamp(1989, 6, 5, 9, 7));
  c.Dir("", "DOS");
  c.File("\\DOS", "FORMAT.COM", 1000, Stamp(1991, 1, 2, 13, 5), kAttrReadOnly | kAttrArchive);
}

// The small tree with an empty WORK directory in DOS.
void AddTreeWithWork(TestHost& host) {
  AddSmallTree(host.Drive('C'));
  host.Drive('C').Dir("\\DOS", "WORK");
}

std::string SmallTreeBody() { return Line(kLetterLine) + Heading("\\DOS") + Line(kFormatLine); }

struct MissingCase {
  const char* what;
  const char* args;
  char letter;      // the drive named in the report
  bool not_ready;   // drive D exists but has no disk
  int drive_after;  // the current drive once the run is over
};

// Cleared screen, three empty lines, the tones, then the three lines; the
// printer gets nothing; no header, listing or summary.
TEST(RunSequence, MissingDriveReport) {
  const MissingCase cases[] = {
      {"a letter that names no drive", "/P Q", 'Q', false, 3},
      {"a word names drive H, which is not there", "/P help", 'H', false, 3},
      {"a drive without a disk stays current", "/P D", 'D', true, 4},
  };
  for (const MissingCase& c : cases) {
    SCOPED_TRACE(c.what);
    TestHost host;
    AddSmallTree(host.Drive('C'));
    if (c.not_ready) host.Faults('D').SetReady(kNotReady);
    EXPECT_EQ(host.Run(c.args), 0);
    const std::string report = std::string("\r\n\r\n\r\n") + "Your Computer does not have a \"" + c.letter +
                               "\" Drive \r\nPlease Try Again With a Valid Drive\r\n"
                               "For help type \"Norvask /H\" and press RETURN\r\n";
    EXPECT_EQ(host.screen.SinceClear(), report);
    EXPECT_EQ(host.screen.clears(), 3);
    const std::vector<std::string> tones = {"Sound 220", "Delay 50", "NoSound",
                                            "Sound 250", "Delay 60", "NoSound"};
    EXPECT_EQ(host.speaker.events, tones);
    const size_t before_text = host.screen.raw().size() - host.screen.SinceClear().size() + 6;
    for (size_t shown : host.speaker.shown_before) EXPECT_EQ(shown, before_text);
    EXPECT_TRUE(host.printer.statements().empty());
    EXPECT_EQ(CurrentDrive(), c.drive_after);
    EXPECT_EQ(CurrentDir(3), "C:\\");
  }
}

// Listing the current drive walks through its root and every directory, and
// still leaves the start-up directory current.
TEST(RunSequence, StartUpDirectoryIsCurrentAgainAfterListingItsDrive) {
  TestHost host;
  AddSmallTree(host.Drive('C'));
  host.Drive('C').Dir("", "WORK");
  host.start_paths = {"C:\\WORK"};
  EXPECT_EQ(host.Run(), 0);
  EXPECT_EQ(host.screen.SinceClear(), Header() + Line(kLetterLine) + Heading("\\WORK") + Heading("\\DOS") +
                                          Line(kFormatLine) + DefaultSummary());
  EXPECT_EQ(CurrentDrive(), 3);
  EXPECT_EQ(CurrentDir(), "C:\\WORK");
}

// Listing another drive: the start-up drive and directory are current after
// the run, and the listed drive is left at its root, whatever it was before.
TEST(RunSequence, ListedDriveIsLeftAtItsRoot) {
  TestHost host;
  host.Drive('C').Dir("", "WORK");
  AddSmallTree(host.Drive('D'));
  host.Drive('D').Dir("", "SUB");
  host.Drive('D').SetSpace(5242880, 21309440);
  host.start_paths = {"D:\\SUB", "C:\\WORK"};
  EXPECT_EQ(host.Run("D"), 0);
  EXPECT_EQ(host.screen.SinceClear(), Header() + Line(kLetterLine) + Heading("\\SUB") + Heading("\\DOS") +
                                          Line(kFormatLine) + Summary(5242880, 21309440));
  EXPECT_EQ(CurrentDrive(), 3);
  EXPECT_EQ(CurrentDir(), "C:\\WORK");
  EXPECT_EQ(CurrentDir(4), "D:\\");
}

// The start-up drive loses its disk during the run: the listing is whole on
// both channels, the failed return stops the run at the summary's first line.
TEST(RunSequence, FailedReturnLeavesTheListingWholeAndTheSummaryUnwritten) {
  for (const bool other_drive : {true, false}) {
    SCOPED_TRACE(other_drive ? "listing D from C" : "listing C itself");
    TestHost host;
    MemoryVolume& c = host.Drive('C');
    FaultyVolume& c_faults = host.Faults('C');
    std::string body;
    if (other_drive) {
      AddSmallTree(host.Drive('D'));
      host.Faults('D').OnOpenDir([&c_faults](std::string_view dir) {
        if (dir == "\\DOS") c_faults.SetReady(kNotReady);
      });
      body = SmallTreeBody();
    } else {
      c.File("", "LETTER.TXT", 212, Stamp(1989, 6, 5, 9, 7));
      int opens = 0;  // the label search, then the scan of the root
      c_faults.OnOpenDir([&c_faults, opens](std::string_view) mutable {
        if (++opens == 2) c_faults.SetReady(kNotReady);
      });
      body = Line(kLetterLine);
    }
    EXPECT_EQ(host.Run(other_drive ? "/P D" : "/P"), DosCode(kNotReady));
    EXPECT_EQ(host.screen.SinceClear(), Header() + body + "Runtime error 152 at WriteSpaceInfo.\r\n");
    EXPECT_EQ(host.printer.text(), Header() + body);
    EXPECT_EQ(CurrentDrive(), 3);
  }
}

// A volume that finds no memory for a directory ends the run through the
// run-time stop, not an abort.
TEST(RunSequence, VolumeOutOfMemoryEndsTheRunWithHeapOverflow) {
  TestHost host;
  MemoryVolume& c = host.Drive('C');
  c.File("", "LETTER.TXT", 212, Stamp(1989, 6, 5, 9, 7));
  int opens = 0;  // the label search, then the scan of the root
  host.Faults('C').OnOpenDir([&opens](std::string_view) {
    if (++opens == 2) throw std::bad_alloc();
  });
  EXPECT_EQ(host.Run(), dos::kHeapOverflow);
  EXPECT_EQ(host.screen.SinceClear(), Header() + "Runtime error 203 at FindFirst.\r\n");
}

// The printer holds exactly what came before the failed statement; the screen
// shows the block whose copy failed; the run ends with the device's status.
// The same whether each statement is handed over as it ends or the text is
// gathered (in writes of 8 bytes or in one write at the end) and the device
// fails at the statement's first byte or inside it.
TEST(RunSequence, FailingPrinter) {
  const std::string letter = Line(kLetterLine);
  const std::string dos_heading = Heading("\\DOS");
  const std::string format = Line(kFormatLine);
  const std::string work_heading = Heading("\\DOS\\WORK");
  const std::string screen_summary = DefaultSummary();
  struct Case {
    const char* what;
    int fail_on;
    DosStatus status;
    std::string printed;  // the whole printer text
    std::string shown;    // the whole screen since the clear, before the error line
    const char* routine;
    const char* dir_after;
  };
  const std::string date = Header();
  const Case cases[] = {
      {"first statement", 1, kOutOfPaper, "", date, "WriteReportHeader", "C:\\"},
      {"third statement of the date block", 3, kWriteFault, "\r\n\r\n", date, "WriteReportHeader", "C:\\"},
      {"size of the first entry", 8, kNotReady, date + Dots("LETTER····TXT··"),
       date + Dots("LETTER····TXT·········212··"), "WriteLongEntry", "C:\\"},
      {"inside the path of a heading", 26, kGeneralFailure,
       date + letter + "\r\n\r\nThe Files in SubDir  \\D",
       date + letter + "\r\n\r\nThe Files in SubDir  \\DO", "WriteDirHeading", "C:\\DOS"},
      {"the used figure of the summary", 61, kOutOfPaper,
       date + letter + dos_heading + format + work_heading + "\r\n\r\nSpace Info:  ",
       date + letter + dos_heading + format + work_heading + screen_summary, "WriteSpaceInfo",
       "C:\\DOS\\WORK"},
  };
  const auto setup = [](TestHost& host) {
    AddSmallTree(host.Drive('C'));
    host.Drive('C').Dir("\\DOS", "WORK");
    host.start_paths = {"C:\\DOS\\WORK"};
  };
  TestHost whole;
  setup(whole);
  ASSERT_EQ(whole.Run("/P"), 0);
  const std::vector<std::string>& statements = whole.printer.statements();
  struct Mode {
    const char* what;
    size_t batch;
    bool inside;  // the device fails after the statement's first byte
    bool due;     // the printer asks for the text at each row end
  };
  const Mode modes[] = {{"each statement on its own", 0, false, false},
                        {"gathered in 8 bytes", 8, false, false},
                        {"gathered in 8 bytes, failing inside", 8, true, false},
                        {"gathered in one write", 16384, false, false},
                        {"gathered in one write, failing inside", 16384, true, false},
                        {"handed over at each row end", 16384, false, true},
                        {"handed over at each row end, failing inside", 16384, true, true}};
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.what);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      TestHost host;
      setup(host);
      host.printer_batch = mode.batch;
      if (mode.due) host.printer.AlwaysDue();
      if (mode.batch == 0) {
        host.printer.FailOn(c.fail_on, c.status);
      } else {
        size_t before = 0;
        for (int i = 0; i + 1 < c.fail_on; ++i) before += statements[static_cast<size_t>(i)].size();
        const bool inside = mode.inside && statements[static_cast<size_t>(c.fail_on - 1)].size() > 1;
        host.printer.FailAtByte(before + (inside ? 1 : 0), c.status);
      }
      EXPECT_EQ(host.Run("/P"), DosCode(c.status));
      EXPECT_EQ(host.printer.text(), c.printed);
      const std::string error =
          "Runtime error " + std::to_string(DosCode(c.status)) + " at " + c.routine + ".\r\n";
      EXPECT_EQ(host.screen.SinceClear(), c.shown + error);
      EXPECT_EQ(CurrentDir(), c.dir_after);
    }
  }
}

// A printer that has to wait partway through the gathered text: before it
// waits, the screen shows exactly the blocks up to the statement it is
// taking, as when each statement was handed over on its own, nothing after;
// also when the text is handed over as a row ends.
TEST(RunSequence, WaitingPrinterHasTheScreenUpToItsStatement) {
  TestHost each;
  AddTreeWithWork(each);
  ASSERT_EQ(each.Run("/P"), 0);
  const std::vector<std::string>& statements = each.printer.statements();
  const std::vector<size_t>& shown = each.printer.shown_before();
  // The statements to wait in: the first, one of the date block, an entry's
  // size, a character of a heading's path, the last.
  for (const size_t k : {size_t{0}, size_t{3}, size_t{7}, size_t{25}, statements.size() - 1}) {
    size_t start = 0;
    for (size_t i = 0; i < k; ++i) start += statements[i].size();
    for (const size_t inside : {size_t{0}, statements[k].size() - 1}) {
      for (const bool due : {false, true}) {
        SCOPED_TRACE("statement " + std::to_string(k + 1) + ", byte " + std::to_string(inside) +
                     (due ? ", due at each row end" : ""));
        TestHost host;
        AddTreeWithWork(host);
        host.printer_batch = 16384;
        if (due) host.printer.AlwaysDue();
        host.printer.WaitAtByte(start + inside);
        ASSERT_EQ(host.Run("/P"), 0);
        EXPECT_EQ(host.printer.shown_at_wait(), shown[k]);
        EXPECT_EQ(host.screen.raw(), each.screen.raw());
        EXPECT_EQ(host.printer.text(), each.printer.text());
      }
    }
  }
}

// A screen that goes away ends the run with the code of a closed output,
// wherever it goes: the printer has received what came before, each
// statement once and in order, also when the screen goes while the text
// held behind the printer is handed to it: after the printer took it all,
// failed partway or while it waits.
TEST(RunSequence, ScreenThatGoesAwayEndsTheRun) {
  TestHost whole;
  AddTreeWithWork(whole);
  ASSERT_EQ(whole.Run("/P"), 0);
  const std::string printed = whole.printer.text();
  const size_t shown = whole.screen.raw().size();
  enum class Printer { kTakes, kFails, kWaits };  // halfway through its text
  struct Case {
    size_t batch;
    size_t gone;
    Printer printer;
  };
  const Case cases[] = {{0, 0, Printer::kTakes},
                        {0, 100, Printer::kTakes},
                        {0, shown / 2, Printer::kTakes},
                        {0, shown - 1, Printer::kTakes},
                        {16384, 0, Printer::kTakes},
                        {16384, 100, Printer::kTakes},
                        {16384, shown / 2, Printer::kTakes},
                        {16384, shown - 1, Printer::kTakes},
                        {16384, 0, Printer::kFails},
                        {16384, 100, Printer::kFails},
                        {16384, 0, Printer::kWaits},
                        {16384, 100, Printer::kWaits}};
  for (const Case& c : cases) {
    SCOPED_TRACE("batch " + std::to_string(c.batch) + ", gone after " + std::to_string(c.gone) +
                 ", printer " + std::to_string(static_cast<int>(c.printer)));
    TestHost host;
    AddTreeWithWork(host);
    host.printer_batch = c.batch;
    host.screen.GoneAfter(c.gone);
    if (c.printer == Printer::kFails) host.printer.FailAtByte(printed.size() / 2, kOutOfPaper);
    if (c.printer == Printer::kWaits) host.printer.WaitAtByte(printed.size() / 2);
    EXPECT_EQ(host.Run("/P"), 141);
    const std::string got = host.printer.text();
    EXPECT_EQ(got, printed.substr(0, got.size()));
  }
}

// With a label the volume block is a block of its own: the screen has all of
// it before the printer's copy of its first line fails.
TEST(RunSequence, PrinterFailingOnTheVolumeLine) {
  TestHost host;
  AddSmallTree(host.Drive('C'));
  host.Drive('C').Label("WORKDISK");
  host.printer.FailOn(7, kOutOfPaper);
  EXPECT_EQ(host.Run("/P"), DosCode(kOutOfPaper));
  EXPECT_EQ(host.printer.text(), Header());
  EXPECT_EQ(host.screen.SinceClear(), Header("WORKDISK") + "Runtime error 159 at WriteReportHeader.\r\n");
}

// A break is acted on at the next console statement: "^C", a line end, exit
// code 255, and nothing after it on either channel, also with the printer's
// text gathered.
TEST(RunSequence, BreakEndsTheRunAtTheNextConsoleStatement) {
  struct Case {
    int statement;
    std::string shown;
    std::string printed;
  };
  const std::string date = Header();
  const Case cases[] = {
      {1, "", ""},
      {7, date, date},
      {8, date + Dots("LETTER····TXT··"), date + Dots("LETTER····TXT··")},
  };
  for (const size_t batch : {0, 8, 16384}) {
    SCOPED_TRACE(batch);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.statement);
      TestHost host;
      AddSmallTree(host.Drive('C'));
      host.Drive('C').Dir("", "WORK");
      host.start_paths = {"C:\\WORK"};
      host.printer_batch = batch;
      host.screen.BreakBeforeWrite(c.statement);
      EXPECT_EQ(host.Run("/P"), 255);
      EXPECT_EQ(host.screen.SinceClear(), c.shown + "^C\r\n");
      EXPECT_EQ(host.printer.text(), c.printed);
      EXPECT_EQ(CurrentDir(), "C:\\");
    }
  }
}

// With the host's breaks noted in dos::BreakNote() the console's statements
// take their quick path: the same screen and printer text as when the screen
// is asked at every statement, rows that wrap included; and a break noted
// before the run ends it at its first console statement.
TEST(RunSequence, BreaksNotedForTheQuickPath) {
  auto fill = [](TestHost& host) {
    AddSmallTree(host.Drive('C'));
    std::string path;
    for (const char* dir :
         {"ALPHADIR", "BRAVODIR", "CHARLIE1", "DELTADIR", "ECHODIR1", "FOXTROT1", "GOLFDIR1", "HOTELDIR"}) {
      host.Drive('C').Dir(path, dir);
      path += std::string("\\") + dir;
      host.Drive('C').File(path, "README.TXT", 99, Stamp(2001, 12, 31, 23, 59), kAttrHidden);
    }
  };
  for (const char* args : {"", "/W", "/P"}) {
    SCOPED_TRACE(args);
    TestHost asked;
    fill(asked);
    TestHost noted;
    fill(noted);
    noted.break_flag = dos::BreakNote();
    EXPECT_EQ(asked.Run(args), 0);
    EXPECT_EQ(noted.Run(args), 0);
    EXPECT_EQ(noted.screen.SinceClear(), asked.screen.SinceClear());
    EXPECT_EQ(noted.printer.text(), asked.printer.text());
  }
  TestHost host;
  fill(host);
  host.break_flag = dos::BreakNote();
  *host.break_flag = *host.break_flag | 1;  // as the break key notes one
  EXPECT_EQ(host.Run(), 255);
  EXPECT_EQ(host.screen.SinceClear(), "^C\r\n");
  EXPECT_EQ(*host.break_flag & 1, 0) << "the break is taken";
}

}  // namespace
}  // namespace norvask::testing
