// Compressed images (gzip, xz, bzip2, zstd, lzip) and archives of images
// (zip, 7z, rar, lha, cab, tar), unpacked through libarchive, which is
// loaded the first time an image needs it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/media/block_reader.h"

namespace norvask::images {

// What a file's first bytes say it is packed in.
enum class Packing : uint8_t {
  kNone,
  kCompressed,  // one stream: gzip, xz, bzip2, zstd, lzip (a .tar.gz is told as it unpacks)
  kArchive,     // members: zip, 7z, rar, lha, cab, tar
};

Packing PackingOf(BlockReader& file);

// What a member unpacks to is kept in memory up to this many bytes; a
// larger one goes to an unlinked file in $TMPDIR.
inline constexpr uint64_t kInMemoryBytes = uint64_t{64} << 20;
// The space an unpacked member leaves free in $TMPDIR at the least.
inline constexpr uint64_t kTmpReserve = uint64_t{1} << 30;
// The members looked at for an image, at most.
inline constexpr uint64_t kMaxMembers = 100000;
// The --unpack-limit a run has when none is given.
inline constexpr uint64_t kDefaultUnpackLimit = uint64_t{64} << 30;

// Which members to unpack, and how far.
struct MemberChoice {
  std::string name;    // the member so named (case-blind, with or without its folder); "" for the first image
  bool every = false;  // every image member (for --disk), else only one
  uint64_t skip = 0;   // without a name or `every`: the images passed over before the one taken
  uint64_t unpack_limit = kDefaultUnpackLimit;
  // True when the first bytes of a member (`head`, whose Size is the
  // member's) hold something a drive reads.
  std::function<bool(BlockReader& head)> is_image;
};

// One member unpacked: its bytes, read from an unlinked file (a memfd, or
// an O_TMPFILE file in $TMPDIR) that the reader's descriptor alone keeps.
struct UnpackedMember {
  std::string name;  // as the archive names it (only ever compared and shown)
  std::shared_ptr<FileBlockReader> bytes;
  // The path a library opens these bytes by: /proc/self/fd/N.
  [[nodiscard]] std::string Path() const;
};

// Unpacks from `file` (packed as `packing` says) the members `choice`
// names, each whole and checked, into *members. False with *why (one
// line, without the path) when the archive or stream is damaged or cut
// short, a member is encrypted, a limit is passed, or no member is chosen;
// then *members holds nothing. A compressed stream is one member (its name
// is empty).
bool UnpackMembers(BlockReader& file, Packing packing, const MemberChoice& choice,
                   std::vector<UnpackedMember>* members, std::string* why);

// The formats compiled in, for --version: "" when none is.
std::string_view PackedFormats();

}  // namespace norvask::images
