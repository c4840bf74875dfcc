// libFuzzer target: the opener itself. Any bytes as a file, opened by its
// path as a drive's image is (automatic, and the partition the input's last
// byte names) and as a whole disk given to be lettered, so that the whole
// decision order (image kinds, containers, floppy archives, partition
// tables, FAT, ISO 9660) runs on each input. Every volume opened is walked
// the way the listing walks a drive. It must never crash or hang; a drive
// is ready or says why it has no disk, its files always hold the image, and
// nothing it opened stays open once its drives are gone.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_walk.h"
#include "image_file.h"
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

// How many descriptors are open now.
size_t OpenDescriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) std::abort();
  size_t count = 0;
  while (::readdir(dir) != nullptr) ++count;
  ::closedir(dir);
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  norvask::fuzzing::LetChildrenDieBySignal();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t open_before = OpenDescriptors();
  {
    const norvask::fuzzing::ImageFile file(data, size);
    struct stat image {};
    if (::fstat(file.fd(), &image) != 0) std::abort();
    const std::string& path = file.path();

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
  }
  // Every file the opener opened is closed with what it opened.
  if (OpenDescriptors() != open_before) std::abort();
  return 0;
}
