// libFuzzer target: any bytes as a disk image, opened as a FAT volume and
// walked the way the listing walks a drive: each subdirectory entered as the
// entry that led to it, each given out once. It must never crash, hang, read
// outside the input, deliver a name that is not a usable 8.3 name, or enter
// more directories than the volume has clusters. The walk has no bound of its
// own: the fuzzer's time limit (run.sh) stands for the hang.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/drives/drive_open.h"
#include "platform/media/block_reader.h"

namespace {

void CheckName(const norvask::VolumeEntry& e) {
  if (e.name_len == 0 || e.name_len > 12) std::abort();
  for (int k = 0; k < e.name_len; ++k) {
    const auto c = static_cast<unsigned char>(e.name[k]);
    if (c < 0x20 || c == 0x7F || (c != 0 && std::strchr("\"*+,/:;<=>?[\\]|", c) != nullptr)) std::abort();
  }
}

struct Pending {
  std::string dir;
  norvask::DirId id;
};

// Walks the whole tree. Below the root it may enter one directory for each
// cluster of the volume at most, and one for the empty directory that stands
// for clusters outside it.
// The entries come in batches of `room` (1 to 32), as the directory search
// asks for them.
void WalkVolume(norvask::Volume& volume, size_t room) {
  if (volume.Ready() != norvask::kOk) {
    if (volume.CheckDir("") == norvask::kOk) std::abort();
    return;
  }
  const norvask::VolumeSpace space = volume.Space();
  if (space.total < 0 || space.free > space.total) std::abort();
  const uint64_t most = static_cast<uint64_t>(space.total) / 512 + 1;  // clusters hold 512 bytes or more
  std::vector<Pending> stack;
  Pending at{"", {}};
  const norvask::DirId* id = nullptr;  // the root, by its path
  uint64_t entered = 0;
  norvask::VolumeEntry batch[32];
  for (;;) {
    if (volume.CheckDir(at.dir, id) != norvask::kOk || volume.OpenDir(at.dir, id) != norvask::kOk)
      std::abort();  // it was found
    size_t count = 0;
    while (volume.NextEntries(batch, room, &count) == norvask::kOk) {
      if (count == 0 || count > room) std::abort();
      for (size_t k = 0; k < count; ++k) {
        const norvask::VolumeEntry& e = batch[k];
        CheckName(e);
        // As the directory search delivers it and the walk stacks it: never a
        // path that would not fit, a directory given out before, or more than
        // 100 pending.
        if (e.attr != norvask::kAttrDirectory || e.name[0] == '.') continue;
        if (2 + at.dir.size() + 1 + e.name_len + 4 > 255 || !volume.Claim(e.dir)) continue;
        if (stack.size() < 100) stack.push_back({at.dir + "\\" + std::string(e.Name()), e.dir});
      }
    }
    if (stack.empty()) break;
    at = stack.back();
    stack.pop_back();
    id = &at.id;
    if (++entered > most) std::abort();  // a directory entered twice
  }
  volume.CheckDir("\\NO\\SUCH\\DIR");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  for (const int partition : {0, 1 + static_cast<int>(size % 4)}) {
    auto volume = norvask::norvask::OpenVolumeOn(std::make_shared<norvask::MemoryBlockReader>(bytes),
                                                 norvask::PartitionChoice::Number(partition), nullptr);
    WalkVolume(*volume, 1 + size % 32);
  }
  return 0;
}
