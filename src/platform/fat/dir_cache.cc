#include "platform/fat/dir_cache.h"

namespace norvask {

uint32_t DirCache::Find(uint32_t parent, std::string_view name) const {
  if (name.size() > 12) return kMissing;
  const NameKey key = KeyOfName(name);
  const Slot& s = slots_[SlotOf(parent, key)];
  return Holds(s, parent, key) ? s.child : kMissing;
}

void DirCache::Insert(uint32_t parent, std::string_view name, uint32_t child) {
  if (name.size() > 12 || child == kMissing) return;
  const NameKey key = KeyOfName(name);
  Slot& s = slots_[SlotOf(parent, key)];
  // The first of two entries of the same name is the one a path leads to.
  if (Holds(s, parent, key)) return;
  s.key = key;
  s.parent = parent;
  s.child = child;
}

}  // namespace norvask
