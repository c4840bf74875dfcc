// The bounded stack of directories found but not yet listed.
#pragma once

#include "app/state.h"

namespace norvask {

void ClearDirStack(DirStackRec& stack);
bool DirStackEmpty(const DirStackRec& stack);
// Puts a copy of the path and its directory on top, or with 100 held writes
// the full-stack message and drops them.
void PushDir(DirStackRec& stack, const PathString& path, const DirId& dir);
// Moves the top into path and dir, or on an empty stack writes the
// empty-stack message.
void PopDir(DirStackRec& stack, PathString& path, DirId& dir);

}  // namespace norvask
