// The one decision order from a drive's path to its volume: image access
// (media/), then a partition table (partitions/) where there is one, then a
// file system (fat/, iso/). Every kind of image goes through it, so a disc or
// a volume lists alike wherever it sits.
#include "platform/drives/drive_open.h"

#include <cstring>
#include <utility>

#include "platform/fat/fat_volume.h"
#include "platform/file_kind.h"
#include "platform/hostdir/host_dir_volume.h"
#include "platform/iso/iso_volume.h"

namespace norvask {
namespace {

using Verdict = VolumeProbe::Verdict;

constexpr char kCdNote[] = "is a CD-ROM; --partition ignored";
constexpr char kDirectoryNote[] = "is a directory; --partition ignored";

std::string PartitionName(int number) { return "partition " + std::to_string(number); }

FoundVolume Found(std::unique_ptr<Volume> volume) { return {std::move(volume), {}, nullptr}; }
FoundVolume NotFound(std::string why) { return {nullptr, std::move(why), nullptr}; }

// Why a disk holds no volume: `bare_why` (why sector 0 is no FAT boot
// sector) when the table has no partition at all, since a sector 0 without
// a partition in it is a damaged boot sector more likely than an empty
// table; else what the table lacks.
std::string NoVolumeReason(const PartitionTable& table, const std::string& bare_why, bool any_partition) {
  if (table.scheme == PartitionScheme::kNone) return bare_why;
  if (table.partitions.empty() && table.scheme == PartitionScheme::kMbr && table.damage.empty())
    return bare_why;
  std::string why = any_partition ? "no FAT file system in any partition" : "no partition";
  if (!table.damage.empty()) why += " (" + table.damage + ")";
  return why;
}

// The file system of one partition: FAT, then ISO 9660.
VolumeProbe ProbePartition(std::shared_ptr<BlockReader> slice) {
  VolumeProbe fat = ProbeFat(slice);
  if (fat.verdict == Verdict::kMine) return fat;
  VolumeProbe iso = ProbeIso(std::move(slice));
  return iso.verdict == Verdict::kNotMine ? std::move(fat) : std::move(iso);
}

FoundVolume FindNumbered(const std::shared_ptr<BlockReader>& reader, int number) {
  const PartitionTable table = ReadPartitionTable(*reader);
  if (table.scheme == PartitionScheme::kNone) {
    // A disc has no partitions: it is read whole.
    VolumeProbe iso = ProbeIso(reader);
    if (iso.verdict == Verdict::kNotMine) return NotFound("no partition table");
    return {std::move(iso.volume), std::move(iso.why), kCdNote};
  }
  const std::string damage = table.damage.empty() ? "" : " (" + table.damage + ")";
  const Partition* p = FindPartition(table, number);
  if (p == nullptr) {
    const bool primary = table.scheme == PartitionScheme::kMbr && number <= 4;
    return NotFound(PartitionName(number) + (primary ? " is empty" : " is not in the partition table") +
                    damage);
  }
  VolumeProbe probe = ProbePartition(std::make_shared<SliceBlockReader>(reader, p->start, p->length));
  if (probe.verdict == Verdict::kMine) return Found(std::move(probe.volume));
  return NotFound(PartitionName(number) + ": " + probe.why);
}

FoundVolume FindAutomatic(const std::shared_ptr<BlockReader>& reader) {
  VolumeProbe iso = ProbeIso(reader);
  if (iso.verdict == Verdict::kMine) return Found(std::move(iso.volume));
  if (iso.verdict == Verdict::kDamaged) return NotFound(std::move(iso.why));
  VolumeProbe bare = ProbeFat(reader);
  if (bare.verdict == Verdict::kMine) return Found(std::move(bare.volume));
  const PartitionTable table = ReadPartitionTable(*reader);
  for (const Partition& p : table.partitions) {
    VolumeProbe probe = ProbePartition(std::make_shared<SliceBlockReader>(reader, p.start, p.length));
    if (probe.verdict == Verdict::kMine) return Found(std::move(probe.volume));
  }
  return NotFound(NoVolumeReason(table, bare.why, !table.partitions.empty()));
}

// True when the bytes as they stand hold nothing a drive reads: no FAT boot
// sector, no partition table, no ISO 9660 volume descriptor; so that a name
// alone never hides a volume.
bool HoldsNoVolume(BlockReader& reader) {
  std::string ignored;
  if (HoldsFat(reader, &ignored)) return false;
  if (ReadPartitionTable(reader).scheme != PartitionScheme::kNone) return false;
  return !HasIsoDescriptor(reader);
}

}  // namespace

FoundVolume FindVolume(const std::shared_ptr<BlockReader>& reader, PartitionChoice choice) {
  return choice.IsAutomatic() ? FindAutomatic(reader) : FindNumbered(reader, choice.Partition());
}

FoundVolume FindVolume(const ImageSource& source, PartitionChoice choice) {
  if (source.reader == nullptr) return NotFound(source.why.empty() ? "cannot be read" : source.why);
  FoundVolume found = FindVolume(source.reader, choice);
  if (found.volume != nullptr) return found;
  if (source.kind == SourceKind::kCueSheet) {
    found.why = "CUE sheet: the data track holds no ISO 9660 file system";
  } else if (source.kind == SourceKind::kCdDump) {
    found.why = "the data track holds no ISO 9660 file system";
  } else if (source.optical_state != nullptr) {
    found.why = source.optical_state;
  }
  return found;
}

namespace {

// The image choice with the opener's test of what holds a volume.
ImageChoice WithVolumeTest(const ImageChoice& image) {
  ImageChoice with = image;
  with.holds_volume = [](BlockReader& reader) { return !HoldsNoVolume(reader); };
  return with;
}

// A CFI or JV3 floppy archive told by its name where the bytes hold nothing.
void TakeUnsignedFloppy(const std::string& path, ImageSource* source) {
  if (source->kind != SourceKind::kFile || source->reader == nullptr) return;
  if (const char* format = UnsignedFloppyFormat(path); format != nullptr && HoldsNoVolume(*source->reader))
    ReadAsFloppyArchive(source, format);
}

// The layout of an opened disk's source, or why it gives no drive.
void ReadLayout(OpenedDisk* disk) {
  if (disk->source.reader == nullptr) {
    disk->why = disk->source.why.empty() ? "cannot be read" : disk->source.why;
    return;
  }
  if (!ReadDiskLayout(disk->source.reader, &disk->layout, &disk->why) && disk->why.empty())
    disk->why = "holds no FAT volume";
}

}  // namespace

ImageSource OpenDriveImage(const std::string& path, const struct stat& seen, const ImageChoice& image) {
  ImageSource source = OpenImageSource(path, seen, WithVolumeTest(image));
  TakeUnsignedFloppy(path, &source);
  return source;
}

OpenedDrive OpenDrive(const std::string& path, DrivePathCheck check, PartitionChoice choice,
                      const ImageChoice& image) {
  OpenedDrive drive;
  switch (check.kind) {
    case DrivePathKind::kMissing:
      drive.no_disk = std::strerror(check.error);
      break;
    case DrivePathKind::kRefused:
      drive.no_disk = std::string("is ") + check.what + ", not a directory, disk image or block device";
      break;
    case DrivePathKind::kDirectory:
      if (!choice.IsAutomatic()) drive.notes.push_back(kDirectoryNote);
      AddFile(&drive.files, check.st);
      drive.volume = OpenHostDirVolume(check.at, check.st);
      if (drive.volume == nullptr || drive.volume->Ready() != kOk) drive.no_disk = "cannot be read";
      break;
    case DrivePathKind::kImage: {
      ImageSource source = OpenDriveImage(path, check.st, image);
      drive.files = source.files;
      if (source.note != nullptr) drive.notes.push_back(source.note);
      FoundVolume found = FindVolume(source, choice);
      if (found.note != nullptr) drive.notes.push_back(found.note);
      drive.volume = std::move(found.volume);
      if (drive.volume == nullptr) drive.no_disk = found.why.empty() ? "cannot be read" : found.why;
      break;
    }
  }
  if (drive.volume == nullptr) drive.volume = MakeDisklessVolume();
  return drive;
}

OpenedDisk OpenDisk(const std::string& path) { return std::move(OpenDisks(path).front()); }

std::vector<OpenedDisk> OpenDisks(const std::string& path, const ImageChoice& image) {
  std::vector<OpenedDisk> disks(1);
  OpenedDisk& disk = disks[0];
  const DrivePathCheck check = CheckDrivePath(path);
  switch (check.kind) {
    case DrivePathKind::kMissing:
      disk.why = std::strerror(check.error);
      return disks;
    case DrivePathKind::kRefused:
    case DrivePathKind::kDirectory:
      AddFile(&disk.source.files, check.st);
      disk.why = std::string("is ") + FileKindName(check.st.st_mode);
      return disks;
    case DrivePathKind::kImage:
      break;
  }
  std::vector<ImageSource> sources = OpenImageSources(path, check.st, WithVolumeTest(image));
  disks.clear();
  for (ImageSource& source : sources) {
    TakeUnsignedFloppy(path, &source);
    OpenedDisk& opened = disks.emplace_back();
    opened.source = std::move(source);
    ReadLayout(&opened);
  }
  return disks;
}

OpenedDrive OpenDiskDrive(const OpenedDisk& disk, int partition) {
  OpenedDrive drive;
  drive.files = disk.source.files;
  FoundVolume found = FindVolume(disk.source, PartitionChoice::Number(partition));
  drive.volume = std::move(found.volume);
  if (drive.volume == nullptr) {
    drive.no_disk = found.why;
    drive.volume = MakeDisklessVolume();
  }
  return drive;
}

std::unique_ptr<Volume> OpenImageVolume(const std::string& path, PartitionChoice choice, std::string* why) {
  DrivePathCheck check = CheckDrivePath(path);
  if (check.kind == DrivePathKind::kDirectory) {
    if (why != nullptr) *why = "is a directory";
    return MakeDisklessVolume();
  }
  OpenedDrive drive = OpenDrive(path, std::move(check), choice);
  if (why != nullptr) *why = drive.no_disk;
  return std::move(drive.volume);
}

std::unique_ptr<Volume> OpenVolumeOn(const std::shared_ptr<BlockReader>& reader, PartitionChoice choice,
                                     std::string* why) {
  FoundVolume found = FindVolume(reader, choice);
  if (why != nullptr) *why = found.why;
  return found.volume != nullptr ? std::move(found.volume) : MakeDisklessVolume();
}

bool ReadDiskLayout(const std::shared_ptr<BlockReader>& reader, DiskLayout* layout, std::string* why) {
  *layout = {};
  std::string bare_why;
  if (HoldsFat(*reader, &bare_why)) {
    layout->bare = true;
    return true;
  }
  const PartitionTable table = ReadPartitionTable(*reader);
  for (const Partition& p : table.partitions) {
    SliceBlockReader slice(reader, p.start, p.length);
    std::string ignored;
    if (HoldsFat(slice, &ignored)) (p.logical ? layout->logicals : layout->primaries).push_back(p.number);
  }
  if (!layout->primaries.empty() || !layout->logicals.empty()) return true;
  *why = NoVolumeReason(table, bare_why, !table.partitions.empty());
  return false;
}

}  // namespace norvask
