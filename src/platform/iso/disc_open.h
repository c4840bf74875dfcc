// How a drive mapping's file becomes a CD-ROM drive.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

#include "platform/devices.h"

namespace norvask {

// Opens `path` as a disc when it is one: an ISO 9660 image (its volume
// descriptor at sector 16, whatever the file's name), a CUE sheet (by its
// syntax) whose first track holds one, or an optical drive. nullptr when the
// path is none of these (a FAT image, say). Otherwise a volume; when it cannot
// be read, its Ready() is kNotReady and *why says why in one line, without
// the path.
std::unique_ptr<Volume> OpenDiscVolume(const std::string& path, std::string* why);
// The same for a path already looked at: `seen` is what stat found there.
std::unique_ptr<Volume> OpenDiscVolume(const std::string& path, const struct stat& seen, std::string* why);

}  // namespace norvask
