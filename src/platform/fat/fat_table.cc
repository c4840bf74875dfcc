/*
 * Answers two questions from the allocation table: which cluster follows a given one, and how many
 * clusters are free. Chain steps go through eight cached 8 KiB windows that share one buffer,
 * replaced by least recent use. Next first tries the window used last, then falls back to Entry,
 * which finds or loads a window through WindowFor. The free count bypasses that cache: it reads
 * the table once in large chunks of its own, so it evicts no window a chain is using.
 */
#include "platform/fat/fat_table.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace norvask {
namespace {

// The free (zero) entries k = from .. count-1 of `bits`-bit FAT entries at p.
int64_t CountFree(const uint8_t* p, uint64_t from, uint64_t count, uint32_t bits) {
  int64_t free = 0;
  if (bits == 12) {
    // k counts from the chunk's start, so its parity picks the right half of a pair only if the
    // chunk begins on an even entry. Entry 3 starts at byte 4 and takes the high 12 bits of bytes
    // 4 and 5.
    for (uint64_t k = from; k < count; ++k) {
      const uint8_t* e = p + k * 3 / 2;
      const uint32_t pair = e[0] | (e[1] << 8);
      free += ((k & 1) != 0 ? pair >> 4 : pair & 0xFFF) == 0 ? 1 : 0;
    }
  } else if (bits == 16) {
    for (uint64_t k = from; k < count; ++k) {
      uint16_t e = 0;
      std::memcpy(&e, p + 2 * k, 2);  // zero reads alike in either byte order
      free += e == 0 ? 1 : 0;
    }
  } else {
    // The top four bits are reserved: 0x0FFFFFFF in the entry's own order.
    const uint32_t low28 = std::endian::native == std::endian::little ? 0x0FFFFFFFu : 0xFFFFFF0Fu;
    uint64_t k = from;
#if defined(__SSE2__)
    // Four entries a step, each lane counting its own (a chunk holds far
    // fewer than 2^31 entries).
    const __m128i mask = _mm_set1_epi32(static_cast<int>(low28));
    __m128i lanes = _mm_setzero_si128();
    for (; k + 4 <= count; k += 4) {
      __m128i x;
      std::memcpy(&x, p + 4 * k, sizeof x);
      // A matching lane compares as -1, so subtracting it adds one to that lane's count.
      lanes = _mm_sub_epi32(lanes, _mm_cmpeq_epi32(_mm_and_si128(x, mask), _mm_setzero_si128()));
    }
    uint32_t counted[4];
    std::memcpy(counted, &lanes, sizeof counted);
    free += static_cast<int64_t>(counted[0]) + counted[1] + counted[2] + counted[3];
#endif
    for (; k < count; ++k) {
      uint32_t e = 0;
      std::memcpy(&e, p + 4 * k, 4);
      free += (e & low28) == 0 ? 1 : 0;
    }
  }
  return free;
}

}  // namespace

FatTable::FatTable(BlockReader& reader, const FatGeometry& geometry)
    : reader_(reader),
      geometry_(geometry),
      bytes_(std::make_unique_for_overwrite<uint8_t[]>(size_t{kWindows} * kWindowBytes)) {}

// The caller must pass an offset below fat_bytes, or the subtraction that sizes the read would
// wrap. The pointer returned holds only until a later miss reuses its slot.
const uint8_t* FatTable::WindowFor(uint64_t offset, uint32_t* length) {
  const uint64_t index = offset / kWindowBytes;
  // A chain mostly goes on in the window of its last step.
  if (Window& w = windows_[last_]; w.index == index) {
    w.last_use = ++clock_;
    *length = w.length;
    return bytes_.get() + last_ * kWindowBytes;
  }
  Window* victim = windows_.data();
  for (Window& w : windows_) {
    if (w.index == index) {
      w.last_use = ++clock_;
      *length = w.length;
      last_ = static_cast<size_t>(&w - windows_.data());
      return bytes_.get() + last_ * kWindowBytes;
    }
    // Windows not yet filled have last_use 0, so they are taken before any loaded one is evicted.
    if (w.last_use < victim->last_use) victim = &w;
  }
  uint8_t* slot = bytes_.get() + (victim - windows_.data()) * kWindowBytes;
  const uint64_t start = index * kWindowBytes;
  const auto want = static_cast<uint32_t>(std::min<uint64_t>(kWindowBytes, geometry_.fat_bytes - start));
  // The slot is disowned before the read, since a failed read may leave it partly overwritten; its
  // old index must not match then.
  victim->index = UINT64_MAX;
  if (!reader_.ReadExact(geometry_.fat_offset + start, slot, want)) return nullptr;
  victim->index = index;
  victim->length = want;
  victim->last_use = ++clock_;
  last_ = static_cast<size_t>(victim - windows_.data());
  *length = want;
  return slot;
}

