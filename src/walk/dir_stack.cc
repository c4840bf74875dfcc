/*
 * Keeps paths and their directories in parallel arrays, with the top at count - 1. A push when
 * full or a pop when empty changes nothing but the screen, so callers test DirStackEmpty before
 * they use what PopDir hands back.
 */
#include "walk/dir_stack.h"

#include "report/channels.h"

namespace norvask {

void ClearDirStack(DirStackRec& stack) { stack.count = 0; }

bool DirStackEmpty(const DirStackRec& stack) { return stack.count == 0; }

void PushDir(DirStackRec& stack, const PathString& path, const DirId& dir) {
  if (stack.count == kDirStackSlots) {
    WriteLnChecked("PushDir", Screen, {dos::Txt("Too many subdirectories. Please contact Holmek Software.")});
    return;
  }
  ++stack.count;
  stack.slots[stack.count - 1] = path;
  stack.dirs[stack.count - 1] = dir;
}

void PopDir(DirStackRec& stack, PathString& path, DirId& dir) {
  if (stack.count == 0) {
    WriteLnChecked("PopDir", Screen, {dos::Txt("No subdirectories left")});
    return;
  }
  path = stack.slots[stack.count - 1];
  dir = stack.dirs[stack.count - 1];
  --stack.count;
}

}  // namespace norvask
