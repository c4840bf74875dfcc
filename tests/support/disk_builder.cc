/*
 * Collects a partition layout and writes it out as the bytes of a disk image. Primary, Extended,
 * Logical and Gpt only record what they are given, while Put copies volume bytes into the stored
 * disk at once. Build then works on a copy of that disk and writes the tables over it, so it can
 * be called again after more additions. One recorded GPT entry is enough to make it write a GPT
 * and leave the MBR partitions and logical drives out.
 */
#include "support/disk_builder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "support/builder_bytes.h"

namespace norvask::testing {
namespace {

constexpr size_t kSector = 512;
constexpr uint32_t kGptEntries = 128;
constexpr uint32_t kGptEntryBytes = 128;
constexpr uint64_t kGptArraySectors = kGptEntries * kGptEntryBytes / kSector;  // 32

// Works bit by bit without a table: the mask 0U - (crc & 1) is all ones when the low bit is set
// and zero otherwise, so the polynomial is mixed in only for a set bit.
uint32_t Crc32(const uint8_t* bytes, size_t n) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t k = 0; k < n; ++k) {
    crc ^= bytes[k];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1)));
  }
  return ~crc;
}

// One 16-byte entry of an MBR or extended boot record (no CHS addresses:
// the readers go by the sector numbers).
void PutEntry(uint8_t* record, int index, uint8_t type, uint64_t start, uint64_t sectors) {
  // The four entries lie at 446, 462, 478 and 494 and end at 510, where the signature begins.
  uint8_t* e = record + 446 + 16 * index;
  e[4] = type;
  PutLe(e + 8, start, 4);
  PutLe(e + 12, sectors, 4);
}

void Sign(uint8_t* record) {
  record[510] = 0x55;
  record[511] = 0xAA;
}

}  // namespace

DiskBuilder::DiskBuilder(uint64_t sectors) : disk_(sectors * kSector, 0) {}

void DiskBuilder::Primary(int slot, uint8_t type, uint64_t start, uint64_t sectors) {
  if (slot < 1 || slot > 4) throw std::invalid_argument("DiskBuilder: an MBR has slots 1 to 4");
  // A second call for the same slot replaces the first, and type 0 makes Build skip the slot.
  primary_.at(static_cast<size_t>(slot - 1)) = {type, start, sectors};
}

void DiskBuilder::Extended(int slot, uint64_t start, uint64_t sectors) {
  Primary(slot, 0x05, start, sectors);
  extended_slot_ = slot;
}

void DiskBuilder::Logical(uint64_t record, uint8_t type, uint64_t start, uint64_t sectors) {
  if (extended_slot_ == 0) throw std::logic_error("DiskBuilder: no extended partition");
  // The order of calls is the order of the chain; nothing is sorted by sector.
  logical_.push_back({record, {type, start, sectors}});
}

void DiskBuilder::Gpt(int number, const GptType& type, uint64_t start, uint64_t sectors) {
  if (number < 1 || number > static_cast<int>(kGptEntries))
    throw std::invalid_argument("DiskBuilder: GPT entry");
  gpt_.push_back({number, type, start, sectors});
}

void DiskBuilder::Put(uint64_t sector, const std::vector<uint8_t>& bytes) {
  if (sector * kSector + bytes.size() > disk_.size())
    throw std::length_error("DiskBuilder: past the disk's end");
  std::copy(bytes.begin(), bytes.end(), disk_.begin() + static_cast<long>(sector * kSector));
}

std::vector<uint8_t> DiskBuilder::Build() const {
  std::vector<uint8_t> disk = disk_;
  uint8_t* mbr = disk.data();
  const uint64_t sectors = disk.size() / kSector;
  if (gpt_.empty()) {
    for (int k = 0; k < 4; ++k) {
      const Entry& e = primary_[static_cast<size_t>(k)];
      if (e.type != 0) PutEntry(mbr, k, e.type, e.start, e.sectors);
    }
    // Two bases are in use: a drive's start counts from its own record, a link from the start of
    // the extended partition. With that at 100, records at 100 and 200 and drives at 101 and 201
    // (30 sectors), the first record holds start 1, and a link to 100 of 31 sectors.
    const uint64_t ext_start =
        extended_slot_ == 0 ? 0 : primary_[static_cast<size_t>(extended_slot_ - 1)].start;
    for (size_t k = 0; k < logical_.size(); ++k) {
      uint8_t* ebr = disk.data() + logical_[k].record * kSector;
      const Entry& d = logical_[k].drive;
      PutEntry(ebr, 0, d.type, d.start - logical_[k].record, d.sectors);
      if (k + 1 < logical_.size()) {
        const LogicalDrive& next = logical_[k + 1];
        PutEntry(ebr, 1, 0x05, next.record - ext_start, next.drive.start + next.drive.sectors - next.record);
      }
      Sign(ebr);
    }
    Sign(mbr);
    return disk;
  }
  // The protective MBR, then the entry array and the headers.
  PutEntry(mbr, 0, 0xEE, 1, std::min<uint64_t>(sectors - 1, 0xFFFFFFFF));
  Sign(mbr);
  std::vector<uint8_t> array(kGptEntries * kGptEntryBytes, 0);
  for (const GptEntry& g : gpt_) {
    uint8_t* e = array.data() + static_cast<size_t>(g.number - 1) * kGptEntryBytes;
    std::memcpy(e, g.type.data(), 16);
    for (int k = 0; k < 16; ++k) e[16 + k] = static_cast<uint8_t>(0x40 + g.number + k);  // its own GUID
    PutLe(e + 32, g.start, 8);
    // The last sector is inclusive: start 34 with 10 sectors gives 43.
    PutLe(e + 40, g.start + g.sectors - 1, 8);
  }
  // The sum covers all 128 entries, unused ones too, so it must wait until the array is filled.
  const uint32_t array_crc = Crc32(array.data(), array.size());
  // The backup mirrors the front: header in the last sector, array just before it. On 1000 sectors
  // the array takes 967 to 998, the header 999, and the last usable sector is 966.
  const uint64_t backup_array = sectors - 1 - kGptArraySectors;
  for (const bool backup : {false, true}) {
    const uint64_t self = backup ? sectors - 1 : 1;
    const uint64_t entries = backup ? backup_array : 2;
    std::copy(array.begin(), array.end(), disk.begin() + static_cast<long>(entries * kSector));
    uint8_t* h = disk.data() + self * kSector;
    std::memcpy(h, "EFI PART", 8);
    PutLe(h + 8, 0x00010000, 4);  // revision 1.0
    PutLe(h + 12, 92, 4);         // header size
    PutLe(h + 24, self, 8);
    PutLe(h + 32, backup ? 1 : sectors - 1, 8);
    PutLe(h + 40, 2 + kGptArraySectors, 8);                                   // the first usable sector
    PutLe(h + 48, backup_array - 1, 8);                                       // the last
    for (int k = 0; k < 16; ++k) h[56 + k] = static_cast<uint8_t>(0xD0 + k);  // the disk's GUID
    PutLe(h + 72, entries, 8);
    PutLe(h + 80, kGptEntries, 4);
    PutLe(h + 84, kGptEntryBytes, 4);
    PutLe(h + 88, array_crc, 4);
    // Has to come last, since the sum covers every field above, and its own field must still be
    // zero when it is taken.
    PutLe(h + 16, Crc32(h, 92), 4);
  }
  return disk;
}

}  // namespace norvask::testing
