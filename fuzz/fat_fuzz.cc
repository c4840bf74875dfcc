// libFuzzer target: any bytes as a disk image, opened as a FAT volume and
// walked the way the listing walks a drive. It must never crash, hang, read
// outside the input, or deliver a name that is not a usable 8.3 name.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/fat/block_reader.h"
#include "platform/fat/fat_volume.h"

namespace {

void CheckName(const norvask::VolumeEntry& e) {
  if (e.name_len == 0 || e.name_len > 12) std::abort();
  for (int k = 0; k < e.name_len; ++k) {
    const auto c = static_cast<unsigned char>(e.name[k]);
    if (c < 0x20 || c == 0x7F || (c != 0 && std::strchr("\"*+,/:;<=>?[\\]|", c) != nullptr)) std::abort();
  }
}

void WalkVolume(norvask::Volume& volume) {
  if (volume.Ready() != 0) {
    if (volume.CheckDir("") == 0) std::abort();
    return;
  }
  std::vector<std::string> stack{""};
  int budget = 2000;  // directories per input: keeps each run short
  norvask::VolumeEntry e;
  while (!stack.empty() && budget-- > 0) {
    const std::string dir = stack.back();
    stack.pop_back();
    if (volume.CheckDir(dir) != 0 || volume.OpenDir(dir) != 0) std::abort();  // it was listed
    while (volume.NextEntry(&e) == 0) {
      CheckName(e);
      if (e.attr == norvask::kAttrDirectory && e.name[0] != '.' && dir.size() + 1 + e.name_len <= 253 &&
          stack.size() < 100)
        stack.push_back(dir + "\\" + std::string(e.Name()));
    }
  }
  volume.CheckDir("\\NO\\SUCH\\DIR");
  const norvask::VolumeSpace space = volume.Space();
  if (space.total < 0 || space.free > space.total) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  for (const int partition : {0, 1 + static_cast<int>(size % 4)}) {
    auto volume =
        norvask::OpenFatVolumeOn(std::make_unique<norvask::MemoryBlockReader>(bytes), partition, nullptr);
    WalkVolume(*volume);
  }
  return 0;
}
