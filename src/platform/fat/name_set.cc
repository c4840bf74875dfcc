/*
 * Looks each name up first in the list and, once 64 names fill it, by linear probing in the table.
 * A repeat merges its flag into the slot found; a new name takes a slot stamped with the current
 * generation. Clearing moves to the next generation, so older table slots read as empty.
 */
#include "platform/fat/name_set.h"

#include <algorithm>
#include <cstring>

namespace norvask {

void NameSet::Clear() {
  count_ = 0;
  if (++generation_ == 0) {  // wrapped: every slot must read as empty again
    for (Slot& s : listed_) s.generation = 0;
    if (slots_ != nullptr) std::memset(slots_.get(), 0, sizeof(Slot) * kSlots);
    // Never 0, the stamp calloc gives unused slots.
    generation_ = 1;
  }
}

NameSet::Earlier NameSet::Update(Slot& s, bool plain) {
  // Copied before the merge, so the caller sees only earlier names.
  const Earlier earlier{true, s.plain};
  s.plain = s.plain || plain;
  return earlier;
}

NameSet::Earlier NameSet::Note(std::string_view name, bool plain) {
  const NameKey key = KeyOfName(name);
  // count_ includes hashed names: at 70, still 64 here.
  const uint32_t in_list = std::min(count_, kListed);
  for (uint32_t k = 0; k < in_list; ++k) {
    if (listed_[k].key == key) return Update(listed_[k], plain);
  }
  if (count_ < kListed) {
    listed_[count_++] = {key, generation_, plain};
    return {};
  }
  return NoteHashed(key, plain);
}

NameSet::Earlier NameSet::NoteHashed(const NameKey& key, bool plain) {
  if (slots_ == nullptr) {
    slots_.reset(static_cast<Slot*>(std::calloc(kSlots, sizeof(Slot))));
    if (slots_ == nullptr) return {true, true};  // no room to tell: as if a twin
  }
  // Also keeps free slots, without which the probe below might never end.
  if (count_ >= kSlots / 2) return {true, true};  // more than a directory holds
  auto i = static_cast<uint32_t>(HashOfName(key, 0) >> 40) & (kSlots - 1);
  for (;;) {
    Slot& s = slots_.get()[i];
    if (s.generation != generation_) {
      s = {key, generation_, plain};
      ++count_;
      return {};
    }
    if (s.key == key) return Update(s, plain);
    i = (i + 1) & (kSlots - 1);
  }
}

}  // namespace norvask
