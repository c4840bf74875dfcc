/*
 * Decides by content whether a path is a disc and opens a volume for it. OpenDiscVolume looks for
 * an ISO descriptor first, then tries a small file as a CUE sheet, then asks the device for its
 * drive status. A sheet leads through OpenCue to the file it names, read through a
 * RawSectorReader. Failures of a recognised sheet or drive go through Unready, which pairs a
 * volume with a reason, while nullptr tells the caller that the path is no disc.
 */
#include "platform/iso/disc_open.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <span>
#include <string_view>

#include "platform/fat/block_reader.h"
#include "platform/iso/cue_sheet.h"
#include "platform/iso/iso_volume.h"
#include "platform/iso/raw_sector_reader.h"
#include "platform/unique_fd.h"

namespace norvask {
namespace {

std::unique_ptr<Volume> Unready(std::string* why, std::string reason) {
  *why = std::move(reason);
  // The volume sits on a medium of zero bytes, and the null pointer keeps the reason just stored
  // from being replaced.
  return OpenIsoVolumeOn(std::make_unique<MemoryBlockReader>(std::span<const uint8_t>()), nullptr);
}

// For an optical drive, what it says of its medium; nullptr for anything else
// (`seen` is what stat found at `path`).
const char* OpticalDriveState(const std::string& path, const struct stat& seen) {
  if (!S_ISBLK(seen.st_mode)) return nullptr;
  // O_NONBLOCK lets the open succeed on a drive without a disc; otherwise the empty drive could
  // not be asked for its status.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) return nullptr;
  switch (::ioctl(fd.Get(), CDROM_DRIVE_STATUS, CDSL_CURRENT)) {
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

// Keeps the final slash so that a name can be appended directly: "/cd/disc.cue" gives "/cd/", and
// a bare "disc.cue" gives "".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values other than EOF, which a plain char above
           // 0x7F can be, hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The file of `folder` whose name is `name` in another case: sheets made on
// DOS and Windows often say DISC.BIN for disc.bin. "" when there is none.
std::string OtherCase(const std::string& folder, std::string_view name) {
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.empty() ? "." : folder.c_str()), ::closedir);
  if (!dir) return {};
  while (const dirent* e = ::readdir(dir.get())) {
    // The first match in readdir order wins when several names differ only in case.
    if (SameIgnoringCase(e->d_name, name)) return folder + e->d_name;
  }
  return {};
}

// The data track of the dump a CUE sheet describes.
std::unique_ptr<Volume> OpenCue(const std::string& sheet_path, const CueDataTrack& track, std::string* why) {
  // Indexing [0] relies on ParseCueSheet having refused an empty file name.
  const std::string bin = track.file[0] == '/' ? track.file : FolderOf(sheet_path) + track.file;
  std::string reason;
  std::unique_ptr<FileBlockReader> file = FileBlockReader::Open(bin, &reason);
  // Only a bare name gets the second try, since OtherCase searches just the sheet's own folder.
  // Its error is dropped, so the message keeps the reason for the name as the sheet gives it.
  if (file == nullptr && track.file.find('/') == std::string::npos) {
    const std::string other = OtherCase(FolderOf(sheet_path), track.file);
    std::string ignored;
    if (!other.empty()) file = FileBlockReader::Open(other, &ignored);
  }
  if (file == nullptr) return Unready(why, "CUE sheet: '" + track.file + "': " + reason);
  // ParseCueSheet has checked that the end lies after the start, so this cannot wrap. A track from
  // 00:00:00 with the next at 05:10:40 has (5 * 60 + 10) * 75 + 40 = 23290 sectors.
  const uint64_t count = track.has_end ? track.end_sector - track.first_sector : UINT64_MAX;
  auto data = std::make_unique<RawSectorReader>(std::move(file), track.format, track.first_sector, count);
  if (!HasIsoDescriptor(*data))
    return Unready(why, "CUE sheet: the first track holds no ISO 9660 file system");
  return OpenIsoVolumeOn(std::move(data), why);
}

}  // namespace

std::unique_ptr<Volume> OpenDiscVolume(const std::string& path, std::string* why) {
  struct stat seen {};
  if (::stat(path.c_str(), &seen) != 0) return nullptr;
  return OpenDiscVolume(path, seen, why);
}

std::unique_ptr<Volume> OpenDiscVolume(const std::string& path, const struct stat& seen, std::string* why) {
  // Collected locally, so that falling through to the final nullptr leaves *why untouched.
  std::string reason;
  std::unique_ptr<FileBlockReader> file = FileBlockReader::Open(path, seen, &reason);
  if (file != nullptr && HasIsoDescriptor(*file)) return OpenIsoVolumeOn(std::move(file), why);
  // The size limit keeps a large image from being read into memory whole just to learn that it is
  // no sheet.
  if (file != nullptr && file->Size() != 0 && file->Size() <= kMaxCueSheetBytes) {
    std::string text(file->Size(), '\0');
    if (file->ReadExact(0, text.data(), text.size())) {
      CueDataTrack track;
      switch (ParseCueSheet(text, &track, &reason)) {
        case CueParse::kOk:
          return OpenCue(path, track, why);
        case CueParse::kBad:
          return Unready(why, "CUE sheet: " + reason);
        case CueParse::kNotCue:
          break;
      }
    }
  }
  if (const char* state = OpticalDriveState(path, seen)) return Unready(why, state);
  return nullptr;
}

}  // namespace norvask
