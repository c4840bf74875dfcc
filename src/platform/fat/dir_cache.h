// A fixed-size cache of subdirectory names: (parent directory, name) to the
// subdirectory's first cluster, so that resolving a path rarely rescans the
// directories above it. Memory is fixed whatever the size of the tree.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/fat/name_key.h"

namespace norvask {

class DirCache {
 public:
  static constexpr uint32_t kMissing = 0xFFFFFFFF;

  // The cluster remembered for `name` in directory `parent`, or kMissing.
  [[nodiscard]] uint32_t Find(uint32_t parent, std::string_view name) const;

  // Remembers child as `name` in `parent`, replacing whatever else shared its
  // slot; a name already remembered keeps its first cluster. A name longer
  // than 12 is not remembered.
  void Insert(uint32_t parent, std::string_view name, uint32_t child);

 private:
  static constexpr size_t kSlots = 4096;  // the top 12 bits of a hash

  struct Slot {
    NameKey key{};
    uint32_t parent = 0;
    uint32_t child = kMissing;  // kMissing: slot unused
  };

  static size_t SlotOf(uint32_t parent, const NameKey& key) { return HashOfName(key, parent) >> 52; }
  // Whether slot s remembers `key` in `parent`.
  static bool Holds(const Slot& s, uint32_t parent, const NameKey& key) {
    return s.child != kMissing && s.parent == parent && s.key == key;
  }

  std::array<Slot, kSlots> slots_{};
};

}  // namespace norvask
