// The opener: from a drive's path to its volume, in one order for every
// kind of image, and the files each drive reads.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/devices.h"
#include "platform/drives/disk_letters.h"
#include "platform/drives/drive_path.h"
#include "platform/media/file_ids.h"
#include "platform/media/image_source.h"
#include "platform/partitions/partition_table.h"

namespace norvask {

// Which partition of a disk a drive is: chosen by the file systems found
// (Automatic), or the one Linux numbers N (MBR: 1-4 primary, 5 on logical;
// GPT: entry N).
class PartitionChoice {
 public:
  static constexpr PartitionChoice Automatic() { return PartitionChoice(0); }
  // n >= 1; 0 stands for Automatic, as --partition is given or not.
  static constexpr PartitionChoice Number(int n) { return PartitionChoice(n); }
  [[nodiscard]] constexpr bool IsAutomatic() const { return number_ == 0; }
  [[nodiscard]] constexpr int Partition() const { return number_; }

 private:
  constexpr explicit PartitionChoice(int n) : number_(n) {}
  int number_;
};

// A volume found on an image, or why none is.
struct FoundVolume {
  std::unique_ptr<Volume> volume;  // nullptr when none can be read
  std::string why;                 // one line, without the path, when there is none
  const char* note = nullptr;      // "is a CD-ROM; --partition ignored", for a warning
};

// The decision order, on the bytes of `reader`. With a partition number:
// that partition of the table, then FAT on it, then ISO 9660 (a disc
// without a partition table is read whole, with a note). Automatic: ISO 9660
// at sector 16, then a bare FAT volume, then the first partition that holds
// FAT or ISO 9660.
FoundVolume FindVolume(const std::shared_ptr<BlockReader>& reader, PartitionChoice choice);

// The same on an image source, with what its kind adds to the reasons.
FoundVolume FindVolume(const ImageSource& source, PartitionChoice choice);

// Opens the image at `path` (`seen` is what stat found there), a CFI or JV3
// floppy archive told by its name where its bytes hold nothing else; an
// archive's member as `image` chooses, the first that holds a volume when
// it names none.
ImageSource OpenDriveImage(const std::string& path, const struct stat& seen, const ImageChoice& image = {});

// A drive opened: its volume (never nullptr: what cannot be read is a drive
// without a disk) and what a warning says.
struct OpenedDrive {
  std::unique_ptr<Volume> volume;
  std::string no_disk;             // why the drive has no disk, or empty
  std::vector<const char*> notes;  // each said after the path: "is a directory; --partition ignored"
  FileIds files;                   // every file the drive reads
};

// Opens the drive mapped to `path`; `check` is what CheckDrivePath found
// there (its descriptor serves a host directory).
OpenedDrive OpenDrive(const std::string& path, DrivePathCheck check, PartitionChoice choice,
                      const ImageChoice& image = {});

// Reads the layout of the disk `reader` holds: bare, or the FAT volumes of
// its partition table (a hybrid CD's too). False with *why (one line) when
// it holds no FAT volume at all.
bool ReadDiskLayout(const std::shared_ptr<BlockReader>& reader, DiskLayout* layout, std::string* why);

// A disk given whole, for its volumes to be lettered: one source serves
// every letter.
struct OpenedDisk {
  ImageSource source;
  DiskLayout layout;
  std::string why;  // why the disk gives no drive, or empty
};

OpenedDisk OpenDisk(const std::string& path);

// The disks `path` gives: one, or each image member of an archive (in
// archive order), unpacked as `image` bounds; never empty.
std::vector<OpenedDisk> OpenDisks(const std::string& path, const ImageChoice& image = {});

// The drive of partition `partition` (0: the bare medium) of an opened disk.
OpenedDrive OpenDiskDrive(const OpenedDisk& disk, int partition);

// For tools and tests: the volume of the image or device at `path` as a
// drive mapped to it gets it, or a drive without a disk with *why (may be
// null) saying why (a directory "is a directory"); *why is empty when the
// volume is ready.
std::unique_ptr<Volume> OpenImageVolume(const std::string& path, PartitionChoice choice, std::string* why);

// The same over the bytes of `reader`.
std::unique_ptr<Volume> OpenVolumeOn(const std::shared_ptr<BlockReader>& reader, PartitionChoice choice,
                                     std::string* why);

}  // namespace norvask
