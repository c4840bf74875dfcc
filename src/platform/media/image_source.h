// From a path to the bytes of the disk, volume or disc it holds: an image
// file or block device read raw, a raw image in numbered pieces, a disk
// container read through its library, a floppy archive converted by libdsk,
// the data track of a BIN/CUE dump, or any of these compressed or inside an
// archive. No file system is looked at here.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/media/archive_source.h"
#include "platform/media/block_reader.h"
#include "platform/media/file_ids.h"

namespace norvask {

enum class SourceKind : uint8_t {
  kFile,       // a regular file read as it stands
  kDevice,     // a block device
  kPieces,     // a raw image in numbered pieces
  kContainer,  // VHD, VHDX, VDI, VMDK, qcow2, EWF
  kFloppy,     // a floppy archive converted to raw sectors
  kCueSheet,   // the data track of the BIN a CUE sheet names
  kCdDump,     // the data track of a CloneCD, Alcohol or Nero dump, or of raw CD sectors
  kPacked,     // a member of an archive, or a compressed image, unpacked
};

// What a drive asks of an image beyond its path.
struct ImageChoice {
  // The archive member to read (--member), "" for the first that holds an
  // image.
  std::string member;
  uint64_t unpack_limit = images::kDefaultUnpackLimit;  // --unpack-limit: the bytes a member may unpack to
  // True when bytes as they stand hold something a drive reads (a FAT boot
  // sector, a partition table, a CD): the opener's own test, which tells an
  // image member from the other files of an archive.
  std::function<bool(BlockReader&)> holds_volume;
};

struct ImageSource {
  // The bytes; nullptr when the image cannot be read (see why). Shared by
  // every volume read from it.
  std::shared_ptr<BlockReader> reader;
  std::string why;  // one line, without the path
  SourceKind kind = SourceKind::kFile;
  // Every file the image is read from, by device and inode, the one at the
  // path first; also those met before opening failed.
  FileIds files;
  // For an optical drive, what it says of its medium ("no disc in the
  // drive"); nullptr for anything else.
  const char* optical_state = nullptr;
  // The archive member the bytes are, or "" (a compressed image's is "").
  std::string member;
  // A note for a warning: "is not an archive; --member ignored".
  const char* note = nullptr;
};

// Opens the image at `path`, a regular file or block device (`seen` is what
// stat found there), each file once and read-only. A regular file is told by
// its bytes, never by its name: a container signature (VHD, VHDX, VDI, VMDK,
// qcow2, EWF), a floppy archive signature, a CUE sheet's or a .ccd's syntax,
// an Alcohol .mds's signature, a Nero footer, raw CD sectors' sync and
// header; a name ending in
// ".001" (three to six digits equal to 1) with a ".002" beside it is the
// first piece of a raw image. VMDK extents, EWF segments, parent and backing
// images are taken only from the image's own directory; a CUE sheet's BIN
// is where the sheet names it, relative to the sheet's directory, or else
// its last component in that directory; a .ccd's .img and .sub and an
// .mds's .mdf are beside it. A file compressed (gzip, xz, bzip2, zstd,
// lzip) is unpacked and its bytes told again; an archive (zip, 7z, rar, lha,
// cab, tar) gives the member `choice` names, or its first member that holds
// an image, unpacked and told again; one archive or compressed file inside
// another at most.
ImageSource OpenImageSource(const std::string& path, const struct stat& seen, const ImageChoice& choice = {});

// The same, giving every image member of an archive (for a disk given
// whole); one source for anything else. Never empty.
std::vector<ImageSource> OpenImageSources(const std::string& path, const struct stat& seen,
                                          const ImageChoice& choice);

// The floppy archive format of a file without a signature that `path`
// names by its extension (".cfi", ".jv3", in any case); nullptr for none.
const char* UnsignedFloppyFormat(const std::string& path);

// The bytes of `source` (a file read as it stands) converted from the
// floppy archive format `format` of UnsignedFloppyFormat: the source becomes
// a kFloppy one, or has no reader and why says why.
void ReadAsFloppyArchive(ImageSource* source, const char* format);

// The container formats read, for --version: "VHD, VHDX, VDI, VMDK, qcow2, EWF"
// (VDI is always read; the others when their libraries are compiled in).
std::string_view ContainerFormats();

// The floppy image formats compiled in (through libdsk), for --version, or
// "" when none is.
std::string_view FloppyFormats();

}  // namespace norvask
