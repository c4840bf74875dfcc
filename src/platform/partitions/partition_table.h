// The partition table of a disk: a master boot record with its primary
// partitions and the logical drives of an extended partition, or a GUID
// partition table behind its protective master boot record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/media/block_reader.h"

namespace norvask {

enum class PartitionScheme : uint8_t { kNone, kMbr, kGpt };

struct Partition {
  int number = 0;        // as Linux numbers them: MBR 1-4 primary, 5.. logical; GPT the entry from 1
  bool logical = false;  // a logical drive of an extended partition
  uint64_t start = 0;    // bytes from the start of the disk
  uint64_t length = 0;   // bytes
};

struct PartitionTable {
  PartitionScheme scheme = PartitionScheme::kNone;
  // Every partition that can hold a file system, in number order; extended
  // partitions themselves and the protective entry are never among them.
  std::vector<Partition> partitions;
  // Why the table is not whole (a broken chain of logical drives, a damaged
  // GPT whose backup was used): one line, or empty.
  std::string damage;
};

// The most partitions that are read: GPT entries, and logical drives.
inline constexpr int kMaxPartitionNumber = 1024;

// Reads the partition table at the start of `reader`. scheme is kNone when
// sector 0 holds no partition table; a GPT disk whose GPT (and its backup) is
// damaged gives kGpt with no partitions and the damage said.
PartitionTable ReadPartitionTable(BlockReader& reader);

// The partition numbered `number` of the table, or nullptr.
const Partition* FindPartition(const PartitionTable& table, int number);

}  // namespace norvask
