// The layout of a FAT volume, read from its boot sector and checked.
#pragma once

#include <cstdint>
#include <string>

#include "platform/media/block_reader.h"

namespace norvask {

enum class FatType : uint8_t { kFat12, kFat16, kFat32 };

// Where everything of one FAT volume lies, in bytes from the volume's start.
// Every figure has been checked against the others and against the medium.
struct FatGeometry {
  FatType type = FatType::kFat12;
  uint32_t bytes_per_sector = 0;
  uint32_t cluster_bytes = 0;
  uint32_t cluster_count = 0;  // data clusters: numbers 2 .. cluster_count + 1
  uint64_t fat_offset = 0;     // the FAT in use (normally the first copy)
  uint64_t fat_bytes = 0;      // bytes of one FAT copy
  uint64_t root_offset = 0;    // FAT12/16: the fixed root directory area
  uint32_t root_entries = 0;   // FAT12/16: its entry count
  uint32_t root_cluster = 0;   // FAT32: first cluster of the root directory
  uint64_t data_offset = 0;    // cluster 2

  [[nodiscard]] uint32_t MaxCluster() const { return cluster_count + 1; }
  [[nodiscard]] bool ValidCluster(uint32_t c) const { return c >= 2 && c <= MaxCluster(); }
  [[nodiscard]] uint64_t ClusterOffset(uint32_t c) const {
    return data_offset + static_cast<uint64_t>(c - 2) * cluster_bytes;
  }
};

// Reads and checks the boot sector at the start of `reader`. False with *why
// (one line) when it holds no FAT file system that can be read.
bool ReadFatGeometry(BlockReader& reader, FatGeometry* geometry, std::string* why);

}  // namespace norvask
