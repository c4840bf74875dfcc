// Partition tables. All fields little-endian.
//
// Master boot record (sector 0 of a partitioned disk, 512-byte sectors):
//
//    446    64   four partition entries of 16 bytes:
//                  +0 status (0x00 or 0x80)  +4 type  +8 first sector (4)
//                  +12 sector count (4)
//    510     2   0x55 0xAA
//
// An entry of type 0x05, 0x0F or 0x85 is an extended partition: its first
// sector holds an extended boot record laid out as the MBR, whose entry 1 is
// a logical drive (first sector counted from this record) and whose entry 2,
// when of an extended type, points to the next record (first sector counted
// from the start of the extended partition). The chain ends at a record
// whose entry 2 is empty.
//
// An entry of type 0xEE is the protective entry of a GUID partition table,
// whose header lies in the next sector (512 or 4096 bytes a sector):
//
//      0     8   "EFI PART"
//     12     4   header size (92 or more, at most a sector)
//     16     4   CRC-32 of the header with this field taken as 0
//     24     8   the sector of this header
//     32     8   the sector of the other header (the backup is the last sector)
//     72     8   first sector of the entry array
//     80     4   number of entries
//     84     4   size of one entry (128, or a larger multiple of 8)
//     88     4   CRC-32 of the entry array
//
// Entry: +0 type GUID (16 bytes, all zero when the entry is unused),
// +16 unique GUID, +32 first sector (8), +40 last sector, inclusive (8).
#include "platform/partitions/partition_table.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "platform/byte_order.h"

