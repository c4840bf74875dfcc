// The one place that tells what kind of image a path holds, in this order:
// a block device (read raw; an optical drive says what its tray holds), a
// raw image in numbered pieces, a container, a compressed file or an archive
// (whose member is told again), a floppy archive, a CUE sheet,
// a CloneCD .ccd, an Alcohol .mds, a Nero image, raw CD sectors, and else
// the file as it stands. A CD image in 2048-byte sectors (as it stands, in
// pieces or in a container) shows its last session.
#include "platform/media/image_source.h"

#include <dirent.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/media/alcohol_image.h"
#include "platform/media/archive_source.h"
#include "platform/media/cd_track.h"
#include "platform/media/clone_cd.h"
#include "platform/media/container_readers.h"
#include "platform/media/cue_sheet.h"
#include "platform/media/floppy_image.h"
#include "platform/media/nero_image.h"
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

// The last component of a name a descriptor gives, whatever its folder:
// "C:\\GAMES\\GAME.BIN" and "../dumps/GAME.BIN" give "GAME.BIN".
std::string_view LastComponent(std::string_view name) {
  const size_t cut = name.find_last_of("/\\:");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

// Opens `path`, or else the file of `folder` whose name is `name` in any
// case; *opened is the path opened. nullptr with *why when neither is there.
std::unique_ptr<FileBlockReader> OpenBeside(const std::string& path, const std::string& folder,
                                            std::string_view name, std::string* opened, std::string* why) {
  std::unique_ptr<FileBlockReader> file = FileBlockReader::Open(path, why);
  *opened = path;
  if (file == nullptr && !name.empty()) {
    const std::string other = OtherCase(folder, name);
    std::string ignored;
    if (!other.empty()) file = FileBlockReader::Open(other, &ignored);
    if (file != nullptr) *opened = other;
  }
  return file;
}

// `path` without its extension.
std::string Stem(const std::string& path) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  return dot == std::string::npos || (slash != std::string::npos && dot < slash) ? path : path.substr(0, dot);
}

// The file beside `descriptor` of the same name with extension `ext`
// (".img"), in any case; nullptr with *why when there is none.
std::unique_ptr<FileBlockReader> OpenCompanion(const std::string& descriptor, const std::string& ext,
                                               std::string* opened, std::string* why) {
  const std::string path = Stem(descriptor) + ext;
  return OpenBeside(path, FolderOf(descriptor), LastComponent(path), opened, why);
}

// Reads the data track `track` of the dump whose descriptor is at `path`
// out of `file` (at `file_path`), or says why not.
void ReadDumpTrack(std::unique_ptr<BlockReader> file, const std::string& file_path, const CdTrack& track,
                   const char* kind, ImageSource* source) {
  AddPath(&source->files, file_path);
  if (track.file_offset >= file->Size()) {
    source->why = std::string(kind) + ": the data track lies past the end of '" +
                  std::string(LastComponent(file_path)) + "'";
    return;
  }
  source->reader = OpenCdTrack(std::move(file), track);
}

// The data track of the dump a CUE sheet describes. Its FILE is where the
// sheet names it, relative to the sheet's folder; when that is not there, the
// file of its last component in the sheet's folder, in any case.
void OpenCue(const std::string& sheet_path, const CueDataTrack& track, ImageSource* source) {
  source->kind = SourceKind::kCueSheet;
  const std::string bin = track.file[0] == '/' ? track.file : FolderOf(sheet_path) + track.file;
  std::string opened;
  std::string reason;
  std::unique_ptr<FileBlockReader> file =
      OpenBeside(bin, FolderOf(sheet_path), LastComponent(track.file), &opened, &reason);
  if (file == nullptr) {
    source->why = "CUE sheet: '" + track.file + "': " + reason;
    return;
  }
  CdTrack data;
  data.data = true;
  data.session = track.session;
  data.format = track.format;
  data.file_offset = track.first_sector * track.format.sector_bytes;
  if (track.has_end) data.sectors = track.end_sector - track.first_sector;
  ReadDumpTrack(std::move(file), opened, data, "CUE sheet", source);
}

