// A raw image cut into numbered pieces (disk.001, disk.002, ...) read as one.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

#include "platform/media/block_reader.h"
#include "platform/media/file_ids.h"

namespace norvask::images {

// The pieces that follow `first` (whose name ends in a run of three to six
// digits equal to 1, such as ".001") beside it, in order, up to the first
// number missing, read as one image; `seen` is what stat found at `first`.
// nullptr when there is no second piece, and nullptr with *why set when a
// piece cannot be used. Every piece after the first is added to *files.
std::unique_ptr<BlockReader> OpenSplitImage(const std::string& first, const struct stat& seen,
                                            std::string* why, FileIds* files);

}  // namespace norvask::images
