// Boot sector and partition table of a FAT volume. All fields little-endian.
//
// Boot sector (the first sector of the volume):
//
//   offset size  field
//   ------ ----  -----------------------------------------------------------
//      0     3   jump to the boot code
//      3     8   name of the formatting system
//     11     2   bytes per sector: 512, 1024, 2048 or 4096
//     13     1   sectors per cluster: a power of two, 1 to 128
//     14     2   reserved sectors (this sector included): at least 1
//     16     1   number of FATs: at least 1
//     17     2   root directory entries (FAT12/16; 0 on FAT32)
//     19     2   total sectors, 16-bit (0: the 32-bit field holds it)
//     21     1   media descriptor: 0xF0 or 0xF8 to 0xFF
//     22     2   sectors per FAT, 16-bit (0: the FAT32 layout below)
//     24     4   sectors per track, heads (geometry, unused)
//     28     4   hidden sectors before the volume (unused)
//     32     4   total sectors, 32-bit
//   FAT32 layout only:
//     36     4   sectors per FAT, 32-bit
//     40     2   flags: bit 7 set = only the FAT numbered in bits 0-3 is in use
//     42     2   version
//     44     4   first cluster of the root directory
//     48     2   sector of the free-space hint (not trusted, not used)
//    510     2   0x55 0xAA
//
// The volume, in sectors from its start:
//
//   +----------+-------+-------+-- ... --+---------------+---------------------+
//   | reserved | FAT 1 | FAT 2 |         | root directory | data: cluster 2, 3, |
//   | sectors  |       |       |         | (FAT12/16 only)| ... up to the end   |
//   +----------+-------+-------+-- ... --+---------------+---------------------+
//
// The count of data clusters alone decides the FAT type: below 4085 FAT12,
// below 65525 FAT16, else FAT32. A boot sector whose 16-bit FAT size is 0 has
// the FAT32 layout (root directory in a cluster chain) whatever the count.
#include "platform/fat/fat_geometry.h"

#include <array>

#include "platform/byte_order.h"

