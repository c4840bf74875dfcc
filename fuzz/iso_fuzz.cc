// libFuzzer target: any bytes as a CD image, opened as a drive's image is
// and walked the way the listing walks a drive, then read again as the raw
// sectors of a BIN dump, and as a CUE sheet. It must never crash, hang, read
// outside the input, deliver a name that is not a usable 8.3 name, or enter
// a directory twice.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_walk.h"
#include "platform/drives/drive_open.h"
#include "platform/iso/iso_volume.h"
#include "platform/media/block_reader.h"
#include "platform/media/cue_sheet.h"
#include "platform/media/raw_sector_reader.h"

namespace {

// What a disc delivers besides a usable name: spaces in the label only, and
// the attributes an ISO 9660 record can give (read-only files, directories
// with hidden, system or both).
void CheckDiscEntry(std::string_view /*dir*/, const norvask::VolumeEntry& e, uint8_t /*attr*/) {
  const bool label = (e.attr & norvask::kAttrVolume) != 0;
  if (!label && e.Name().find(' ') != std::string_view::npos) std::abort();
  if (!label && e.attr != 0x21 && e.attr != 0x23 && (e.attr & ~0x06) != 0x10) std::abort();
}

// Walks a disc's volume; a disc keeps no free space.
void WalkDisc(norvask::Volume& volume, size_t room, uint64_t bytes) {
  norvask::fuzzing::WalkSoundly(volume, room, bytes, CheckDiscEntry);
  if (volume.Ready() == norvask::kOk && volume.Space().free != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  const size_t room = 1 + size % 32;
  const norvask::VolumeProbe iso = norvask::ProbeIso(std::make_shared<norvask::MemoryBlockReader>(bytes));
  if (iso.verdict == norvask::VolumeProbe::Verdict::kMine) {
    WalkDisc(*iso.volume, room, size);
  } else if (iso.volume != nullptr || iso.why.empty()) {
    std::abort();  // a volume only when it is one, else why not
  }

  norvask::SectorFormat raw;
  norvask::SectorFormatOf(size % 2 == 0 ? "MODE1/2352" : "MODE2/2352", &raw);
  auto sectors = std::make_shared<norvask::RawSectorReader>(
      std::make_unique<norvask::MemoryBlockReader>(bytes), raw, size % 3, UINT64_MAX);
  const norvask::VolumeProbe dump = norvask::ProbeIso(sectors);
  if (dump.verdict == norvask::VolumeProbe::Verdict::kMine) WalkDisc(*dump.volume, room, size);

  norvask::CueDataTrack track;
  std::string why;
  const std::string_view text(reinterpret_cast<const char*>(data),
                              std::min(size, norvask::kMaxCueSheetBytes));
  if (norvask::ParseCueSheet(text, &track, &why) == norvask::CueParse::kOk &&
      (track.file.empty() || (track.has_end && track.end_sector <= track.first_sector)))
    std::abort();
  return 0;
}
