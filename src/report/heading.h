#pragma once

#include "platform/short_string.h"

namespace norvask {

// The heading of one subdirectory, its path shown from the third character on.
void WriteDirHeading(const PathString& path);

}  // namespace norvask
