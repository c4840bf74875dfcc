// Virtual and forensic disk containers (VHD, VHDX, VMDK, qcow2, EWF) read
// through the libraries made for them, each compiled in when the build asks
// for it; VDI, which no library reads, is told here and read by vdi_reader.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/media/block_reader.h"
#include "platform/media/file_ids.h"

namespace norvask::images {

// The container a file's first bytes (or, for a fixed VHD, its last sector)
// name.
enum class Container : uint8_t { kNone, kVhd, kVhdx, kVmdk, kQcow, kEwf, kVdi };

Container ContainerOf(BlockReader& file);

// True when `kind` is read through a library compiled in: *reader is then
// the image at `path` read through it, or nullptr with *why (one line,
// without the path) when it cannot be. False for kNone, for kVdi (read by
// vdi_reader.h) and for a container whose library is not compiled in. Every further file the image is read
// from (extents, segments, parent and backing images) is added to *files,
// also when one of them fails.
bool OpenContainer(Container kind, const std::string& path, std::unique_ptr<BlockReader>* reader,
                   std::string* why, FileIds* files);

}  // namespace norvask::images
