// The program-wide variables that the stages of a run share: the one index
// of them. Each is declared with the lowest layer that reads it:
//   PrintFlag                    report/channels.h  a copy on the printer was asked for
//   WrapFlag, CurPath            walk/scan.h        the wide layout; the directory being listed
//   DirStackRec, kDirStackSlots  walk/dir_stack.h   the record of directories still to be listed
// and those that only the driver reads, here.
#pragma once

#include <cstdint>

#include "platform/dos.h"
#include "platform/short_string.h"
#include "report/channels.h"
#include "walk/dir_stack.h"
#include "walk/scan.h"

namespace norvask {

extern char Drive;              // the drive to list, "A" to "Z" once the command line is read
extern PathString OrigDir;      // the directory current at start-up, "X:\..."
extern PathString RootPath;     // "X:", from the walk on "X:\"
extern DirStackRec DirStack;    // directories still to be listed
extern dos::DirEntry DirEntry;  // the entry found last
extern int16_t ColumnCount;     // cells written on the current row of the wide layout

}  // namespace norvask
