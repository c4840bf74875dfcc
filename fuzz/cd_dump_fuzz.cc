// Links norvask_media. libFuzzer target: any bytes as a CD dump's
// descriptor, the first byte choosing which (CUE sheet, CloneCD .ccd, Alcohol
// .mds, Nero image, raw sectors), the rest its input; then the track shown
// read through the track reader and the last-session finder. It must never
// crash, hang, allocate by a count it was given, or read outside the input.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/media/alcohol_image.h"
#include "platform/media/block_reader.h"
#include "platform/media/cd_track.h"
#include "platform/media/clone_cd.h"
#include "platform/media/cue_sheet.h"
#include "platform/media/nero_image.h"

namespace {

// Reads a few blocks of the track, as the ISO 9660 probe would.
void ReadTrack(const std::span<const uint8_t> bytes, const norvask::CdTrack& track) {
  auto reader = norvask::ShowLastSession(
      norvask::OpenCdTrack(std::make_unique<norvask::MemoryBlockReader>(bytes), track));
  uint8_t block[2048];
  for (const uint64_t at : {uint64_t{0}, uint64_t{16}, uint64_t{17}, reader->Size() / 2048 - 1}) {
    const int64_t got = reader->ReadAt(at * 2048, block, sizeof block);
    if (got > static_cast<int64_t>(sizeof block)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const uint8_t> bytes(data + 1, size - 1);
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::vector<norvask::CdTrack> tracks;
  std::string why;
  norvask::DumpParse parse = norvask::DumpParse::kNotMine;
  switch (data[0] % 5) {
    case 0: {
      norvask::CueDataTrack cue;
      if (text.size() <= norvask::kMaxCueSheetBytes &&
          norvask::ParseCueSheet(text, &cue, &why) == norvask::CueParse::kOk) {
        if (cue.file.empty() || (cue.has_end && cue.end_sector <= cue.first_sector)) std::abort();
        norvask::CdTrack track;
        track.data = true;
        track.format = cue.format;
        track.file_offset = cue.first_sector * cue.format.sector_bytes;
        ReadTrack(bytes, track);
      }
      return 0;
    }
    case 1:
      if (text.size() <= norvask::kMaxCloneCdBytes) parse = norvask::ParseCloneCd(text, &tracks, &why);
      break;
    case 2:
      parse = norvask::ParseMds(bytes, &tracks, &why);
      break;
    case 3: {
      norvask::MemoryBlockReader file(bytes);
      parse = norvask::ParseNrg(file, &tracks, &why);
      break;
    }
    default: {
      norvask::MemoryBlockReader file(bytes);
      norvask::CdTrack track;
      track.data = true;
      if (norvask::IsRawSectorDump(file, &track.format)) ReadTrack(bytes, track);
      return 0;
    }
  }
  if (parse == norvask::DumpParse::kBad && why.empty()) std::abort();
  if (parse != norvask::DumpParse::kOk) return 0;
  if (tracks.size() > norvask::kMaxCdTracks) std::abort();
  const norvask::CdTrack* shown = norvask::ShownTrack(tracks);
  if (shown == nullptr) std::abort();
  ReadTrack(bytes, *shown);
  return 0;
}
