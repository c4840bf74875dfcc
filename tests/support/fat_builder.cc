#include "support/fat_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace norvask::testing {
namespace {

constexpr size_t kSector = 512;
constexpr uint32_t kTotalSectors = 128;
constexpr size_t kFatAt = kSector;       // FAT 1 in sector 1, FAT 2 in sector 2
constexpr size_t kRootAt = 3 * kSector;  // the root in sector 3
constexpr size_t kDataAt = 4 * kSector;  // cluster 2 in sector 4
constexpr int kEntriesPerDir = 16;
constexpr uint16_t kLastCluster = 2 + kTotalSectors - 4 - 1;

void Put16(uint8_t* at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* at, uint32_t v) {
  Put16(at, v & 0xFFFF);
  Put16(at + 2, v >> 16);
}

size_t ClusterAt(uint16_t cluster) { return kDataAt + (cluster - 2) * kSector; }

}  // namespace

FatBuilder::FatBuilder() : image_(kTotalSectors * kSector, 0) {
  uint8_t* b = image_.data();
  const uint8_t jump[3] = {0xEB, 0x3C, 0x90};
  std::memcpy(b, jump, 3);
  std::memcpy(b + 3, "NORVASK ", 8);
  Put16(b + 11, kSector);
  b[13] = 1;         // sectors per cluster
  Put16(b + 14, 1);  // reserved sectors
  b[16] = 2;         // FATs
  Put16(b + 17, kEntriesPerDir);
  Put16(b + 19, kTotalSectors);
  b[21] = 0xF8;
  Put16(b + 22, 1);  // sectors per FAT
  Put16(b + 24, 32);
  Put16(b + 26, 2);
  b[38] = 0x29;
  Put32(b + 39, 0x1234ABCD);
  std::memcpy(b + 43, "NO NAME    ", 11);
  std::memcpy(b + 54, "FAT12   ", 8);
  b[510] = 0x55;
  b[511] = 0xAA;
  SetFat(0, 0xFF8);
  SetFat(1, 0xFFF);
  clusters_[""] = 0;
}

void FatBuilder::SetFat(uint16_t cluster, uint16_t value) {
  for (const size_t fat : {kFatAt, kFatAt + kSector}) {
    uint8_t* at = image_.data() + fat + cluster * 3 / 2;
    if (cluster % 2 == 0) {
      at[0] = static_cast<uint8_t>(value);
      at[1] = static_cast<uint8_t>((at[1] & 0xF0) | ((value >> 8) & 0x0F));
    } else {
      at[0] = static_cast<uint8_t>((at[0] & 0x0F) | ((value & 0x0F) << 4));
      at[1] = static_cast<uint8_t>(value >> 4);
    }
  }
}

uint16_t FatBuilder::Allocate(uint32_t clusters) {
  if (clusters == 0) return 0;
  if (next_free_ + clusters - 1 > kLastCluster) throw std::length_error("FatBuilder: the volume is full");
  const uint16_t first = next_free_;
  for (uint32_t k = 0; k < clusters; ++k) {
    const auto c = static_cast<uint16_t>(first + k);
    SetFat(c, k + 1 == clusters ? 0xFFF : static_cast<uint16_t>(c + 1));
  }
  next_free_ = static_cast<uint16_t>(first + clusters);
  return first;
}

void FatBuilder::PutEntry(uint8_t* at, std::string_view name, uint8_t attr, uint16_t cluster, uint32_t size,
                          uint32_t stamp) {
  std::memset(at, ' ', 11);
  const size_t dot = name == "." || name == ".." ? std::string_view::npos : name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (!base.empty()) std::memcpy(at, base.data(), std::min<size_t>(base.size(), 8));
  if (!ext.empty()) std::memcpy(at + 8, ext.data(), std::min<size_t>(ext.size(), 3));
  at[11] = attr;
  Put16(at + 22, stamp & 0xFFFF);
  Put16(at + 24, stamp >> 16);
  Put16(at + 26, cluster);
  Put32(at + 28, size);
}

uint8_t* FatBuilder::NextSlot(std::string_view dir) {
  const uint16_t cluster = ClusterOf(dir);
  int& used = used_[std::string(dir)];
  if (used == kEntriesPerDir) throw std::length_error("FatBuilder: the directory is full");
  const size_t at = (cluster == 0 ? kRootAt : ClusterAt(cluster)) + static_cast<size_t>(used++) * 32;
  return image_.data() + at;
}

uint16_t FatBuilder::Dir(std::string_view parent, std::string_view name, uint8_t attr, uint32_t stamp) {
  uint8_t* slot = NextSlot(parent);
  const uint16_t cluster = Allocate(1);
  PutEntry(slot, name, attr, cluster, 0, stamp);
  const std::string path = std::string(parent) + "\\" + std::string(name);
  clusters_[path] = cluster;
  PutEntry(NextSlot(path), ".", kAttrDirectory, cluster, 0, stamp);
  PutEntry(NextSlot(path), "..", kAttrDirectory, ClusterOf(parent), 0, stamp);
  return cluster;
}

void FatBuilder::File(std::string_view parent, std::string_view name, uint32_t size, uint8_t attr,
                      uint32_t stamp) {
  uint8_t* slot = NextSlot(parent);
  PutEntry(slot, name, attr, Allocate(static_cast<uint32_t>((size + kSector - 1) / kSector)), size, stamp);
}

void FatBuilder::Raw(std::string_view parent, std::string_view name, uint8_t attr, uint16_t cluster,
                     uint32_t size) {
  PutEntry(NextSlot(parent), name, attr, cluster, size, 0);
}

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
