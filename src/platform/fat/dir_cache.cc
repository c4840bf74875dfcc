#include "platform/fat/dir_cache.h"

#include <cstring>

#include "platform/short_string.h"

namespace norvask {

size_t DirCache::SlotOf(uint32_t parent, std::string_view name) {
  uint32_t h = 2166136261U;  // FNV-1a
  for (int k = 0; k < 4; ++k) h = (h ^ ((parent >> (8 * k)) & 0xFF)) * 16777619U;
  for (char c : name) h = (h ^ static_cast<uint8_t>(UpCase(c))) * 16777619U;
  return h % kSlots;
}

bool DirCache::Holds(const Slot& s, uint32_t parent, std::string_view name) {
  if (s.child == kMissing || s.parent != parent || s.len != name.size()) return false;
  for (size_t k = 0; k < name.size(); ++k) {
    if (s.name[k] != UpCase(name[k])) return false;
  }
  return true;
}

uint32_t DirCache::Find(uint32_t parent, std::string_view name) const {
  if (name.size() > 12) return kMissing;
  const Slot& s = slots_[SlotOf(parent, name)];
  return Holds(s, parent, name) ? s.child : kMissing;
}

void DirCache::Insert(uint32_t parent, std::string_view name, uint32_t child) {
  if (name.size() > 12 || child == kMissing) return;
  Slot& s = slots_[SlotOf(parent, name)];
  // The first of two entries of the same name is the one a path leads to.
  if (Holds(s, parent, name)) return;
  s.parent = parent;
  s.child = child;
  s.len = static_cast<uint8_t>(name.size());
  for (size_t k = 0; k < name.size(); ++k) s.name[k] = UpCase(name[k]);
}

}  // namespace norvask
