// The bounded stack of directories found but not yet listed.
#pragma once

#include <cstdint>

#include "platform/devices.h"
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

void ClearDirStack(DirStackRec& stack);
bool DirStackEmpty(const DirStackRec& stack);
// Puts a copy of the path and its directory on top, or with 100 held writes
// the full-stack message and drops them.
void PushDir(DirStackRec& stack, const PathString& path, const DirId& dir);
// Moves the top into path and dir, or on an empty stack writes the
// empty-stack message.
void PopDir(DirStackRec& stack, PathString& path, DirId& dir);

}  // namespace norvask
