// The one place that tells what kind of image a path holds, in this order:
// a block device (read raw; an optical drive says what its tray holds), a
// raw image in numbered pieces, a container, a floppy archive, a CUE sheet,
// and else the file as it stands.
#include "platform/media/image_source.h"

#include <dirent.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "platform/media/container_readers.h"
#include "platform/media/cue_sheet.h"
#include "platform/media/floppy_image.h"
#include "platform/media/raw_sector_reader.h"
#include "platform/media/split_image.h"
#include "platform/media/vdi_reader.h"

namespace norvask {
namespace {

// For an optical drive open at `fd`, what it says of its medium; nullptr
// for anything else.
const char* OpticalDriveState(int fd) {
  switch (::ioctl(fd, CDROM_DRIVE_STATUS, CDSL_CURRENT)) {
    case CDS_NO_DISC:
    case CDS_TRAY_OPEN:
      return "no disc in the drive";
    case CDS_DRIVE_NOT_READY:
      return "the drive is not ready";
    case CDS_DISC_OK:
      return "the disc holds no ISO 9660 file system";
    default:
      return nullptr;  // not an optical drive, or one that cannot say
  }
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The file of `folder` whose name is `name` in another case: sheets made on
// DOS and Windows often say DISC.BIN for disc.bin. "" when there is none.
std::string OtherCase(const std::string& folder, std::string_view name) {
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "." : folder.c_str()), ::closedir);
  if (!dir) return {};
  while (const dirent* e = ::readdir(dir.get())) {
    if (SameIgnoringCase(e->d_name, name)) return folder + e->d_name;
  }
  return {};
}

// The data track of the dump a CUE sheet describes.
void OpenCue(const std::string& sheet_path, const CueDataTrack& track, ImageSource* source) {
  source->kind = SourceKind::kCueSheet;
  std::string bin = track.file[0] == '/' ? track.file : FolderOf(sheet_path) + track.file;
  std::string reason;
  std::unique_ptr<FileBlockReader> file = FileBlockReader::Open(bin, &reason);
  if (file == nullptr && track.file.find('/') == std::string::npos) {
    const std::string other = OtherCase(FolderOf(sheet_path), track.file);
    std::string ignored;
    if (!other.empty()) file = FileBlockReader::Open(other, &ignored);
    if (file != nullptr) bin = other;
  }
  if (file == nullptr) {
    source->why = "CUE sheet: '" + track.file + "': " + reason;
    return;
  }
  AddPath(&source->files, bin);
  const uint64_t count = track.has_end ? track.end_sector - track.first_sector : UINT64_MAX;
  source->reader =
      std::make_shared<RawSectorReader>(std::move(file), track.format, track.first_sector, count);
}

// True when `file` reads as a CUE sheet; *source then holds its data track
// or why it has none.
bool TakeCueSheet(const std::string& path, BlockReader& file, ImageSource* source) {
  if (file.Size() == 0 || file.Size() > kMaxCueSheetBytes) return false;
  std::string text(file.Size(), '\0');
  if (!file.ReadExact(0, text.data(), text.size())) return false;
  CueDataTrack track;
  std::string reason;
  switch (ParseCueSheet(text, &track, &reason)) {
    case CueParse::kOk:
      OpenCue(path, track, source);
      return true;
    case CueParse::kBad:
      source->kind = SourceKind::kCueSheet;
      source->why = "CUE sheet: " + reason;
      return true;
    case CueParse::kNotCue:
      break;
  }
  return false;
}

}  // namespace

ImageSource OpenImageSource(const std::string& path, const struct stat& seen) {
  ImageSource source;
  AddFile(&source.files, seen);
  if (!S_ISREG(seen.st_mode)) {
    // A device is read raw; FileBlockReader refuses what is neither.
    source.kind = SourceKind::kDevice;
    std::unique_ptr<FileBlockReader> device = FileBlockReader::Open(path, seen, &source.why);
    if (device != nullptr) source.optical_state = OpticalDriveState(device->Descriptor());
    source.reader = std::move(device);
    return source;
  }
  if (auto pieces = images::OpenSplitImage(path, seen, &source.why, &source.files)) {
    source.kind = SourceKind::kPieces;
    source.reader = std::move(pieces);
    return source;
  }
  if (!source.why.empty()) return source;
  std::unique_ptr<FileBlockReader> file = FileBlockReader::Open(path, seen, &source.why);
  if (file == nullptr) return source;
  const images::Container container = images::ContainerOf(*file);
  if (container == images::Container::kVdi) {  // read here, through the file already open
    source.kind = SourceKind::kContainer;
    source.reader = images::OpenVdiImage(std::move(file), path, &source.why, &source.files);
    return source;
  }
  if (std::unique_ptr<BlockReader> reader;
      images::OpenContainer(container, path, &reader, &source.why, &source.files)) {
    source.kind = SourceKind::kContainer;
    source.reader = std::move(reader);
    return source;
  }
#ifdef NORVASK_WITH_DSK
  if (const char* type = images::FloppyTypeOf(*file)) {
    source.kind = SourceKind::kFloppy;
    source.reader = images::OpenFloppyImage(*file, type, &source.why);
    return source;
  }
#endif
  if (TakeCueSheet(path, *file, &source)) return source;
  source.reader = std::move(file);
  return source;
}

const char* UnsignedFloppyFormat([[maybe_unused]] const std::string& path) {
#ifdef NORVASK_WITH_DSK
  return images::UnsignedFloppyTypeOf(path);
#else
  return nullptr;
#endif
}

void ReadAsFloppyArchive(ImageSource* source, [[maybe_unused]] const char* format) {
  source->kind = SourceKind::kFloppy;
  std::shared_ptr<BlockReader> file = std::move(source->reader);
#ifdef NORVASK_WITH_DSK
  if (file != nullptr) source->reader = images::OpenFloppyImage(*file, format, &source->why);
#endif
}

std::string_view ContainerFormats() {
  static constexpr const char* kNames[] = {
#ifdef NORVASK_WITH_VHDI
      "VHD, VHDX",  // one library reads both
#endif
      "VDI",  // read by a reader of this program's own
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
