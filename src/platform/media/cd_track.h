// The tracks of a CD dump as its descriptor gives them (a CUE sheet, a
// CloneCD .ccd, an Alcohol .mds, a Nero footer), the one a drive shows, and
// the reader of its 2048-byte sectors at the addresses its file system uses;
// a dump of raw sectors without a descriptor; a later session of a
// multisession image.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/media/block_reader.h"
#include "platform/media/raw_sector_reader.h"

namespace norvask {

// One track of a dump.
struct CdTrack {
  uint32_t session = 1;
  bool data = false;  // 2048 bytes of user data a sector: mode 1, or mode 2 form 1
  SectorFormat format;
  uint64_t file_offset = 0;       // the byte of its file where its first sector (INDEX 01) begins
  uint64_t sectors = UINT64_MAX;  // how many; UINT64_MAX: to the end of its file
  int64_t disc_address = -1;      // the disc's address of its first sector, -1 when unknown
  std::string file;               // its file as the descriptor names it; "" for the descriptor's own
};

// What a descriptor parser makes of its input.
enum class DumpParse : uint8_t {
  kNotMine,  // not this kind of descriptor
  kBad,      // this kind, but damaged or without a data track norvask reads (see why)
  kOk,
};

// The most tracks a disc holds.
inline constexpr size_t kMaxCdTracks = 99;

// The track a drive shows: the first data track of the last session that
// holds one; nullptr when no track holds data.
const CdTrack* ShownTrack(std::span<const CdTrack> tracks);

// True when `file` is raw sectors from its first byte, told by sectors 0 and
// 16 at a stride of 2352 bytes (or 2448, with 96 bytes of subchannel after
// each): both carry the sync pattern (00, ten FF, 00) and a header of the
// same mode (1, or 2 read as XA form 1) whose BCD addresses lie 16 sectors
// apart. *format then tells where the user data lies.
bool IsRawSectorDump(BlockReader& file, SectorFormat* format);

// The sectors of `track` in `file` as 2048-byte blocks. A track of a later
// session whose file system gives disc addresses (where the track starts
// past sector 0 of the disc) is read at those addresses: its disc address is
// the descriptor's, or else the one its first raw sector's header carries,
// and is taken only when the root directory's "." record is found where it
// says. Sectors before the track then read as -EIO, but for the volume
// descriptors, which are read from the track's own sector 16 on.
std::shared_ptr<BlockReader> OpenCdTrack(std::unique_ptr<BlockReader> file, const CdTrack& track);

// `medium` (2048-byte sectors, ISO 9660 at sector 16) as a drive shows it:
// when sessions follow the volume of the first one (each starting past the
// end of the one before it, within the gap a recorder leaves between
// sessions), the last session's volume descriptors stand at sector 16 and
// every other sector is where it was. A session counts only when its primary
// descriptor's root directory starts with a "." record naming itself.
// `medium` itself when there is no later session.
std::shared_ptr<BlockReader> ShowLastSession(std::shared_ptr<BlockReader> medium);

}  // namespace norvask
