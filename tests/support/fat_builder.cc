/*
 * Keeps a complete FAT image in memory and extends it with each call. The constructor sizes the
 * FATs, writes the boot sector and sets up the root; after that Dir, File, Raw and Label each take
 * a 32-byte slot from NextSlot and fill it with PutEntry. Clusters come from Allocate, which only
 * moves forward and never reuses one. The map of directories holds each one's chain and entry
 * count, so a parent must have been made by Dir before anything is added to it.
 */
#include "support/fat_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "support/builder_bytes.h"

namespace norvask::testing {
namespace {

constexpr uint32_t kSector = 512;

}  // namespace

FatBuilder::FatBuilder(const FatLayout& layout) : layout_(layout), image_(layout.total_sectors * kSector, 0) {
  const bool fat32 = layout.bits == 32;
  const uint32_t root_sectors = fat32 ? 0 : (layout.root_entries * 32 + kSector - 1) / kSector;
  // The smallest FAT that holds an entry for every cluster it leaves room
  // for, as mkfs.fat sizes it: found by counting up, since jumping to the
  // size the first guess needs can overshoot it.
  uint32_t fat_sectors = 1;
  uint32_t clusters = 0;
  // The two extra entries are FAT entries 0 and 1, which stand for no cluster. The default layout
  // stops at once: 1 reserved, 2 FAT and 1 root sector leave 124 clusters, whose 126 entries of 12
  // bits take 189 bytes, one sector.
  for (;; ++fat_sectors) {
    const uint32_t data = layout.reserved_sectors + 2 * fat_sectors + root_sectors;
    // Also keeps the unsigned subtraction below from wrapping.
    if (data >= layout.total_sectors) throw std::invalid_argument("FatBuilder: no room for data");
    clusters = (layout.total_sectors - data) / layout.sectors_per_cluster;
    const uint64_t bytes = ((uint64_t{clusters} + 2) * static_cast<uint64_t>(layout.bits) + 7) / 8;
    const auto needed = static_cast<uint32_t>((bytes + kSector - 1) / kSector);
    if (needed <= fat_sectors) break;
  }
  // Readers tell the FAT type by the cluster count, so a wrong count would be read with the wrong
  // entry width. For 32 bits the count is not checked, which lets a test use a small FAT32 volume.
  if ((layout.bits == 12 && clusters > 4084) ||
      (layout.bits == 16 && (clusters < 4085 || clusters > 65524)) ||
      (layout.bits != 12 && layout.bits != 16 && !fat32)) {
    throw std::invalid_argument("FatBuilder: the cluster count does not make that FAT type");
  }
  fat_at_ = static_cast<size_t>(layout.reserved_sectors) * kSector;
  fat_bytes_ = fat_sectors * kSector;
  root_at_ = fat_at_ + 2 * fat_bytes_;
  // On FAT32 root_sectors is 0, so the data area begins right after the second FAT.
  data_at_ = root_at_ + root_sectors * kSector;
  cluster_bytes_ = layout.sectors_per_cluster * kSector;
  // Clusters are numbered from 2, so 124 of them run from 2 to 125.
  last_cluster_ = clusters + 1;
  end_of_chain_ = layout.bits == 12 ? 0xFFF : layout.bits == 16 ? 0xFFFF : 0x0FFFFFFF;

  uint8_t* b = image_.data();
  // The jump lands just past the extended boot record: 2 + 0x3C is 62, or 2 + 0x58 is 90 on FAT32,
  // whose record begins 28 bytes later.
  const uint8_t jump[3] = {0xEB, static_cast<uint8_t>(fat32 ? 0x58 : 0x3C), 0x90};
  std::memcpy(b, jump, 3);
  std::memcpy(b + 3, "NORVASK ", 8);
  PutLe16(b + 11, kSector);
  b[13] = static_cast<uint8_t>(layout.sectors_per_cluster);
  PutLe16(b + 14, layout.reserved_sectors);
  b[16] = 2;  // FATs
  PutLe16(b + 17, fat32 ? 0 : layout.root_entries);
  // The 16-bit field holds at most 65535; for larger volumes it stays 0 and the 32-bit field
  // carries the count.
  if (layout.total_sectors < 0x10000) {
    PutLe16(b + 19, layout.total_sectors);
  } else {
    PutLe32(b + 32, layout.total_sectors);
  }
  b[21] = 0xF8;
  PutLe16(b + 24, 32);     // sectors per track
  PutLe16(b + 26, 2);      // heads
  uint8_t* tail = b + 36;  // the extended boot record
  if (fat32) {
    PutLe32(b + 36, fat_sectors);
    PutLe32(b + 44, 2);  // the root's first cluster
    tail = b + 64;
  } else {
    PutLe16(b + 22, fat_sectors);
  }
  tail[2] = 0x29;
  PutLe32(tail + 3, 0x1234ABCD);
  std::memcpy(tail + 7, "NO NAME    ", 11);
  std::memcpy(tail + 18, fat32 ? "FAT32   " : layout.bits == 16 ? "FAT16   " : "FAT12   ", 8);
  b[510] = 0x55;
  b[511] = 0xAA;
  // Seven reserved sectors are the least that hold a backup at sector 6 in front of the first FAT.
  if (fat32 && layout.reserved_sectors >= 7) {
    // The FSInfo sector (its free count unknown) and the boot sector's backup.
    PutLe16(b + 48, 1);
    PutLe16(b + 50, 6);
    uint8_t* info = b + kSector;
    std::memcpy(info, "RRaA", 4);
    std::memcpy(info + 484, "rrAa", 4);
    PutLe32(info + 488, 0xFFFFFFFF);
    PutLe32(info + 492, 0xFFFFFFFF);
    PutLe32(info + 508, 0xAA550000);
    // The copy must follow every write to the boot sector, the signature included, or the two
    // would differ.
    std::memcpy(b + 6 * kSector, b, kSector);
  } else if (fat32) {
    PutLe16(b + 48, 0xFFFF);  // no FSInfo sector
  }
  SetFat(0, end_of_chain_ & ~7U);  // the media byte F8 in the low bits
  SetFat(1, end_of_chain_);
  // Cluster 0 is never handed out, so it can mark the fixed root for NextSlot. On FAT32 the root
  // gets cluster 2, the first free one; Allocate needs the chain end and last cluster set above.
  dirs_[""].clusters = {fat32 ? Allocate(1) : 0};
}

size_t FatBuilder::ClusterAt(uint32_t cluster) const { return data_at_ + (cluster - 2) * cluster_bytes_; }

void FatBuilder::SetFat(uint32_t cluster, uint32_t value) {
  // Both FATs get the same value, so they stay equal.
  for (const size_t fat : {fat_at_, fat_at_ + fat_bytes_}) {
    if (layout_.bits == 12) {
      // Two 12-bit entries share three bytes, so the neighbour's half of the middle byte is kept.
      // Cluster 2 set to 0x003 and cluster 3 to 0xFFF give bytes 3 to 5 as 03 F0 FF.
      uint8_t* at = image_.data() + fat + cluster * 3 / 2;
      if (cluster % 2 == 0) {
        at[0] = static_cast<uint8_t>(value);
        at[1] = static_cast<uint8_t>((at[1] & 0xF0) | ((value >> 8) & 0x0F));
      } else {
        at[0] = static_cast<uint8_t>((at[0] & 0x0F) | ((value & 0x0F) << 4));
        at[1] = static_cast<uint8_t>(value >> 4);
      }
    } else if (layout_.bits == 16) {
      PutLe16(image_.data() + fat + cluster * 2, value);
    } else {
      PutLe32(image_.data() + fat + static_cast<size_t>(cluster) * 4, value);
    }
  }
}

// Hands out one unbroken run, chained in order: 2 clusters from 3 on set entry 3 to 4 and entry 4
// to the end mark. A request for none gives 0, which is what an empty file stores as its first
// cluster.
uint32_t FatBuilder::Allocate(uint32_t clusters) {
  if (clusters == 0) return 0;
  if (next_free_ + clusters - 1 > last_cluster_) throw std::length_error("FatBuilder: the volume is full");
  const uint32_t first = next_free_;
  for (uint32_t k = 0; k < clusters; ++k) {
    const uint32_t c = first + k;
    SetFat(c, k + 1 == clusters ? end_of_chain_ : c + 1);
  }
  next_free_ = first + clusters;
  return first;
}

void FatBuilder::PutEntry(uint8_t* at, std::string_view name, uint8_t attr, uint32_t cluster, uint32_t size,
                          uint32_t stamp) {
  std::memset(at, ' ', 11);
  // The dot names must not be split at their dot. Other names split at the first one and are
  // padded with spaces, or cut, to 8 and 3 characters: "README.TXT" becomes "README  TXT".
  const size_t dot = name == "." || name == ".." ? std::string_view::npos : name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (!base.empty()) std::memcpy(at, base.data(), std::min<size_t>(base.size(), 8));
  if (!ext.empty()) std::memcpy(at + 8, ext.data(), std::min<size_t>(ext.size(), 3));
  at[11] = attr;
  // The low half of the stamp is the time, the high half the date.
  PutLe16(at + 22, stamp & 0xFFFF);
  PutLe16(at + 24, stamp >> 16);
  PutLe16(at + 20, cluster >> 16);
  PutLe16(at + 26, cluster & 0xFFFF);
  PutLe32(at + 28, size);
}

// Throws std::out_of_range for a directory that Dir has not made. The pointer stays good while
// clusters are allocated, because the image never changes size after construction.
uint8_t* FatBuilder::NextSlot(std::string_view dir) {
  DirState& d = dirs_.at(std::string(dir));
  size_t at = 0;
  if (d.clusters[0] == 0) {  // the fixed root
    if (d.used == static_cast<int>(layout_.root_entries))
      throw std::length_error("FatBuilder: the root is full");
    at = root_at_ + static_cast<size_t>(d.used) * 32;
  } else {
    const auto per_cluster = static_cast<int>(cluster_bytes_ / 32);
    const auto index = static_cast<size_t>(d.used / per_cluster);
    // With clusters of 512 bytes there are 16 slots in each, so the 17th entry gives index 1 and
    // adds a cluster. Allocate has already marked the new one as the chain's end; the old last one
    // is then linked to it.
    if (index == d.clusters.size()) {
      const uint32_t next = Allocate(1);
      SetFat(d.clusters.back(), next);
      d.clusters.push_back(next);
    }
    at = ClusterAt(d.clusters[index]) + static_cast<size_t>(d.used % per_cluster) * 32;
  }
  ++d.used;
  return image_.data() + at;
}

uint32_t FatBuilder::Dir(std::string_view parent, std::string_view name, uint8_t attr, uint32_t stamp) {
  uint8_t* slot = NextSlot(parent);
  const uint32_t cluster = Allocate(1);
  PutEntry(slot, name, attr, cluster, 0, stamp);
  const std::string path = std::string(parent) + "\\" + std::string(name);
  // The path must be registered before NextSlot can place the two dot entries. Below the root it
  // reads "\A", since the root's own path is empty.
  dirs_[path].clusters = {cluster};
  PutEntry(NextSlot(path), ".", kAttrDirectory, cluster, 0, stamp);
  // ".." holds 0 for the root, on FAT32 too.
  PutEntry(NextSlot(path), "..", kAttrDirectory, parent.empty() ? 0 : ClusterOf(parent), 0, stamp);
  return cluster;
}

void FatBuilder::File(std::string_view parent, std::string_view name, uint32_t size, uint8_t attr,
                      uint32_t stamp) {
  uint8_t* slot = NextSlot(parent);
  // Rounds up: 513 bytes in clusters of 512 take two, 0 bytes take none.
  const auto clusters = static_cast<uint32_t>((size + cluster_bytes_ - 1) / cluster_bytes_);
  PutEntry(slot, name, attr, Allocate(clusters), size, stamp);
}

void FatBuilder::Raw(std::string_view parent, std::string_view name, uint8_t attr, uint32_t cluster,
                     uint32_t size) {
  // Neither allocates nor touches the FAT, and registers no path, so a directory entry added here
  // cannot serve as a parent.
  PutEntry(NextSlot(parent), name, attr, cluster, size, 0);
}

// Only the root entry is written; the label field in the boot sector keeps "NO NAME".
void FatBuilder::Label(std::string_view name) { PutEntry(NextSlot(""), name, kAttrVolume, 0, 0, 0); }

std::string FatBuilder::WriteTo(const std::string& path) const {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(image_.data(), 1, image_.size(), f) != image_.size()) {
    if (f != nullptr) std::fclose(f);
    throw std::runtime_error("FatBuilder: cannot write " + path);
  }
  std::fclose(f);
  return path;
}

}  // namespace norvask::testing
