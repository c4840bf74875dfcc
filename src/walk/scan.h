// The scan of one directory and the walk over the whole tree.
#pragma once

#include <cstdint>

#include "platform/dos.h"
#include "platform/short_string.h"
#include "walk/dir_stack.h"

namespace norvask {

extern bool WrapFlag;       // the wide layout was asked for
extern PathString CurPath;  // the directory being listed

// Writes the entries of the directory at `path` ("X:" or "X:\DIR") and stacks
// its plain subdirectories.
void ListDirectory(PathString path, dos::DirEntry& entry, DirStackRec& stack, int16_t& columnCount);
// Lists every stacked directory, most recent first, until none is left;
// `rootPath` ("X:\") is where it returns after each one.
void WalkTree(PathString rootPath, dos::DirEntry& entry, DirStackRec& stack, int16_t& columnCount);

}  // namespace norvask