namespace norvask {
namespace {

constexpr uint32_t kMaxFat12Clusters = 4084;
constexpr uint32_t kMaxFat16Clusters = 65524;
constexpr uint32_t kMaxFat32Clusters = 0x0FFFFFF5;  // numbers stay below the reserved values

bool PowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The fields of the boot sector, before any figure is derived from them.
struct BootFields {
  uint32_t bytes_per_sector, sectors_per_cluster, reserved, fats, root_entries;
  uint32_t media, fat16_size, fat32_size, flags, root_cluster;
  uint64_t total;
};

BootFields Decode(const uint8_t* b) {
  BootFields f{};
  f.bytes_per_sector = Le16(b + 11);
  f.sectors_per_cluster = b[13];
  f.reserved = Le16(b + 14);
  f.fats = b[16];
  f.root_entries = Le16(b + 17);
  f.total = Le16(b + 19) != 0 ? Le16(b + 19) : Le32(b + 32);
  f.media = b[21];
  f.fat16_size = Le16(b + 22);
  f.fat32_size = Le32(b + 36);
  f.flags = Le16(b + 40);
  f.root_cluster = Le32(b + 44);
  return f;
}

// The first failed check of the raw fields, or nullptr.
const char* CheckFields(const BootFields& f) {
  if (f.bytes_per_sector < 512 || f.bytes_per_sector > 4096 || !PowerOfTwo(f.bytes_per_sector))
    return "bytes per sector is not 512, 1024, 2048 or 4096";
  if (!PowerOfTwo(f.sectors_per_cluster)) return "sectors per cluster is not a power of two";
  if (f.reserved == 0) return "no reserved sectors";
  if (f.fats == 0) return "no FAT";
  if (f.media != 0xF0 && f.media < 0xF8) return "unknown media descriptor";
  if (f.total == 0) return "total sector count is 0";
  const uint32_t fat_size = f.fat16_size != 0 ? f.fat16_size : f.fat32_size;
  if (fat_size == 0) return "FAT size is 0";
  if (f.fat16_size != 0 && f.root_entries == 0) return "no root directory entries";
  return nullptr;
}

// Derives the layout from checked fields into *g: nullptr, or the reason the
// figures do not make a FAT volume that fits in `size` bytes.
const char* Derive(const BootFields& f, uint64_t size, FatGeometry* g) {
  const bool fat32_layout = f.fat16_size == 0;
  const uint64_t bps = f.bytes_per_sector;
  const uint64_t fat_sectors = fat32_layout ? f.fat32_size : f.fat16_size;
  const uint64_t root_sectors = (static_cast<uint64_t>(f.root_entries) * 32 + bps - 1) / bps;
  const uint64_t data_sector = f.reserved + f.fats * fat_sectors + root_sectors;
  if (data_sector >= f.total) return "no FAT file system: no room for data after the FATs and root directory";
  const uint64_t clusters = (f.total - data_sector) / f.sectors_per_cluster;
  if (clusters == 0) return "no FAT file system: no data cluster";
  FatType type = FatType::kFat32;
  if (!fat32_layout) {
    if (clusters > kMaxFat16Clusters) return "no FAT file system: too many clusters for a 16-bit FAT layout";
    type = clusters <= kMaxFat12Clusters ? FatType::kFat12 : FatType::kFat16;
  } else if (clusters > kMaxFat32Clusters) {
    return "no FAT file system: too many clusters";
  }
  const uint64_t entry_bits = type == FatType::kFat12 ? 12 : type == FatType::kFat16 ? 16 : 32;
  const uint64_t fat_bytes = fat_sectors * bps;
  if (((clusters + 2) * entry_bits + 7) / 8 > fat_bytes)
    return "no FAT file system: the FAT is too small for its clusters";
  const uint64_t data_offset = data_sector * bps;
  if (data_offset > size) return "truncated: the FATs and root directory do not fit in the image";
  g->type = type;
  g->bytes_per_sector = f.bytes_per_sector;
  g->cluster_bytes = f.bytes_per_sector * f.sectors_per_cluster;
  g->cluster_count = static_cast<uint32_t>(clusters);
  uint32_t active = 0;
  if (fat32_layout && (f.flags & 0x80) != 0 && (f.flags & 0x0F) < f.fats) active = f.flags & 0x0F;
  g->fat_offset = (f.reserved + active * fat_sectors) * bps;
  g->fat_bytes = fat_bytes;
  g->root_offset = (f.reserved + f.fats * fat_sectors) * bps;
  g->root_entries = fat32_layout ? 0 : f.root_entries;
  g->root_cluster = fat32_layout ? f.root_cluster : 0;
  g->data_offset = data_offset;
  if (fat32_layout && !g->ValidCluster(g->root_cluster))
    return "no FAT file system: the root directory cluster is out of range";
  return nullptr;
}

}  // namespace

bool ReadFatGeometry(BlockReader& reader, FatGeometry* g, std::string* why) {
  std::array<uint8_t, 512> boot{};
  const int64_t got = reader.Size() < boot.size() ? 0 : reader.ReadAt(0, boot.data(), boot.size());
  if (got != static_cast<int64_t>(boot.size())) {
    *why = got < 0              ? "the boot sector cannot be read"
           : reader.Size() == 0 ? "empty"
                                : "too short for a boot sector";
    return false;
  }
  const BootFields f = Decode(boot.data());
  if (const char* bad = CheckFields(f)) {
    *why = std::string("no FAT file system: ") + bad;
    return false;
  }
  FatGeometry derived;
  if (const char* bad = Derive(f, reader.Size(), &derived)) {
    *why = bad;
    return false;
  }
  *g = derived;
  return true;
}

}  // namespace norvask
