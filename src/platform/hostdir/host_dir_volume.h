// A Linux directory as a DOS volume: every entry under an 8.3 alias, DOS
// attribute bits from the host's type, mode and user.DOSATTRIB, stamps in
// local time, entries in the order the host returns them.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

#include "platform/devices.h"
#include "platform/unique_fd.h"

namespace norvask {

// The volume whose root is the directory `root_path`. Its Ready() is
// kNotReady when that directory cannot be opened.
std::unique_ptr<norvask::Volume> OpenHostDirVolume(const std::string& root_path);

// The same for the directory that `at` names (an O_PATH descriptor will do)
// and whose status `st` is, so that a path already looked at is not looked
// at again.
std::unique_ptr<norvask::Volume> OpenHostDirVolume(const UniqueFd& at, const struct stat& st);

}  // namespace norvask
