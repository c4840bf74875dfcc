// The program-wide variables that the stages of a run share.
#pragma once

#include <cstdint>

#include "platform/dos.h"
#include "platform/short_string.h"

namespace norvask {

inline constexpr int kDirStackSlots = 100;

// The directories found but not yet listed: last in, first out. Each path
// comes with the directory the scan found there, so that the walk enters that
// one whatever else shares its name.
struct DirStackRec {
  PathString slots[kDirStackSlots];
  DirId dirs[kDirStackSlots];
  int8_t count = 0;
};

extern char Drive;              // the drive to list, "A" to "Z" once the command line is read
extern bool WrapFlag;           // the wide layout was asked for
extern bool PrintFlag;          // a copy on the printer was asked for
extern PathString OrigDir;      // the directory current at start-up, "X:\..."
extern PathString RootPath;     // "X:", from the walk on "X:\"
extern PathString CurPath;      // the directory being listed
extern DirStackRec DirStack;    // directories still to be listed
extern dos::DirEntry DirEntry;  // the entry found last
extern int16_t ColumnCount;     // cells written on the current row of the wide layout

}  // namespace norvask
