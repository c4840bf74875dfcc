// The file allocation table of a FAT volume, read through a small cache of
// windows so that following a chain costs few reads and bounded memory.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/fat/fat_geometry.h"
#include "platform/media/block_reader.h"

namespace norvask {

class FatTable {
 public:
  // Value of Next() when the chain ends: end mark, free, bad or out-of-range
  // entry, or a FAT that cannot be read.
  static constexpr uint32_t kEnd = 0xFFFFFFFF;

  // Borrows reader and geometry, which must outlive the table.
  FatTable(BlockReader& reader, const FatGeometry& geometry);

  // The cluster that follows c in its chain, or kEnd. REQUIRES: c is valid.
  uint32_t Next(uint32_t c);

  // Count of free data clusters, or -1 when the FAT cannot be read; streamed
  // once in fixed windows and remembered.
  int64_t FreeClusters();

 private:
  static constexpr uint32_t kWindowBytes = 8 * 1024;
  static constexpr int kWindows = 8;

  struct Window {
    uint64_t index = UINT64_MAX;  // window number within the FAT
    uint64_t last_use = 0;
    uint32_t length = 0;  // bytes held (the last window may be short)
  };

  // Raw entry of cluster c, or kEnd when its bytes cannot be read.
  uint32_t Entry(uint32_t c);
  // The byte at offset within the FAT through the cache; false when unreadable.
  bool Byte(uint64_t offset, uint8_t* out);
  // The cached window holding offset, read on a miss; nullptr when unreadable.
  const uint8_t* WindowFor(uint64_t offset, uint32_t* length);

  BlockReader& reader_;
  const FatGeometry& geometry_;
  std::array<Window, kWindows> windows_{};
  std::unique_ptr<uint8_t[]> bytes_;  // kWindows * kWindowBytes
  uint64_t clock_ = 0;
  size_t last_ = 0;             // the window used last
  int64_t free_clusters_ = -2;  // -2 not counted yet
};

}  // namespace norvask
