// libFuzzer target: the opener itself. Any bytes as a file, opened by its
// path as a drive's image is (automatic, and the partition the input's last
// byte names) and as a whole disk given to be lettered, so that the whole
// decision order (image kinds, containers, floppy archives, partition
// tables, FAT, ISO 9660) runs on each input. Every volume opened is walked
// the way the listing walks a drive. It must never crash or hang; a drive
// is ready or says why it has no disk, its files always hold the image, and
// nothing it opened stays open.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "floppy_child.h"
#include "fuzz_walk.h"
#include "platform/drives/disk_letters.h"
#include "platform/drives/drive_open.h"

namespace {

void CheckDrive(norvask::OpenedDrive& drive, const struct stat& image, size_t size) {
  if (drive.volume == nullptr) std::abort();
  if (!norvask::HoldsFile(drive.files, image)) std::abort();  // the printer guard would miss it
  const bool ready = drive.volume->Ready() == norvask::kOk;
  if (ready == !drive.no_disk.empty()) std::abort();  // ready, or why not
  norvask::fuzzing::WalkSoundly(*drive.volume, 1 + size % 32, norvask::fuzzing::kFileGrowth * size);
}

// The lowest descriptor free now (`open` is one that is open).
int LowestFreeDescriptor(int open) {
  const int probe = ::dup(open);
  if (probe < 0) std::abort();
  ::close(probe);
  return probe;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  norvask::fuzzing::LetChildrenDieBySignal();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = ::memfd_create("image", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  if (size != 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  struct stat image {};
  if (::fstat(fd, &image) != 0) std::abort();
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const int free_before = LowestFreeDescriptor(fd);

  const int number = 1 + (size == 0 ? 0 : data[size - 1] % 8);
  for (const norvask::PartitionChoice choice :
       {norvask::PartitionChoice::Automatic(), norvask::PartitionChoice::Number(number)}) {
    norvask::OpenedDrive drive = norvask::OpenDrive(path, norvask::CheckDrivePath(path), choice);
    CheckDrive(drive, image, size);
  }

  const norvask::OpenedDisk disk = norvask::OpenDisk(path);
  if (!norvask::HoldsFile(disk.source.files, image)) std::abort();
  const bool holds = disk.layout.bare || !disk.layout.primaries.empty() || !disk.layout.logicals.empty();
  if (holds == !disk.why.empty()) std::abort();  // lettered, or why not
  if (holds) {
    for (const norvask::LetteredVolume& letter : norvask::LetterDisks({disk.layout})) {
      if (letter.disk != 0) continue;
      norvask::OpenedDrive drive = norvask::OpenDiskDrive(disk, letter.partition);
      CheckDrive(drive, image, size);
    }
  }
  // Every file the opener opened is closed again: a descriptor left open
  // would hold the lowest free one.
  if (LowestFreeDescriptor(fd) != free_before) std::abort();
  ::close(fd);
  return 0;
}
