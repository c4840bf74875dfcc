// The bounded stack of directories found but not yet listed.
#pragma once

#include "app/state.h"

namespace norvask {

void ClearDirStack(DirStackRec& stack);
bool DirStackEmpty(const DirStackRec& stack);
// Puts a copy on top, or with 100 held writes the full-stack message and drops it.
void PushDir(DirStackRec& stack, const PathString& path);
// Moves the top into path, or on an empty stack writes the empty-stack message.
void PopDir(DirStackRec& stack, PathString& path);

}  // namespace norvask
