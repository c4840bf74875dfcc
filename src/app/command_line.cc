/*
 * Turns at most three program arguments into an upper-case drive letter and two flags. Each
 * position has its own tests, and a later drive letter replaces an earlier one. A blank drive
 * means none was given until the current directory supplies it; the range check comes last, so it
 * covers every source.
 */
#include "app/command_line.h"

#include "app/help_screen.h"
#include "report/channels.h"

namespace norvask {

namespace {

// An empty argument yields '\0', which is neither a slash nor a letter, so it matches no option
// and names no drive.
char LeadChar(const ShortString<255>& arg) { return arg.len >= 1 ? arg.ch[0] : '\0'; }
char OptionLetter(const ShortString<255>& arg) { return arg.len >= 2 ? arg.ch[1] : '\0'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsOption(const ShortString<255>& arg, char letter) {
  return LeadChar(arg) == '/' && UpCase(OptionLetter(arg)) == letter;
}

void ReportBadLetter() {
  WriteLnChecked("ParseCommandLine", Screen, {dos::Txt("Please retry with a valid drive")});
  WriteLnChecked("ParseCommandLine", Screen,
                 {dos::Txt("For HELP type "), dos::Chr('"'), dos::Txt("Norvask /H"), dos::Chr('"'),
                  dos::Txt(" and press RETURN")});
  dos::Sound(220);
  dos::Delay(50);
  dos::NoSound();
  dos::Sound(240);
  dos::Delay(75);
  dos::NoSound();
  dos::Halt(0);
}

}  // namespace

void ParseCommandLine(char& drive, bool& wrapFlag, bool& printFlag) {
  drive = ' ';
  wrapFlag = false;
  printFlag = false;
  if (dos::ParamCount() >= 1) {
    const ShortString<255> arg = dos::ParamStr(1);
    if (IsOption(arg, 'H')) ShowHelp();
    if (IsOption(arg, 'W')) wrapFlag = true;
    if (IsOption(arg, 'P')) printFlag = true;
    // A slash is not a letter, so "/w" followed by "c" sets wrapFlag, leaves the drive blank here,
    // and gets 'C' from the second argument.
    if (IsLetter(LeadChar(arg))) drive = LeadChar(arg);
    drive = UpCase(drive);
  }
  if (dos::ParamCount() >= 2) {
    const ShortString<255> arg = dos::ParamStr(2);
    if (IsOption(arg, 'P')) printFlag = true;
    if (IsLetter(LeadChar(arg))) drive = LeadChar(arg);
    drive = UpCase(drive);
  }
  // Taken without a letter test: a third argument replaces any earlier drive, and "/P" here leaves
  // '/', which the range check rejects.
  if (dos::ParamCount() >= 3) drive = UpCase(LeadChar(dos::ParamStr(3)));
  if (drive == ' ' || drive == '\x01' || drive == '\xF8') drive = UpCase(dos::GetCurrentDir(0, 1).ch[0]);
  if (drive < 'A' || drive > 'Z') ReportBadLetter();
}

}  // namespace norvask
