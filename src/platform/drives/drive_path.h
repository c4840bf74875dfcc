// What a drive mapping's path names, and the drive without a disk.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

#include "platform/devices.h"
#include "platform/unique_fd.h"

namespace norvask {

enum class DrivePathKind : unsigned char {
  kDirectory,  // a host directory
  kImage,      // a regular file or a block device: a CD-ROM or FAT volume
  kMissing,    // nothing there, or it cannot be looked at (see error)
  kRefused,    // a FIFO, socket or character device (see what)
};

struct DrivePathCheck {
  DrivePathKind kind = DrivePathKind::kMissing;
  int error = 0;          // the errno, for kMissing
  const char* what = "";  // what the path is, for kRefused
  UniqueFd at;            // the O_PATH descriptor looked at, but for kMissing
  struct stat st {};      // its status, but for kMissing
};

// Looks at `path` without opening what it names (so a FIFO or a device is
// never opened and nothing can block), following symbolic links.
DrivePathCheck CheckDrivePath(const std::string& path);

// A removable drive without a disk: selecting it works, everything else gives
// kNotReady.
std::unique_ptr<Volume> MakeDisklessVolume();

}  // namespace norvask
