// One ISO 9660 directory read whole: its records checked and gathered in the
// order they stand on the disc, each entry with its DOS alias.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/media/block_reader.h"
#include "platform/names/dos_names.h"

namespace norvask {

// Where a directory's records are: its first logical block and its length.
struct IsoExtent {
  uint32_t block = 0;
  uint32_t length = 0;
};

// One entry of a directory, as the records describe it.
struct IsoEntry {
  enum Kind : uint8_t { kFile, kDirectory, kSelf, kParent };
  Kind kind = kFile;
  bool hidden = false;
  uint32_t stamp = 0;  // FAT packing
  uint64_t size = 0;   // the sum over a multi-extent file's extents
  IsoExtent extent;    // the first extent
  uint32_t name_at = 0;
  uint32_t name_len = 0;
};

// Packs a directory record's recording date and time (7 bytes: years since
// 1900, month, day, hour, minute, second, GMT offset) as a FAT stamp, the
// offset not applied, the year clamped to 1980-2107.
uint32_t IsoStamp(const uint8_t* recorded);

// The name a record's identifier stands for: its version (";1") and a
// trailing lone dot removed.
std::string_view IsoPlainName(std::string_view identifier);

class IsoDirectory {
 public:
  // The most entries one directory delivers besides its "." and "..": the
  // rest of a larger directory is not read, so memory stays bounded.
  static constexpr size_t kMaxEntries = 65536;

  // Borrows reader, which must outlive the directory. block_size is the
  // volume's logical block size (512, 1024 or 2048).
  IsoDirectory(BlockReader& reader, uint32_t block_size) : reader_(reader), block_size_(block_size) {}

  // Reads the directory at `where`. Reading stops at the first record that is
  // malformed or points outside the medium, and at a read that fails: the
  // entries before it stay.
  void Load(IsoExtent where);

  // The directory loaded last (block 0 before the first Load).
  [[nodiscard]] IsoExtent Where() const { return where_; }
  [[nodiscard]] size_t Count() const { return entries_.size(); }
  [[nodiscard]] const IsoEntry& Entry(size_t i) const { return entries_[i]; }
  // The alias of entry i: "." and ".." for those, else an 8.3 name unique in
  // the directory.
  [[nodiscard]] const DosName& Alias(size_t i) const { return aliases_[i]; }
  // The index of the entry whose alias is `name` (any case) and that is a
  // subdirectory, or Count().
  [[nodiscard]] size_t FindDirectory(std::string_view name) const;

 private:
  // Reads the records of one logical sector; false when reading must stop.
  bool TakeSector(const uint8_t* sector, size_t n);
  // Takes one record of `len` bytes; false when it is bad.
  bool TakeRecord(const uint8_t* r, size_t len);
  void MakeAliases();

  BlockReader& reader_;
  uint32_t block_size_;
  IsoExtent where_;
  bool continued_ = false;  // the last entry is a multi-extent file not yet ended
  std::unique_ptr<uint8_t[]> buffer_;
  std::vector<IsoEntry> entries_;
  std::string names_;
  std::vector<std::string_view> views_;
  std::vector<DosName> plain_aliases_;
  std::vector<uint32_t> plain_index_;
  std::vector<DosName> aliases_;
  AliasMaker alias_maker_;
};

}  // namespace norvask
