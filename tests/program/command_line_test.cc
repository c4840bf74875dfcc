// The command line, judged by what each whole run does: which drive is
// listed, in which layout, whether the printer gets a copy, the help screen
// and the bad-letter report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "listing_text.h"
#include "platform/dos.h"
#include "support/memory_devices.h"

namespace norvask::testing {
namespace {

enum class Outcome { kListing, kHelp, kBadLetter };

// One row of the table below. The drive, wide and print fields are read only for kListing, so the
// other rows leave them at their defaults.
struct CommandCase {
  const char* args;
  Outcome outcome;
  char drive = 0;
  bool wide = false;
  bool print = false;
};

// Drives C (current), D, E and H, each with its own label and two files.
void AddDrives(TestHost& host) {
  // The files are the same on each drive, so the label in the header is what tells a test which
  // drive was listed.
  for (char letter : {'C', 'D', 'E', 'H'}) {
    MemoryVolume& volume = host.Drive(letter);
    volume.Label(std::string("DRIVE_") + letter);
    volume.File("", "A.TXT", 10, Stamp(1992, 4, 1, 8, 30));
    // The read-only bit gives the R that Entries expects on this row; the archive bit shows no
    // mark. The time 20:15 tests the afternoon form, 8:15p.
    volume.File("", "B.TXT", 20, Stamp(1992, 4, 2, 20, 15), kAttrArchive | kAttrReadOnly);
  }
}

// The part of a listing between header and summary for the two files of AddDrives; a change there
// needs one here too. The wide form puts both files on one row without size or date.
std::string Entries(bool wide) {
  if (wide) return Dots("A·········TXT·······B·········TXT·····R·");
  return Line("A·········TXT··········10··01·Apr·92··8:30a······") +
         Line("B·········TXT··········20··02·Apr·92··8:15p····R·");
}

// Compared byte for byte, so the spelling and the blank at the end of "will give " are part of the
// expected screen. The bound must equal the number of rows: a missing row would be a null pointer,
// from which HelpScreen cannot build a string.
const char* const kHelpLines[23] = {
    "                     N O R V A S K",
    "                Written by Holmek Software",
    "",
    "Norvask will print out all the files in a specfied drive, including ALL",
    "Hidden, System & ReadOnly files in ALL the directories on a specfied drive",
    "",
    " Following are the commands that you may use:",
    "",
    "Norvask [/W] [/P] [Drive] <<ENTER>>",
    "",
    "[/W] is for wrapping the directory. Its like the DOS Dir/W.",
    "[/P] is for printing the directory to the printer.",
    "[Drive] is the name of the drive of which you want the Dir of.",
    "",
    "Just type the appropriate command at the prompt & press ENTER.",
    "You may use any or all of the above option's in the order specified above",
    "IMPORTANT: While using the /P option please make sure that",
    "           the printer is properly all set to print.",
    "           IF you leave the [Drive] option, Norvask will give ",
    "           the Dir of the drive you're running Norvask from.",
    "Works on Net-Works",
    "",
    "",
};

// Each row ends in CR LF, the empty ones too.
std::string HelpScreen() {
  std::string text;
  for (const char* line : kHelpLines) text += std::string(line) + "\r\n";
  return text;
}

const char kBadLetterReport[] =
    "Please retry with a valid drive\r\n"
    "For HELP type \"Norvask /H\" and press RETURN\r\n";

TEST(CommandLine, EachCommandLineDoesWhatItSays) {
  using enum Outcome;
  // What a word does depends on its place. /H and /W count only as the first word, /P as the first
  // or second, so "/P /W" prints but is not wide. A later drive letter replaces an earlier one ("C
  // D" lists D), and only the first letter of a word is used ("help" lists H). A word that names
  // no drive is passed over in the first place ("1" lists C) but reported in the third ("/W /P
  // 5"), except when it starts with \xF8. A fourth word is ignored. Tabs and other control
  // characters separate words as blanks do.
  const CommandCase cases[] = {
      {"", kListing, 'C', false, false},
      {"/H", kHelp},
      {"/h", kHelp},
      {"/W", kListing, 'C', true, false},
      {"/w", kListing, 'C', true, false},
      {"/P", kListing, 'C', false, true},
      {"/W /P", kListing, 'C', true, true},
      {"/W /P D", kListing, 'D', true, true},
      {"/w /p d:", kListing, 'D', true, true},
      {"/P /W", kListing, 'C', false, true},
      {"D /W", kListing, 'D', false, false},
      {"/W D", kListing, 'D', true, false},
      {"D /P", kListing, 'D', false, true},
      {"d:", kListing, 'D', false, false},
      {"C D", kListing, 'D', false, false},
      {"/W /H", kListing, 'C', true, false},
      {"/X", kListing, 'C', false, false},
      {"-W", kListing, 'C', false, false},
      {"1", kListing, 'C', false, false},
      {"/W/P", kListing, 'C', true, false},
      {"help", kListing, 'H', false, false},
      {"/W /P 5", kBadLetter},
      {"/W D /P", kBadLetter},
      {"/W /P /H", kBadLetter},
      {"/W /P D E", kListing, 'D', true, true},
      // Beyond the usage table:
      {"/", kListing, 'C', false, false},
      {"/W /P \xF8", kListing, 'C', true, true},
      {"/W /P \xF8Z", kListing, 'C', true, true},
      {"/W e", kListing, 'E', true, false},
      {"  /W\t\x01/P  ", kListing, 'C', true, true},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(std::string("arguments \"") + c.args + "\"");
    // A new host for each row keeps the screen, printer and speaker records of one run out of the
    // next.
    TestHost host;
    AddDrives(host);
    // The exit code is 0 for the bad-letter report as well.
    EXPECT_EQ(host.Run(c.args), 0);
    // Here C is 3, counted from A as 1. Listing D, E or H must leave the current drive unchanged
    // when the run ends.
    EXPECT_EQ(CurrentDrive(), 3);
    switch (c.outcome) {
      case kListing: {
        const std::string label = std::string("DRIVE_") + c.drive;
        EXPECT_EQ(host.screen.SinceClear(), Header(label) + Entries(c.wide) + DefaultSummary());
        // The printed copy has the same header and entries, but its summary is built with true.
        // Without /P the printer must have received nothing.
        EXPECT_EQ(host.printer.text(), c.print ? Header(label) + Entries(c.wide) + DefaultSummary(true) : "");
        EXPECT_TRUE(host.speaker.events.empty());
        break;
      }
      case kHelp:
        EXPECT_EQ(host.screen.SinceClear(), HelpScreen());
        EXPECT_EQ(host.printer.text(), "");
        break;
      case kBadLetter:
        EXPECT_EQ(host.screen.SinceClear(), kBadLetterReport);
        // These rows hold /P as well, yet nothing may be printed: the letter has to be judged
        // before the printer gets its first text.
        EXPECT_EQ(host.printer.text(), "");
        break;
    }
  }
}

// The help screen starts at the top of a cleared console and prints nothing,
// whatever follows the option; no drive is looked at.
TEST(CommandLine, HelpScreenIsTwentyThreeLinesOnTheConsoleOnly) {
  TestHost host;
  AddDrives(host);
  EXPECT_EQ(host.Run("/H /P D /W"), 0);
  EXPECT_EQ(host.screen.SinceClear(), HelpScreen());
  // One clear more than in the bad-letter run below, so the help screen does a clear of its own.
  EXPECT_EQ(host.screen.clears(), 2);
  const std::vector<std::string> rows = host.screen.Rows();
  EXPECT_EQ(rows[0], kHelpLines[0]);
  EXPECT_EQ(rows[1].find_first_not_of(' '), 16U);
  EXPECT_EQ(rows[20], kHelpLines[20]);
  // The row below the 23 lines must be empty, so nothing follows the help text.
  EXPECT_EQ(rows[23], "");
  EXPECT_TRUE(host.printer.statements().empty());
  // D is named on this command line, so an empty call list shows that the words after /H have no
  // effect on the drives.
  EXPECT_TRUE(host.Drive('D').calls().empty());
  EXPECT_TRUE(host.speaker.events.empty());
}

// The bad-letter report sounds after its text: 220 Hz, then 240 Hz.
TEST(CommandLine, BadLetterReportSoundsAfterItsText) {
  TestHost host;
  EXPECT_EQ(host.Run("/W /P #"), 0);
  EXPECT_EQ(host.screen.SinceClear(), kBadLetterReport);
  EXPECT_EQ(host.screen.clears(), 1) << "the report clears nothing of its own";
  // Each tone has to be switched off before the next one starts, and the order of the calls is
  // compared along with their values.
  const std::vector<std::string> tones = {"Sound 220", "Delay 50", "NoSound",
                                          "Sound 240", "Delay 75", "NoSound"};
  EXPECT_EQ(host.speaker.events, tones);
  // Each recorded size must equal that of the finished output, so no text may appear between the
  // tones or after them.
  for (size_t shown : host.speaker.shown_before) EXPECT_EQ(shown, host.screen.raw().size());
  EXPECT_TRUE(host.printer.statements().empty());
  // C is the drive listed when none is named, so this shows that a bad letter does not fall back
  // to it.
  EXPECT_TRUE(host.Drive('C').calls().empty());
}

}  // namespace
}  // namespace norvask::testing
