// libFuzzer target: any bytes as a disk image, opened as a FAT volume (bare,
// or a partition chosen by the input) and walked the way the listing walks a
// drive: each subdirectory entered as the entry that led to it, each given
// out once. It must never crash, hang, read outside the input, deliver a name
// that is not a usable 8.3 name, or enter more directories than the volume
// has clusters. The walk has no bound of its own: the fuzzer's time limit
// (run.sh) stands for the hang.
#include <cstdint>
#include <memory>
#include <span>

#include "fuzz_walk.h"
#include "platform/drives/drive_open.h"
#include "platform/media/block_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  for (const int partition : {0, 1 + static_cast<int>(size % 4)}) {
    auto volume = norvask::OpenVolumeOn(std::make_shared<norvask::MemoryBlockReader>(bytes),
                                        norvask::PartitionChoice::Number(partition), nullptr);
    // Clusters hold 512 bytes or more: the volume's space bounds them.
    norvask::fuzzing::WalkSoundly(*volume, 1 + size % 32, 0);
  }
  return 0;
}
