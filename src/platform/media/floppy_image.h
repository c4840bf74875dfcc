// Floppy image formats (ImageDisk, Teledisk, CopyQM, ...) read through
// libdsk, which runs in a child process; compiled in when the build asks
// for it (NORVASK_WITH_DSK).
#pragma once

#include <memory>
#include <string>

#include "platform/media/block_reader.h"

namespace norvask::images {

// The libdsk format of the floppy image `file`, told by its first bytes;
// nullptr for none.
const char* FloppyTypeOf(BlockReader& file);

// The libdsk format of a floppy image without a signature (CFI, JV3), told by
// the extension of `path` (in any case); nullptr for none. Such a name is
// taken only where the bytes as they stand hold nothing a drive reads.
const char* UnsignedFloppyTypeOf(const std::string& path);

// The floppy image `image` in libdsk's format `type`, read as the raw
// sectors libdsk gives; nullptr with *why (one line, without the path) when
// it cannot be read. `image` is read once, here.
std::unique_ptr<BlockReader> OpenFloppyImage(BlockReader& image, const char* type, std::string* why);

}  // namespace norvask::images
