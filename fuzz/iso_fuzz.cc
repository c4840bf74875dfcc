// libFuzzer target: any bytes as a CD image, opened as an ISO 9660 volume and
// walked the way the listing walks a drive, then read again as the raw
// sectors of a BIN dump, and as a CUE sheet. It must never crash, hang, read
// outside the input, or deliver a name that is not a usable 8.3 name.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drives/drive_open.h"
#include "platform/media/block_reader.h"
#include "platform/media/cue_sheet.h"
#include "platform/media/raw_sector_reader.h"

namespace {

void CheckEntry(const norvask::VolumeEntry& e) {
  if (e.name_len == 0 || e.name_len > 12) std::abort();
  const bool label = (e.attr & norvask::kAttrVolume) != 0;
  for (int k = 0; k < e.name_len; ++k) {
    const auto c = static_cast<unsigned char>(e.name[k]);
    if (c < 0x20 || c == 0x7F || (c != 0 && std::strchr("\"*+,/:;<=>?[\\]|", c) != nullptr)) std::abort();
    if (c == ' ' && !label) std::abort();
  }
  if (!label && e.attr != 0x21 && e.attr != 0x23 && (e.attr & ~0x06) != 0x10) std::abort();
}

void WalkVolume(norvask::Volume& volume) {
  if (volume.Ready() != norvask::kOk) {
    if (volume.CheckDir("") == norvask::kOk) std::abort();
    return;
  }
  std::vector<std::string> stack{""};
  int budget = 2000;  // directories per input: keeps each run short
  norvask::VolumeEntry e;
  while (!stack.empty() && budget-- > 0) {
    const std::string dir = stack.back();
    stack.pop_back();
    if (volume.CheckDir(dir) != norvask::kOk || volume.OpenDir(dir) != norvask::kOk)
      std::abort();  // it was listed
    while (volume.NextEntry(&e) == norvask::kOk) {
      CheckEntry(e);
      if (e.attr == norvask::kAttrDirectory && e.name[0] != '.' && dir.size() + 1 + e.name_len <= 253 &&
          stack.size() < 100)
        stack.push_back(dir + "\\" + std::string(e.Name()));
    }
  }
  volume.CheckDir("\\NO\\SUCH\\DIR");
  const norvask::VolumeSpace space = volume.Space();
  if (space.total < 0 || space.free != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  auto iso = norvask::norvask::OpenVolumeOn(std::make_shared<norvask::MemoryBlockReader>(bytes),
                                            norvask::PartitionChoice::Automatic(), nullptr);
  WalkVolume(*iso);

  norvask::SectorFormat raw;
  norvask::SectorFormatOf(size % 2 == 0 ? "MODE1/2352" : "MODE2/2352", &raw);
  auto sectors = std::make_unique<norvask::RawSectorReader>(
      std::make_unique<norvask::MemoryBlockReader>(bytes), raw, size % 3, UINT64_MAX);
  auto dump = norvask::OpenIsoVolumeOn(std::move(sectors), nullptr);
  WalkVolume(*dump);

  norvask::CueDataTrack track;
  std::string why;
  const std::string_view text(reinterpret_cast<const char*>(data),
                              std::min(size, norvask::kMaxCueSheetBytes));
  if (norvask::ParseCueSheet(text, &track, &why) == norvask::CueParse::kOk &&
      (track.file.empty() || (track.has_end && track.end_sector <= track.first_sector)))
    std::abort();
  return 0;
}
