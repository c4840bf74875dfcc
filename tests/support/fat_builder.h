// A FAT volume built in memory, entry by entry, for tests that need a FAT
// image of a given shape (or damage) without outside tools. Sectors of 512
// bytes, two FATs, clusters handed out in the order entries are added; a
// directory grows by a cluster when its last one is full, so a directory
// that outgrows one cluster while files are added is scattered as on a used
// disk; a FAT32 root grows the same way. By default a FAT12 volume of 128
// sectors (64 KiB), one sector a cluster, a root of 16 entries, one reserved
// sector.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/devices.h"

namespace norvask::testing {

struct FatLayout {
  int bits = 12;  // 12 or 16 (a fixed root), 32 (the root a cluster chain)
  uint32_t total_sectors = 128;
  uint32_t sectors_per_cluster = 1;
  uint32_t root_entries = 16;  // FAT12 and FAT16 only
  // The boot sector and what follows it; on FAT32 from 7 on, with an FSInfo
  // sector at 1 and the boot sector's backup at 6 (mkfs.fat reserves 32).
  uint32_t reserved_sectors = 1;
};

class FatBuilder {
 public:
  // Throws std::invalid_argument when the cluster count does not give the
  // FAT type of `layout.bits` (FAT12 below 4085 clusters, FAT16 below 65525).
  explicit FatBuilder(const FatLayout& layout = {});

  // Adds subdirectory `name` ("NAME" or "NAME.EXT") with its "." and ".." to
  // directory `parent` ("" the root, "\A\B" below it); gives its cluster.
  uint32_t Dir(std::string_view parent, std::string_view name, uint8_t attr = kAttrDirectory,
               uint32_t stamp = 0);
  // Adds a file of `size` bytes (zeros, in a chain of its own).
  void File(std::string_view parent, std::string_view name, uint32_t size, uint8_t attr = kAttrArchive,
            uint32_t stamp = 0);
  // Adds an entry as given, its first cluster included: a subdirectory entry
  // that leads to a directory made before (an ancestor: a loop; another: a
  // cross-link), a part of a long name (attribute 0x0F), or any damage.
  void Raw(std::string_view parent, std::string_view name, uint8_t attr, uint32_t cluster, uint32_t size = 0);
  void Label(std::string_view name);
  // The first cluster of directory `dir`: for the root 0, or on FAT32 the
  // cluster its chain starts at.
  [[nodiscard]] uint32_t ClusterOf(std::string_view dir) const {
    return dirs_.at(std::string(dir)).clusters[0];
  }

  [[nodiscard]] const std::vector<uint8_t>& bytes() const { return image_; }
  // Writes the image to `path`; gives the path.
  std::string WriteTo(const std::string& path) const;

 private:
  struct DirState {
    std::vector<uint32_t> clusters;  // its chain; {0} for a fixed root
    int used = 0;                    // entries written
  };

  uint8_t* NextSlot(std::string_view dir);
  uint32_t Allocate(uint32_t clusters);
  void SetFat(uint32_t cluster, uint32_t value);
  [[nodiscard]] size_t ClusterAt(uint32_t cluster) const;
  static void PutEntry(uint8_t* at, std::string_view name, uint8_t attr, uint32_t cluster, uint32_t size,
                       uint32_t stamp);

  FatLayout layout_;
  std::vector<uint8_t> image_;
  size_t fat_at_ = 0;
  size_t fat_bytes_ = 0;
  size_t root_at_ = 0;
  size_t data_at_ = 0;
  size_t cluster_bytes_ = 0;
  uint32_t last_cluster_ = 0;
  uint32_t end_of_chain_ = 0;
  std::map<std::string, DirState> dirs_;  // directory path ("" the root) -> its clusters and entries
  uint32_t next_free_ = 2;
};

}  // namespace norvask::testing
