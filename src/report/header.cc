/*
 * Writes the top of the report: the date and time of the run, then the volume name if the search
 * of the root finds one. The clock is read once and the same values go to the screen and, with
 * PrintFlag set, to the printer, so both copies agree.
 */
#include "report/header.h"

#include "report/channels.h"

namespace norvask {

namespace {

void WriteDateBlock(dos::TextChannel channel, const ClockDate& date, const ClockTime& time) {
  WriteLnChecked("WriteReportHeader", channel);
  WriteLnChecked("WriteReportHeader", channel);
  WriteChecked("WriteReportHeader", channel, {dos::Txt("VerevAzizavuro as of  ")});
  WriteChecked("WriteReportHeader", channel,
               {dos::Txt("Date "), dos::Num(date.month), dos::Chr('/'), dos::Num(date.day), dos::Chr('/'),
                dos::Num(date.year)});
  WriteLnChecked("WriteReportHeader", channel,
                 {dos::Txt("    Time "), dos::Num(time.hour), dos::Chr(':'), dos::Num(time.minute),
                  dos::Chr(':'), dos::Num(time.second)});
  WriteLnChecked("WriteReportHeader", channel);
}

void WriteVolumeBlock(dos::TextChannel channel, const ShortString<12>& name) {
  WriteLnChecked("WriteReportHeader", channel, {dos::Txt("Volume Name is : "), dos::Txt(name)});
  WriteLnChecked("WriteReportHeader", channel);
}

}  // namespace

void WriteReportHeader(const PathString& rootPath) {
  const ClockTime time = dos::GetTime();
  const ClockDate date = dos::GetDate();
  WriteDateBlock(Screen, date, time);
  if (PrintFlag) WriteDateBlock(Printer, date, time);

  dos::DirEntry volumeEntry;
  dos::SearchStatus = 0;
  volumeEntry.name.len = 0;
  // "C:" becomes "C:\*.*", so the search looks in the root whatever the current directory is.
  PathString pattern = rootPath;
  Append(pattern, "\\*.*");
  dos::FindFirst(pattern.View(), kAttrVolume, volumeEntry);
  // Any status but 0 ends the search: 18 when it is done, others on a failure.
  while (dos::SearchStatus == 0) dos::FindNext(volumeEntry);

  // The emptied name above stays empty unless a search call fills it, and the attribute test
  // rejects an entry that is no label.
  if ((volumeEntry.attr & kAttrVolume) != 0 && volumeEntry.name.len != 0) {
    WriteVolumeBlock(Screen, volumeEntry.name);
    if (PrintFlag) WriteVolumeBlock(Printer, volumeEntry.name);
  }
  // The loop above ends on a nonzero status, which must not reach the next user of this shared
  // variable.
  dos::SearchStatus = 0;
}

}  // namespace norvask
