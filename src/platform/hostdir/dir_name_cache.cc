/*
 * Keeps names in a four-way set-associative table: a hash of directory and alias picks a set, and
 * Find compares the full key within it. Put stamps the slot it fills from a running clock, and
 * Take hands a name out once and frees its slot. A miss may only mean that newer entries displaced
 * the name.
 */
#include "platform/hostdir/dir_name_cache.h"

#include <cstring>

namespace norvask {

DirNameCache::DirNameCache() = default;

size_t DirNameCache::SetOf(dev_t dev, ino_t ino, const DosName& alias) {
  uint64_t h = 1469598103934665603ull ^ (static_cast<uint64_t>(dev) * 0x9E3779B97F4A7C15ull) ^ ino;
  for (uint8_t i = 0; i < alias.len; ++i)
    h = (h ^ static_cast<unsigned char>(alias.text[i])) * 1099511628211ull;
  // The modulo by 512 keeps just the low nine bits, so higher ones are folded in first.
  return static_cast<size_t>(h ^ (h >> 29)) % kSets;
}

DirNameCache::Slot* DirNameCache::Find(dev_t dev, ino_t ino, const DosName& alias) {
  if (!slots_) return nullptr;
  Slot* set = &slots_[SetOf(dev, ino, alias) * kWays];
  for (size_t w = 0; w < kWays; ++w) {
    Slot& s = set[w];
    if (s.age != 0 && s.dev == dev && s.ino == ino && s.alias == alias) return &s;
  }
  return nullptr;
}

void DirNameCache::Put(dev_t dev, ino_t ino, const DosName& alias, std::string_view name, bool enterable) {
  if (name.size() > sizeof(Slot::name)) return;
  // Made on first use: a drive that is never walked costs nothing.
  if (!slots_) slots_ = std::make_unique<Slot[]>(kSets * kWays);
  Slot* slot = Find(dev, ino, alias);
  if (slot == nullptr) {
    Slot* set = &slots_[SetOf(dev, ino, alias) * kWays];
    slot = &set[0];
    // Stops at a free slot, else ends on the oldest: ages 7, 3, 0, 5 pick the third.
    for (size_t w = 1; w < kWays && slot->age != 0; ++w) {
      if (set[w].age == 0 || set[w].age < slot->age) slot = &set[w];
    }
  }
  // Age 0 marks a free slot, so a wrapped clock cannot be used as a stamp; zeroing the ages
  // forgets every entry.
  if (++clock_ == 0) {  // after four billion entries: start the ages again
    for (size_t i = 0; i < kSets * kWays; ++i) slots_[i].age = 0;
    clock_ = 1;
  }
  slot->dev = dev;
  slot->ino = ino;
  slot->age = clock_;
  slot->alias = alias;
  slot->enterable = enterable;
  slot->name_len = static_cast<uint8_t>(name.size());
  std::memcpy(slot->name, name.data(), name.size());
}

bool DirNameCache::Take(dev_t dev, ino_t ino, const DosName& alias, char* out, bool* enterable) {
  Slot* slot = Find(dev, ino, alias);
  if (slot == nullptr) return false;
  std::memcpy(out, slot->name, slot->name_len);
  out[slot->name_len] = '\0';
  *enterable = slot->enterable;
  slot->age = 0;
  return true;
}

}  // namespace norvask
