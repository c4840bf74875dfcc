// The first clusters of the subdirectories met in one directory listing, so
// that a second entry leading to the same directory is known. The first few
// are kept in a short list; a directory with more subdirectories uses a fixed
// hash table, taken the first time it is needed. Emptied in constant time.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace norvask {

class ClusterSet {
 public:
  // Forgets every cluster.
  void Clear();
  // Adds c: true when it was not in the set yet.
  bool Insert(uint32_t c);

 private:
  static constexpr uint32_t kListed = 64;
  // A directory holds at most 65536 entries: the table stays at most half full.
  static constexpr uint32_t kSlots = 2 * 65536;

  bool InsertHashed(uint32_t c);

  struct Slot {
    uint32_t cluster;
    uint32_t generation;  // the slot holds a cluster only when this is current
  };
  struct Free {
    void operator()(Slot* p) const { std::free(p); }
  };

  uint32_t listed_[kListed] = {};
  std::unique_ptr<Slot, Free> slots_;  // untouched pages cost no memory
  uint32_t generation_ = 1;
  uint32_t count_ = 0;
};

}  // namespace norvask