// True when `text` reads as a CUE sheet; *source then holds its data track
// or why it has none.
bool TakeCueSheet(const std::string& path, std::string_view text, ImageSource* source) {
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

// True when `text` reads as a CloneCD .ccd; *source then holds its data
// track (in the .img beside it) or why it has none. The .sub is one of the
// dump's files too.
bool TakeCloneCd(const std::string& path, std::string_view text, ImageSource* source) {
  std::vector<CdTrack> tracks;
  std::string reason;
  const DumpParse parse = ParseCloneCd(text, &tracks, &reason);
  if (parse == DumpParse::kNotMine) return false;
  source->kind = SourceKind::kCdDump;
  if (parse == DumpParse::kBad) {
    source->why = "CloneCD image: " + reason;
    return true;
  }
  std::string opened;
  std::string ignored;
  if (OpenCompanion(path, ".sub", &opened, &ignored) != nullptr) AddPath(&source->files, opened);
  std::unique_ptr<FileBlockReader> img = OpenCompanion(path, ".img", &opened, &reason);
  if (img == nullptr) {
    source->why = "CloneCD image: '" + std::string(LastComponent(opened)) + "': " + reason;
    return true;
  }
  ReadDumpTrack(std::move(img), opened, *ShownTrack(tracks), "CloneCD image", source);
  return true;
}

// True when `file` is an Alcohol .mds; *source then holds its data track (in
// the .mdf it names, taken from the descriptor's folder by its last
// component) or why it has none.
bool TakeMds(const std::string& path, BlockReader& file, ImageSource* source) {
  char magic[16];
  if (!file.ReadExact(0, magic, sizeof magic) || std::memcmp(magic, "MEDIA DESCRIPTOR", 16) != 0)
    return false;
  source->kind = SourceKind::kCdDump;
  if (file.Size() > kMaxMdsBytes) {
    source->why = "Alcohol image: the descriptor is larger than 1 MiB";
    return true;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(file.Size()));
  std::vector<CdTrack> tracks;
  std::string reason;
  if (!file.ReadExact(0, bytes.data(), bytes.size())) {
    source->why = "Alcohol image: the descriptor cannot be read";
    return true;
  }
  if (ParseMds(bytes, &tracks, &reason) != DumpParse::kOk) {
    source->why = "Alcohol image: " + reason;
    return true;
  }
  const CdTrack& track = *ShownTrack(tracks);
  std::string opened;
  std::unique_ptr<FileBlockReader> mdf;
  if (track.file.empty() || track.file[0] == '*') {
    mdf = OpenCompanion(path, track.file.empty() ? ".mdf" : track.file.substr(1), &opened, &reason);
  } else {
    const std::string_view name = LastComponent(track.file);
    mdf = OpenBeside(FolderOf(path) + std::string(name), FolderOf(path), name, &opened, &reason);
  }
  if (mdf == nullptr) {
    source->why = "Alcohol image: '" + std::string(LastComponent(opened)) + "': " + reason;
    return true;
  }
  ReadDumpTrack(std::move(mdf), opened, track, "Alcohol image", source);
  return true;
}

// True when the first bytes of an archive member (`head`) hold something a
// drive reads: a container, a floppy archive, a compressed file or archive,
// or what the opener's own test finds.
bool LooksLikeImage(BlockReader& head, const ImageChoice& choice) {
  if (images::ContainerOf(head) != images::Container::kNone) return true;
#ifdef NORVASK_WITH_DSK
  if (images::FloppyTypeOf(head) != nullptr) return true;
#endif
  if (images::PackingOf(head) != images::Packing::kNone) return true;
  return choice.holds_volume && choice.holds_volume(head);
}

void OpenPacked(BlockReader& file, images::Packing packing, const std::string& member, bool every, int depth,
                const ImageChoice& choice, const ImageSource& base, std::vector<ImageSource>* out);

// The bytes of an unpacked member told again, as a file's are: a container,
// a compressed file or archive (one inside another at most), a floppy
// archive, or the bytes as they stand. Adds the source to *out.
void TellUnpacked(const images::UnpackedMember& unpacked, const std::string& member, bool every, int depth,
                  const ImageChoice& choice, ImageSource source, std::vector<ImageSource>* out) {
  source.kind = SourceKind::kPacked;
  if (source.member.empty()) source.member = unpacked.name;
  FileBlockReader& bytes = *unpacked.bytes;
  // What a library opens through /proc/self/fd is no file of the user's.
  FileIds scratch;
  const images::Container container = images::ContainerOf(bytes);
  if (container == images::Container::kVdi) {
    source.reader = images::OpenVdiImage(std::make_unique<SliceBlockReader>(unpacked.bytes, 0, bytes.Size()),
                                         unpacked.Path(), &source.why, &scratch);
    out->push_back(std::move(source));
    return;
  }
  if (std::unique_ptr<BlockReader> reader;
      images::OpenContainer(container, unpacked.Path(), &reader, &source.why, &scratch)) {
    if (reader != nullptr) source.reader = ShowLastSession(std::move(reader));
    out->push_back(std::move(source));
    return;
  }
  if (const images::Packing packing = images::PackingOf(bytes); packing != images::Packing::kNone) {
    if (depth > 0) {
      source.why = "an archive or compressed file inside one inside another: one level is read";
      out->push_back(std::move(source));
      return;
    }
    OpenPacked(bytes, packing, member, every, depth + 1, choice, source, out);
    return;
  }
#ifdef NORVASK_WITH_DSK
  if (const char* type = images::FloppyTypeOf(bytes)) {
    source.reader = images::OpenFloppyImage(bytes, type, &source.why);
    out->push_back(std::move(source));
    return;
  }
#endif
  if (SectorFormat raw; IsRawSectorDump(bytes, &raw)) {
    CdTrack track;
    track.data = true;
    track.format = raw;
    source.reader = OpenCdTrack(std::make_unique<SliceBlockReader>(unpacked.bytes, 0, bytes.Size()), track);
    out->push_back(std::move(source));
    return;
  }
  source.reader = ShowLastSession(unpacked.bytes);
  out->push_back(std::move(source));
}

// The members of a compressed file or archive that `member` names (the
// first image, or every image), each told again. A compressed stream passes
// `member` on to an archive inside it.
void OpenPacked(BlockReader& file, images::Packing packing, const std::string& member, bool every, int depth,
                const ImageChoice& choice, const ImageSource& base, std::vector<ImageSource>* out) {
  images::MemberChoice wanted;
  wanted.name = member;
  wanted.every = every;
  wanted.unpack_limit = choice.unpack_limit;
  wanted.is_image = [&choice](BlockReader& head) { return LooksLikeImage(head, choice); };
  // Without a name, a member that looked like an image but holds none read
  // (an archive of text files, a damaged container) gives way to the next,
  // up to kTries of them.
  constexpr uint64_t kTries = 16;
  std::string first_why;
  for (; wanted.skip < kTries; ++wanted.skip) {
    std::vector<images::UnpackedMember> members;
    ImageSource failed = base;
    failed.kind = SourceKind::kPacked;
    if (!images::UnpackMembers(file, packing, wanted, &members, &failed.why)) {
      if (wanted.skip > 0 && failed.why.starts_with("no member of the archive holds")) failed.why = first_why;
      out->push_back(std::move(failed));
      return;
    }
    std::vector<ImageSource> told;
    for (const images::UnpackedMember& m : members) {
      // A compressed stream (its one member has no name) passes the choice
      // on to an archive inside it; a member of an archive is read whole.
      const bool stream = m.name.empty();
      TellUnpacked(m, stream ? member : std::string(), stream && every, depth, choice, base, &told);
    }
    const bool retry = !every && member.empty() && told.size() == 1 && told[0].reader == nullptr &&
                       !members.front().name.empty();
    if (!retry) {
      for (ImageSource& s : told) out->push_back(std::move(s));
      return;
    }
    if (first_why.empty()) first_why = told[0].why;
  }
  ImageSource failed = base;
  failed.kind = SourceKind::kPacked;
  failed.why = first_why;
  out->push_back(std::move(failed));
}

// Every source `path` gives: one, or (with `every`) each image member of an
// archive.
std::vector<ImageSource> Open(const std::string& path, const struct stat& seen, const ImageChoice& choice,
                              bool every) {
  std::vector<ImageSource> out(1);
  ImageSource& source = out[0];
  AddFile(&source.files, seen);
  if (!S_ISREG(seen.st_mode)) {
    // A device is read raw; FileBlockReader refuses what is neither.
    source.kind = SourceKind::kDevice;
    std::unique_ptr<FileBlockReader> device = FileBlockReader::Open(path, seen, &source.why);
    if (device != nullptr) source.optical_state = OpticalDriveState(device->Descriptor());
    source.reader = std::move(device);
    return out;
  }
  if (auto pieces = images::OpenSplitImage(path, seen, &source.why, &source.files)) {
    source.kind = SourceKind::kPieces;
    source.reader = ShowLastSession(std::shared_ptr<BlockReader>(std::move(pieces)));
    return out;
  }
  if (!source.why.empty()) return out;
  std::unique_ptr<FileBlockReader> file = FileBlockReader::Open(path, seen, &source.why);
  if (file == nullptr) return out;
  const images::Container container = images::ContainerOf(*file);
  if (container == images::Container::kVdi) {  // read here, through the file already open
    source.kind = SourceKind::kContainer;
    source.reader = images::OpenVdiImage(std::move(file), path, &source.why, &source.files);
    return out;
  }
  if (std::unique_ptr<BlockReader> reader;
      images::OpenContainer(container, path, &reader, &source.why, &source.files)) {
    source.kind = SourceKind::kContainer;
    if (reader != nullptr) source.reader = ShowLastSession(std::move(reader));
    return out;
  }
  if (const images::Packing packing = images::PackingOf(*file); packing != images::Packing::kNone) {
    const ImageSource base = source;
    out.clear();
    OpenPacked(*file, packing, choice.member, every, 0, choice, base, &out);
    return out;
  }
  if (!choice.member.empty()) source.note = "is not an archive; --member ignored";
#ifdef NORVASK_WITH_DSK
  if (const char* type = images::FloppyTypeOf(*file)) {
    source.kind = SourceKind::kFloppy;
    source.reader = images::OpenFloppyImage(*file, type, &source.why);
    return out;
  }
#endif
  if (file->Size() > 0 && file->Size() <= std::max(kMaxCueSheetBytes, kMaxCloneCdBytes)) {
    std::string text(file->Size(), '\0');
    if (file->ReadExact(0, text.data(), text.size()) &&
        (TakeCueSheet(path, text, &source) || TakeCloneCd(path, text, &source)))
      return out;
  }
  if (TakeMds(path, *file, &source)) return out;
  std::vector<CdTrack> tracks;
  switch (ParseNrg(*file, &tracks, &source.why)) {
    case DumpParse::kOk:
      source.kind = SourceKind::kCdDump;
      source.reader = OpenCdTrack(std::move(file), *ShownTrack(tracks));
      return out;
    case DumpParse::kBad:
      source.kind = SourceKind::kCdDump;
      source.why = "Nero image: " + source.why;
      return out;
    case DumpParse::kNotMine:
      break;
  }
  if (SectorFormat raw; IsRawSectorDump(*file, &raw)) {
    CdTrack track;
    track.data = true;
    track.format = raw;
    source.kind = SourceKind::kCdDump;
    source.reader = OpenCdTrack(std::move(file), track);
    return out;
  }
  source.reader = ShowLastSession(std::move(file));
  return out;
}

}  // namespace

ImageSource OpenImageSource(const std::string& path, const struct stat& seen, const ImageChoice& choice) {
  return std::move(Open(path, seen, choice, false).front());
}

std::vector<ImageSource> OpenImageSources(const std::string& path, const struct stat& seen,
                                          const ImageChoice& choice) {
  return Open(path, seen, choice, true);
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
