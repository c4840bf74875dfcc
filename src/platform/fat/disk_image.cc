// What a drive path's bytes are: a raw image or device, a raw image in
// numbered pieces (split_image.h), a disk container read through its library
// (container_readers.h) or a floppy image read through libdsk
// (floppy_image.h).
#include "platform/fat/disk_image.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/fat/container_readers.h"
#include "platform/fat/floppy_image.h"
#include "platform/fat/split_image.h"

namespace norvask {

std::unique_ptr<BlockReader> OpenDiskImage(const std::string& path, std::string* why) {
  struct stat seen {};
  if (::stat(path.c_str(), &seen) != 0) {
    *why = std::strerror(errno);
    return nullptr;
  }
  return OpenDiskImage(path, seen, why);
}

std::unique_ptr<BlockReader> OpenDiskImage(const std::string& path, const struct stat& seen,
                                           std::string* why) {
  // Only a regular file is given to a library: a device is read raw, and
  // FileBlockReader refuses what is neither.
  if (!S_ISREG(seen.st_mode)) return FileBlockReader::Open(path, seen, why);
  std::string split_why;
  if (auto split = images::OpenSplitImage(path, seen, &split_why)) return split;
  if (!split_why.empty()) {
    *why = split_why;
    return nullptr;
  }
  std::unique_ptr<FileBlockReader> file = FileBlockReader::Open(path, seen, why);
  if (file == nullptr) return nullptr;
  if (std::unique_ptr<BlockReader> reader;
      images::OpenContainer(images::ContainerOf(*file), path, &reader, why))
    return reader;
#ifdef NORVASK_WITH_DSK
  if (const char* type = images::FloppyTypeOf(path, *file)) return images::OpenFloppyImage(path, type, why);
#endif
  return file;
}

std::string_view ContainerFormats() {
  static constexpr const char* kNames[] = {
#ifdef NORVASK_WITH_VHDI
      "VHD",
#endif
#ifdef NORVASK_WITH_VMDK
      "VMDK",
#endif
#ifdef NORVASK_WITH_QCOW
      "qcow2",
#endif
#ifdef NORVASK_WITH_EWF
      "EWF",
#endif
      nullptr};
  static const std::string joined = [] {
    std::string s;
    for (const char* const* n = kNames; *n != nullptr; ++n) s += (s.empty() ? "" : ", ") + std::string(*n);
    return s;
  }();
  return joined;
}

std::string_view FloppyFormats() {
#ifdef NORVASK_WITH_DSK
  return "ImageDisk (IMD), Teledisk (TD0), CopyQM, ApriDisk, CPC DSK and EDSK, LDBS, QRST, CFI, JV3";
#else
  return "";
#endif
}

}  // namespace norvask
