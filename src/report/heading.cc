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
  WriteReport("WriteDirHeading", {dos::Txt("The Files in SubDir  ")});
  for (int i = 2; i < path.len; ++i) WriteReport("WriteDirHeading", {dos::Chr(UpCase(path.ch[i]))});
  WriteLnReport("WriteDirHeading", {dos::Txt(" Are: ")});
  WriteLnReport("WriteDirHeading");
}

}  // namespace norvask
