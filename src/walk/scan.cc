#include "walk/scan.h"

#include "report/entry_lines.h"
#include "report/heading.h"
#include "walk/dir_stack.h"

namespace norvask {

bool WrapFlag = false;
PathString CurPath;

void ListDirectory(PathString path, dos::DirEntry& entry, DirStackRec& stack, int16_t& columnCount) {
  columnCount = 0;
  dos::SearchStatus = 0;
  PathString pattern = path;
  Append(pattern, "\\*.*");
  dos::FindFirst(pattern.View(), 0x3F, entry);
  // 18 ends the scan; so does any other failure of the search.
  while (dos::SearchStatus == 0) {
    if (entry.attr == kAttrDirectory) {
      if (entry.name.len == 0 || entry.name.ch[0] != '.') {
        PathString sub = path;
        Append(sub, '\\');
        Append(sub, entry.name.View());
        PushDir(stack, sub, dos::FoundDir(entry));
      }
    } else if ((entry.attr & kAttrVolume) != 0) {
      // the volume label is not an entry of the listing
    } else if (WrapFlag) {
      ++columnCount;
      WriteWideEntry(entry, columnCount);
    } else {
      WriteLongEntry(entry);
    }
    dos::FindNext(entry);
  }
}

void WalkTree(PathString rootPath, dos::DirEntry& entry, DirStackRec& stack, int16_t& columnCount) {
  DirId dir;
  while (!DirStackEmpty(stack)) {
    PopDir(stack, CurPath, dir);
    columnCount = 0;
    // The directory the scan found, not whatever a search of its path would
    // find first.
    dos::ChangeDir(CurPath.View(), dir);
    dos::IoCheck("WalkTree");
    WriteDirHeading(CurPath);
    ListDirectory(CurPath, entry, stack, columnCount);
    dos::ChangeDir(rootPath.View());
    dos::IoCheck("WalkTree");
  }
}

}  // namespace norvask
