// A small FAT12 volume built in memory, entry by entry, for tests that need
// a FAT image of a given shape (or damage) without outside tools: 128
// sectors of 512 bytes (64 KiB), one sector a cluster, two FATs, a root of
// 16 entries, each subdirectory one cluster of 16 entries.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/devices.h"

namespace norvask::testing {

class FatBuilder {
 public:
  FatBuilder();

  // Adds subdirectory `name` ("NAME" or "NAME.EXT") with its "." and ".." to
  // directory `parent` ("" the root, "\A\B" below it); gives its cluster.
  uint16_t Dir(std::string_view parent, std::string_view name, uint8_t attr = kAttrDirectory,
               uint32_t stamp = 0);
  // Adds a file of `size` bytes (zeros, in a chain of its own).
  void File(std::string_view parent, std::string_view name, uint32_t size, uint8_t attr = kAttrArchive,
            uint32_t stamp = 0);
  // Adds an entry as given, its first cluster included: a subdirectory entry
  // that leads to a directory made before (an ancestor: a loop; another: a
  // cross-link), or any damage.
  void Raw(std::string_view parent, std::string_view name, uint8_t attr, uint16_t cluster, uint32_t size = 0);
  void Label(std::string_view name);
  // The first cluster of directory `dir`, 0 for the root.
  [[nodiscard]] uint16_t ClusterOf(std::string_view dir) const { return clusters_.at(std::string(dir)); }

  [[nodiscard]] const std::vector<uint8_t>& bytes() const { return image_; }
  // Writes the image to `path`; gives the path.
  std::string WriteTo(const std::string& path) const;

 private:
  uint8_t* NextSlot(std::string_view dir);
  uint16_t Allocate(uint32_t clusters);
  void SetFat(uint16_t cluster, uint16_t value);
  static void PutEntry(uint8_t* at, std::string_view name, uint8_t attr, uint16_t cluster, uint32_t size,
                       uint32_t stamp);

  std::vector<uint8_t> image_;
  std::map<std::string, uint16_t> clusters_;  // directory path -> first cluster (root 0)
  std::map<std::string, int> used_;           // directory path -> entries written
  uint16_t next_free_ = 2;
};

}  // namespace norvask::testing