namespace norvask {
namespace {

constexpr uint64_t kMbrSector = 512;

bool IsExtended(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

uint32_t Crc32(const uint8_t* p, size_t n) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

using Sector = std::array<uint8_t, kMbrSector>;

bool ReadBootRecord(BlockReader& reader, uint64_t sector, Sector* out) {
  return reader.ReadExact(sector * kMbrSector, out->data(), out->size()) && (*out)[510] == 0x55 &&
         (*out)[511] == 0xAA;
}

struct MbrEntry {
  uint8_t status, type;
  uint64_t first, count;
};

MbrEntry EntryOf(const Sector& s, int k) {
  const uint8_t* e = s.data() + 446 + static_cast<ptrdiff_t>(16 * k);
  return {e[0], e[4], Le32(e + 8), Le32(e + 12)};
}

bool Used(const MbrEntry& e) { return e.type != 0 && e.count != 0 && (e.status == 0 || e.status == 0x80); }

// One GPT header and its entries, checked; false when anything is amiss.
bool ReadGpt(BlockReader& reader, uint64_t sector_bytes, uint64_t lba, PartitionTable* table,
             uint64_t* other_lba) {
  std::vector<uint8_t> header(sector_bytes);
  if (lba > std::numeric_limits<uint64_t>::max() / sector_bytes ||
      !reader.ReadExact(lba * sector_bytes, header.data(), header.size()) ||
      std::memcmp(header.data(), "EFI PART", 8) != 0)
    return false;
  *other_lba = Le64(&header[32]);
  const uint32_t size = Le32(&header[12]);
  if (size < 92 || size > sector_bytes || Le64(&header[24]) != lba) return false;
  const uint32_t crc = Le32(&header[16]);
  std::memset(&header[16], 0, 4);
  if (Crc32(header.data(), size) != crc) return false;
  const uint64_t array_lba = Le64(&header[72]);
  const uint32_t count = Le32(&header[80]);
  const uint32_t entry_bytes = Le32(&header[84]);
  if (count > kMaxPartitionNumber || entry_bytes < 128 || entry_bytes % 8 != 0 || entry_bytes > 4096 ||
      array_lba > std::numeric_limits<uint64_t>::max() / sector_bytes)
    return false;
  std::vector<uint8_t> entries(static_cast<size_t>(count) * entry_bytes);
  if (!reader.ReadExact(array_lba * sector_bytes, entries.data(), entries.size()) ||
      Crc32(entries.data(), entries.size()) != Le32(&header[88]))
    return false;
  const uint64_t max_lba = std::numeric_limits<uint64_t>::max() / sector_bytes - 1;
  table->partitions.clear();
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = entries.data() + static_cast<size_t>(i) * entry_bytes;
    static constexpr uint8_t kUnused[16] = {};
    if (std::memcmp(e, kUnused, 16) == 0) continue;
    const uint64_t first = Le64(e + 32);
    const uint64_t last = Le64(e + 40);
    if (first == 0 || last < first || last > max_lba) continue;
    table->partitions.push_back(
        {static_cast<int>(i + 1), false, first * sector_bytes, (last - first + 1) * sector_bytes});
  }
  return true;
}

void ReadGptTable(BlockReader& reader, PartitionTable* table) {
  table->scheme = PartitionScheme::kGpt;
  for (const uint64_t sector_bytes : {512, 4096}) {
    uint64_t other = 0;
    if (ReadGpt(reader, sector_bytes, 1, table, &other)) return;
    // The primary is damaged: the backup, where the primary says or in the
    // last sector.
    const uint64_t last = reader.Size() / sector_bytes;
    for (const uint64_t lba : {other, last == 0 ? 0 : last - 1}) {
      uint64_t ignored = 0;
      if (lba > 1 && ReadGpt(reader, sector_bytes, lba, table, &ignored)) {
        table->damage = "the GPT is damaged; its backup was read";
        return;
      }
    }
  }
  table->partitions.clear();
  table->damage = "the GPT and its backup are damaged";
}

// True when [start, start + length) overlaps any range of `used`.
bool Overlaps(const std::vector<std::pair<uint64_t, uint64_t>>& used, uint64_t start, uint64_t length) {
  return std::ranges::any_of(used, [&](const auto& range) {
    return start < range.first + range.second && range.first < start + length;
  });
}

void ReadLogicalDrives(BlockReader& reader, const MbrEntry& extended, PartitionTable* table) {
  const uint64_t base = extended.first;
  const uint64_t end = base + extended.count;
  if (base == 0) {
    table->damage = "the extended partition starts at sector 0";
    return;
  }
  std::vector<std::pair<uint64_t, uint64_t>> used;  // sectors of records and logical drives
  uint64_t record = base;
  int number = 5;
  while (number <= kMaxPartitionNumber) {
    Sector s{};
    if (!ReadBootRecord(reader, record, &s)) {
      table->damage = "no extended boot record at sector " + std::to_string(record);
      return;
    }
    used.emplace_back(record, 1);
    const MbrEntry drive = EntryOf(s, 0);
    if (Used(drive)) {
      const uint64_t first = record + drive.first;
      if (drive.first == 0 || first + drive.count > end || Overlaps(used, first, drive.count)) {
        table->damage =
            "logical drive " + std::to_string(number) + " overlaps another or leaves its extended partition";
        return;
      }
      used.emplace_back(first, drive.count);
      table->partitions.push_back({number++, true, first * kMbrSector, drive.count * kMbrSector});
    }
    const MbrEntry next = EntryOf(s, 1);
    if (!IsExtended(next.type) || next.count == 0) return;
    record = base + next.first;
    if (next.first == 0 || record >= end || Overlaps(used, record, 1)) {
      table->damage =
          "the chain of extended boot records loops, overlaps a drive or leaves its extended partition";
      return;
    }
  }
  table->damage = "more logical drives than " + std::to_string(kMaxPartitionNumber - 4);
}

}  // namespace

PartitionTable ReadPartitionTable(BlockReader& reader) {
  PartitionTable table;
  Sector mbr{};
  if (!ReadBootRecord(reader, 0, &mbr)) return table;
  for (int k = 0; k < 4; ++k) {
    if (EntryOf(mbr, k).type == 0xEE) {
      ReadGptTable(reader, &table);
      return table;
    }
  }
  table.scheme = PartitionScheme::kMbr;
  const MbrEntry* extended = nullptr;
  MbrEntry entries[4];
  for (int k = 0; k < 4; ++k) {
    entries[k] = EntryOf(mbr, k);
    const MbrEntry& e = entries[k];
    if (!Used(e)) continue;
    if (IsExtended(e.type)) {
      if (extended == nullptr) extended = &entries[k];
      continue;
    }
    if (e.first != 0) table.partitions.push_back({k + 1, false, e.first * kMbrSector, e.count * kMbrSector});
  }
  if (extended != nullptr) ReadLogicalDrives(reader, *extended, &table);
  return table;
}

const Partition* FindPartition(const PartitionTable& table, int number) {
  for (const Partition& p : table.partitions) {
    if (p.number == number) return &p;
  }
  return nullptr;
}

}  // namespace norvask
