// The 2048-byte user data of a run of raw CD sectors, read as one medium:
// the data track of a BIN/CUE, CloneCD, Alcohol or Nero dump.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/media/block_reader.h"

namespace norvask {

// How a track stores its sectors: bytes per sector and where the 2048 bytes
// of user data begin in each.
struct SectorFormat {
  uint32_t sector_bytes = 2048;
  uint32_t data_offset = 0;
};

// The formats of the data tracks: MODE1/2048, MODE1/2352 (12 sync bytes and a
// 4-byte header before the data), MODE2/2352 (XA form 1: the header and an
// 8-byte subheader), MODE2/2336 (the subheader only). A raw sector followed
// by 96 bytes of subchannel is 2448 bytes, its data where the 2352's is.
bool SectorFormatOf(std::string_view mode, SectorFormat* out);

class RawSectorReader final : public BlockReader {
 public:
  // Sectors [first, first + count) of base in `format`, clipped to base.
  RawSectorReader(std::unique_ptr<BlockReader> base, SectorFormat format, uint64_t first, uint64_t count);
  // The same from byte `start` of base on, where a descriptor puts a track at
  // an offset that is no multiple of its sector size.
  static std::unique_ptr<RawSectorReader> FromByte(std::unique_ptr<BlockReader> base, SectorFormat format,
                                                   uint64_t start, uint64_t count);

  int64_t ReadAt(uint64_t offset, void* buf, size_t n) override;
  [[nodiscard]] uint64_t Size() const override { return count_ * 2048; }

 private:
  static constexpr uint32_t kBatch = 32;  // sectors fetched in one read

  std::unique_ptr<BlockReader> base_;
  SectorFormat format_;
  uint64_t start_ = 0;  // the byte of base where sector 0 begins
  uint64_t count_ = 0;
  std::unique_ptr<uint8_t[]> batch_;
  uint64_t batch_first_ = 0;  // the sector batch_ starts at
  uint64_t batch_count_ = 0;  // sectors held
};

}  // namespace norvask
