// Floppy image formats (ImageDisk, Teledisk, CopyQM, ...) read through
// libdsk, which runs in a child process; compiled in when the build asks
// for it (NORVASK_WITH_DSK).
#pragma once

#include <memory>
#include <string>

#include "platform/fat/block_reader.h"

namespace norvask::images {

// The libdsk format of the floppy image `file` (opened from `path`): told by
// its first bytes, or for a format without a signature (CFI, JV3) by the
// name's extension when the bytes as they stand hold no volume; nullptr for
// none.
const char* FloppyTypeOf(const std::string& path, BlockReader& file);

// The floppy image at `path` in libdsk's format `type`, read as the raw
// sectors libdsk gives; nullptr with *why (one line, without the path) when
// it cannot be read.
std::unique_ptr<BlockReader> OpenFloppyImage(const std::string& path, const char* type, std::string* why);

}  // namespace norvask::images
