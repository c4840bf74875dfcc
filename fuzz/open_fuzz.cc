// libFuzzer target: the opener itself. Any bytes as a file, opened by its
// path as a drive's image is (automatic, and the partition the input's last
// byte names) and as a whole disk given to be lettered, so that the whole
// decision order (image kinds, containers, floppy archives, partition
// tables, FAT, ISO 9660) runs on each input. Every volume opened is walked
// the way the listing walks a drive. It must never crash or hang; a drive
// is ready or says why it has no disk, its files always hold the image, and
// nothing it opened stays open once its drives are gone. A lettered volume
// lists as the drive mapped to the file with its partition, and a file read
// as it stands as its bytes in memory.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_walk.h"
#include "image_file.h"
#include "platform/drives/disk_letters.h"
#include "platform/drives/drive_open.h"
#include "platform/media/block_reader.h"
#include "platform/media/image_source.h"

namespace {

// What two drives of the same bytes must agree on: a line for each entry
// the walk meets, and the space.
using Tree = std::vector<std::string>;

Tree WalkDrive(norvask::Volume& volume, size_t size) {
  Tree tree;
  norvask::fuzzing::WalkSoundly(volume, 1 + size % 32, norvask::fuzzing::kFileGrowth * size,
                                [&](std::string_view dir, const norvask::VolumeEntry& e, uint8_t attr) {
                                  tree.push_back(std::string(dir) + "\\" + std::string(e.Name()) + " " +
                                                 std::to_string(attr) + " " + std::to_string(e.size) + " " +
                                                 std::to_string(e.stamp));
                                });
  if (volume.Ready() == norvask::kOk) {
    const norvask::VolumeSpace space = volume.Space();
    tree.push_back(std::to_string(space.free) + " " + std::to_string(space.total));
  }
  return tree;
}

Tree CheckDrive(norvask::OpenedDrive& drive, const struct stat& image, size_t size) {
  if (drive.volume == nullptr) std::abort();
  if (!norvask::HoldsFile(drive.files, image)) std::abort();  // the printer guard would miss it
  const bool ready = drive.volume->Ready() == norvask::kOk;
  if (ready == !drive.no_disk.empty()) std::abort();  // ready, or why not
  return WalkDrive(*drive.volume, size);
}

norvask::PartitionChoice ChoiceOf(int partition) {
  return partition == 0 ? norvask::PartitionChoice::Automatic() : norvask::PartitionChoice::Number(partition);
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

    // As a drive: automatic, and the partition the last byte names.
    const int partitions[] = {0, 1 + (size == 0 ? 0 : data[size - 1] % 8)};
    Tree trees[2];
    for (size_t k = 0; k < 2; ++k) {
      norvask::OpenedDrive drive =
          norvask::OpenDrive(path, norvask::CheckDrivePath(path), ChoiceOf(partitions[k]));
      trees[k] = CheckDrive(drive, image, size);
    }

    // As a whole disk, each of its lettered volumes a drive.
    const norvask::OpenedDisk disk = norvask::OpenDisk(path);
    if (!norvask::HoldsFile(disk.source.files, image)) std::abort();
    const bool holds = disk.layout.bare || !disk.layout.primaries.empty() || !disk.layout.logicals.empty();
    if (holds == !disk.why.empty()) std::abort();  // lettered, or why not
    int compared = 0;
    for (const norvask::LetteredVolume& letter : norvask::LetterDisks({disk.layout})) {
      if (letter.disk != 0) continue;
      norvask::OpenedDrive drive = norvask::OpenDiskDrive(disk, letter.partition);
      const Tree tree = CheckDrive(drive, image, size);
      // The same volume as a drive mapped to the path with its partition.
      if (letter.partition == partitions[0] || letter.partition == partitions[1]) {
        if (tree != trees[letter.partition == partitions[0] ? 0 : 1]) std::abort();
      } else if (compared++ < 2) {
        norvask::OpenedDrive alone =
            norvask::OpenDrive(path, norvask::CheckDrivePath(path), ChoiceOf(letter.partition));
        if (CheckDrive(alone, image, size) != tree) std::abort();
      }
    }

    // A file read as it stands gives the volumes its bytes give in memory.
    if (disk.source.reader != nullptr && disk.source.kind == norvask::SourceKind::kFile) {
      for (size_t k = 0; k < 2; ++k) {
        auto volume = norvask::OpenVolumeOn(
            std::make_shared<norvask::MemoryBlockReader>(std::span<const uint8_t>(data, size)),
            ChoiceOf(partitions[k]), nullptr);
        if (WalkDrive(*volume, size) != trees[k]) std::abort();
      }
    }
  }
  // Every file the opener opened is closed with what it opened.
  if (OpenDescriptors() != open_before) std::abort();
  return 0;
}
