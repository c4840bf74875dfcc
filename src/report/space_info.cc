/*
 * Writes the closing space line to the screen and, with PrintFlag set, again to the printer. Used
 * space is total less free, and the disk is asked anew for each channel, so the two copies can
 * differ if the disk changes in between.
 */
#include "report/space_info.h"

#include <cstdint>
#include <string_view>

#include "report/channels.h"

namespace norvask {

namespace {

// Each figure is fetched when it is written; the used figure fetches free, then total.
void WriteSpaceBlock(dos::TextChannel channel, int drive, std::string_view plus) {
  WriteLnChecked("WriteSpaceInfo", channel);
  WriteLnChecked("WriteSpaceInfo", channel);
  WriteChecked("WriteSpaceInfo", channel, {dos::Txt("Space Info:  ")});
  const int64_t free = dos::DiskFree(drive);
  const int64_t used = dos::DiskSize(drive) - free;
  WriteChecked("WriteSpaceInfo", channel, {dos::Num(used), dos::Txt(" Used Space")});
  WriteChecked("WriteSpaceInfo", channel,
               {dos::Txt(plus), dos::Num(dos::DiskFree(drive)), dos::Txt(" Free Space")});
  WriteLnChecked("WriteSpaceInfo", channel,
                 {dos::Txt(" = "), dos::Num(dos::DiskSize(drive)), dos::Txt(" Total Space")});
}

}  // namespace

void WriteSpaceInfo(char letter) {
  // Drives count from 1: 'A' is 65 and gives 1, 'C' gives 3. The letter must be upper case.
  const int drive = letter - 64;
  WriteSpaceBlock(Screen, drive, " +  ");
  if (PrintFlag) WriteSpaceBlock(Printer, drive, " + ");
}

}  // namespace norvask