bool FatTable::Byte(uint64_t offset, uint8_t* out) {
  if (offset >= geometry_.fat_bytes) return false;
  uint32_t length = 0;
  const uint8_t* w = WindowFor(offset, &length);
  const uint64_t at = offset % kWindowBytes;
  if (w == nullptr || at >= length) return false;
  *out = w[at];
  return true;
}

uint32_t FatTable::Entry(uint32_t c) {
  switch (geometry_.type) {
    case FatType::kFat12: {
      const uint64_t at = c + c / 2;
      uint8_t lo = 0;
      uint8_t hi = 0;
      // The two bytes are fetched separately because an entry can straddle windows: cluster 5461
      // starts at byte 8191, the last of window 0, and ends in window 1.
      if (!Byte(at, &lo) || !Byte(at + 1, &hi)) return kEnd;
      const uint32_t pair = lo | (hi << 8);
      return (c & 1) != 0 ? pair >> 4 : pair & 0xFFF;
    }
    case FatType::kFat16:
    case FatType::kFat32: {
      const uint32_t width = geometry_.type == FatType::kFat16 ? 2 : 4;
      const uint64_t at = static_cast<uint64_t>(c) * width;
      uint32_t length = 0;
      // Entries of 2 or 4 bytes divide the window size evenly, so one window holds the whole
      // entry.
      const uint8_t* w = at + width <= geometry_.fat_bytes ? WindowFor(at, &length) : nullptr;
      const uint64_t in = at % kWindowBytes;
      if (w == nullptr || in + width > length) return kEnd;
      const uint8_t* p = w + in;
      if (width == 2) return p[0] | (p[1] << 8);
      return (p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24)) & 0x0FFFFFFF;
    }
  }
  return kEnd;
}

uint32_t FatTable::Next(uint32_t c) {
  uint32_t next = 0;
  if (geometry_.type != FatType::kFat12) {
    // A 16- or 32-bit entry in the window of the last step, the common
    // case, read without looking through the cache.
    const uint32_t width = geometry_.type == FatType::kFat16 ? 2 : 4;
    const uint64_t at = static_cast<uint64_t>(c) * width;
    const uint64_t in = at % kWindowBytes;
    // A window never loaded, or whose load failed, has index UINT64_MAX and cannot match here.
    if (Window& w = windows_[last_]; w.index == at / kWindowBytes && in + width <= w.length) {
      w.last_use = ++clock_;
      const uint8_t* p = bytes_.get() + last_ * kWindowBytes + in;
      next = width == 2
                 ? p[0] | (p[1] << 8)
                 : (p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24)) & 0x0FFFFFFF;
      return geometry_.ValidCluster(next) ? next : kEnd;
    }
  }
  next = Entry(c);
  // Free, bad and end marks all lie outside the valid cluster range, as does Entry's kEnd on a
  // failed read, so one range check ends the chain for each.
  return geometry_.ValidCluster(next) ? next : kEnd;
}

int64_t FatTable::FreeClusters() {
  // A failed count is remembered as -1 too, so the read is not tried again.
  if (free_clusters_ != -2) return free_clusters_;
  // Windows of a multiple of 3 bytes keep FAT12 entry pairs whole.
  constexpr uint32_t kChunk = 3 * 4 * 5461;  // 65532 bytes
  const auto chunk = std::make_unique_for_overwrite<uint8_t[]>(kChunk);
  const uint32_t bits = geometry_.type == FatType::kFat12 ? 12 : geometry_.type == FatType::kFat16 ? 16 : 32;
  const uint64_t end = static_cast<uint64_t>(geometry_.MaxCluster()) + 1;  // entries 0 .. max cluster
  int64_t free = 0;
  for (uint64_t first = 0; first < end;) {
    // For FAT12 this is 43688 entries, an even number filling exactly 65532 bytes, so the next
    // chunk starts on a byte boundary and an even entry.
    const uint64_t per_chunk = kChunk * 8 / bits;
    const uint64_t count = std::min(per_chunk, end - first);
    const uint64_t offset = first * bits / 8;
    // Rounding up covers a last FAT12 entry that ends mid-byte: 5 entries are 60 bits, read as 8
    // bytes.
    const auto bytes = static_cast<size_t>((count * bits + 7) / 8);
    if (!reader_.ReadExact(geometry_.fat_offset + offset, chunk.get(), bytes)) return free_clusters_ = -1;
    // Entries 0 and 1 are not clusters; a chunk starts on a whole entry.
    const uint64_t from = first < 2 ? 2 - first : 0;
    free += CountFree(chunk.get(), from, count, bits);
    first += count;
  }
  return free_clusters_ = free;
}

}  // namespace norvask
