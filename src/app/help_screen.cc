/*
 * Clears the screen, writes a fixed table of help text line by line and then halts the program, so
 * the caller's remaining argument parsing is not reached.
 */
#include "app/help_screen.h"

#include <string_view>

#include "report/channels.h"

namespace norvask {

namespace {

// The size is part of the type: an extra line fails to compile until 23 is raised, while a removed
// one leaves an empty view that prints as a blank line.
constexpr std::string_view kHelpLines[23] = {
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

}  // namespace

void ShowHelp() {
  dos::ClearScreen();
  for (std::string_view line : kHelpLines) WriteLnChecked("ShowHelp", Screen, {dos::Txt(line)});
  // ParseCommandLine relies on this not returning: otherwise "/H" alone would leave the drive
  // blank, take the current one and go on as a normal run.
  dos::Halt(0);
}

}  // namespace norvask
