/*
 * Presents the user data of a run of sectors as one flat medium, turning each 2048-byte step of
 * the offset into a whole sector of the base. The constructor and FromByte settle start_ and
 * count_, clipped to the base, and ReadAt relies on them. It fetches up to kBatch sectors into
 * batch_, which later reads reuse, so calls on one reader must not overlap.
 */
#include "platform/media/raw_sector_reader.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

namespace norvask {

bool SectorFormatOf(std::string_view mode, SectorFormat* out) {
  struct Known {
    std::string_view mode;
    SectorFormat format;
  };
  static constexpr Known kKnown[] = {
      {"MODE1/2048", {2048, 0}},
      {"MODE1/2352", {2352, 16}},
      {"MODE2/2352", {2352, 24}},
      {"MODE2/2336", {2336, 8}},
  };
  const auto* known = std::ranges::find(kKnown, mode, &Known::mode);
  if (known == std::end(kKnown)) return false;
  *out = known->format;
  return true;
}

RawSectorReader::RawSectorReader(std::unique_ptr<BlockReader> base, SectorFormat format, uint64_t first,
                                 uint64_t count)
    : base_(std::move(base)), format_(format) {
  const uint64_t held = base_->Size() / format_.sector_bytes;
  // A first sector past the end leaves count_ at 0, an empty medium, and held - first cannot wrap
  // around.
  if (first < held) {
    start_ = first * format_.sector_bytes;
    count_ = std::min(count, held - first);
  }
}

std::unique_ptr<RawSectorReader> RawSectorReader::FromByte(std::unique_ptr<BlockReader> base,
                                                           SectorFormat format, uint64_t start,
                                                           uint64_t count) {
  auto reader = std::make_unique<RawSectorReader>(std::move(base), format, 0, 0);
  const uint64_t size = reader->base_->Size();
  reader->start_ = start;
  // Only whole sectors count: 5000 bytes left in sectors of 2352 give 2.
  reader->count_ = start < size ? std::min(count, (size - start) / format.sector_bytes) : 0;
  return reader;
}

int64_t RawSectorReader::ReadAt(uint64_t offset, void* buf, size_t n) {
  auto* out = static_cast<uint8_t*>(buf);
  size_t done = 0;
  while (done < n) {
    const uint64_t at = offset + done;
    const uint64_t sector = at / 2048;
    if (sector >= count_) break;
    if (!batch_) batch_ = std::make_unique<uint8_t[]>(static_cast<size_t>(kBatch) * format_.sector_bytes);
    if (sector < batch_first_ || sector >= batch_first_ + batch_count_) {
      const uint64_t want = std::min<uint64_t>(kBatch, count_ - sector);
      const size_t bytes = static_cast<size_t>(want) * format_.sector_bytes;
      const int64_t got = base_->ReadAt(start_ + sector * format_.sector_bytes, batch_.get(), bytes);
      // An error after some bytes were copied gives the short count instead.
      if (got < 0) return done == 0 ? got : static_cast<int64_t>(done);
      batch_first_ = sector;
      // A short read keeps only its whole sectors.
      batch_count_ = static_cast<uint64_t>(got) / format_.sector_bytes;
      if (batch_count_ == 0) break;
    }
    // In MODE1/2352, offset 5000 is byte 904 of sector 2, so its data lies 2 * 2352 + 16 + 904 =
    // 5624 bytes after start_.
    const auto within = static_cast<size_t>(at % 2048);
    const size_t take = std::min<size_t>(2048 - within, n - done);
    const uint8_t* data = batch_.get() + static_cast<size_t>(sector - batch_first_) * format_.sector_bytes +
                          format_.data_offset + within;
    std::memcpy(out + done, data, take);
    done += take;
  }
  return static_cast<int64_t>(done);
}

}  // namespace norvask
