/*
 * Sorts a path by what it names without opening it for reading: fstat on an O_PATH descriptor
 * gives the mode, and the mode picks the kind. That same descriptor is handed back, so a directory
 * can be served from the very object that was checked. The volume for a drive without a disk is
 * made here too.
 */
#include "platform/drives/drive_path.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "platform/file_kind.h"
#include "platform/unique_fd.h"

namespace norvask {
namespace {

class DisklessVolume final : public Volume {
 public:
  DosStatus Ready() override { return kNotReady; }
  DosStatus CheckDir(std::string_view /*dir*/, const DirId* /*id*/ = nullptr) override { return kNotReady; }
  DosStatus OpenDir(std::string_view /*dir*/, const DirId* /*id*/ = nullptr) override { return kNotReady; }
  DosStatus NextEntry(VolumeEntry* /*entry*/) override { return kNoMoreFiles; }
  VolumeSpace Space() override { return {}; }
};

}  // namespace

DrivePathCheck CheckDrivePath(const std::string& path) {
  // O_PATH opens nothing: no device driver runs, no FIFO waits for a writer.
  DrivePathCheck check;
  UniqueFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!fd.Valid() || ::fstat(fd.Get(), &check.st) != 0) {
    // The kind is still its default, kMissing, and errno is taken before another call can change
    // it.
    check.error = errno;
    return check;
  }
  const mode_t mode = check.st.st_mode;
  check.at = std::move(fd);
  if (S_ISDIR(mode)) {
    check.kind = DrivePathKind::kDirectory;
  } else if (S_ISREG(mode) || S_ISBLK(mode)) {
    check.kind = DrivePathKind::kImage;
  } else {
    check.kind = DrivePathKind::kRefused;
    check.what = FileKindName(mode);
  }
  return check;
}

std::unique_ptr<Volume> MakeDisklessVolume() { return std::make_unique<DisklessVolume>(); }

}  // namespace norvask
