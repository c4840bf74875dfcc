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
    if (c.not_ready) host.Drive('D').SetReady(kNotReady);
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
    EXPECT_EQ(dos::CurrentDrive(), c.drive_after);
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
  EXPECT_EQ(dos::CurrentDrive(), 3);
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
  EXPECT_EQ(dos::CurrentDrive(), 3);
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
    std::string body;
    if (other_drive) {
      AddSmallTree(host.Drive('D'));
      host.Drive('D').OnOpenDir([&c](std::string_view dir) {
        if (dir == "\\DOS") c.SetReady(kNotReady);
      });
      body = SmallTreeBody();
    } else {
      c.File("", "LETTER.TXT", 212, Stamp(1989, 6, 5, 9, 7));
      int opens = 0;  // the label search, then the scan of the root
      c.OnOpenDir([&c, opens](std::string_view) mutable {
        if (++opens == 2) c.SetReady(kNotReady);
      });
      body = Line(kLetterLine);
    }
    EXPECT_EQ(host.Run(other_drive ? "/P D" : "/P"), kNotReady);
    EXPECT_EQ(host.screen.SinceClear(), Header() + body + "Runtime error 152 at WriteSpaceInfo.\r\n");
    EXPECT_EQ(host.printer.text(), Header() + body);
    EXPECT_EQ(dos::CurrentDrive(), 3);
  }
}

// A volume that finds no memory for a directory ends the run through the
// run-time stop, not an abort.
TEST(RunSequence, VolumeOutOfMemoryEndsTheRunWithHeapOverflow) {
  TestHost host;
  MemoryVolume& c = host.Drive('C');
  c.File("", "LETTER.TXT", 212, Stamp(1989, 6, 5, 9, 7));
  int opens = 0;  // the label search, then the scan of the root
  c.OnOpenDir([&opens](std::string_view) {
    if (++opens == 2) throw std::bad_alloc();
  });
  EXPECT_EQ(host.Run(), dos::kHeapOverflow);
  EXPECT_EQ(host.screen.SinceClear(), Header() + "Runtime error 203 at FindFirst.\r\n");
}

// The printer holds exactly what came before the failed statement; the screen
// shows the block whose copy failed; the run ends with the device's status.
TEST(RunSequence, FailingPrinter) {
  const std::string letter = Line(kLetterLine);
  const std::string dos_heading = Heading("\\DOS");
  const std::string format = Line(kFormatLine);
  const std::string work_heading = Heading("\\DOS\\WORK");
  const std::string screen_summary = DefaultSummary();
  struct Case {
    const char* what;
    int fail_on;
    int status;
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestHost host;
    AddSmallTree(host.Drive('C'));
    host.Drive('C').Dir("\\DOS", "WORK");
    host.start_paths = {"C:\\DOS\\WORK"};
    host.printer.FailOn(c.fail_on, c.status);
    EXPECT_EQ(host.Run("/P"), c.status);
    EXPECT_EQ(host.printer.text(), c.printed);
    const std::string error = "Runtime error " + std::to_string(c.status) + " at " + c.routine + ".\r\n";
    EXPECT_EQ(host.screen.SinceClear(), c.shown + error);
    EXPECT_EQ(CurrentDir(), c.dir_after);
  }
}

// With a label the volume block is a block of its own: the screen has all of
// it before the printer's copy of its first line fails.
TEST(RunSequence, PrinterFailingOnTheVolumeLine) {
  TestHost host;
  AddSmallTree(host.Drive('C'));
  host.Drive('C').Label("WORKDISK");
  host.printer.FailOn(7, kOutOfPaper);
  EXPECT_EQ(host.Run("/P"), kOutOfPaper);
  EXPECT_EQ(host.printer.text(), Header());
  EXPECT_EQ(host.screen.SinceClear(), Header("WORKDISK") + "Runtime error 159 at WriteReportHeader.\r\n");
}

// A break is acted on at the next console statement: "^C", a line end, exit
// code 255, and nothing after it on either channel.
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    TestHost host;
    AddSmallTree(host.Drive('C'));
    host.Drive('C').Dir("", "WORK");
    host.start_paths = {"C:\\WORK"};
    host.screen.BreakBeforeWrite(c.statement);
    EXPECT_EQ(host.Run("/P"), 255);
    EXPECT_EQ(host.screen.SinceClear(), c.shown + "^C\r\n");
    EXPECT_EQ(host.printer.text(), c.printed);
    EXPECT_EQ(CurrentDir(), "C:\\");
  }
}

}  // namespace
}  // namespace norvask::testing
