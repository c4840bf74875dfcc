#include "platform/linux/drive_path.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/unique_fd.h"

namespace norvask {
namespace {

class DisklessVolume final : public Volume {
 public:
  int Ready() override { return kNotReady; }
  int CheckDir(std::string_view /*dir*/, const DirId* /*id*/ = nullptr) override { return kNotReady; }
  int OpenDir(std::string_view /*dir*/, const DirId* /*id*/ = nullptr) override { return kNotReady; }
  int NextEntry(VolumeEntry* /*entry*/) override { return kNoMoreFiles; }
  VolumeSpace Space() override { return {}; }
};

// Only types that CheckDrivePath has not already accepted arrive here, so the last text covers
// whatever remains.
const char* KindName(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  return "not a directory, file or block device";
}

}  // namespace

DrivePathCheck CheckDrivePath(const std::string& path) {
  // O_PATH opens nothing: no device driver runs, no FIFO waits for a writer.
  UniqueFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
  struct stat st {};
  // errno comes from whichever call failed, since a failed open skips fstat.
  if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) return {DrivePathKind::kMissing, errno, ""};
  if (S_ISDIR(st.st_mode)) return {DrivePathKind::kDirectory, 0, ""};
  if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return {DrivePathKind::kImage, 0, ""};
  return {DrivePathKind::kRefused, 0, KindName(st.st_mode)};
}

std::unique_ptr<Volume> MakeDisklessVolume() { return std::make_unique<DisklessVolume>(); }

}  // namespace norvask
