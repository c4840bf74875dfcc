// The bytes of a disk or a volume as a drive path holds them: raw (an image
// file or a block device, or a raw image cut into numbered pieces), or inside
// a virtual or forensic disk container.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/fat/block_reader.h"

namespace norvask {

// Opens `path` read-only. A regular file is looked at for the signature of
// every container compiled in (VHD, VMDK, qcow2, EWF, and the floppy image
// formats of FloppyFormats) and read through its library when one matches: VMDK extents, EWF segments and
// parent or backing images are taken only from the directory the image is in. The floppy formats without a
// signature (CFI, JV3) are told by a name ending in ".cfi" or ".jv3" (in any case), and only when the file
// holds no FAT boot sector, partition table or CD volume descriptor as it stands. A name ending in ".001"
// (any run of three to six digits equal to 1) with a ".002" beside it is the first piece of a raw image cut
// into pieces, read with all the pieces that follow it up to the first number missing. nullptr with *why (one
// line, without the path) when it cannot be opened or read.
std::unique_ptr<BlockReader> OpenDiskImage(const std::string& path, std::string* why);
// The same for a path already looked at: `seen` is what stat found there.
std::unique_ptr<BlockReader> OpenDiskImage(const std::string& path, const struct stat& seen,
                                           std::string* why);

// The container formats compiled in, for --version: "VHD, VMDK, qcow2, EWF",
// or "" when none is.
std::string_view ContainerFormats();

// The floppy image formats compiled in (through libdsk), for --version, or
// "" when none is.
std::string_view FloppyFormats();

}  // namespace norvask
