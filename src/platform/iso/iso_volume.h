// ISO 9660 file systems (the primary volume descriptor's tree) as read-only
// norvask volumes: CD images, the data track of a BIN/CUE dump, optical discs.
#pragma once

#include <memory>
#include <string>

#include "platform/devices.h"
#include "platform/fat/block_reader.h"

namespace norvask {

// True when reader holds an ISO 9660 volume descriptor at sector 16.
bool HasIsoDescriptor(BlockReader& reader);

// Opens the ISO 9660 file system on reader (the volume owns it). Always
// returns a volume; when the descriptors cannot be used its Ready() and
// CheckDir() give kNotReady and *why (may be null) says why in one line.
std::unique_ptr<Volume> OpenIsoVolumeOn(std::unique_ptr<BlockReader> reader, std::string* why);

}  // namespace norvask
