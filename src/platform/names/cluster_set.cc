/*
 * Remembers cluster numbers, the first 64 in a list that Insert searches before it turns to an
 * open-addressed hash table. A table slot counts only while its generation is the current one, so
 * Clear empties the set by advancing generation_.
 */
#include "platform/names/cluster_set.h"

#include <algorithm>
#include <cstring>

namespace norvask {

void ClusterSet::Clear() {
  count_ = 0;
  if (++generation_ == 0) {  // wrapped: every slot must read as empty again
    if (slots_ != nullptr) std::memset(slots_.get(), 0, sizeof(Slot) * kSlots);
    generation_ = 1;
  }
}

bool ClusterSet::Insert(uint32_t c) {
  const uint32_t in_list = std::min(count_, kListed);
  for (uint32_t k = 0; k < in_list; ++k) {
    if (listed_[k] == c) return false;
  }
  if (count_ < kListed) {
    listed_[count_++] = c;
    return true;
  }
  return InsertHashed(c);
}

bool ClusterSet::InsertHashed(uint32_t c) {
  if (slots_ == nullptr) {
    slots_.reset(static_cast<Slot*>(std::calloc(kSlots, sizeof(Slot))));
    // Without memory for the table, c is reported as already seen.
    if (slots_ == nullptr) return false;
  }
  if (count_ >= kSlots / 2) return false;  // more than a directory holds: treat as seen
  uint32_t i = (c * 2654435761U) & (kSlots - 1);
  for (;;) {
    Slot& s = slots_.get()[i];
    if (s.generation != generation_) {
      s = {c, generation_};
      ++count_;
      return true;
    }
    if (s.cluster == c) return false;
    // Probing ends because the table is never more than half full.
    i = (i + 1) & (kSlots - 1);
  }
}

}  // namespace norvask
