// The records of one directory.
//
// A directory's extent holds its records in logical sectors of 2048 bytes; a
// record never crosses into the next sector, and a length byte of 0 means the
// rest of the sector is padding. Numbers of both byte orders are stored twice,
// little-endian first; only that half is read.
//
//   offset size  field
//   ------ ----  -----------------------------------------------------------
//      0     1   length of the record: 34 to 255, even
//      1     1   length of the extended attribute record, in blocks
//      2     8   first logical block of the extent (32-bit, both orders)
//     10     8   data length in bytes (32-bit, both orders)
//     18     7   recording date and time: years since 1900, month, day,
//                hour, minute, second, offset from GMT in 15-minute steps
//     25     1   file flags: 0x01 existence (hidden), 0x02 directory,
//                0x04 associated file, 0x80 the file goes on in the next record
//     26     2   file unit size, interleave gap (unused)
//     28     4   volume sequence number (unused)
//     32     1   length of the file identifier: at least 1
//     33     n   file identifier: 0x00 the directory itself, 0x01 its parent,
//                else "NAME.EXT;1"; a pad byte when n is even, then the system
//                use area (Rock Ridge, ignored)
//
// The first two records of a directory are "." (0x00) and ".." (0x01).
#include "platform/iso/iso_directory.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/byte_order.h"
#include "platform/names/fat_names.h"

namespace norvask {
namespace {

constexpr uint32_t kSector = 2048;
constexpr uint32_t kReadBytes = 32 * kSector;
constexpr size_t kMinRecord = 34;
constexpr uint8_t kFlagHidden = 0x01;
constexpr uint8_t kFlagDirectory = 0x02;
constexpr uint8_t kFlagAssociated = 0x04;
constexpr uint8_t kFlagMoreExtents = 0x80;

constexpr uint32_t kFirstStamp = (0u << 25) | (1u << 21) | (1u << 16);
constexpr uint32_t kLastStamp = (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;

}  // namespace

uint32_t IsoStamp(const uint8_t* recorded) {
  const int year = 1900 + recorded[0];
  if (year < 1980) return kFirstStamp;
  if (year > 2107) return kLastStamp;
  // Fields out of range pass through as the listing sees any damaged stamp,
  // each kept to its own bits.
  const uint32_t date =
      (static_cast<uint32_t>(year - 1980) << 9) | ((recorded[1] & 0x0Fu) << 5) | (recorded[2] & 0x1Fu);
  const uint32_t time =
      ((recorded[3] & 0x1Fu) << 11) | ((recorded[4] & 0x3Fu) << 5) | ((recorded[5] / 2u) & 0x1Fu);
  return date << 16 | time;
}

std::string_view IsoPlainName(std::string_view identifier) {
  const size_t version = identifier.find(';');
  if (version != std::string_view::npos) identifier = identifier.substr(0, version);
  if (identifier.size() > 1 && identifier.back() == '.' && identifier[identifier.size() - 2] != '.')
    identifier.remove_suffix(1);
  return identifier;
}

void IsoDirectory::Load(IsoExtent where) {
  where_ = where;
  entries_.clear();
  names_.clear();
  continued_ = false;
  if (!buffer_) buffer_ = std::make_unique<uint8_t[]>(kReadBytes);
  const uint64_t start = static_cast<uint64_t>(where.block) * block_size_;
  const uint64_t end = start + where.length;
  bool going = end <= reader_.Size();
  for (uint64_t at = start; going && at < end;) {
    const auto want = static_cast<size_t>(std::min<uint64_t>(kReadBytes, end - at));
    const int64_t got = reader_.ReadAt(at, buffer_.get(), want);
    if (got != static_cast<int64_t>(want)) break;
    for (size_t s = 0; going && s < want; s += kSector)
      going = TakeSector(buffer_.get() + s, std::min<size_t>(kSector, want - s));
    at += want;
  }
  MakeAliases();
}

bool IsoDirectory::TakeSector(const uint8_t* sector, size_t n) {
  size_t pos = 0;
  while (pos < n) {
    const size_t len = sector[pos];
    if (len == 0) return true;  // padding to the end of the sector
    if (len < kMinRecord || pos + len > n || !TakeRecord(sector + pos, len)) return false;
    pos += len;
  }
  return true;
}

bool IsoDirectory::TakeRecord(const uint8_t* r, size_t len) {
  const size_t id_len = r[32];
  if (id_len == 0 || 33 + id_len > len) return false;
  const uint32_t block = Le32(r + 2);
  const uint32_t length = Le32(r + 10);
  const uint8_t flags = r[25];
  // The data, past any extended attribute record, must lie on the medium.
  const uint64_t data_start = (static_cast<uint64_t>(block) + r[1]) * block_size_;
  if (length != 0 && data_start + length > reader_.Size()) return false;
  const std::string_view id(reinterpret_cast<const char*>(r + 33), id_len);
  const bool dot = id_len == 1 && (id[0] == '\0' || id[0] == '\1');
  const bool directory = (flags & kFlagDirectory) != 0;
  if (dot && !directory) return false;

  const bool continues = continued_;
  continued_ = false;
  if ((flags & kFlagAssociated) != 0) return true;  // passed over, as DOS never saw them
  const std::string_view name = dot ? id : IsoPlainName(id);
  if (continues && !directory) {
    IsoEntry& last = entries_.back();
    if (std::string_view(names_).substr(last.name_at, last.name_len) == name) {
      last.size += length;
      continued_ = (flags & kFlagMoreExtents) != 0;
      return true;
    }
  }
  IsoEntry e;
  e.kind = dot ? (id[0] == '\0' ? IsoEntry::kSelf : IsoEntry::kParent)
               : (directory ? IsoEntry::kDirectory : IsoEntry::kFile);
  if (entries_.size() >= kMaxEntries + 2) return false;
  e.hidden = (flags & kFlagHidden) != 0;
  e.stamp = IsoStamp(r + 18);
  e.size = directory ? 0 : length;
  e.extent = {block, length};
  e.name_at = static_cast<uint32_t>(names_.size());
  e.name_len = static_cast<uint32_t>(name.size());
  names_.append(name);
  entries_.push_back(e);
  continued_ = !directory && (flags & kFlagMoreExtents) != 0;
  return true;
}

void IsoDirectory::MakeAliases() {
  views_.clear();
  plain_index_.clear();
  for (size_t i = 0; i < entries_.size(); ++i) {
    const IsoEntry& e = entries_[i];
    if (e.kind == IsoEntry::kSelf || e.kind == IsoEntry::kParent) continue;
    views_.emplace_back(names_.data() + e.name_at, e.name_len);
    plain_index_.push_back(static_cast<uint32_t>(i));
  }
  plain_aliases_.resize(views_.size());
  alias_maker_.Make(views_, plain_aliases_);
  aliases_.resize(entries_.size());
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].kind == IsoEntry::kSelf) aliases_[i] = DosName{{'.'}, 1};
    if (entries_[i].kind == IsoEntry::kParent) aliases_[i] = DosName{{'.', '.'}, 2};
  }
  for (size_t k = 0; k < plain_index_.size(); ++k) aliases_[plain_index_[k]] = plain_aliases_[k];
}

size_t IsoDirectory::FindDirectory(std::string_view name) const {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].kind == IsoEntry::kDirectory && SameFatName(aliases_[i].View(), name)) return i;
  }
  return entries_.size();
}

}  // namespace norvask
