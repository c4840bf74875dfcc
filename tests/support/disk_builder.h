// A partitioned disk built in memory, for tests that need a partition table
// of a given shape (or damage) without sfdisk or sgdisk: a master boot record
// with primary partitions and an extended partition holding a chain of
// logical drives, or a GUID partition table (protective MBR, header and
// entry array with their CRC-32s, the backup of both at the end of the disk).
// Sectors of 512 bytes; volumes from FatBuilder or IsoBuilder are put where a
// partition begins.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace norvask::testing {

// A GPT partition type, as its 16 bytes are stored.
using GptType = std::array<uint8_t, 16>;
// C12A7328-F81F-11D2-BA4B-00A0C93EC93B, an EFI system partition.
inline constexpr GptType kGptEfiSystem = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                                          0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
// EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, basic data (FAT, NTFS).
inline constexpr GptType kGptBasicData = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                          0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};

class DiskBuilder {
 public:
  explicit DiskBuilder(uint64_t sectors);

  // MBR entry `slot` (1 to 4): a partition of `type` over [start, start + sectors).
  void Primary(int slot, uint8_t type, uint64_t start, uint64_t sectors);
  // MBR entry `slot` as an extended partition (type 0x05) over [start,
  // start + sectors); its logical drives are added with Logical.
  void Extended(int slot, uint64_t start, uint64_t sectors);
  // The next logical drive of the extended partition: its extended boot
  // record at sector `record` (the first at the start of the extended
  // partition), the drive of `type` over [start, start + sectors). Each
  // record's second entry links to the next record, relative to the start
  // of the extended partition.
  void Logical(uint64_t record, uint8_t type, uint64_t start, uint64_t sectors);
  // A GPT instead of an MBR table: entry `number` (from 1, of 128) of `type`
  // over [start, start + sectors).
  void Gpt(int number, const GptType& type, uint64_t start, uint64_t sectors);
  // Copies `bytes` (a volume) to the disk from sector `sector` on.
  void Put(uint64_t sector, const std::vector<uint8_t>& bytes);

  [[nodiscard]] std::vector<uint8_t> Build() const;

 private:
  struct Entry {
    uint8_t type;
    uint64_t start, sectors;
  };
  struct LogicalDrive {
    uint64_t record;
    Entry drive;
  };
  struct GptEntry {
    int number;
    GptType type;
    uint64_t start, sectors;
  };

  std::vector<uint8_t> disk_;
  std::array<Entry, 4> primary_{};
  int extended_slot_ = 0;  // 0: none
  std::vector<LogicalDrive> logical_;
  std::vector<GptEntry> gpt_;
};

}  // namespace norvask::testing
