/*
 * Runs the stages in a fixed order over shared variables: the parsed drive letter becomes the root
 * path that the header, first listing and tree walk use. The start-up directory is saved before
 * the drive changes and restored after the walk. A drive that cannot be entered ends the run
 * before the header.
 */
#include "app/run_listing.h"

#include "app/command_line.h"
#include "app/state.h"
#include "report/channels.h"
#include "report/header.h"
#include "report/space_info.h"
#include "walk/dir_stack.h"
#include "walk/scan.h"

namespace norvask {

namespace {

// The drive cannot be entered: console only, tones first, no I/O check.
[[noreturn]] void ReportMissingDrive() {
  dos::ClearScreen();
  for (int i = 0; i < 3; ++i) dos::WriteLn(Screen);
  dos::Sound(220);
  dos::Delay(50);
  dos::NoSound();
  dos::Sound(250);
  dos::Delay(60);
  dos::NoSound();
  dos::WriteLn(Screen, {dos::Txt("Your Computer does not have a "), dos::Chr('"'), dos::Chr(Drive),
                        dos::Chr('"'), dos::Txt(" Drive ")});
  dos::WriteLn(Screen, {dos::Txt("Please Try Again With a Valid Drive")});
  dos::WriteLn(Screen, {dos::Txt("For help type "), dos::Chr('"'), dos::Txt("Norvask /H"), dos::Chr('"'),
                        dos::Txt(" and press RETURN")});
  dos::Halt(0);
}

}  // namespace

void RunListing() {
  dos::ClearScreen();
  OrigDir = dos::GetCurrentDir(0, 255);
  ClearDirStack(DirStack);
  ParseCommandLine(Drive, WrapFlag, PrintFlag);
  dos::ClearScreen();

  // No terminating zero, so lengths are explicit: for drive C, 2 gives "C:" and 3 gives "C:\".
  const char rootChars[3] = {Drive, ':', '\\'};
  Assign(RootPath, std::string_view(rootChars, 2));
  dos::ChangeDir(std::string_view(rootChars, 3));
  // IoStatus also clears the failure, so it cannot stay pending for a later check.
  if (dos::IoStatus() != 0) ReportMissingDrive();

  WriteReportHeader(RootPath);
  ListDirectory(RootPath, DirEntry, DirStack, ColumnCount);
  Assign(RootPath, std::string_view(rootChars, 3));
  WalkTree(RootPath, DirEntry, DirStack, ColumnCount);

  // OrigDir includes its drive letter, so this reselects the start-up drive too.
  dos::ChangeDir(OrigDir.View());
  WriteSpaceInfo(Drive);
  dos::Halt(0);
}

}  // namespace norvask
