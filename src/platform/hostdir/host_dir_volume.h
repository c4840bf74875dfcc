// A Linux directory as a DOS volume: every entry under an 8.3 alias, DOS
// attribute bits from the host's type, mode and user.DOSATTRIB, stamps in
// local time, entries in the order the host returns them.
#pragma once

#include <memory>
#include <string>

#include "platform/devices.h"

namespace norvask {

// The volume whose root is the directory `root_path`. Its Ready() is
// kNotReady when that directory cannot be opened.
std::unique_ptr<norvask::Volume> OpenHostDirVolume(const std::string& root_path);

}  // namespace norvask
