#include "report/heading.h"

#include "report/channels.h"

namespace norvask {

void WriteDirHeading(const PathString& path) {
  WriteLnChecked("WriteDirHeading", Screen);
  WriteLnChecked("WriteDirHeading", Screen);
  if (PrintFlag) {
    WriteLnChecked("WriteDirHeading", Printer);
    WriteLnChecked("WriteDirHeading", Printer);
  }
  // Made once for each case of PrintFlag: the statement of each character
  // of the path tests nothing for the printer.
  WithPrintFlag([&path](auto printing) {
    WriteReport(printing, "WriteDirHeading", {dos::Txt("The Files in SubDir  ")});
    for (int i = 2; i < path.len; ++i)
      WriteReport(printing, "WriteDirHeading", {dos::Chr(UpCase(path.ch[i]))});
    WriteLnReport(printing, "WriteDirHeading", {dos::Txt(" Are: ")});
    WriteLnReport(printing, "WriteDirHeading");
  });
}

}  // namespace norvask
