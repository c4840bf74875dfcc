// ISO 9660 file systems (the primary volume descriptor's tree) as read-only
// norvask volumes: CD images, the data track of a BIN/CUE dump, optical discs.
#pragma once

#include <memory>
#include <string>

#include "platform/devices.h"
#include "platform/media/block_reader.h"
#include "platform/volume_probe.h"

namespace norvask {

// True when reader holds an ISO 9660 volume descriptor at sector 16.
bool HasIsoDescriptor(BlockReader& reader);

// Probes `reader` for the ISO 9660 file system: kNotMine without a volume
// descriptor at sector 16, kDamaged when the descriptors cannot be used
// ("bad ISO 9660 volume: ..."), else kMine with a read-only volume that
// shares the reader.
VolumeProbe ProbeIso(std::shared_ptr<BlockReader> reader);

}  // namespace norvask
