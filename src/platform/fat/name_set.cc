#include "platform/fat/name_set.h"

#include <algorithm>
#include <cstring>

namespace norvask {

void NameSet::Clear() {
  count_ = 0;
  if (++generation_ == 0) {  // wrapped: every slot must read as empty again
    for (Slot& s : listed_) s.generation = 0;
    if (slots_ != nullptr) std::memset(slots_.get(), 0, sizeof(Slot) * kSlots);
    generation_ = 1;
  }
}

bool NameSet::Same(const Slot& s, const char* name, uint8_t len) {
  return s.len == len && std::memcmp(s.name, name, len) == 0;
}

NameSet::Earlier NameSet::Update(Slot& s, bool plain) {
  const Earlier earlier{true, s.plain};
  s.plain = s.plain || plain;
  return earlier;
}

NameSet::Earlier NameSet::Note(std::string_view name, bool plain) {
  char key[12];
  const auto len = static_cast<uint8_t>(std::min<size_t>(name.size(), sizeof key));
  for (size_t k = 0; k < len; ++k) {
    const char c = name[k];
    key[k] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  const uint32_t in_list = std::min(count_, kListed);
  for (uint32_t k = 0; k < in_list; ++k) {
    if (Same(listed_[k], key, len)) return Update(listed_[k], plain);
  }
  if (count_ < kListed) {
    Slot& s = listed_[count_++];
    s = {generation_, len, plain, {}};
    std::memcpy(s.name, key, len);
    return {};
  }
  return NoteHashed(key, len, plain);
}

NameSet::Earlier NameSet::NoteHashed(const char* name, uint8_t len, bool plain) {
  if (slots_ == nullptr) {
    slots_.reset(static_cast<Slot*>(std::calloc(kSlots, sizeof(Slot))));
    if (slots_ == nullptr) return {true, true};  // no room to tell: as if a twin
  }
  if (count_ >= kSlots / 2) return {true, true};  // more than a directory holds
  uint32_t h = 2166136261U;
  for (uint8_t k = 0; k < len; ++k) h = (h ^ static_cast<unsigned char>(name[k])) * 16777619U;
  uint32_t i = h & (kSlots - 1);
  for (;;) {
    Slot& s = slots_.get()[i];
    if (s.generation != generation_) {
      s = {generation_, len, plain, {}};
      std::memcpy(s.name, name, len);
      ++count_;
      return {};
    }
    if (Same(s, name, len)) return Update(s, plain);
    i = (i + 1) & (kSlots - 1);
  }
}

}  // namespace norvask
