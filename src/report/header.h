#pragma once

#include "platform/short_string.h"

namespace norvask {

// The date and time of the run and, when the drive has one, its volume name.
// rootPath is the drive letter and a colon.
void WriteReportHeader(const PathString& rootPath);

}  // namespace norvask
