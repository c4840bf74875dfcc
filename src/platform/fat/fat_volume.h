// FAT12, FAT16 and FAT32 file systems on the bytes of a medium, as read-only
// norvask volumes.
#pragma once

#include <memory>
#include <string>

#include "platform/devices.h"
#include "platform/media/block_reader.h"
#include "platform/volume_probe.h"

namespace norvask {

// Probes `reader` (the whole medium, or one partition of it) for a bare FAT
// file system: kMine with a read-only volume that shares the reader, or
// kNotMine with why its first sector is no FAT boot sector ("no FAT file
// system: FAT size is 0"). A FAT boot sector that cannot be used is told as
// not FAT, since the same sector may be a partition table.
VolumeProbe ProbeFat(std::shared_ptr<BlockReader> reader);

// True when `reader` starts with a FAT boot sector that can be used; *why
// says why not otherwise.
bool HoldsFat(BlockReader& reader, std::string* why);

}  // namespace norvask
