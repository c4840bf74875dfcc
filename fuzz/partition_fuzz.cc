// libFuzzer target: any bytes as a partitioned disk. The partition table is
// read; every partition it gives must have a number in order and a length,
// and the volume in each is walked as the FAT target walks one.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "fuzz_walk.h"
#include "platform/drives/drive_open.h"
#include "platform/media/block_reader.h"
#include "platform/partitions/partition_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  norvask::MemoryBlockReader reader(bytes);
  const norvask::PartitionTable table = norvask::ReadPartitionTable(reader);
  int last = 0;
  for (const norvask::Partition& p : table.partitions) {
    if (p.number <= last || p.number > norvask::kMaxPartitionNumber || p.length == 0) std::abort();
    last = p.number;
  }
  if (table.scheme == norvask::PartitionScheme::kNone && !table.partitions.empty()) std::abort();
  int budget = 8;  // volumes per input
  for (const norvask::Partition& p : table.partitions) {
    if (budget-- == 0) break;
    auto volume = norvask::OpenVolumeOn(std::make_shared<norvask::MemoryBlockReader>(bytes),
                                        norvask::PartitionChoice::Number(p.number), nullptr);
    norvask::fuzzing::WalkSoundly(*volume, 1 + size % 32, size);
  }
  return 0;
}
